#pragma once
// The per-page audit findings carried by every result row. Each list holds finished sentences
// in the order their producer appended them; the record itself never sorts or dedupes.

#include <string>
#include <vector>

#include "platform/json/record.h"

namespace lk::analysis {

struct TechnicalAudit {
    std::vector<std::string> hreflangIssues;
    std::vector<std::string> structuredDataIssues;
    std::vector<std::string> accessibilityIssues;
    std::vector<std::string> crawlLimitIssues;
    std::vector<std::string> htmlIssues;
    std::vector<std::string> ampIssues;
    std::vector<std::string> grammarIssues;
    // The grammar check's failure text; empty when the check passed or did not run.
    std::string grammarError;

    bool operator==(const TechnicalAudit&) const = default;
};

}  // namespace lk::analysis

// Every key is optional when read; an array form gives the fields in this order and may stop
// early, never run long.
template <>
struct lk::json::Record<lk::analysis::TechnicalAudit> {
    using A = lk::analysis::TechnicalAudit;
    static constexpr std::string_view name = "TechnicalAudit";
    static constexpr auto fields = std::make_tuple(
        defaulted("hreflangIssues", &A::hreflangIssues),
        defaulted("structuredDataIssues", &A::structuredDataIssues),
        defaulted("accessibilityIssues", &A::accessibilityIssues),
        defaulted("crawlLimitIssues", &A::crawlLimitIssues),
        defaulted("htmlIssues", &A::htmlIssues),
        defaulted("ampIssues", &A::ampIssues),
        defaulted("grammarIssues", &A::grammarIssues),
        defaulted("grammarError", &A::grammarError));
};
