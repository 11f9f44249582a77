#include "platform/html/matcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/base/strings.h"

namespace lk::html {

namespace {

// Attributes whose values HTML compares without regard to ASCII case in selectors.
constexpr std::string_view kCaseInsensitiveAttributes[] = {
    "accept", "accept-charset", "align", "alink", "axis", "bgcolor", "charset", "checked",
    "clear", "codetype", "color", "compact", "declare", "defer", "dir", "direction", "disabled",
    "enctype", "face", "frame", "hreflang", "http-equiv", "lang", "language", "link", "media",
    "method", "multiple", "nohref", "noresize", "noshade", "nowrap", "readonly", "rel", "rev",
    "rules", "scope", "scrolling", "selected", "shape", "target", "text", "type", "valign",
    "valuetype", "vlink",
};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool same_text(std::string_view a, std::string_view b, bool ci) {
    return ci ? ascii_iequals(a, b) : a == b;
}

bool has_prefix(std::string_view text, std::string_view prefix, bool ci) {
    return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix, ci);
}

bool has_suffix(std::string_view text, std::string_view suffix, bool ci) {
    return text.size() >= suffix.size() && same_text(text.substr(text.size() - suffix.size()), suffix, ci);
}

bool has_substring(std::string_view text, std::string_view needle, bool ci) {
    if (!ci) return text.find(needle) != std::string_view::npos;
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return true;
    return false;
}

bool has_token(std::string_view list, std::string_view token, bool ci) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_ascii_space(list[i])) ++i;
        const size_t start = i;
        while (i < list.size() && !is_ascii_space(list[i])) ++i;
        if (i > start && same_text(list.substr(start, i - start), token, ci)) return true;
    }
    return false;
}

struct Program;

struct Simple {
    SimpleSelector::Kind kind;
    std::array<uint32_t, 3> type_ids{};  // per namespace
    std::string name;
    std::string html_name;  // attribute name as matched on HTML elements (lower-case)
    std::string value;
    AttributeOp op = AttributeOp::exists;
    CaseFlag flag = CaseFlag::none;
    bool html_case_insensitive = false;
    PseudoClass pseudo = PseudoClass::root;
    AnB nth;
    Program* sub = nullptr;  // the argument list, if any
};

struct Complex {
    std::vector<std::vector<Simple>> compounds;
    std::vector<Combinator> combinators;
    bool relative = false;
    Combinator leading = Combinator::descendant;
    uint32_t first_state = 0;
};

struct Program {
    std::vector<Complex> complexes;
    uint32_t words = 1;
    bool keep_matches = false;  // later compounds look at earlier elements' states
    bool keep_ancestors = false;
    bool keep_siblings = false;
    bool sibling_region = false;  // for :has(): some argument starts with + or ~
    // Whole-document answers, computed on first use when this is a nested argument.
    bool computed = false;
    std::vector<uint8_t> matches;
    std::vector<uint32_t> from_start;  // position among the siblings that match
    std::vector<uint32_t> from_end;
};

class Query;

// One ordered pass over the elements of [begin, end): the states of element e depend only on
// the states of its parent and previous sibling, which come earlier in document order.
class Pass {
public:
    Pass(Query& query, const Program& program, NodeId begin, NodeId end, NodeId anchor);
    bool eval(NodeId e);

private:
    uint64_t* row(std::vector<uint64_t>& v, NodeId n) { return v.data() + size_t(n - begin_) * words_; }
    bool in_region(NodeId n) const { return n != kNoNode && n >= begin_ && n < end_; }
    bool bit(const uint64_t* words, uint32_t state) const { return (words[state / 64] >> (state % 64)) & 1; }
    bool leading_ok(const Complex& complex, NodeId e) const;

    Query& query_;
    const Program& program_;
    const Document& doc_;
    NodeId begin_, end_, anchor_;
    size_t words_;
    std::vector<uint64_t> matches_, ancestors_, siblings_;
    std::vector<uint64_t> current_, above_, before_;
};

class Query {
public:
    Query(const Document& doc, const SelectorList& list) : doc_(doc) { root_ = compile(list.selectors); }

    const Document& doc() const { return doc_; }
    Program& root() { return *root_; }

    bool matches_simple(const Simple& simple, NodeId e);

