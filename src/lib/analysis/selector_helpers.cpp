/*
 * Finds the first element a CSS selector matches, then returns one of its attributes unchanged or
 * its text with white space collapsed.
 */
#include "lib/analysis/selector_helpers.h"

#include "platform/html/matcher.h"
#include "platform/html/selector.h"
#include "platform/text/unicode.h"

namespace lk::analysis {

namespace {

lk::html::NodeId first_match(const lk::html::Document& document, std::string_view selector) {
    auto list = lk::html::parse_selector_list(selector);
    // A selector that does not parse gives kNoNode, so callers need one test for both failures.
    if (!list) return lk::html::kNoNode;
    return lk::html::select_first(document, *list);
}

}  // namespace

std::string attr(const lk::html::Document& document, std::string_view selector, std::string_view name) {
    const lk::html::NodeId element = first_match(document, selector);
    if (element == lk::html::kNoNode) return {};
    const std::string* value = document.attribute(element, name);
    return value ? *value : std::string();
}

std::string text(const lk::html::Document& document, std::string_view selector) {
    const lk::html::NodeId element = first_match(document, selector);
    if (element == lk::html::kNoNode) return {};
    return collapse_white_space(document.joined_text(element));
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    // Enough for any result, since each joining space replaces at least one byte of white space.
    out.reserve(text.size());
    for (std::string_view word : lk::text::split_white_space(text)) {
        // No space goes before the first word, so "  a \n b " gives "a b".
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

}  // namespace lk::analysis
