#include "lib/analysis/html_validation.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/matcher.h"
#include "platform/html/selector.h"
#include "platform/text/unicode.h"

namespace lk::analysis {
namespace {

constexpr std::string_view kAmpRuntimeUrl = "https://cdn.ampproject.org/v0.js";
constexpr std::string_view kAmpCdnPrefix = "https://cdn.ampproject.org/";
constexpr std::string_view kHighVoltage = "\xE2\x9A\xA1";  // U+26A1, the AMP mark

std::vector<lk::html::NodeId> matching(const lk::html::Document& document, std::string_view selector) {
    auto list = lk::html::parse_selector_list(selector);
    if (!list.ok()) return {};
    return lk::html::select_all(document, *list);
}

// The doctype is looked for only near the start: in the first 32 bytes after leading white
// space, or in all of the rest when that cut would split a character.
bool has_html5_doctype(std::string_view html) {
    std::string_view start = lk::text::trim_start(html);
    if (start.size() > 32 && (static_cast<unsigned char>(start[32]) & 0xC0) != 0x80) start = start.substr(0, 32);
    return contains(ascii_lower(start), "<!doctype html");
}

void check_duplicate_ids(const lk::html::Document& document, std::vector<std::string>& issues) {
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> reported;
    std::vector<std::string_view> duplicated;
    for (lk::html::NodeId node : matching(document, "[id]")) {
        const std::string* id = document.attribute(node, "id");
        if (!id || id->empty()) continue;
        if (!seen.insert(*id).second && reported.insert(*id).second) duplicated.push_back(*id);
    }
    if (duplicated.empty()) return;
    std::string list;
    for (std::string_view id : duplicated) {
        if (!list.empty()) list += ", ";
        list += id;
    }
    issues.push_back("Duplicate element IDs: " + list);
}

// The html start tag (lower-cased, up to its ">") carries the AMP marks: the amp attribute or
// the high-voltage sign.
bool is_amp_page(std::string_view html) {
    const std::string lower = ascii_lower(html);
    size_t begin = 0;
    while (begin <= lower.size()) {
        size_t end = lower.find('>', begin);
        if (end == std::string::npos) end = lower.size();
        std::string_view piece = std::string_view(lower).substr(begin, end - begin);
        if (contains(piece, "<html")) return contains(piece, " amp") || contains(piece, kHighVoltage);
        begin = end + 1;
    }
    return false;
}

size_t count_custom_scripts(const lk::html::Document& document) {
    size_t count = 0;
    for (lk::html::NodeId node : matching(document, "script:not([type='application/ld+json'])")) {
        const std::string* src = document.attribute(node, "src");
        if (!src || !starts_with(*src, kAmpCdnPrefix)) ++count;
    }
    return count;
}

}  // namespace

size_t count_selector_matches(const lk::html::Document& document, std::string_view selector) {
    return matching(document, selector).size();
}

void validate_html_and_amp(std::string_view html, const lk::html::Document& document, TechnicalAudit& audit) {
    auto& issues = audit.htmlIssues;
    if (!has_html5_doctype(html)) issues.emplace_back("Missing HTML5 doctype");

    const size_t titles = count_selector_matches(document, "title");
    if (titles == 0) issues.emplace_back("Missing title element");
    else if (titles > 1) issues.push_back(cat("Multiple title elements (", titles, ")"));

    const size_t canonicals = count_selector_matches(document, "link[rel='canonical']");
    if (canonicals > 1) issues.push_back(cat("Multiple canonical links (", canonicals, ")"));

    if (count_selector_matches(document, "meta[charset]") == 0 &&
        count_selector_matches(document, "meta[http-equiv='content-type']") == 0)
        issues.emplace_back("Missing character encoding declaration");

    check_duplicate_ids(document, issues);

    if (!is_amp_page(html)) return;
    auto& amp = audit.ampIssues;
    if (canonicals == 0) amp.emplace_back("AMP document is missing a canonical link");
    if (count_selector_matches(document, cat("script[src='", kAmpRuntimeUrl, "']")) == 0)
        amp.emplace_back("AMP runtime script is missing");
    if (count_selector_matches(document, "style[amp-boilerplate]") == 0)
        amp.emplace_back("AMP boilerplate style is missing");
    if (size_t images = count_selector_matches(document, "img"); images > 0)
        amp.push_back(cat(images, " img elements should use amp-img"));
    if (size_t scripts = count_custom_scripts(document); scripts > 0)
        amp.push_back(cat(scripts, " custom scripts are not allowed in AMP"));
}

}  // namespace lk::analysis
