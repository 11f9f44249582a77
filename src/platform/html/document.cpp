#include "platform/html/document.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/base/strings.h"
#include "platform/html/depth_guard.h"
#include "platform/html/parser_abort.h"
#include "platform/html/raw_parse.h"

namespace lk::html {

namespace {

const std::string kEmpty;

// The parse errors are never read, but Gumbo must be let to record them: once it may keep no
// more, it skips clearing its name buffer after a duplicate attribute without a value, and the
// next attribute's name is glued onto it (`<script async async src=x>` would lose its src).
// A record of a tree-building error holds a copy of the stack of open elements, so records cost
// up to the depth bound's stack each: an ordinary page makes a few hundred, and a room of at most
// 10,000 (about 80 MB even at the deepest stack the bound lets through) is reached only by a
// hostile page, which then may see such attributes glued.
int gumbo_max_errors(size_t input_size) {
    return static_cast<int>(std::min<size_t>(input_size / 4 + 1024, 10000));
}

struct GumboOutputDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

// Gumbo builds its tree from many small pieces, all freed together when the copy is made.
// Taking them from a few large blocks and dropping the blocks at once spares the allocator most
// of that work. Gumbo also frees pieces while it parses: the buffers of each token once their
// text is copied out, and the old buffer each time a string or vector grows. Those go onto a
// free list of their size class and the next piece of that class takes them, so the arena holds
// about what the tree holds instead of every piece ever asked for (a page of 200,000 links took
// fresh pages for every token's buffers). Its size is still kept in check: past a budget
// proportional to the input (and never above 128 MiB) of block bytes, pieces come from malloc
// and are freed as Gumbo frees them. Each piece carries a word saying where it came from (its
// size class, or the heap); a piece from malloc is also linked into a list, so that the arena
// frees whatever Gumbo left, its whole tree, or the half-built one of a parse that aborted.
class GumboArena {
public:
    explicit GumboArena(size_t input_size)
        : budget_(input_size >= kLargestBudget / 32 ? kLargestBudget
                                                    : std::min(kLargestBudget, 32 * input_size + (size_t{1} << 20))) {
        heap_.prev = heap_.next = &heap_;
    }
    ~GumboArena() {
        for (void* block : blocks_) std::free(block);
        for (HeapPiece* piece = heap_.next; piece != &heap_;) {
            HeapPiece* next = piece->next;
            std::free(piece);
            piece = next;
        }
    }
    GumboArena(const GumboArena&) = delete;
    GumboArena& operator=(const GumboArena&) = delete;

    GumboOptions options() {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &GumboArena::allocate;
        options.deallocator = &GumboArena::deallocate;
        options.userdata = this;
        return options;
    }

private:
    static constexpr uint64_t kFromHeap = ~uint64_t{0};
    static constexpr size_t kWord = sizeof(uint64_t);
    static constexpr size_t kFirstBlock = size_t{64} << 10;
    static constexpr size_t kLargestBlock = size_t{4} << 20;
    static constexpr size_t kLargestBudget = size_t{128} << 20;
    // Size classes: 16-byte steps up to 512 bytes (Gumbo's nodes, attributes and short
    // strings), then powers of two (its growing buffers and vectors double) up to the largest
    // block; larger pieces come from malloc.
    static constexpr size_t kStep = 16;
    static constexpr size_t kSmallLimit = 512;
    static constexpr size_t kSmallClasses = kSmallLimit / kStep;  // classes 0 .. 31: 16 .. 512
    static constexpr size_t kClasses = kSmallClasses + 13;        // then 1 KiB .. 4 MiB

    // What precedes a piece from malloc; `from` is the word every piece has.
    struct HeapPiece {
        HeapPiece* prev;
        HeapPiece* next;
        uint64_t from;
    };
    // A freed block piece, linked through its own bytes.
    struct FreePiece {
        FreePiece* next;
    };

    static size_t class_of(size_t size) {
        if (size <= kSmallLimit) return size <= kStep ? 0 : (size - 1) / kStep;
        size_t cls = kSmallClasses, bytes = kSmallLimit * 2;
        while (bytes < size) {
            bytes *= 2;
            ++cls;
        }
        return cls;
    }
    static size_t class_bytes(size_t cls) {
        return cls < kSmallClasses ? (cls + 1) * kStep : kSmallLimit << (cls - kSmallClasses + 1);
    }