    // Whole-document answers of a nested argument list.
    const Program& results(Program& program) {
        if (program.computed) return program;
        program.computed = true;
        const NodeId size = static_cast<NodeId>(doc_.size());
        program.matches.assign(size, 0);
        Pass pass(*this, program, 1, size, kNoNode);
        for (NodeId n = 1; n < size; ++n)
            if (doc_.is_element(n)) program.matches[n] = pass.eval(n) ? 1 : 0;
        return program;
    }

    const Program& positions(Program& program) {
        results(program);
        if (!program.from_start.empty() || doc_.size() == 0) return program;
        const NodeId size = static_cast<NodeId>(doc_.size());
        program.from_start.assign(size, 0);
        program.from_end.assign(size, 0);
        for (NodeId n = 1; n < size; ++n) {
            if (!doc_.is_element(n)) continue;
            const NodeId prev = doc_.prev_element_sibling(n);
            program.from_start[n] = (prev == kNoNode ? 0 : program.from_start[prev]) + program.matches[n];
        }
        for (NodeId n = size; n-- > 1;) {
            if (!doc_.is_element(n)) continue;
            const NodeId next = doc_.next_element_sibling(n);
            program.from_end[n] = (next == kNoNode ? 0 : program.from_end[next]) + program.matches[n];
        }
        return program;
    }

    bool has(const Program& program, NodeId anchor) {
        const NodeId begin = anchor + 1;
        NodeId end = doc_.subtree_end(anchor);
        if (program.sibling_region) {
            const NodeId parent = doc_.parent(anchor);
            end = parent == kNoNode ? end : doc_.subtree_end(parent);
        }
        Pass pass(*this, program, begin, end, anchor);
        for (NodeId n = begin; n < end; ++n)
            if (doc_.is_element(n) && pass.eval(n)) return true;
        return false;
    }

private:
    Program* compile(const std::vector<ComplexSelector>& list) {
        programs_.push_back(std::make_unique<Program>());
        Program* program = programs_.back().get();
        uint32_t states = 0;
        for (const ComplexSelector& source : list) {
            Complex complex;
            complex.relative = source.relative;
            complex.leading = source.leading;
            complex.combinators = source.combinators;
            complex.first_state = states;
            states += static_cast<uint32_t>(source.compounds.size());
            if (source.compounds.size() > 1) program->keep_matches = true;
            for (Combinator c : source.combinators) {
                if (c == Combinator::descendant) program->keep_ancestors = true;
                if (c == Combinator::subsequent_sibling) program->keep_siblings = true;
            }
            if (source.relative &&
                (source.leading == Combinator::next_sibling || source.leading == Combinator::subsequent_sibling))
                program->sibling_region = true;
            for (const CompoundSelector& compound : source.compounds) {
                std::vector<Simple> simples;
                for (const SimpleSelector& s : compound.simples) simples.push_back(compile(s));
                complex.compounds.push_back(std::move(simples));
            }
            program->complexes.push_back(std::move(complex));
        }
        program->words = std::max<uint32_t>(1, (states + 63) / 64);
        return program;
    }

    Simple compile(const SimpleSelector& s) {
        Simple simple;
        simple.kind = s.kind;
        simple.name = s.name;
        simple.value = s.value;
        simple.op = s.op;
        simple.flag = s.flag;
        simple.pseudo = s.pseudo;
        simple.nth = s.nth;
        if (s.kind == SimpleSelector::Kind::type) {
            simple.type_ids[0] = doc_.find_name_id(Namespace::html, ascii_lower(s.name));
            simple.type_ids[1] = doc_.find_name_id(Namespace::svg, s.name);
            simple.type_ids[2] = doc_.find_name_id(Namespace::mathml, s.name);
        }
        if (s.kind == SimpleSelector::Kind::attribute) {
            simple.html_name = ascii_lower(s.name);
            for (std::string_view listed : kCaseInsensitiveAttributes)
                if (listed == simple.html_name) simple.html_case_insensitive = true;
        }
        if (s.kind == SimpleSelector::Kind::pseudo_class &&
            (!s.arguments.empty() || s.pseudo == PseudoClass::is || s.pseudo == PseudoClass::where ||
             s.pseudo == PseudoClass::not_ || s.pseudo == PseudoClass::has || s.has_of))
            simple.sub = compile(s.arguments);
        return simple;
    }

