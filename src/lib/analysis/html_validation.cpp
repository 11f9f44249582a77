#include "lib/analysis/html_validation.h"

#include <algorithm>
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

// ASCII case-insensitive search, without a lower-cased copy of the page.
size_t find_ignoring_case(std::string_view text, std::string_view needle, size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = ascii_lower(needle[0]);
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != first) continue;
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// The doctype is looked for only near the start: in the first 32 bytes after leading white
// space, or in all of the rest when that cut would split a character.
bool has_html5_doctype(std::string_view html) {
    std::string_view start = lk::text::trim_start(html);
    if (start.size() > 32 && (static_cast<unsigned char>(start[32]) & 0xC0) != 0x80) start = start.substr(0, 32);
    return find_ignoring_case(start, "<!doctype html") != std::string_view::npos;
}

// The html start tag (up to its ">") carries the AMP marks: the amp attribute or the
// high-voltage sign. The piece is the one around the first "<html", since no piece between
// two ">" holds a ">".
bool is_amp_page(std::string_view html) {
    const size_t at = find_ignoring_case(html, "<html");
    if (at == std::string_view::npos) return false;
    const size_t before = html.rfind('>', at);
    const size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const size_t end = std::min(html.find('>', at), html.size());
    const std::string_view piece = html.substr(begin, end - begin);
    return find_ignoring_case(piece, " amp") != std::string_view::npos || contains(piece, kHighVoltage);
}

// Everything the checks count, from one walk over the elements. Each test is what the
// check's selector means: a type selector matches that local name in any namespace, and the
// values of rel, http-equiv and type compare without regard to ASCII case on HTML elements.
struct ElementCounts {
    size_t titles = 0, canonicals = 0, images = 0, custom_scripts = 0;
    bool charset = false, runtime = false, boilerplate = false;
    std::vector<std::string_view> duplicated;
};

ElementCounts count_everything(const lk::html::Document& document) {
    using lk::html::NodeId;
    ElementCounts counts;
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> reported;
    auto value_is = [&](NodeId node, std::string_view name, std::string_view want, bool listed) {
        const std::string* value = document.attribute(node, name);
        if (!value) return false;
        return listed && document.ns(node) == lk::html::Namespace::html ? ascii_iequals(*value, want) : *value == want;
    };
    const NodeId size = static_cast<NodeId>(document.size());
    for (NodeId node = 1; node < size; ++node) {
        if (!document.is_element(node)) continue;
        if (const std::string* id = document.attribute(node, "id"); id && !id->empty()) {
            if (!seen.insert(*id).second && reported.insert(*id).second) counts.duplicated.push_back(*id);
        }
        const std::string& name = document.name(node);
        if (name == "title") {
            ++counts.titles;
        } else if (name == "link") {
            if (value_is(node, "rel", "canonical", true)) ++counts.canonicals;
        } else if (name == "meta") {
            if (document.attribute(node, "charset") || value_is(node, "http-equiv", "content-type", true))
                counts.charset = true;
        } else if (name == "img") {
            ++counts.images;
        } else if (name == "style") {
            if (document.attribute(node, "amp-boilerplate")) counts.boilerplate = true;
        } else if (name == "script") {
            const std::string* src = document.attribute(node, "src");
            if (src && *src == kAmpRuntimeUrl) counts.runtime = true;
            if (!value_is(node, "type", "application/ld+json", true) && (!src || !starts_with(*src, kAmpCdnPrefix)))
                ++counts.custom_scripts;
        }
    }
    return counts;
}

}  // namespace

size_t count_selector_matches(const lk::html::Document& document, std::string_view selector) {
    auto list = lk::html::parse_selector_list(selector);
    if (!list.ok()) return 0;
    return lk::html::select_all(document, *list).size();
}

void validate_html_and_amp(std::string_view html, const lk::html::Document& document, TechnicalAudit& audit) {
    auto& issues = audit.htmlIssues;
    if (!has_html5_doctype(html)) issues.emplace_back("Missing HTML5 doctype");

    const ElementCounts counts = count_everything(document);
    if (counts.titles == 0) issues.emplace_back("Missing title element");
    else if (counts.titles > 1) issues.push_back(cat("Multiple title elements (", counts.titles, ")"));

    if (counts.canonicals > 1) issues.push_back(cat("Multiple canonical links (", counts.canonicals, ")"));

    if (!counts.charset) issues.emplace_back("Missing character encoding declaration");

    if (!counts.duplicated.empty()) {
        std::string list;
        for (std::string_view id : counts.duplicated) {
            if (!list.empty()) list += ", ";
            list += id;
        }
        issues.push_back("Duplicate element IDs: " + list);
    }

    if (!is_amp_page(html)) return;
    auto& amp = audit.ampIssues;
    if (counts.canonicals == 0) amp.emplace_back("AMP document is missing a canonical link");
    if (!counts.runtime) amp.emplace_back("AMP runtime script is missing");
    if (!counts.boilerplate) amp.emplace_back("AMP boilerplate style is missing");
    if (counts.images > 0) amp.push_back(cat(counts.images, " img elements should use amp-img"));
    if (counts.custom_scripts > 0) amp.push_back(cat(counts.custom_scripts, " custom scripts are not allowed in AMP"));
}

}  // namespace lk::analysis
