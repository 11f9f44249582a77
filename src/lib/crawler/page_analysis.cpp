#include "lib/crawler/page_analysis.h"

#include <charconv>

#include "platform/crypto/siphash.h"

namespace lk::crawler {

void analyze_page(const PageInput& input, const PageAnalysisSettings&, analysis::CrawlRow& row,
                  const LinkDiscoveryHook& discover_links) {
    html::Document document = html::Document::parse(input.page_text);
    std::string robots_meta;
    if (discover_links) discover_links(document, robots_meta, row);
    row.sizeBytes = input.page_text.size();
    row.carbonEstimateGrams = carbon_estimate_grams(row.sizeBytes);
}

std::string content_hash_text(std::string_view content_text) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, crypto::standard_text_hash(content_text), 16).ptr;
    return std::string(digits, end);
}

double carbon_estimate_grams(uint64_t size_bytes) {
    return static_cast<double>(size_bytes) / 1'000'000'000.0 * 0.81 * 442.0;
}

void check_page_grammar(std::string_view, const LanguageToolSettings&, analysis::TechnicalAudit&) {}

}  // namespace lk::crawler
