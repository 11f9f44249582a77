#pragma once
// Keeping Gumbo's cost linear before tree construction. Gumbo's cost per token grows with the
// number of open elements, so a page of 100,000 unclosed <div>s would take minutes, and its
// duplicate-attribute check makes one tag with 200,000 attributes take as long. This scan
// follows the markup with a light model of the HTML5 tree builder (implied end tags, scopes,
// tables, select, foreign content, the list of active formatting elements with its three-entry
// limit, reconstruction and scope markers) and
//   - holds back each start tag that would open an element beyond `limit` levels: the tag is
//     replaced by an empty comment, and the element comes back, empty, in our copy of the tree
//     at that comment (Document::parse), so its name and attributes are kept and its content
//     stays in place, one level up;
//   - keeps the first kMaxAttributes attributes of a tag (the tokenizer keeps the first of
//     duplicates anyway).
// Void and raw-text elements are never held back. The limit here is a guard well above the
// depth the document keeps: the exact bound is applied to the copy of Gumbo's tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lk::html {

inline constexpr size_t kMaxAttributes = 1000;

enum class HeldNamespace : uint8_t { html, svg, math };

struct HeldTag {
    size_t offset;  // of the comment standing for it in the bounded markup
    HeldNamespace ns;
    std::string name;  // lower-cased as the tokenizer does
    bool past_limit = true;  // false when held only because the parser would fail on it
};

struct BoundedMarkup {
    std::string markup;
    std::vector<HeldTag> held;  // in document order
    // One wrapper element per held tag, in the same order, carrying the tag's attribute text
    // (<div ...></div>, <svg ...></svg> or <math ...></math>), so that Gumbo's tokenizer
    // decodes them exactly as it would have in place.
    std::string held_attributes;
};

// The scan's limit for a document depth limit: a margin above it, so that the scan's model of
// the tree builder never changes a page that the limit itself leaves alone.
constexpr size_t scan_limit(size_t max_depth) {
    return max_depth > (SIZE_MAX - 16) / 2 ? SIZE_MAX : 2 * max_depth + 16;
}

// How much more the scan holds back, for a page on which Gumbo failed one of its assertions
// anyway. Gumbo reads some SVG and MathML elements by their name alone as the HTML ones
// (resetting its mode in a table or select), which is where those assertions are:
// `foreign_table_names` also holds back every SVG and MathML element named like a table part,
// select, template, frameset, html, head or body; `no_foreign_content` holds back the svg and
// math elements themselves, so that what they hold is read as HTML.
enum class Caution : uint8_t { none, foreign_table_names, no_foreign_content };
// The readings of a page in turn, each tried when Gumbo failed on the one before.
inline constexpr Caution kReadingsInTurn[] = {Caution::none, Caution::foreign_table_names,
                                               Caution::no_foreign_content};

// Returns false when the markup needs no change (out is then left empty); otherwise fills out
// and returns true.
bool bound_tree_depth(std::string_view markup, size_t limit, BoundedMarkup& out,
                      Caution caution = Caution::none);

}  // namespace lk::html