    static void* allocate(void* self, size_t size) { return static_cast<GumboArena*>(self)->take(size); }
    static void deallocate(void* self, void* piece) { static_cast<GumboArena*>(self)->give_back(piece); }

    void give_back(void* piece) {
        if (!piece) return;
        uint64_t* word = static_cast<uint64_t*>(piece) - 1;
        if (*word != kFromHeap) {
            auto* free_piece = static_cast<FreePiece*>(piece);
            free_piece->next = free_[*word];
            free_[*word] = free_piece;
            return;
        }
        auto* heap = reinterpret_cast<HeapPiece*>(reinterpret_cast<char*>(word) - offsetof(HeapPiece, from));
        heap->prev->next = heap->next;
        heap->next->prev = heap->prev;
        std::free(heap);
    }

    void* take(size_t size) {
        if (size > kLargestBlock || size > budget_) return from_heap(size);
        const size_t cls = class_of(size);
        if (FreePiece* reused = free_[cls]) {
            free_[cls] = reused->next;
            return reused;
        }
        const size_t need = kWord + class_bytes(cls);
        if (need > left_) {
            if (taken_ + need > budget_) return from_heap(size);
            const size_t block_size =
                std::max(need, std::min(kLargestBlock, kFirstBlock << std::min<size_t>(blocks_.size(), 6)));
            void* block = std::malloc(block_size);
            if (!block) return from_heap(size);
            blocks_.push_back(block);
            next_ = static_cast<char*>(block);
            left_ = block_size;
        }
        auto* word = reinterpret_cast<uint64_t*>(next_);
        *word = cls;
        next_ += need;
        left_ -= need;
        taken_ += need;
        return word + 1;
    }

    void* from_heap(size_t size) {
        auto* piece = static_cast<HeapPiece*>(std::malloc(sizeof(HeapPiece) + size));
        if (!piece) return nullptr;
        piece->from = kFromHeap;
        piece->prev = &heap_;
        piece->next = heap_.next;
        heap_.next->prev = piece;
        heap_.next = piece;
        return piece + 1;
    }

    size_t budget_;
    size_t taken_ = 0;
    std::vector<void*> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
    FreePiece* free_[kClasses] = {};
    HeapPiece heap_{};  // the list's head
};

// How many of the next readings of a page on this thread are to fail (tests only).
thread_local int t_failing_readings = 0;

// Gumbo's parse of `input` into the arena, or null when Gumbo aborted on it (or `fail` asked it
// to). The options are the arena's, with room for the parse errors Gumbo has to record.

GumboOutput* parse_in_arena(GumboArena& arena, std::string_view input, bool fail = false) {
    struct Call {
        GumboOptions options;
        std::string_view input;
        bool fail;
        GumboOutput* output = nullptr;
    } call{arena.options(), input, fail};
    call.options.max_errors = gumbo_max_errors(input.size());
    const bool finished = call_recovering_from_abort(
        [](void* context) {
            auto* c = static_cast<Call*>(context);
            if (c->fail) std::abort();
            c->output = gumbo_parse_with_options(&c->options, c->input.data(), c->input.size());
        },
        &call);
    return finished ? call.output : nullptr;
}

std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
            GumboStringPiece piece = element.original_tag;
            gumbo_tag_from_original_text(&piece);
            if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
        }
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
    }
    // The tokenizer lower-cases tag names in every namespace; only SVG's list is re-cased.
    return ascii_lower(name);
}

std::string attribute_name(const GumboAttribute& attribute) {
    switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return cat("xlink:", attribute.name);
        case GUMBO_ATTR_NAMESPACE_XML: return cat("xml:", attribute.name);
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            if (std::string_view(attribute.name) == "xmlns") return attribute.name;
            return cat("xmlns:", attribute.name);
        default: return attribute.name;
    }
}

Namespace to_namespace(GumboNamespaceEnum ns) {
    switch (ns) {
        case GUMBO_NAMESPACE_SVG: return Namespace::svg;
        case GUMBO_NAMESPACE_MATHML: return Namespace::mathml;
        default: return Namespace::html;
    }
}

