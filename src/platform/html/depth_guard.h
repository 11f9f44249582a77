#pragma once
// Bounding the tree depth before tree construction. Gumbo's cost per token grows with the
// number of open elements, so a page of 100,000 unclosed <div>s would take minutes. This scan
// follows the markup with a light model of the HTML5 tree builder (implied end tags, scopes,
// tables, foreign content, reopened formatting elements) and replaces each start tag that
// would open an element beyond `limit` levels by an empty comment. The element's text stays in
// place, one level up; void and raw-text elements are never touched. Where the model cannot be
// exact it errs towards counting too deep, so that the real tree never exceeds a small
// multiple of the limit.

#include <cstddef>
#include <string>
#include <string_view>

namespace lk::html {

// Returns false when the markup stays within the limit (out is then left alone); otherwise
// writes the bounded markup to out and returns true.
bool bound_tree_depth(std::string_view markup, size_t limit, std::string& out);

}  // namespace lk::html
