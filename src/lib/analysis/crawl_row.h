#pragma once
// CrawlRow: the result record of one crawled URL, and its JSON form (the row JSON), which is
// the only form rows are stored and exchanged in.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/analysis/technical_audit.h"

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

    bool operator==(const CrawlRow&) const = default;
};

}  // namespace lk::analysis