// Public identifiers of legacy doctypes that put a document in quirks mode, compared as
// prefixes without regard to ASCII case.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Gumbo's own answer misses the legacy public identifiers that count as prefixes, so they are
// checked here too. (Gumbo keeps a missing system identifier as the empty one.)
bool document_in_quirks_mode(const GumboDocument& document) {
    if (document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS || !document.has_doctype) return true;
    const std::string_view name = document.name ? document.name : "";
    const std::string_view public_id = document.public_identifier ? document.public_identifier : "";
    const std::string_view system_id = document.system_identifier ? document.system_identifier : "";
    if (!ascii_iequals(name, "html") || ascii_iequals(public_id, "-//w3o//dtd w3 html strict 3.0//en//") ||
        ascii_iequals(public_id, "-/w3c/dtd html 4.0 transitional/en") || ascii_iequals(public_id, "html") ||
        ascii_iequals(system_id, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
        return true;
    for (std::string_view prefix : kQuirksPublicPrefixes)
        if (starts_with_ignoring_case(public_id, prefix)) return true;
    return system_id.empty() && (starts_with_ignoring_case(public_id, "-//w3c//dtd html 4.01 frameset//") ||
                                 starts_with_ignoring_case(public_id, "-//w3c//dtd html 4.01 transitional//"));
}

// The elements that the depth bound held back, to be put back in the copy at the comments
// that stand for them.
struct HeldElements {
    std::vector<HeldTag> tags;
    std::vector<std::vector<Attribute>> attributes;  // per tag, when the side parse gave them

    const HeldTag* at(const GumboNode& comment, size_t& index) const {
        const size_t offset = comment.v.text.start_pos.offset;
        auto it = std::lower_bound(tags.begin(), tags.end(), offset,
                                   [](const HeldTag& tag, size_t value) { return tag.offset < value; });
        if (it == tags.end() || it->offset != offset) return nullptr;
        index = static_cast<size_t>(it - tags.begin());
        return &*it;
    }
};

}  // namespace

// Copies Gumbo's tree into the flat document-order form, without recursion. An element that
// would sit deeper than the depth limit is placed one level up instead, after the element
// that would have held it: every node keeps its place in document order, only the nesting
// past the limit is flattened.
class TreeBuilder {
public:
    TreeBuilder(Document& doc, size_t max_depth, const HeldElements& held)
        : doc_(doc), max_depth_(std::max<size_t>(max_depth, 2)), held_(held) {}

    void build(const GumboNode* root) {
        reserve_for(root);
        Document::Node document;
        document.kind = NodeKind::document;
        doc_.nodes_.push_back(document);
        open_.push_back({0, kNoNode, kNoNode, 0});
        frames_.push_back({root, 0, 0, kNoNode});
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            const GumboVector* children = child_vector(frame.source);
            if (!children || frame.next >= children->length) {
                if (!open_.empty() && open_.back().id == frame.copy) close_top();
                frames_.pop_back();
                continue;
            }
            auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
            add(child);
        }
        while (!open_.empty()) close_top();
        resolve_type_indexes();
        resolve_form_states();
    }

    bool flattened() const { return flattened_; }

private:
    // The copy's vectors sized once from a count over Gumbo's tree: grown by doubling, the node
    // and attribute lists of a page of a few hundred thousand elements were moved a dozen times
    // and their peak was half as much again as what they hold.
    void reserve_for(const GumboNode* root) {
        size_t nodes = 1, attributes = 0;
        for (const auto& list : held_.attributes) attributes += list.size();
        std::vector<const GumboNode*> pending{root};
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            const GumboVector* children = child_vector(node);
            if (!children) continue;
            nodes += children->length;
            for (unsigned i = 0; i < children->length; ++i) {
                auto* child = static_cast<const GumboNode*>(children->data[i]);
                if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
                    attributes += child->v.element.attributes.length;
                    if (child->v.element.children.length) pending.push_back(child);
                }
            }
        }
        doc_.nodes_.reserve(nodes);
        doc_.attributes_.reserve(attributes);
    }

    // An element of Gumbo's tree whose children are being copied.
    struct Frame {
        const GumboNode* source;
        unsigned next;
        NodeId copy;
        NodeId last_text;  // its last child so far, when that is a text node
    };
    // A node of the copy that still takes children: the copies of the open frames, except those
    // closed early because a child had to be placed beside them.
    struct Open {
        NodeId id;
        NodeId last_child;
        NodeId last_element;
        uint32_t element_count;
    };

    static const GumboVector* child_vector(const GumboNode* node) {
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
            case GUMBO_NODE_ELEMENT: return &node->v.element.children;
            // A template's contents belong to a separate fragment, as in a browser's DOM:
            // they are neither matched by document queries nor part of the page's text.
            default: return nullptr;
        }
    }

    uint32_t intern(Namespace ns, std::string name) {
        std::string key;
        key.reserve(name.size() + 1);
        key.push_back(static_cast<char>('0' + static_cast<int>(ns)));
        key += name;
        auto [it, inserted] = name_ids_.try_emplace(std::move(key), 0);
        if (inserted) {
            it->second = static_cast<uint32_t>(doc_.names_.size());
            doc_.names_.push_back(std::move(name));
            doc_.name_ns_.push_back(ns);
        }
        return it->second;
    }

    // Known tags are named once per namespace; only unknown ones need their text read.
    uint32_t name_of(const GumboElement& element, Namespace ns) {
        if (element.tag == GUMBO_TAG_UNKNOWN || element.tag >= GUMBO_TAG_LAST)
            return intern(ns, element_name(element));
        auto& ids = tag_ids_[static_cast<size_t>(ns)];
        if (ids.empty()) ids.assign(GUMBO_TAG_LAST, Document::kNoName);
        uint32_t& id = ids[element.tag];
        if (id == Document::kNoName) id = intern(ns, element_name(element));
        return id;
    }

    uint32_t held_name(const HeldTag& tag, Namespace ns) {
        std::string name = tag.name;
        if (ns == Namespace::svg) {
            GumboStringPiece piece{name.data(), name.size()};
            if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) name = adjusted;
        }
        return intern(ns, std::move(name));
    }

    void close_top() {
        const Open& top = open_.back();
        Document::Node& node = doc_.nodes_[top.id];
        node.end = static_cast<NodeId>(doc_.nodes_.size());
        node.element_children = top.element_count;
        open_.pop_back();
    }

    void add(const GumboNode* source) {
        Document::Node node;
        Frame& frame = frames_.back();
        const HeldTag* held = nullptr;
        size_t held_index = 0;
        switch (source->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& element = source->v.element;
                node.kind = NodeKind::element;
                node.ns = to_namespace(element.tag_namespace);
                node.name_id = name_of(element, node.ns);
                node.attr_begin = static_cast<uint32_t>(doc_.attributes_.size());
                for (unsigned i = 0; i < element.attributes.length; ++i) {
                    auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                    doc_.attributes_.push_back({attribute_name(*attribute), attribute->value});
                }
                node.attr_end = static_cast<uint32_t>(doc_.attributes_.size());
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE: {
                // A browser's parser appends text to a text node right before the insertion
                // point instead of adding a second one; Gumbo does not when it foster-parents
                // text out of a table, so do it here.
                if (frame.last_text != kNoNode && open_.back().last_child == frame.last_text) {
                    const std::string_view text = source->v.text.text;
                    doc_.nodes_[frame.last_text].data_length += static_cast<uint32_t>(text.size());
                    doc_.text_.append(text);
                    return;
                }
            }
                [[fallthrough]];
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_COMMENT:
                if (source->type == GUMBO_NODE_COMMENT && !held_.tags.empty() &&
                    (held = held_.at(*source, held_index)) != nullptr) {
                    node.kind = NodeKind::element;
                    node.ns = held->ns == HeldNamespace::svg    ? Namespace::svg
                              : held->ns == HeldNamespace::math ? Namespace::mathml
                                                                : Namespace::html;
                    node.name_id = held_name(*held, node.ns);
                    node.attr_begin = static_cast<uint32_t>(doc_.attributes_.size());
                    if (held_index < held_.attributes.size())
                        for (const Attribute& attribute : held_.attributes[held_index])
                            doc_.attributes_.push_back(attribute);
                    node.attr_end = static_cast<uint32_t>(doc_.attributes_.size());
                    break;
                }
                node.kind = source->type == GUMBO_NODE_COMMENT ? NodeKind::comment : NodeKind::text;
            {
                const std::string_view text = source->v.text.text;
                node.data = doc_.text_.size();
                node.data_length = static_cast<uint32_t>(text.size());
                doc_.text_.append(text);
            }
                break;
            default:
                return;
        }
        if (node.kind == NodeKind::element && open_.size() > max_depth_) {
            // Too deep: the element goes beside the one that would hold it.
            close_top();
            flattened_ = true;
        }
        Open& parent = open_.back();
        const auto id = static_cast<NodeId>(doc_.nodes_.size());
        node.parent = parent.id;
        node.end = id + 1;
        if (parent.last_child != kNoNode) doc_.nodes_[parent.last_child].next_sibling = id;
        parent.last_child = id;
        frame.last_text = source->type == GUMBO_NODE_TEXT || source->type == GUMBO_NODE_WHITESPACE ? id : kNoNode;
        if (node.kind == NodeKind::element) {
            node.prev_element = parent.last_element;
            node.element_index = ++parent.element_count;
            if (parent.last_element != kNoNode) doc_.nodes_[parent.last_element].next_element = id;
            parent.last_element = id;
        }
        const NodeId parent_id = parent.id;
        doc_.nodes_.push_back(node);
        if (node.kind == NodeKind::element) {
            if (doc_.nodes_[parent_id].kind == NodeKind::document && doc_.document_element_ == kNoNode)
                doc_.document_element_ = id;
            if (!held && doc_.body_ == kNoNode && node.ns == Namespace::html &&
                source->v.element.tag == GUMBO_TAG_BODY && parent_id == doc_.document_element_)
                doc_.body_ = id;
            if (!held) {
                open_.push_back({id, kNoNode, kNoNode, 0});
                frames_.push_back({source, 0, id, kNoNode});
            } else {
                doc_.nodes_[id].end = id + 1;
            }
        }
    }

    // Positions among same-name siblings, one pass over each sibling chain.
    void resolve_type_indexes() {
        std::vector<uint32_t> counts(doc_.names_.size(), 0);
        auto& nodes = doc_.nodes_;
        for (NodeId first = 0; first < nodes.size(); ++first) {
            if (nodes[first].kind != NodeKind::element || nodes[first].prev_element != kNoNode)
                continue;
            for (NodeId e = first; e != kNoNode; e = nodes[e].next_element)
                nodes[e].type_index = ++counts[nodes[e].name_id];
            for (NodeId e = first; e != kNoNode; e = nodes[e].next_element)
                nodes[e].type_index_from_end = counts[nodes[e].name_id] - nodes[e].type_index + 1;
            for (NodeId e = first; e != kNoNode; e = nodes[e].next_element) counts[nodes[e].name_id] = 0;
        }
    }

    bool is_html(NodeId n, uint32_t name_id) const {
        const auto& node = doc_.nodes_[n];
        return name_id != Document::kNoName && node.kind == NodeKind::element &&
               node.name_id == name_id;
    }

    bool has_attribute(NodeId n, std::string_view name) const {
        return doc_.attribute(n, name) != nullptr;
    }

    void resolve_form_states() {
        auto& nodes = doc_.nodes_;
        auto id = [&](std::string_view name) { return doc_.find_name_id(Namespace::html, name); };
        form_ = {id("fieldset"), id("legend"), id("button"), id("input"),
                 id("select"), id("textarea"), id("optgroup"), id("option"), id("form")};
        if (form_.fieldset == Document::kNoName && form_.button == Document::kNoName &&
            form_.input == Document::kNoName && form_.select == Document::kNoName &&
            form_.textarea == Document::kNoName && form_.optgroup == Document::kNoName &&
            form_.option == Document::kNoName)
            return;
        // Whether a node lies inside a disabled fieldset but outside that fieldset's first
        // legend; computed from the parent's answer, so one pass in document order suffices.
        std::vector<bool> in_disabled_fieldset(nodes.size(), false);
        for (NodeId n = 1; n < nodes.size(); ++n) {
            if (nodes[n].kind != NodeKind::element) continue;
            const NodeId parent = nodes[n].parent;
            bool inside = in_disabled_fieldset[parent];
            if (!inside && is_html(parent, form_.fieldset) && has_attribute(parent, "disabled"))
                inside = !(is_html(n, form_.legend) && first_legend(parent) == n);
            in_disabled_fieldset[n] = inside;
        }
        for (NodeId n = 1; n < nodes.size(); ++n) {
            if (nodes[n].kind != NodeKind::element || nodes[n].ns != Namespace::html) continue;
            const uint32_t name = nodes[n].name_id;
            bool can_be_disabled = true;
            bool disabled = false;
            if (name == form_.button || name == form_.input || name == form_.select ||
                name == form_.textarea || name == form_.fieldset) {
                disabled = has_attribute(n, "disabled") || in_disabled_fieldset[n];
            } else if (name == form_.optgroup) {
                disabled = has_attribute(n, "disabled");
            } else if (name == form_.option) {
                disabled = option_disabled(n);
            } else {
                can_be_disabled = false;
            }
            if (can_be_disabled) nodes[n].flags |= disabled ? Document::kDisabled : Document::kEnabled;
            if (name == form_.input) {
                const std::string* type = doc_.attribute(n, "type");
                if (type && (ascii_iequals(*type, "checkbox") || ascii_iequals(*type, "radio")) &&
                    has_attribute(n, "checked")) {
                    nodes[n].flags |= Document::kChecked;
                    if (ascii_iequals(*type, "radio")) uncheck_rest_of_radio_group(n);
                }
            } else if (name == form_.option) {
                const NodeId parent = nodes[n].parent;
                const bool in_select =
                    is_html(parent, form_.select) ||
                    (is_html(parent, form_.optgroup) && is_html(nodes[parent].parent, form_.select));
                if (!in_select && has_attribute(n, "selected")) nodes[n].flags |= Document::kChecked;
            } else if (name == form_.select) {
                resolve_selectedness(n);
            }
        }
    }

    // Checking a radio button unchecks the others of its group (same form owner, same
    // non-empty name), so of several marked checked only the last one in document order stays.
    void uncheck_rest_of_radio_group(NodeId input) {
        const std::string* name = doc_.attribute(input, "name");
        if (!name || name->empty()) return;
        auto [it, inserted] = checked_radios_.try_emplace({form_owner(input), *name}, input);
        if (!inserted) {
            doc_.nodes_[it->second].flags &= static_cast<uint8_t>(~Document::kChecked);
            it->second = input;
        }
    }

    // The form an input belongs to: the form its `form` attribute names (none when that id is
    // not a form's), else the nearest form ancestor.
    NodeId form_owner(NodeId n) {
        if (const std::string* id = doc_.attribute(n, "form")) {
            if (!ids_indexed_) {
                ids_indexed_ = true;
                for (NodeId e = 1; e < doc_.nodes_.size(); ++e) {
                    if (doc_.nodes_[e].kind != NodeKind::element) continue;
                    if (const std::string* value = doc_.attribute(e, "id")) first_with_id_.try_emplace(*value, e);
                }
            }
            const auto found = first_with_id_.find(*id);
            return found != first_with_id_.end() && is_html(found->second, form_.form) ? found->second : kNoNode;
        }
        for (NodeId a = doc_.nodes_[n].parent; a != kNoNode; a = doc_.nodes_[a].parent)
            if (is_html(a, form_.form)) return a;
        return kNoNode;
    }

    NodeId first_legend(NodeId fieldset) {
        auto [it, inserted] = first_legend_.try_emplace(fieldset, kNoNode);
        if (inserted) {
            for (NodeId c = fieldset + 1; c < doc_.nodes_[fieldset].end; c = doc_.nodes_[c].end)
                if (is_html(c, form_.legend)) { it->second = c; break; }
        }
        return it->second;
    }

    bool option_disabled(NodeId option) const {
        if (has_attribute(option, "disabled")) return true;
        const NodeId parent = doc_.nodes_[option].parent;
        return is_html(parent, form_.optgroup) && has_attribute(parent, "disabled");
    }

    // A select that shows one option at a time always has one selected: the last one marked
    // selected, or else the first option that is not disabled.
    void resolve_selectedness(NodeId select) {
        std::vector<NodeId> options;
        auto& nodes = doc_.nodes_;
        for (NodeId c = select + 1; c < nodes[select].end; c = nodes[c].end) {
            if (is_html(c, form_.option)) {
                options.push_back(c);
            } else if (is_html(c, form_.optgroup)) {
                for (NodeId g = c + 1; g < nodes[c].end; g = nodes[g].end)
                    if (is_html(g, form_.option)) options.push_back(g);
            }
        }
        const bool multiple = has_attribute(select, "multiple");
        // The display size, read as HTML reads a non-negative integer (a leading "+" is allowed,
        // trailing garbage is ignored); 0 counts as 1.
        bool single = !multiple;
        if (single) {
            if (const std::string* size = doc_.attribute(select, "size")) {
                std::string_view digits = trim_ascii_whitespace(*size);
                if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
                size_t len = 0;
                while (len < digits.size() && digits[len] >= '0' && digits[len] <= '9') ++len;
                auto value = parse_u64(digits.substr(0, len));
                if (value && *value > 1) single = false;
            }
        }
        // Without `multiple` at most one option is selected, the last one marked, whatever the
        // display size; only a one-row select falls back to its first enabled option.
        NodeId chosen = kNoNode;
        for (NodeId option : options) {
            if (!has_attribute(option, "selected")) continue;
            if (multiple) nodes[option].flags |= Document::kChecked;
            else chosen = option;
        }
        if (single && chosen == kNoNode) {
            for (NodeId option : options)
                if (!option_disabled(option)) { chosen = option; break; }
        }
        if (chosen != kNoNode) nodes[chosen].flags |= Document::kChecked;
    }

    Document& doc_;
    size_t max_depth_;
    const HeldElements& held_;
    bool flattened_ = false;
    std::vector<Frame> frames_;
    std::vector<Open> open_;
    std::unordered_map<std::string, uint32_t> name_ids_;
    std::unordered_map<NodeId, NodeId> first_legend_;
    std::map<std::pair<NodeId, std::string>, NodeId> checked_radios_;
    std::unordered_map<std::string, NodeId> first_with_id_;
    bool ids_indexed_ = false;
    std::vector<uint32_t> tag_ids_[3];
    struct FormNames {
        uint32_t fieldset, legend, button, input, select, textarea, optgroup, option, form;
    } form_{};
};

