#pragma once
// The per-page audit findings carried by every result row. Each list holds finished sentences
// in the order their producer appended them; the record itself never sorts or dedupes.

#include <string>
#include <vector>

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