    const Document& doc_;
    std::vector<std::unique_ptr<Program>> programs_;
    Program* root_ = nullptr;
};

Pass::Pass(Query& query, const Program& program, NodeId begin, NodeId end, NodeId anchor)
    : query_(query), program_(program), doc_(query.doc()), begin_(begin), end_(end), anchor_(anchor),
      words_(program.words) {
    const size_t cells = size_t(end > begin ? end - begin : 0) * words_;
    if (program.keep_matches) matches_.assign(cells, 0);
    if (program.keep_ancestors) ancestors_.assign(cells, 0);
    if (program.keep_siblings) siblings_.assign(cells, 0);
    current_.assign(words_, 0);
    above_.assign(words_, 0);
    before_.assign(words_, 0);
}

bool Pass::leading_ok(const Complex& complex, NodeId e) const {
    if (!complex.relative) return true;
    switch (complex.leading) {
        case Combinator::descendant: return e > anchor_ && e < doc_.subtree_end(anchor_);
        case Combinator::child: return doc_.parent(e) == anchor_;
        case Combinator::next_sibling: return doc_.prev_element_sibling(e) == anchor_;
        case Combinator::subsequent_sibling: return e > anchor_ && doc_.parent(e) == doc_.parent(anchor_);
    }
    return false;
}

bool Pass::eval(NodeId e) {
    const NodeId parent = doc_.parent(e);
    const NodeId prev = doc_.prev_element_sibling(e);
    const bool parent_in = in_region(parent) && doc_.is_element(parent);
    const bool prev_in = in_region(prev);
    std::fill(current_.begin(), current_.end(), 0);
    if (program_.keep_ancestors) {
        uint64_t* mine = row(ancestors_, e);
        if (parent_in) {
            const uint64_t* up = row(ancestors_, parent);
            const uint64_t* up_matches = row(matches_, parent);
            for (size_t w = 0; w < words_; ++w) mine[w] = up[w] | up_matches[w];
        }
    }
    if (program_.keep_siblings) {
        uint64_t* mine = row(siblings_, e);
        if (prev_in) {
            const uint64_t* left = row(siblings_, prev);
            const uint64_t* left_matches = row(matches_, prev);
            for (size_t w = 0; w < words_; ++w) mine[w] = left[w] | left_matches[w];
        }
    }
    bool matched = false;
    for (const Complex& complex : program_.complexes) {
        const size_t count = complex.compounds.size();
        for (size_t j = 0; j < count; ++j) {
            const uint32_t state = complex.first_state + static_cast<uint32_t>(j);
            bool related;
            if (j == 0) {
                related = leading_ok(complex, e);
            } else {
                const uint32_t previous = state - 1;
                switch (complex.combinators[j - 1]) {
                    case Combinator::descendant: related = bit(row(ancestors_, e), previous); break;
                    case Combinator::child: related = parent_in && bit(row(matches_, parent), previous); break;
                    case Combinator::next_sibling: related = prev_in && bit(row(matches_, prev), previous); break;
                    case Combinator::subsequent_sibling: related = bit(row(siblings_, e), previous); break;
                }
            }
            if (!related) continue;
            bool all = true;
            for (const Simple& simple : complex.compounds[j]) {
                if (!query_.matches_simple(simple, e)) { all = false; break; }
            }
            if (!all) continue;
            current_[state / 64] |= uint64_t{1} << (state % 64);
            if (j + 1 == count) matched = true;
        }
    }
    if (program_.keep_matches) std::copy(current_.begin(), current_.end(), row(matches_, e));
    return matched;
}

