#pragma once
// CrawlRow: the result record of one crawled URL, and its JSON form (the row JSON), which is
// the only form rows are stored and exchanged in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/technical_audit.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace lk::analysis {

// Response times are kept at the width the stored rows allow.
__extension__ typedef unsigned __int128 Uint128;

struct CrawlRow {
    std::string url;
    uint16_t status = 0;
    std::string contentType;
    std::string title;
    std::string description;
    std::string h1;
    std::string h2;
    std::string canonical;
    uint64_t wordCount = 0;
    uint64_t depth = 0;
    uint64_t internalLinks = 0;
    uint64_t externalLinks = 0;
    uint64_t inlinks = 0;
    std::string indexability;
    std::string robots;
    std::string xRobotsTag;
    uint64_t sizeBytes = 0;
    Uint128 responseTimeMs = 0;
    std::string cdnProvider;
    double carbonEstimateGrams = 0.0;
    std::string finalUrl;
    std::vector<std::string> outgoingUrls;
    std::vector<std::string> externalOutgoingUrls;
    std::string contentHash;
    std::string contentFingerprint;
    uint64_t hreflangCount = 0;
    uint64_t structuredDataCount = 0;
    uint64_t missingAltCount = 0;
    std::string language;
    std::vector<std::string> securityIssues;
    std::vector<std::string> javascriptErrors;
    TechnicalAudit audit;
    // Written as JSON objects; their key order carries no meaning (kept sorted here).
    std::map<std::string, std::string> customExtractions;
    std::vector<std::string> tabs;
    std::map<std::string, std::vector<std::string>> issues;
    // The number of h1 elements. Last, so that the array form of rows written before it
    // existed still reads element for element; such rows read it as 0.
    uint64_t h1Count = 0;

    bool operator==(const CrawlRow&) const = default;

    // Writes the row JSON: all 36 keys in field order, compact; never fails.
    void serialize(lk::json::Writer& writer) const;
};

// The row JSON as a new text. Writing cannot fail today; the result type leaves room for the
// callers that report JSON errors.
Result<std::string> crawl_row_to_json(const CrawlRow& row);

// Reads one row from the whole text, object or array form; nothing but whitespace may follow.
// Messages carry " at line L column C".
Result<CrawlRow> crawl_row_from_json_text(std::string_view text);

// Read one row from an already parsed value. Each accepts either form, so a list of rows can
// be read element by element with whichever fits; messages carry no position.
Result<CrawlRow> crawl_row_from_json_object(const lk::json::Value& value);
Result<CrawlRow> crawl_row_from_json_array(const lk::json::Value& value);

// One stored row_json column: the row, or nothing when the column could not be read as text
// or does not hold exactly one readable row.
std::optional<CrawlRow> parse_stored_row(const Result<std::string>& column);

}  // namespace lk::analysis

template <>
struct lk::json::Record<lk::analysis::CrawlRow> {
    using R = lk::analysis::CrawlRow;
    static constexpr std::string_view name = "CrawlRow";
    static constexpr auto fields = std::make_tuple(
        required("url", &R::url),
        required("status", &R::status),
        required("contentType", &R::contentType),
        required("title", &R::title),
        required("description", &R::description),
        required("h1", &R::h1),
        defaulted("h2", &R::h2),
        required("canonical", &R::canonical),
        required("wordCount", &R::wordCount),
        required("depth", &R::depth),
        required("internalLinks", &R::internalLinks),
        required("externalLinks", &R::externalLinks),
        defaulted("inlinks", &R::inlinks),
        required("indexability", &R::indexability),
        defaulted("robots", &R::robots),
        defaulted("xRobotsTag", &R::xRobotsTag),
        defaulted("sizeBytes", &R::sizeBytes),
        defaulted("responseTimeMs", &R::responseTimeMs),
        defaulted("cdnProvider", &R::cdnProvider),
        defaulted("carbonEstimateGrams", &R::carbonEstimateGrams),
        defaulted("finalUrl", &R::finalUrl),
        defaulted("outgoingUrls", &R::outgoingUrls),
        defaulted("externalOutgoingUrls", &R::externalOutgoingUrls),
        defaulted("contentHash", &R::contentHash),
        defaulted("contentFingerprint", &R::contentFingerprint),
        defaulted("hreflangCount", &R::hreflangCount),
        defaulted("structuredDataCount", &R::structuredDataCount),
        defaulted("missingAltCount", &R::missingAltCount),
        defaulted("language", &R::language),
        defaulted("securityIssues", &R::securityIssues),
        defaulted("javascriptErrors", &R::javascriptErrors),
        defaulted("audit", &R::audit),
        defaulted("customExtractions", &R::customExtractions),
        defaulted("tabs", &R::tabs),
        defaulted("issues", &R::issues),
        defaulted("h1Count", &R::h1Count));
};
