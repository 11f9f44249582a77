/*
 * Derives a row's `tabs` and `issues` from its other fields. classify_crawl_row resets both, then
 * runs the status, HTML, page and any-row steps, which append labels to `issues` through add. The
 * keys of `issues` are merged into `tabs` only at the end, where sorting also removes the repeats
 * the steps may leave.
 */
#include "lib/analysis/classification.h"

#include <algorithm>
#include <string_view>

#include "platform/base/strings.h"
#include "platform/text/utf8.h"

namespace lk::analysis {
namespace {

void add(CrawlRow& row, const std::string& tab, std::string label) {
    row.issues[tab].push_back(std::move(label));
}

// An empty list leaves `issues` untouched, because the map key is created only inside add. A key
// without labels would still become a tab in classify_crawl_row.
void add_all(CrawlRow& row, const std::string& tab, const std::vector<std::string>& labels) {
    for (const auto& label : labels) add(row, tab, label);
}

// The result views the caller's text, which must outlive it; a text of slashes alone becomes
// empty.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

void classify_status(CrawlRow& row) {
    // Tested from the highest band down: 404 fails the 5xx test and stops at 4xx. Answers from 1
    // to 299 get no label.
    const char* label = nullptr;
    if (row.status == 0) label = "Connection error";
    else if (row.status >= 500) label = "5xx server error";
    else if (row.status >= 400) label = "4xx client error";
    else if (row.status >= 300) label = "Redirect";
    if (label) add(row, "Response Codes", label);
}

void classify_length(CrawlRow& row, const std::string& tab, const std::string& value,
                     size_t min_chars, size_t max_chars) {
    if (value.empty()) {
        add(row, tab, "Missing");
        return;
    }
    // Both limits are inclusive: with 30 and 60, a title of 30 or 60 characters passes, 29 is too
    // short and 61 too long.
    size_t chars = lk::text::char_count(value);
    if (chars < min_chars) add(row, tab, "Too short");
    else if (chars > max_chars) add(row, tab, "Too long");
}

// The tabs every HTML response is listed in, whatever its status.
void list_html_tabs(CrawlRow& row) {
    for (const char* tab : {"Content", "Canonicals", "Hreflang", "Structured Data", "Delivery", "Links"})
        row.tabs.emplace_back(tab);
    if (row.internalLinks == 0) add(row, "Links", "No internal outlinks");
    if (row.inlinks == 0) add(row, "Links", "Orphan candidate");
}

// What a page's markup and headers say about the page itself. A redirect, an error answer or an
// image has no title, headings or canonical to judge: those checks would only report its
// absence, burying the real pages' findings under rows nobody has to fix.
void classify_page(CrawlRow& row) {
    classify_length(row, "Page Titles", row.title, 30, 60);
    classify_length(row, "Meta Description", row.description, 70, 160);
    if (row.h1.empty()) add(row, "H1", "Missing H1");
    if (row.h1Count > 1) add(row, "H1", "Multiple H1");
    if (row.h2.empty()) add(row, "H2", "Missing H2");
    if (row.wordCount == 0) add(row, "Content", "Empty content");
    else if (row.wordCount < 200) add(row, "Content", "Thin content");
    // Only trailing slashes are forgiven, so "/a/" matches "/a"; any other difference, letter case
    // included, makes the canonical non-self.
    if (row.canonical.empty()) add(row, "Canonicals", "Missing canonical");
    else if (without_trailing_slashes(row.canonical) != without_trailing_slashes(row.url))
        add(row, "Canonicals", "Non-self canonical");
    if (row.structuredDataCount == 0) add(row, "Structured Data", "Missing structured data");
    add_all(row, "Hreflang", row.audit.hreflangIssues);
    add_all(row, "Structured Data", row.audit.structuredDataIssues);
    add_all(row, "Security", row.securityIssues);
    add_all(row, "Accessibility", row.audit.accessibilityIssues);
    add_all(row, "HTML Validation", row.audit.htmlIssues);
    add_all(row, "AMP", row.audit.ampIssues);
}

void classify_any(CrawlRow& row) {
    // The indexability text itself serves as the label.
    if (row.indexability != "Indexable") add(row, "Directives", row.indexability);
    if (contains(row.robots, "nofollow") || contains(row.xRobotsTag, "nofollow"))
        add(row, "Directives", "Nofollow");
    if (row.responseTimeMs > 2000) add(row, "Delivery", "Slow response");
    if (row.sizeBytes > 2'000'000) add(row, "Delivery", "Large response");
    add_all(row, "Spelling & Grammar", row.audit.grammarIssues);
    if (!row.audit.grammarError.empty()) add(row, "Spelling & Grammar", "Grammar service error");
    add_all(row, "JavaScript", row.javascriptErrors);
    add_all(row, "Limits", row.audit.crawlLimitIssues);
    if (starts_with(row.contentType, "image/")) {
        row.tabs.emplace_back("Images");
        if (row.missingAltCount != 0) add(row, "Images", "Missing alt text");
    }
    if (!row.customExtractions.empty()) row.tabs.emplace_back("Custom Extraction");
}

}  // namespace

bool is_html_content_type(std::string_view content_type) { return contains(content_type, "text/html"); }

bool is_checked_page(const CrawlRow& row) {
    return row.status >= 200 && row.status <= 299 && is_html_content_type(row.contentType);
}

void sort_unique(std::vector<std::string>& list) {
    // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

CrawlRow classify_crawl_row(CrawlRow row) {
    row.tabs = {"Internal", "Response Codes"};
    // Labels left from an earlier run would otherwise survive, and old "Issue Pages" entries would
    // be prefixed a second time. This also drops duplicate marks, so cross-row checks have to run
    // after classification.
    row.issues.clear();
    classify_status(row);
    // An HTML 404 passes this test but not the next: it can be an orphan candidate, yet is never
    // reported for a missing title.
    if (is_html_content_type(row.contentType)) list_html_tabs(row);
    if (is_checked_page(row)) classify_page(row);
    classify_any(row);

    if (!row.issues.empty()) {
        // Gathered outside the map so that "Issue Pages" does not list itself. A 404 yields
        // "Response Codes: 4xx client error".
        std::vector<std::string> pages;
        for (const auto& [tab, labels] : row.issues)
            for (const auto& label : labels) pages.push_back(cat(tab, ": ", label));
        sort_unique(pages);
        row.issues["Issue Pages"] = std::move(pages);
        row.tabs.emplace_back("Issue Pages");
    }
    for (const auto& entry : row.issues) row.tabs.push_back(entry.first);
    sort_unique(row.tabs);
    for (auto& entry : row.issues) sort_unique(entry.second);
    return row;
}

std::vector<CrawlRow> classify_unclassified_rows(std::vector<CrawlRow> rows) {
    // A classified row holds at least two tabs, so an empty list reliably means not yet
    // classified, and a second call changes nothing.
    for (auto& row : rows)
        if (row.tabs.empty()) row = classify_crawl_row(std::move(row));
    return rows;
}

}  // namespace lk::analysis
