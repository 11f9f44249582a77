#pragma once
// A page's content text (the normalised wording of its content area, with boilerplate areas
// taken out) and its 64-bit SimHash fingerprint.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/html/document.h"
#include "platform/html/selector.h"

namespace lk::analysis {

// Parses the entries of excludeContentSelectors in order; blank entries are skipped. The first
// entry that does not parse fails the whole list with
// "Invalid content exclusion selector: <entry as given>".
Result<std::vector<lk::html::SelectorList>> parse_exclusion_selectors(
    const std::optional<std::vector<std::string>>& entries);

// The content text of a page: the text of every element matching `content_area` (of the body
// when it is null), normalised, with the normalised text of every element matching an
// exclusion removed wherever it occurs (plain substring, leftmost first, non-overlapping).
std::string page_content_text(const lk::html::Document& document,
                              const lk::html::SelectorList* content_area,
                              const std::vector<lk::html::SelectorList>& exclusions);

// Full Unicode lower-casing, then every character that is neither Alphabetic nor numeric
// (Nd, Nl, No) becomes a word break; the words are joined with single spaces.
std::string normalize_content(std::string_view text);

// SimHash over the white-space separated tokens, each hashed with the standard text hash;
// 16 lower-case hexadecimal digits. Ties and the empty text give set bits.
std::string simhash(std::string_view text);

}  // namespace lk::analysis
