// The scan's model of tree construction must never count too shallow: after scanning random
// markup with a small limit, the tree Gumbo builds from it stays within a small multiple of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/html/depth_guard.h"
#include "platform/html/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kLimit = 6;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    lk::html::BoundedMarkup bounded;
    const bool changed = lk::html::bound_tree_depth(input, kLimit, bounded);
    // Without a limit of its own, the document is Gumbo's tree as it is.
    const auto doc = lk::html::Document::parse(changed ? std::string_view(bounded.markup) : input, SIZE_MAX);
    std::vector<uint32_t> depth(doc.size(), 0);
    for (lk::html::NodeId n = 1; n < doc.size(); ++n) {
        depth[n] = depth[doc.parent(n)] + 1;
        // html and body, then a few real levels per counted one: table parts the parser adds,
        // and where the model of the adoption agency and of reopened formatting elements is
        // rough, some it misses (a fixed number for a given pattern, however often repeated).
        if (doc.is_element(n) && depth[n] > 5 * kLimit + 4) abort();
    }
    return 0;
}
