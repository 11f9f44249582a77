// The depth limit against no limit on random markup: a tree within the limit is never changed;
// a deeper one stays within it and keeps every node in document order. Where the scan held tags
// back before the parser (far past the limit) the parser's work around them can differ (text a
// table would have moved, copies of reopened formatting elements, end tags that would have
// closed a held-back element, and so whether some content is read as markup or as raw text),
// so there only the depth is checked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/html/depth_guard.h"
#include "platform/html/document.h"
#include "recovered.h"

namespace {

using lk::html::Document;
using lk::html::NodeId;

constexpr size_t kLimit = 6;

size_t element_depth(const Document& doc) {
    std::vector<uint32_t> depth(doc.size(), 0);
    size_t deepest = 0;
    for (NodeId n = 1; n < doc.size(); ++n) {
        depth[n] = depth[doc.parent(n)] + 1;
        if (doc.is_element(n)) deepest = std::max<size_t>(deepest, depth[n]);
    }
    return deepest;
}

std::string node(const Document& doc, NodeId n, bool with_parent) {
    std::string out = with_parent ? std::to_string(doc.parent(n)) : "";
    out += static_cast<char>('0' + static_cast<int>(doc.kind(n)));
    out += doc.name(n);
    for (const auto& attribute : doc.attributes(n)) out += " " + attribute.name + "=" + attribute.value;
    out += '|';
    out += doc.data(n);
    return out;
}

std::vector<std::string> nodes(const Document& doc, bool with_parent) {
    std::vector<std::string> out;
    for (NodeId n = 1; n < doc.size(); ++n) out.push_back(node(doc, n, with_parent));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Document unbounded = Document::parse(input, SIZE_MAX);
    const Document bounded = Document::parse(input, kLimit);
    if (element_depth(bounded) > kLimit) abort();
    // A cautious reading of a page the parser failed on is not the same tree.
    if (!recovered_parse_allowed(unbounded) || !recovered_parse_allowed(bounded)) return 0;
    if (element_depth(unbounded) <= kLimit) {
        if (bounded.depth_was_bounded() || nodes(bounded, true) != nodes(unbounded, true)) abort();
        return 0;
    }
    lk::html::BoundedMarkup scanned;
    lk::html::bound_tree_depth(input, lk::html::scan_limit(kLimit), scanned);
    if (scanned.held.empty() && nodes(bounded, false) != nodes(unbounded, false)) abort();
    return 0;
}