namespace {

// Gumbo's own reading of the held tags' attributes: the wrappers are the body's children.
void read_held_attributes(HeldElements& held, const std::string& markup) {
    GumboArena arena(markup.size());
    const GumboOutput* output = parse_in_arena(arena, markup);
    if (!output) return;
    const GumboNode* body = nullptr;
    const GumboVector& top = output->root->v.element.children;
    for (unsigned i = 0; i < top.length; ++i) {
        auto* child = static_cast<const GumboNode*>(top.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) body = child;
    }
    if (!body) return;
    const GumboVector& wrappers = body->v.element.children;
    for (unsigned i = 0; i < wrappers.length; ++i) {
        auto* wrapper = static_cast<const GumboNode*>(wrappers.data[i]);
        if (wrapper->type != GUMBO_NODE_ELEMENT) continue;
        std::vector<Attribute> attributes;
        const GumboVector& list = wrapper->v.element.attributes;
        for (unsigned a = 0; a < list.length; ++a) {
            auto* attribute = static_cast<const GumboAttribute*>(list.data[a]);
            attributes.push_back({attribute_name(*attribute), attribute->value});
        }
        held.attributes.push_back(std::move(attributes));
    }
    // Should the wrappers not line up with the tags, keep the names alone.
    if (held.attributes.size() != held.tags.size()) held.attributes.clear();
}

// The page as one text: what is left when Gumbo fails on every reading of its markup.
std::string as_text(std::string_view markup) {
    std::string out;
    out.reserve(markup.size() + markup.size() / 8);
    for (const char c : markup) {
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

Document Document::parse(std::string_view markup) { return parse(markup, kMaxTreeDepth); }

Document Document::parse(std::string_view markup, size_t max_depth) {
    // Gumbo fails an assertion on a few hostile pages, mostly SVG or MathML elements named like
    // table parts inside tables. Such a page is read again with those held back, then with all
    // SVG and MathML held back, and at last as text.
    Document doc;
    for (const Caution caution : kReadingsInTurn) {
        if (doc.build(markup, max_depth, caution)) {
            doc.recovered_ = caution != Caution::none;
            return doc;
        }
        doc = Document();
    }
    doc.build(as_text(markup), max_depth, Caution::none);
    doc.recovered_ = true;
    return doc;
}

void Document::fail_next_readings_for_testing(int count) { t_failing_readings = count; }

bool Document::build(std::string_view markup, size_t max_depth, Caution caution) {
    // The scan ahead of Gumbo only has to keep Gumbo's cost in check, so it works with a
    // margin above the limit; the copy applies the limit exactly.
    BoundedMarkup bounded;
    const bool changed = bound_tree_depth(markup, scan_limit(max_depth), bounded, caution);
    const std::string_view input = changed ? std::string_view(bounded.markup) : markup;
    HeldElements held;
    held.tags = std::move(bounded.held);
    if (!held.tags.empty()) read_held_attributes(held, bounded.held_attributes);
    // Dropping the arena frees the whole tree.
    GumboArena arena(input.size());
    const bool fail = t_failing_readings > 0;
    if (fail) --t_failing_readings;
    const GumboOutput* output = parse_in_arena(arena, input, fail);
    if (!output) return false;
    text_.reserve(input.size());
    quirks_ = document_in_quirks_mode(output->document->v.document);
    TreeBuilder builder(*this, max_depth, held);
    builder.build(output->document);
    depth_bounded_ = builder.flattened() || std::any_of(held.tags.begin(), held.tags.end(),
                                                        [](const HeldTag& tag) { return tag.past_limit; });
    return true;
}

size_t parse_with_gumbo_only(std::string_view markup) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = gumbo_max_errors(markup.size());
    std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
        gumbo_parse_with_options(&options, markup.data(), markup.size()));
    size_t nodes = 0;
    std::vector<const GumboNode*> pending{output->document};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        ++nodes;
        if (node->type == GUMBO_NODE_DOCUMENT || node->type == GUMBO_NODE_ELEMENT) {
            const GumboVector& children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i)
                pending.push_back(static_cast<const GumboNode*>(children.data[i]));
        }
    }
    return nodes;
}