bool Query::matches_simple(const Simple& simple, NodeId e) {
    using Kind = SimpleSelector::Kind;
    const bool html = doc_.ns(e) == Namespace::html;
    switch (simple.kind) {
        case Kind::universal: return true;
        case Kind::type: return doc_.name_id(e) == simple.type_ids[static_cast<int>(doc_.ns(e))];
        case Kind::id: {
            const std::string* id = doc_.attribute(e, "id");
            return id && same_text(*id, simple.name, doc_.quirks_mode());
        }
        case Kind::class_name: {
            const std::string* classes = doc_.attribute(e, "class");
            return classes && has_token(*classes, simple.name, doc_.quirks_mode());
        }
        case Kind::attribute: {
            const std::string* value = doc_.attribute(e, html ? simple.html_name : simple.name);
            if (!value) return false;
            const bool ci = simple.flag == CaseFlag::insensitive ||
                            (simple.flag == CaseFlag::none && html && simple.html_case_insensitive);
            const std::string& want = simple.value;
            switch (simple.op) {
                case AttributeOp::exists: return true;
                case AttributeOp::equals: return same_text(*value, want, ci);
                case AttributeOp::includes:
                    if (want.empty() || std::any_of(want.begin(), want.end(), is_ascii_space)) return false;
                    return has_token(*value, want, ci);
                case AttributeOp::dash_match:
                    return same_text(*value, want, ci) ||
                           (value->size() > want.size() && (*value)[want.size()] == '-' &&
                            has_prefix(*value, want, ci));
                case AttributeOp::prefix: return !want.empty() && has_prefix(*value, want, ci);
                case AttributeOp::suffix: return !want.empty() && has_suffix(*value, want, ci);
                case AttributeOp::substring: return !want.empty() && has_substring(*value, want, ci);
            }
            return false;
        }
        case Kind::pseudo_class: break;
    }
    switch (simple.pseudo) {
        case PseudoClass::is:
        case PseudoClass::where: return results(*simple.sub).matches[e] != 0;
        case PseudoClass::not_: return results(*simple.sub).matches[e] == 0;
        case PseudoClass::has: return has(*simple.sub, e);
        case PseudoClass::nth_child:
            if (simple.sub) {
                const Program& of = positions(*simple.sub);
                return of.matches[e] && simple.nth.matches(of.from_start[e]);
            }
            return simple.nth.matches(doc_.element_index(e));
        case PseudoClass::nth_last_child:
            if (simple.sub) {
                const Program& of = positions(*simple.sub);
                return of.matches[e] && simple.nth.matches(of.from_end[e]);
            }
            return simple.nth.matches(doc_.element_index_from_end(e));
        case PseudoClass::nth_of_type: return simple.nth.matches(doc_.type_index(e));
        case PseudoClass::nth_last_of_type: return simple.nth.matches(doc_.type_index_from_end(e));
        case PseudoClass::first_child: return doc_.element_index(e) == 1;
        case PseudoClass::last_child: return doc_.element_index_from_end(e) == 1;
        case PseudoClass::only_child: return doc_.element_index(e) == 1 && doc_.element_index_from_end(e) == 1;
        case PseudoClass::first_of_type: return doc_.type_index(e) == 1;
        case PseudoClass::last_of_type: return doc_.type_index_from_end(e) == 1;
        case PseudoClass::only_of_type: return doc_.type_index(e) == 1 && doc_.type_index_from_end(e) == 1;
        case PseudoClass::root: return doc_.parent(e) == doc_.document_node();
        case PseudoClass::empty: return !doc_.has_element_or_text_child(e);
        case PseudoClass::link:
        case PseudoClass::any_link: {
            const std::string& name = doc_.name(e);
            if (html) return (name == "a" || name == "area") && doc_.attribute(e, "href") != nullptr;
            // An SVG link is a hyperlink too, with either form of its href.
            return doc_.ns(e) == Namespace::svg && name == "a" &&
                   (doc_.attribute(e, "href") != nullptr || doc_.attribute(e, "xlink:href") != nullptr);
        }
        case PseudoClass::checked: return html && doc_.is_checked(e);
        case PseudoClass::disabled: return html && doc_.is_disabled(e);
        case PseudoClass::enabled: return html && doc_.is_enabled(e);
    }
    return false;
}

}  // namespace

NodeId select_first(const Document& doc, const SelectorList& selectors) {
    Query query(doc, selectors);
    const NodeId size = static_cast<NodeId>(doc.size());
    Pass pass(query, query.root(), 1, size, kNoNode);
    for (NodeId n = 1; n < size; ++n)
        if (doc.is_element(n) && pass.eval(n)) return n;
    return kNoNode;
}

std::vector<NodeId> select_all(const Document& doc, const SelectorList& selectors) {
    Query query(doc, selectors);
    const NodeId size = static_cast<NodeId>(doc.size());
    Pass pass(query, query.root(), 1, size, kNoNode);
    std::vector<NodeId> found;
    for (NodeId n = 1; n < size; ++n)
        if (doc.is_element(n) && pass.eval(n)) found.push_back(n);
    return found;
}

}  // namespace lk::html
