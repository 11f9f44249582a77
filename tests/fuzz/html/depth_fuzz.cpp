// The scan's model of tree construction must never count too shallow in a way that grows: after
// scanning random markup with a small limit, the tree Gumbo builds from it stays within a small
// multiple of the limit, or at least no deeper when the markup is given twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/html/depth_guard.h"
#include "platform/html/document.h"
#include "recovered.h"

namespace {

// The deepest element of the tree Gumbo builds from `markup`, with no limit of ours.
uint32_t deepest_element(const lk::html::Document& doc) {
    std::vector<uint32_t> depth(doc.size(), 0);
    uint32_t deepest = 0;
    for (lk::html::NodeId n = 1; n < doc.size(); ++n) {
        depth[n] = depth[doc.parent(n)] + 1;
        if (doc.is_element(n) && depth[n] > deepest) deepest = depth[n];
    }
    return deepest;
}

// As the application reads a page: where Gumbo fails on the scanned markup, the scan is made
// again more cautiously.
uint32_t deepest_after_scan(std::string_view markup, size_t limit) {
    using lk::html::Caution;
    for (const Caution caution : lk::html::kReadingsInTurn) {
        lk::html::BoundedMarkup bounded;
        const bool changed = lk::html::bound_tree_depth(markup, limit, bounded, caution);
        const auto doc = lk::html::Document::parse(changed ? std::string_view(bounded.markup) : markup, SIZE_MAX);
        if (recovered_parse_allowed(doc)) return deepest_element(doc);
    }
    return 0;  // read as text
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kLimit = 6;
    // The scan exists to keep the parser's cost, which grows with the square of the depth,
    // linear. Where its model of the adoption agency, of reopened formatting elements and of
    // foreign content around tables and selects is rough, it misses a fixed number of levels
    // for a given pattern, however often the pattern repeats: that costs a constant. What must
    // never get through is depth that grows with the input, so a result deeper than a few
    // real levels per counted one (html and body, table parts the parser adds) must stop
    // growing: the markup given eight times goes no deeper than given four times (the first
    // few copies may each add part of the pattern's fixed miss when they land inside the
    // earlier ones).
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (deepest_after_scan(input, kLimit) <= 5 * kLimit + 4) return 0;
    const std::string twice = std::string(input) + std::string(input);
    const std::string four = twice + twice;
    const uint32_t deepest_four = deepest_after_scan(four, kLimit);
    if (deepest_after_scan(four + four, kLimit) >= deepest_four + 2 * kLimit) abort();
    return 0;
}