const std::string& Document::name(NodeId n) const {
    const uint32_t id = nodes_[n].name_id;
    return id == kNoName ? kEmpty : names_[id];
}

uint32_t Document::find_name_id(Namespace ns, std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (name_ns_[i] == ns && names_[i] == name) return static_cast<uint32_t>(i);
    return kNoName;
}

std::string_view Document::data(NodeId n) const {
    return std::string_view(text_).substr(nodes_[n].data, nodes_[n].data_length);
}

std::span<const Attribute> Document::attributes(NodeId n) const {
    const Node& node = nodes_[n];
    return {attributes_.data() + node.attr_begin, node.attr_end - node.attr_begin};
}

const std::string* Document::attribute(NodeId n, std::string_view name) const {
    for (const Attribute& attribute : attributes(n))
        if (attribute.name == name) return &attribute.value;
    return nullptr;
}

NodeId Document::first_child(NodeId n) const {
    return nodes_[n].end > n + 1 ? n + 1 : kNoNode;
}

NodeId Document::parent_element(NodeId n) const {
    const NodeId p = nodes_[n].parent;
    return p != kNoNode && nodes_[p].kind == NodeKind::element ? p : kNoNode;
}

uint32_t Document::element_index_from_end(NodeId n) const {
    const NodeId p = nodes_[n].parent;
    return nodes_[p].element_children - nodes_[n].element_index + 1;
}

