#pragma once
// A parsed HTML document: HTML5 tree construction (the parser always supplies html, head and
// body), character references decoded, attribute names of HTML elements lower-cased. The tree
// is stored flat in document order, so that every walk over it is a loop, never a recursion:
// the descendants of node n are exactly the nodes n+1 .. subtree_end(n)-1.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lk::html {

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

enum class NodeKind : uint8_t { document, element, text, comment, doctype };
enum class Namespace : uint8_t { html, svg, mathml };
enum class Caution : uint8_t;  // how cautiously the markup is read (depth_guard.h)

struct Attribute {
    std::string name;
    std::string value;
};

// No element sits deeper than this (html is at depth 1): deeper ones are placed one level up,
// beside the element that would have held them, so nothing is lost and document order stays.
inline constexpr size_t kMaxTreeDepth = 512;

class Document {
public:
    // Never fails: any byte string is some HTML document. Ill-formed UTF-8 becomes U+FFFD.
    static Document parse(std::string_view markup);
    // The same with another depth limit (at least 2).
    static Document parse(std::string_view markup, size_t max_depth);

    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    size_t size() const { return nodes_.size(); }
    NodeId document_node() const { return 0; }
    NodeId document_element() const { return document_element_; }  // <html>, or kNoNode
    NodeId body() const { return body_; }                             // kNoNode for framesets

    NodeKind kind(NodeId n) const { return nodes_[n].kind; }
    bool is_element(NodeId n) const { return nodes_[n].kind == NodeKind::element; }
    Namespace ns(NodeId n) const { return nodes_[n].ns; }
    // Tag name (lower-case for HTML elements, adjusted case for SVG ones); empty otherwise.
    const std::string& name(NodeId n) const;
    // Interned tag name: equal names have equal ids; kNoName when not an element.
    uint32_t name_id(NodeId n) const { return nodes_[n].name_id; }
    static constexpr uint32_t kNoName = UINT32_MAX;
    uint32_t find_name_id(Namespace ns, std::string_view name) const;  // kNoName when unused
    // Data of text and comment nodes; empty otherwise.
    std::string_view data(NodeId n) const;

    std::span<const Attribute> attributes(NodeId n) const;
    // The value of the attribute named exactly `name`, or nullptr.
    const std::string* attribute(NodeId n, std::string_view name) const;

    NodeId parent(NodeId n) const { return nodes_[n].parent; }
    NodeId subtree_end(NodeId n) const { return nodes_[n].end; }
    NodeId next_sibling(NodeId n) const { return nodes_[n].next_sibling; }
    NodeId first_child(NodeId n) const;

    // Element structure used by selector matching.
    NodeId parent_element(NodeId n) const;  // kNoNode for the root element
    NodeId prev_element_sibling(NodeId n) const { return nodes_[n].prev_element; }
    NodeId next_element_sibling(NodeId n) const { return nodes_[n].next_element; }
    // 1-based positions among the element siblings (counted from the start and from the end),
    // and among the siblings of the same name and namespace.
    uint32_t element_index(NodeId n) const { return nodes_[n].element_index; }
    uint32_t element_index_from_end(NodeId n) const;
    uint32_t type_index(NodeId n) const { return nodes_[n].type_index; }
    uint32_t type_index_from_end(NodeId n) const { return nodes_[n].type_index_from_end; }
    bool has_element_or_text_child(NodeId n) const;

    // Form states, resolved from the attributes as a page that no one has touched yet.
    bool is_disabled(NodeId n) const { return nodes_[n].flags & kDisabled; }
    bool is_enabled(NodeId n) const { return nodes_[n].flags & kEnabled; }
    bool is_checked(NodeId n) const { return nodes_[n].flags & kChecked; }

    // The text nodes of n's subtree (n itself included), in document order.
    std::vector<std::string_view> text_pieces(NodeId n) const;
    // Those pieces joined with one space between consecutive pieces.
    std::string joined_text(NodeId n) const;

    // The element's start tag as HTML serialises it, e.g. <meta name="a" content="b">.
    std::string start_tag(NodeId n) const;

    // True when the tree as the parser built it nested deeper than the limit and was flattened.
    bool depth_was_bounded() const { return depth_bounded_; }

    // True when the doctype (or its absence) puts the document in quirks mode, where class
    // and id selectors match without regard to ASCII case.
    bool quirks_mode() const { return quirks_; }

    // True when the parser failed on the markup as written (Gumbo aborts on a few hostile
    // pages) and the tree comes from a more cautious reading: the SVG and MathML elements it
    // misreads held back as empty elements, then all of them, at last the page as one text.
    bool parse_recovered() const { return recovered_; }

    // Tests only: the next `count` readings of a page on this thread abort as the parser can,
    // so that the cautious readings can be seen.
    static void fail_next_readings_for_testing(int count);

private:
    friend class TreeBuilder;
    static constexpr uint8_t kDisabled = 1, kEnabled = 2, kChecked = 4;

    struct Node {
        NodeKind kind = NodeKind::document;
        Namespace ns = Namespace::html;
        uint8_t flags = 0;
        NodeId parent = kNoNode;
        NodeId end = 0;
        NodeId next_sibling = kNoNode;
        NodeId prev_element = kNoNode;
        NodeId next_element = kNoNode;
        uint32_t element_index = 0;
        uint32_t element_children = 0;
        uint32_t type_index = 0;
        uint32_t type_index_from_end = 0;
        uint32_t name_id = kNoName;
        uint32_t data_length = 0;
        size_t data = 0;  // offset into text_ (text and comment data)
        uint32_t attr_begin = 0;
        uint32_t attr_end = 0;
    };

    Document() = default;
    // One reading of the markup; false when the parser aborted on it.
    bool build(std::string_view markup, size_t max_depth, Caution caution);

    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
    std::string text_;  // the data of every text and comment node, one after the other
    std::vector<std::string> names_;
    std::vector<Namespace> name_ns_;
    NodeId document_element_ = kNoNode;
    NodeId body_ = kNoNode;
    bool depth_bounded_ = false;
    bool quirks_ = false;
    bool recovered_ = false;
};

}  // namespace lk::html
