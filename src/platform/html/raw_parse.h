#pragma once
// Gumbo's tree construction alone, with nothing built on top: the baseline against which the
// cost of our document, selectors and content text is measured.

#include <cstddef>
#include <string_view>

namespace lk::html {

// Parses and frees; returns the number of nodes, so the work cannot be optimised away.
size_t parse_with_gumbo_only(std::string_view markup);

}  // namespace lk::html