bool Document::has_element_or_text_child(NodeId n) const {
    for (NodeId c = n + 1; c < nodes_[n].end; c = nodes_[c].end) {
        if (nodes_[c].kind == NodeKind::element || nodes_[c].kind == NodeKind::text) return true;
    }
    return false;
}

std::vector<std::string_view> Document::text_pieces(NodeId n) const {
    std::vector<std::string_view> pieces;
    for (NodeId i = n; i < nodes_[n].end; ++i)
        if (nodes_[i].kind == NodeKind::text) pieces.push_back(data(i));
    return pieces;
}

std::string Document::joined_text(NodeId n) const {
    std::string out;
    bool first = true;
    for (NodeId i = n; i < nodes_[n].end; ++i) {
        if (nodes_[i].kind != NodeKind::text) continue;
        if (!first) out.push_back(' ');
        out += data(i);
        first = false;
    }
    return out;
}

std::string Document::start_tag(NodeId n) const {
    std::string out = "<" + name(n);
    for (const Attribute& attribute : attributes(n)) {
        out += ' ';
        out += attribute.name;
        out += "=\"";
        for (size_t i = 0; i < attribute.value.size(); ++i) {
            const char c = attribute.value[i];
            if (c == '&') out += "&amp;";
            else if (c == '"') out += "&quot;";
            else if (c == '\xC2' && i + 1 < attribute.value.size() && attribute.value[i + 1] == '\xA0') {
                out += "&nbsp;";
                ++i;
            } else out.push_back(c);
        }
        out += '"';
    }
    out += '>';
    return out;
}

}  // namespace lk::html
