#pragma once
// Reading one value out of a parsed page by CSS selector. Both helpers never fail: a selector
// that does not parse, a missing element and a missing attribute all give the empty text.

#include <string>
#include <string_view>

#include "platform/html/document.h"

namespace lk::analysis {

// The attribute `name` of the first element in document order that matches `selector`,
// exactly as the parser decoded it (no trimming, no case change).
std::string attr(const lk::html::Document& document, std::string_view selector, std::string_view name);

// The text of the first matching element: its text nodes joined with one space, then white
// space collapsed to single spaces and trimmed. Markup inside a word therefore splits it.
std::string text(const lk::html::Document& document, std::string_view selector);

// Splits at runs of Unicode white space and joins the words with one space.
std::string collapse_white_space(std::string_view text);

}  // namespace lk::analysis
