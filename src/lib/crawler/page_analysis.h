#pragma once
// The inline analysis of one fetched (or rendered) page: the page row's head and heading
// texts, canonical, directives, content text with its word count, hash and fingerprint,
// element counts, audit lists, security issues, indexability and the optional grammar check.
// Link and image discovery runs on the same document, between the security issues and the
// indexability verdict, through a hook the crawl loop supplies.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/html/document.h"
#include "platform/html/selector.h"
#include "platform/url/url.h"

namespace lk::crawler {

// The text checker of a crawl, present only when the check is on.
struct LanguageToolSettings {
    std::string endpoint;          // languageToolUrl as written
    std::string language = "auto";
    uint64_t max_chars = 20000;    // Unicode scalar values sent at most
};

struct PageAnalysisSettings {
    // contentAreaSelector (null: the body) and excludeContentSelectors, parsed at set-up.
    const html::SelectorList* content_area = nullptr;
    const std::vector<html::SelectorList>* content_exclusions = nullptr;
    // maxPageSizeKb × 1024; absent means no limit.
    std::optional<uint64_t> page_size_limit;
    std::optional<LanguageToolSettings> language_tool;
};

struct PageInput {
    // The requested URL: the page's identity and the base of every relative reference.
    const url::Url& page_url;
    uint16_t status = 0;
    // Already lower-cased by the fetch.
    std::string_view x_robots_tag{};
    bool hsts_present = false;
    bool csp_present = false;
    // The fetched body as text, or the rendered HTML.
    std::string_view page_text{};
    // Whether the body is read as an HTML document (body_may_be_html); any other body is not
    // parsed: only its size, its size limit and its indexability are recorded.
    bool html_body = true;
    // The renderer's accessibility findings when the page was rendered; they come first.
    const std::vector<std::string>* renderer_accessibility = nullptr;
};

// Link discovery's view of the page: the document and the lower-cased robots meta content.
using LinkDiscoveryHook =
    std::function<void(const html::Document& document, std::string_view robots_meta, analysis::CrawlRow& row)>;

// Fills the analysed fields of `row` (title, description, h1, h2, h1Count, canonical, wordCount,
// robots, sizeBytes, carbonEstimateGrams, contentHash, contentFingerprint, the three counts,
// language, securityIssues, the audit lists, indexability) and calls `discover_links` on the
// document at its turn. Appends to lists the row already holds. The grammar check, when on,
// is a blocking call made last, after the document is dropped.
void analyze_page(const PageInput& input, const PageAnalysisSettings& settings, analysis::CrawlRow& row,
                  const LinkDiscoveryHook& discover_links);

// The renderer's findings among a row's accessibility issues: the page's own checks write
// theirs after them, so they are what is left once those are taken off the end.
std::vector<std::string> renderer_accessibility_findings(const std::vector<std::string>& accessibility_issues);

// Whether a body with this Content-Type is read as an HTML document: when the type names HTML
// in any case (XHTML included) or is missing. Only a body declared as something else (an
// image, a PDF, a script, a style sheet, plain text) is not; a page served without a type, or
// with one the classification does not count as HTML, still has its links followed.
bool body_may_be_html(std::string_view content_type);

// The content hash: the standard text hash of the content text in lower-case hexadecimal
// without leading zeros (1 to 16 digits). The monitors keep their own zero-padded form.
std::string content_hash_text(std::string_view content_text);

// The carbon estimate of a page of this many analysed bytes.
double carbon_estimate_grams(uint64_t size_bytes);

// Grammar: the first max_chars scalar values of the content text go to the checker unless
// they are white space only; the lines become grammarIssues, a failure grammarError.
void check_page_grammar(std::string_view content_text, const LanguageToolSettings& settings,
                        analysis::TechnicalAudit& audit);

}  // namespace lk::crawler
