/*
 * Runs a compiled form of a selector list over a document and returns the matching elements in
 * document order. The compiler turns complex selectors into shared prefix states, with nested
 * argument lists as programs of their own. A single forward walk then decides each element from
 * what its open ancestors and closed earlier siblings have recorded. Conditions that look forward,
 * :has() and :nth-last-child(... of S), are settled first in numbered rounds, which leave bits per
 * node for the main walk to read. Results are cached under a counter that moves on with each
 * element, so they hold for the element being walked and no other.
 */
#include "platform/html/matcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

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

// The namespaced attributes the parser gives foreign elements, as prefix:local.
constexpr std::string_view kNamespacedAttributes[] = {
    "xlink:actuate", "xlink:arcrole", "xlink:href", "xlink:role", "xlink:show", "xlink:title",
    "xlink:type", "xml:lang", "xml:space", "xmlns:xlink",
};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool same_text(std::string_view a, std::string_view b, bool ci) {
    return ci ? ascii_iequals(a, b) : a == b;
}

// The length test comes first because substr would cut an overlong request short instead of
// failing.
bool has_prefix(std::string_view text, std::string_view prefix, bool ci) {
    return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix, ci);
}

// Without the length test the subtraction would wrap around for a suffix longer than the text, and
// substr would throw.
bool has_suffix(std::string_view text, std::string_view suffix, bool ci) {
    return text.size() >= suffix.size() && same_text(text.substr(text.size() - suffix.size()), suffix, ci);
}

// An empty needle is found in any text, so the caller that implements the selector operator rules
// it out beforehand.
bool has_substring(std::string_view text, std::string_view needle, bool ci) {
    if (!ci) return text.find(needle) != std::string_view::npos;
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return true;
    return false;
}

// Calls visit for each run of non-space characters and stops at the first call that returns true,
// which is also the result. Leading, trailing and repeated spaces give no empty tokens, but a
// token written twice is visited twice.
template <typename Visit>
bool each_token(std::string_view list, Visit&& visit) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_ascii_space(list[i])) ++i;
        const size_t start = i;
        while (i < list.size() && !is_ascii_space(list[i])) ++i;
        if (i > start && visit(list.substr(start, i - start))) return true;
    }
    return false;
}

bool has_token(std::string_view list, std::string_view token, bool ci) {
    return each_token(list, [&](std::string_view t) { return same_text(t, token, ci); });
}

// Extended filtering of a language tag by a range: subtags compare without regard to case,
// "*" stands for any subtag, and subtags the range leaves out may be skipped up to a
// single-letter one.
bool language_matches(std::string_view range, std::string_view tag) {
    // An empty range matches just an empty tag, which is how a page states that the language is
    // unknown. Past this line both texts are non-empty.
    if (range.empty() || tag.empty()) return range.empty() && tag.empty();
    // Text without a dash gives one part, so both lists have a first entry that can be read
    // unchecked below.
    auto split = [](std::string_view text) {
        std::vector<std::string_view> parts;
        for (size_t begin = 0;;) {
            const size_t dash = text.find('-', begin);
            parts.push_back(text.substr(begin, dash == std::string_view::npos ? std::string_view::npos : dash - begin));
            if (dash == std::string_view::npos) return parts;
            begin = dash + 1;
        }
    };
    const auto wanted = split(range);
    const auto given = split(tag);
    // The first subtag may not be skipped: it has to agree at once or be "*".
    if (wanted[0] != "*" && !ascii_iequals(wanted[0], given[0])) return false;
    size_t at = 1;
    for (size_t i = 1; i < wanted.size(); ++i) {
        if (wanted[i] == "*") continue;
        // Moves through the tag until the wanted subtag turns up. Range "de-DE" matches
        // "de-Latn-DE" because "Latn" is skipped, but not "de-x-DE", where the single-letter "x"
        // ends the search.
        for (;;) {
            if (at >= given.size()) return false;
            if (ascii_iequals(wanted[i], given[at])) break;
            if (given[at].size() == 1) return false;
            ++at;
        }
        // Steps past the subtag just used, so that the next wanted one has to come after it.
        ++at;
    }
    return true;
}

// The type attribute's state of an input element (an unknown or missing value is text).
std::string_view input_type(const Document& doc, NodeId e) {
    // The result is a view of one of these literals or of "text", never of the document's own
    // spelling, so callers can compare it exactly with lower-case names.
    static constexpr std::string_view kTypes[] = {
        "hidden", "text", "search", "tel", "url", "email", "password", "date", "month", "week",
        "time", "datetime-local", "number", "range", "color", "checkbox", "radio", "file",
        "submit", "image", "reset", "button",
    };
    const std::string* type = doc.attribute(e, "type");
    if (!type) return "text";
    for (std::string_view known : kTypes)
        if (ascii_iequals(*type, known)) return known;
    return "text";
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool required_applies(std::string_view type) {
    return !one_of(type, {"hidden", "range", "color", "submit", "image", "reset", "button"});
}

bool readonly_applies(std::string_view type) {
    return one_of(type, {"text", "search", "url", "tel", "email", "password", "date", "month", "week", "time",
                         "datetime-local", "number"});
}

bool placeholder_applies(std::string_view type) {
    return one_of(type, {"text", "search", "url", "tel", "email", "password", "number"});
}

// Stands for "no index" wherever states, programs, slots and :has() entries are referred to by
// number, and for a total that has not been counted yet.
constexpr uint32_t kNone = UINT32_MAX;

// Being transparent, it lets the key maps be searched with a string_view without building a string
// for each lookup. It has to hash a view just as it hashes the stored string.
struct SvHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KeyMap = std::unordered_map<std::string, std::vector<uint32_t>, SvHash, std::equal_to<>>;

// Items looked up by what an element has and by the states of the elements around it. An
// item is filed under one thing its compound selector requires (an id, an attribute value, a
// class, a position, an attribute name or a tag name, in this order of preference) and, when
// it continues a complex selector, under the state it continues from: an element only meets
// the items whose key it has and whose earlier compound matched where the combinator looks.
struct Bucket {
    std::vector<uint32_t> states;  // tried on every element that reaches the bucket
    KeyMap keyed;                  // by key
    uint8_t kinds = 0;             // the kinds of key in `keyed` (key_bit)
};

// Keys start with their kind: T tag name id, P position, I id, C class, A attribute name,
// V attribute name and value.
uint8_t key_bit(char kind) {
    switch (kind) {
        case 'T': return 1;
        case 'P': return 2;
        case 'I': return 4;
        case 'C': return 8;
        case 'A': return 16;
        case 'V': return 32;
        default: return 0;
    }
}

// A small list keeps all its states in `first`, even those that continue an earlier compound, and
// leaves `after` empty. That is correct because decide() checks the combinator again for each
// candidate; the index just narrows down the candidates.
struct Index {
    Bucket first;                                // first compounds
    std::unordered_map<uint64_t, Bucket> after;  // by the state before and the combinator
    std::array<bool, 4> after_by{};              // some entry of `after` has that combinator
};

// The two low bits hold the combinator and the rest the state, so build_index can get the
// combinator back with `key & 3`. State 5 with a combinator of value 1 gives 5 * 4 + 1 = 21, and
// 21 & 3 is 1 again. This relies on combinator values staying below 4.
uint64_t after_key(uint32_t state, Combinator combinator) {
    return uint64_t{state} << 2 | static_cast<uint64_t>(combinator);
}

// The number goes in as its raw bytes, which may include zeros. That is fine because these keys
// are compared by length and content and live in memory alone.
std::string binary_key(char kind, uint32_t value) {
    std::string key(1, kind);
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
    return key;
}

// One simple selector prepared for matching: names are already looked up or lower-cased, and
// nested arguments are replaced by indexes into the query's tables. Which fields mean anything
// depends on `kind` and, for pseudo-classes, on `pseudo`.
struct Simple {
    SimpleSelector::Kind kind = SimpleSelector::Kind::universal;
    NamespaceForm ns = NamespaceForm::unwritten;
    // Indexed by the numeric value of Namespace: html 0, svg 1, mathml 2. An entry is kNoName when
    // the document has no such element, and no element's own id equals that.
    std::array<uint32_t, 3> type_ids{};  // per namespace
    std::string name;
    std::string html_name;  // attribute name as matched on HTML elements (lower-case)
    std::string value;
    AttributeOp op = AttributeOp::exists;
    CaseFlag flag = CaseFlag::none;
    // Applies to HTML elements when the selector gives no case flag; an explicit flag takes
    // precedence over the attribute list.
    bool html_case_insensitive = false;
    PseudoClass pseudo = PseudoClass::root;
    AnB nth;
    uint32_t program = kNone;  // the argument list, if any
    uint32_t slot = kNone;     // :nth-last-child(... of S): the look-ahead bit of S
    uint32_t has = kNone;      // :has(): its result bit
    std::vector<std::string> languages;
};

struct Compound {
    std::vector<Simple> simples;
    int need = 0;  // the look-ahead rounds that must be done before it can be decided
};

// One compound selector at one place of a complex selector: "e matches the complex selector
// up to this compound". Equal prefixes of the items of one list share their states.
struct State {
    uint32_t parent = kNone;  // the state of the compound before
    Combinator combinator = Combinator::descendant;  // from the parent state to this one
    uint32_t compound = 0;
    bool feeds_open = false;    // a later compound is a descendant or child
    bool feeds_closed = false;  // ... the next sibling
    bool feeds_sibling = false; // ... a later sibling
    bool final = false;
    // During a pass.
    uint64_t stamp = 0;
    bool value = false;
    uint64_t recorded = 0;
    // Enough to answer both the descendant and the child combinator: any value means that some
    // ancestor matched, and a value equal to the parent means that the parent did. The value it
    // replaces is kept in open_log_ and comes back when the element closes.
    NodeId top = kNoNode;             // the innermost open element in this state
    NodeId closed = kNoNode;          // the last element closed in this state
    // A later sibling of a matching element is recognised by having this node as its parent, so no
    // list of earlier siblings is needed.
    NodeId sibling_parent = kNoNode;  // the innermost open element with a closed child in it
};

// A compiled selector list: the whole query or the argument list of a pseudo-class. An element
// matches when at least one state in `finals` holds for it, so an empty list matches nothing.
struct Program {
    std::vector<uint32_t> finals;
    Index index;
    // The highest `need` of its compounds, nested lists included. The result can be relied on once
    // that many look-ahead rounds are complete.
    int need = 0;
    bool counted = false;  // the S of :nth-child(... of S): positions among siblings are kept
    // During a pass.
    uint64_t stamp = 0;
    bool value = false;
    // The parent whose children `count` and `total` currently describe. Values for outer parents
    // wait in count_log_ while an inner sibling list is being counted.
    NodeId count_parent = kNoNode;
    uint32_t count = 0;
    uint32_t total = kNone;
};

// One bit per node decided before the main pass: a compound selector inside :has(), or the S
// of :nth-last-child(... of S).
struct Slot {
    // Exactly one of `compound` and `program` is set. The slot's position in slots_ is also the
    // number of its bit in look_ahead_.
    uint32_t compound = kNone;
    uint32_t program = kNone;
    int round = 0;
};

// One :has() with the bits of the first compound of each relative selector, sorted by the
// combinator that leads it. The element has the pseudo-class when one of those bits is found in
// the matching direction.
struct HasArgument {
    int round = 0;
    uint64_t slots = 0;
    uint64_t first_descendant = 0, first_child = 0, first_next = 0, first_subsequent = 0;
};

// Holds the compiled selectors and the walking state for one document and one selector list. It
// keeps a reference to the document, which must outlive it, and pointers into the document's
// attributes during a walk. Tables refer to each other by index, since nested compiling can move
// their elements.
class Query {
public:
    Query(const Document& doc, const SelectorList& list) : doc_(doc) {
        root_ = compile(list.selectors);
        // States that a later compound builds on are decided for every element where they are
        // candidates, even if the whole selector does not end there. Otherwise a descendant or
        // sibling met later would find nothing recorded.
        for (uint32_t s = 0; s < states_.size(); ++s)
            if (states_[s].feeds_open || states_[s].feeds_closed || states_[s].feeds_sibling) eager_states_.push_back(s);
        build_index(eager_, eager_states_);
        // With none of these in play, no answer depends on the surroundings kept by the walk and a
        // plain loop over the elements is enough. A state that continues another makes its parent
        // eager, so a filled `after` index implies the full walk.
        walk_needed_ = !eager_states_.empty() || !counted_.empty() || uses_lang_ || uses_editable_;
    }

    // Calls found(e) for each matching element in document order until it returns true.
    template <typename Found>
    void run(Found&& found) {
        // The rounds go in order because a slot of round 2 may read bits that round 1 produced.
        // With `need` at 0 the two bit tables stay empty, and no compound in the query reads them.
        const int rounds = programs_[root_].need;
        if (rounds > 0) {
            look_ahead_.assign(doc_.size(), 0);
            has_bits_.assign(doc_.size(), 0);
            // An early round may also decide states whose own bits are not ready. Those answers
            // are thrown away with the walk, and the slots of this round depend on completed
            // rounds alone.
            for (int round = 1; round <= rounds; ++round) {
                walk([&](NodeId e) {
                    uint64_t bits = 0;
                    for (size_t i = 0; i < slots_.size(); ++i) {
                        const Slot& slot = slots_[i];
                        // Every walk visits all elements, but each slot is evaluated in the one
                        // walk that belongs to its round.
                        if (slot.round != round) continue;
                        const bool match = slot.program != kNone ? program_matches(slot.program, e)
                                                                 : compound_matches(compounds_[slot.compound], e);
                        if (match) bits |= uint64_t{1} << i;
                    }
                    look_ahead_[e] |= bits;
                    return false;
                });
                resolve_has(round);
            }
        }
        // The order of the && matters: found is called for matches alone, and its true ends the
        // walk early.
        walk([&](NodeId e) { return program_matches(root_, e) && found(e); });
    }

private:
    // What must be undone when an element closes. The begin fields are the sizes of the logs when
    // the element was opened, so everything past them was added on behalf of this element or for
    // its children.
    struct Frame {
        NodeId node;
        uint32_t open_begin, sibling_begin, count_begin, fresh_begin;
        // Points to an attribute value of the document or to default_language_; null when no
        // language is known.
        const std::string* lang;
        bool editable;
    };
    struct OpenEntry {
        uint32_t state;
        NodeId previous_top;
    };
    struct SiblingEntry {
        uint32_t state;
        NodeId previous_parent;
    };
    struct CountEntry {
        uint32_t program;
        NodeId previous_parent;
        uint32_t previous_count, previous_total;
    };

    // ----------------------------------------------------------------------------------------
    // Compiling.

    uint32_t compile(const std::vector<ComplexSelector>& list) {
        // The number is taken before any nested list is compiled, so the outermost list gets 0 and
        // inner lists get higher ones. The program is reached through this index afterwards,
        // because nested calls append to programs_ and may move it.
        const uint32_t id = static_cast<uint32_t>(programs_.size());
        programs_.emplace_back();
        std::unordered_map<std::string, uint32_t> prefixes;
        int need = 0;
        for (const ComplexSelector& complex : list) {
            uint32_t parent = kNone;
            for (size_t j = 0; j < complex.compounds.size(); ++j) {
                const Combinator combinator = j == 0 ? Combinator::descendant : complex.combinators[j - 1];
                // Equal prefixes are shared; a list of one item has nothing to share.
                std::string key = list.size() == 1 ? std::string()
                                                   : cat(parent, '/', static_cast<int>(combinator), '/',
                                                         to_string(complex.compounds[j]));
                auto [it, added] = list.size() == 1 ? std::pair{prefixes.end(), true}
                                                    : prefixes.try_emplace(std::move(key), 0);
                uint32_t found = added ? kNone : it->second;
                if (added) {
                    State state;
                    state.parent = parent;
                    state.combinator = combinator;
                    // Compiling the compound may add states for nested lists. Both the reference
                    // to the parent state and the number of the new state are therefore taken
                    // afterwards.
                    state.compound = compile(complex.compounds[j]);
                    need = std::max(need, compounds_[state.compound].need);
                    if (parent != kNone) {
                        State& before = states_[parent];
                        // Tells the walk what to remember about the earlier state. Descendant and
                        // child share one flag because both are answered from `top`.
                        if (combinator == Combinator::descendant || combinator == Combinator::child) before.feeds_open = true;
                        if (combinator == Combinator::next_sibling) before.feeds_closed = true;
                        if (combinator == Combinator::subsequent_sibling) before.feeds_sibling = true;
                    }
                    found = static_cast<uint32_t>(states_.size());
                    if (it != prefixes.end()) it->second = found;
                    states_.push_back(state);
                }
                parent = found;
            }
            // A selector repeated in the list ends in the same state, and the flag keeps it from
            // entering `finals` twice. A state can be final and also lead further, as "a" does in
            // "a, a b".
            if (parent != kNone && !states_[parent].final) {
                states_[parent].final = true;
                programs_[id].finals.push_back(parent);
            }
        }
        programs_[id].need = need;
        std::vector<uint32_t> finals = programs_[id].finals;
        build_index(programs_[id].index, finals);
        return id;
    }

    uint32_t compile(const CompoundSelector& source) {
        // Built apart and stored last, since the arguments of its simple selectors can add
        // compounds of their own to the same vector.
        Compound compound;
        for (const SimpleSelector& s : source.simples) {
            Simple simple = compile(s);
            compound.need = std::max(compound.need, simple_need(simple));
            compound.simples.push_back(std::move(simple));
        }
        compounds_.push_back(std::move(compound));
        return static_cast<uint32_t>(compounds_.size() - 1);
    }

    // The slot is tested before the program because :nth-last-child(... of S) has both, and its
    // slot needs one round more than S does.
    int simple_need(const Simple& simple) const {
        if (simple.has != kNone) return has_[simple.has].round;
        if (simple.slot != kNone) return slots_[simple.slot].round;
        if (simple.program != kNone) return programs_[simple.program].need;
        return 0;
    }

    Simple compile(const SimpleSelector& s) {
        using Kind = SimpleSelector::Kind;
        Simple simple;
        simple.kind = s.kind;
        simple.ns = s.ns;
        simple.name = s.name;
        simple.value = s.value;
        simple.op = s.op;
        simple.flag = s.flag;
        simple.pseudo = s.pseudo;
        simple.nth = s.nth;
        simple.languages = s.languages;
        if (s.kind == Kind::type) {
            // The parser lower-cases HTML tag names, so "DIV" has to be lowered to match there.
            // SVG and MathML names are looked up as written, which keeps a name such as
            // "linearGradient" case-sensitive.
            simple.type_ids[0] = doc_.find_name_id(Namespace::html, ascii_lower(s.name));
            simple.type_ids[1] = doc_.find_name_id(Namespace::svg, s.name);
            simple.type_ids[2] = doc_.find_name_id(Namespace::mathml, s.name);
        }
        if (s.kind == Kind::attribute) {
            simple.html_name = ascii_lower(s.name);
            for (std::string_view listed : kCaseInsensitiveAttributes)
                if (listed == simple.html_name) simple.html_case_insensitive = true;
        }
        if (s.kind != Kind::pseudo_class) return simple;
        switch (s.pseudo) {
            case PseudoClass::is:
            case PseudoClass::where:
            case PseudoClass::not_: simple.program = compile(s.arguments); break;
            case PseudoClass::nth_child:
            case PseudoClass::nth_last_child:
                if (s.has_of) {
                    // :nth-child(... of S) needs the position among the siblings that match S.
                    // Marking the program makes the walk count them as it goes.
                    simple.program = compile(s.arguments);
                    Program& program = programs_[simple.program];
                    if (!program.counted) {
                        program.counted = true;
                        counted_.push_back(simple.program);  // inner lists come first
                    }
                    if (s.pseudo == PseudoClass::nth_last_child) {
                        // Counting from the end needs siblings that come later, so S is decided
                        // for all nodes a round ahead. That round is one more than the rounds S
                        // itself waits for: 1 for a plain S, 2 if S contains a plain :has().
                        simple.slot = static_cast<uint32_t>(slots_.size());
                        slots_.push_back(Slot{kNone, simple.program, programs_[simple.program].need + 1});
                    }
                }
                break;
            case PseudoClass::has: simple.has = compile_has(s.arguments); break;
            case PseudoClass::lang: uses_lang_ = true; break;
            case PseudoClass::read_only:
            case PseudoClass::read_write: uses_editable_ = true; break;
            default: break;
        }
        return simple;
    }

    uint32_t compile_has(const std::vector<ComplexSelector>& list) {
        HasArgument has;
        int need = 0;
        std::vector<uint32_t> mine;
        for (const ComplexSelector& complex : list) {
            for (size_t j = 0; j < complex.compounds.size(); ++j) {
                // The slot number is read after the compound is compiled, as nested selectors may
                // have taken slots in between.
                const uint32_t compound = compile(complex.compounds[j]);  // may take slots itself
                const uint32_t slot = static_cast<uint32_t>(slots_.size());
                const uint64_t bit = uint64_t{1} << slot;
                // The round is still unknown here, since a later compound may need more rounds. It
                // is filled in once the whole argument list has been seen.
                slots_.push_back(Slot{compound, kNone, 0});
                mine.push_back(slot);
                need = std::max(need, compounds_[slots_[slot].compound].need);
                has.slots |= bit;
                if (j == 0) {
                    switch (complex.leading) {
                        case Combinator::descendant: has.first_descendant |= bit; break;
                        case Combinator::child: has.first_child |= bit; break;
                        case Combinator::next_sibling: has.first_next |= bit; break;
                        case Combinator::subsequent_sibling: has.first_subsequent |= bit; break;
                    }
                }
                // The last compound of a chain needs nothing after it. The others are filed under
                // the combinator that links them to the next one, for resolve_has to test.
                if (j + 1 == complex.compounds.size()) {
                    last_slots_ |= bit;
                } else {
                    switch (complex.combinators[j]) {
                        case Combinator::descendant: then_descendant_ |= bit; break;
                        case Combinator::child: then_child_ |= bit; break;
                        case Combinator::next_sibling: then_next_ |= bit; break;
                        case Combinator::subsequent_sibling: then_subsequent_ |= bit; break;
                    }
                }
            }
        }
        // All compounds of one :has() share a round, because a chain is resolved in one backward
        // pass. With plain compounds the round is 1; if a compound waits for round 1 itself, it is
        // 2.
        has.round = need + 1;
        for (uint32_t slot : mine) slots_[slot].round = has.round;
        has_.push_back(has);
        return static_cast<uint32_t>(has_.size() - 1);
    }

    // The keys a compound requires of an element (several only for a type selector, one per
    // namespace); none when it requires nothing we look up. `never` when it cannot match.
    std::vector<std::string> keys_of(const Compound& compound, bool& never) {
        using Kind = SimpleSelector::Kind;
        never = false;
        const bool quirks = doc_.quirks_mode();
        const Simple* best[6] = {};  // id, attribute value, class, position, attribute name, type
        for (const Simple& simple : compound.simples) {
            // An attribute with any namespace may be matched by a prefixed name such as
            // xlink:href, which would be filed under another key. Using it as a key would lose
            // those matches.
            const bool plain_attribute = simple.kind == Kind::attribute && simple.ns != NamespaceForm::any;
            if (simple.kind == Kind::id && !best[0]) best[0] = &simple;
            if (plain_attribute && simple.op == AttributeOp::equals && !best[1]) best[1] = &simple;
            if (simple.kind == Kind::class_name && !best[2]) best[2] = &simple;
            // A fixed position such as :nth-child(3) can serve as a key, while a step such as 2n+1
            // cannot. With "of S" the position is not the plain element index, so that form is
            // left out.
            if (simple.kind == Kind::pseudo_class && simple.pseudo == PseudoClass::nth_child &&
                simple.program == kNone && simple.nth.a == 0 && !best[3]) {
                // Positions start at 1 and are stored in 32 bits, so :nth-child(0) can match no
                // element.
                if (simple.nth.b < 1 || simple.nth.b > int64_t{UINT32_MAX}) never = true;
                best[3] = &simple;
            }
            if (plain_attribute && !best[4]) best[4] = &simple;
            if (simple.kind == Kind::type) {
                best[5] = &simple;
                // A tag name that the document does not use in any namespace rules the compound
                // out before the walk begins.
                if (simple.ns == NamespaceForm::none || (simple.type_ids[0] == Document::kNoName &&
                                                         simple.type_ids[1] == Document::kNoName &&
                                                         simple.type_ids[2] == Document::kNoName))
                    never = true;
            }
            if (simple.kind == Kind::universal && simple.ns == NamespaceForm::none) never = true;
            if (simple.kind == Kind::pseudo_element) never = true;
        }
        if (never) return {};
        // One required key is enough, because compound_matches tests the complete compound
        // afterwards. A key may let too many elements through but must never miss one that
        // matches.
        if (best[0]) return {"I" + (quirks ? ascii_lower(best[0]->name) : best[0]->name)};
        // The value is lower-cased even where the comparison is case-sensitive; the exact test
        // comes later. The zero character keeps name and value apart.
        if (best[1]) return {"V" + best[1]->html_name + '\0' + ascii_lower(best[1]->value)};
        if (best[2]) return {"C" + (quirks ? ascii_lower(best[2]->name) : best[2]->name)};
        if (best[3]) return {binary_key('P', static_cast<uint32_t>(best[3]->nth.b))};
        if (best[4]) return {"A" + best[4]->html_name};
        if (best[5]) {
            std::vector<std::string> keys;
            // One name can have different ids in HTML, SVG and MathML, so the state is filed under
            // each id that exists. An element has a single tag name and meets the state through
            // one of them.
            for (uint32_t name : best[5]->type_ids) {
                std::string key = binary_key('T', name);
                if (name != Document::kNoName && std::find(keys.begin(), keys.end(), key) == keys.end())
                    keys.push_back(std::move(key));
            }
            return keys;
        }
        return {};
    }

    void build_index(Index& index, const std::vector<uint32_t>& states) {
        // A handful is faster to try one by one than to look up.
        if (states.size() <= 8) {
            // The states go in whatever they continue from. decide() turns down those whose
            // combinator does not fit.
            index.first.states = states;
            return;
        }
        std::unordered_map<uint64_t, std::vector<uint32_t>> groups;
        std::vector<uint32_t> first;
        // States that continue another are grouped by where they continue from, so that an element
        // tries a group only after that earlier state was found in the right relation to it.
        for (uint32_t s : states) {
            if (states_[s].parent == kNone) first.push_back(s);
            else groups[after_key(states_[s].parent, states_[s].combinator)].push_back(s);
        }
        auto fill = [&](Bucket& bucket, const std::vector<uint32_t>& members) {
            // The same limit applies to each group: up to eight members are tried in turn, larger
            // groups are looked up by key.
            const bool keyed = members.size() > 8;
            for (uint32_t s : members) {
                if (!keyed) {
                    bucket.states.push_back(s);
                    continue;
                }
                bool never = false;
                std::vector<std::string> keys = keys_of(compounds_[states_[s].compound], never);
                // A compound that cannot match is left out of the bucket altogether, so no element
                // ever tries it.
                if (never) continue;
                if (keys.empty()) {
                    bucket.states.push_back(s);
                    continue;
                }
                for (std::string& key : keys) {
                    // Records for the whole query which kinds of key are used, so that
                    // element_keys skips the rest. The first character is read before the key is
                    // moved into the map.
                    key_kinds_[static_cast<unsigned char>(key[0])] = true;
                    bucket.kinds |= key_bit(key[0]);
                    bucket.keyed[std::move(key)].push_back(s);
                }
            }
        };
        fill(index.first, first);
        for (auto& [key, members] : groups) {
            fill(index.after[key], members);
            index.after_by[key & 3] = true;
        }
    }

    // ----------------------------------------------------------------------------------------
    // Walking the document.

    // The keys of the current element, made once per element.
    const std::vector<std::string>& element_keys(NodeId e) {
        // Several buckets and nested lists can ask for the keys of the same element; the counter
        // shows that they are already made.
        if (keys_made_ == now_) return keys_;
        keys_made_ = now_;
        size_t used = 0;
        // Hands out strings of the previous element again, which keeps their memory in use.
        // Leftovers beyond `used` are cut off at the end.
        auto next = [&]() -> std::string& {
            if (used == keys_.size()) keys_.emplace_back();
            std::string& key = keys_[used++];
            key.clear();
            return key;
        };
        // Has to lower text in the same way as keys_of does, or a lookup would miss its bucket.
        auto lower_into = [](std::string& out, std::string_view text) {
            for (char c : text) out.push_back(ascii_lower(c));
        };
        const bool quirks = doc_.quirks_mode();
        if (key_kinds_['T']) next() = binary_key('T', doc_.name_id(e));
        if (key_kinds_['P']) next() = binary_key('P', doc_.element_index(e));
        if (key_kinds_['I']) {
            if (const std::string* id = doc_.attribute(e, "id")) {
                std::string& key = next();
                key = "I";
                if (quirks) lower_into(key, *id);
                else key += *id;
            }
        }
        if (key_kinds_['C']) {
            if (const std::string* classes = doc_.attribute(e, "class")) {
                each_token(*classes, [&](std::string_view token) {
                    std::string& key = next();
                    key = "C";
                    if (quirks) lower_into(key, token);
                    else key += token;
                    return false;
                });
            }
        }
        if (key_kinds_['A'] || key_kinds_['V']) {
            for (const Attribute& attribute : doc_.attributes(e)) {
                if (key_kinds_['A']) {
                    std::string& key = next();
                    key = "A";
                    lower_into(key, attribute.name);
                }
                if (key_kinds_['V']) {
                    std::string& key = next();
                    key = "V";
                    lower_into(key, attribute.name);
                    key.push_back('\0');
                    lower_into(key, attribute.value);
                }
            }
        }
        keys_.resize(used);
        return keys_;
    }

    template <typename Visit>
    bool visit_bucket(const Bucket& bucket, NodeId e, Visit& visit) {
        // States without a key come first and need no keys, so the strings are built only when the
        // bucket has a keyed part.
        for (uint32_t s : bucket.states)
            if (visit(s)) return true;
        if (bucket.keyed.empty()) return false;
        // Copied: visiting may decide nested lists, which reuse the key buffer of this element
        // (the same element, so the same keys).
        const size_t count = element_keys(e).size();
        for (size_t i = 0; i < count; ++i) {
            // Skips the map search for kinds this bucket does not hold, such as class keys in a
            // bucket filed by tag name alone.
            if (!(bucket.kinds & key_bit(keys_[i][0]))) continue;
            const auto found = bucket.keyed.find(std::string_view(keys_[i]));
            if (found == bucket.keyed.end()) continue;
            for (uint32_t s : found->second)
                if (visit(s)) return true;
        }
        return false;
    }

    // Offers each state that could hold for e and stops when visit returns true. It reads what the
    // ancestors and earlier siblings recorded, so the frame of e has to be on the stack already
    // while its own states are not yet logged.
    template <typename Visit>
    bool each_candidate(const Index& index, NodeId e, Visit&& visit) {
        if (visit_bucket(index.first, e, visit)) return true;
        if (index.after.empty()) return false;
        auto from = [&](uint32_t before, Combinator combinator) {
            const auto found = index.after.find(after_key(before, combinator));
            return found != index.after.end() && visit_bucket(found->second, e, visit);
        };
        // The second frame from the top exists for each element, because the walk puts the
        // document's frame underneath all others.
        const Frame& parent = frames_[frames_.size() - 2];
        const Frame& mine = frames_.back();
        // This part of open_log_ holds the states of the parent element itself: they were added
        // after its frame was pushed and before the frame of e.
        if (index.after_by[static_cast<int>(Combinator::child)])
            for (uint32_t i = parent.open_begin; i < mine.open_begin; ++i)
                if (from(open_log_[i].state, Combinator::child)) return true;
        // Each state held by some ancestor is listed once here, however many ancestors are in it,
        // so the work does not grow with the nesting.
        if (index.after_by[static_cast<int>(Combinator::descendant)])
            for (size_t i = 0; i < fresh_.size(); ++i)
                if (from(fresh_[i], Combinator::descendant)) return true;
        // The last element closed is not necessarily a sibling: for a first child it lies
        // elsewhere in the tree. The comparison makes sure that its states are used for its direct
        // successor alone.
        if (index.after_by[static_cast<int>(Combinator::next_sibling)] && last_closed_node_ != kNoNode &&
            last_closed_node_ == doc_.prev_element_sibling(e))
            for (size_t i = 0; i < last_closed_.size(); ++i)
                if (from(last_closed_[i], Combinator::next_sibling)) return true;
        // Closed children write their states into the parent's part of the log, and a state is
        // there once per parent. Grandchildren's entries were removed when the child holding them
        // closed.
        if (index.after_by[static_cast<int>(Combinator::subsequent_sibling)])
            for (uint32_t i = parent.sibling_begin; i < mine.sibling_begin; ++i)
                if (from(sibling_log_[i].state, Combinator::subsequent_sibling)) return true;
        return false;
    }

    // One pass over the elements in document order. What an element's states depend on (its
    // ancestors' and earlier siblings' states) was decided before it, and only the open
    // elements keep anything, so the memory is bounded by the depth, not the document.
    template <typename Visit>
    void walk(Visit&& visit) {
        // Positions from an earlier walk would look like open ancestors, so they are cleared. The
        // stamps may stay, because now_ goes on rising from one walk to the next.
        for (State& state : states_) {
            state.top = state.closed = state.sibling_parent = kNoNode;
        }
        // Also drops sibling totals that an earlier round may have taken from bits that were not
        // complete.
        for (Program& program : programs_) {
            program.count_parent = kNoNode;
            program.count = 0;
            program.total = kNone;
        }
        const NodeId size = static_cast<NodeId>(doc_.size());
        if (!walk_needed_) {
            for (NodeId e = 1; e < size; ++e) {
                if (!doc_.is_element(e)) continue;
                ++now_;
                if (visit(e)) return;
            }
            return;
        }
        frames_.clear();
        open_log_.clear();
        sibling_log_.clear();
        count_log_.clear();
        fresh_.clear();
        last_closed_.clear();
        last_closed_node_ = kNoNode;
        // The document has a frame of its own, so that the root element has a parent entry like
        // any other. It carries the page's default language and is not editable.
        frames_.push_back(Frame{doc_.document_node(), 0, 0, 0, 0, uses_lang_ ? default_language() : nullptr, false});
        for (NodeId e = 1; e < size; ++e) {
            while (frames_.size() > 1 && doc_.subtree_end(frames_.back().node) <= e) close_top();
            if (!doc_.is_element(e)) continue;
            ++now_;
            current_lang_ = uses_lang_ ? own_language(e, frames_.back().lang) : nullptr;
            current_editable_ = uses_editable_ && editable(e, frames_.back().editable);
            const NodeId parent_node = frames_.back().node;
            // The frame is pushed before anything is matched, since candidates are found by
            // comparing the two topmost frames. Its count_begin is a placeholder until the sibling
            // counters are updated.
            frames_.push_back(Frame{e, static_cast<uint32_t>(open_log_.size()), static_cast<uint32_t>(sibling_log_.size()),
                                    0, static_cast<uint32_t>(fresh_.size()), current_lang_, current_editable_});
            // Positions among siblings count this element before anything reads them. The
            // counters belong to the parent: this element's undo range starts after them.
            for (uint32_t p : counted_) {
                if (!program_matches(p, e)) continue;
                Program& program = programs_[p];
                // The first matching child of a new parent starts a fresh count, and the count of
                // the outer list is saved. After a nested list closes, the outer one goes on from
                // where it was.
                if (program.count_parent != parent_node) {
                    count_log_.push_back(CountEntry{p, program.count_parent, program.count, program.total});
                    program.count_parent = parent_node;
                    program.count = 0;
                    program.total = kNone;
                }
                // For :nth-child(2 of .x) and children .x, plain, .x the count runs 1, 1, 2. The
                // third child is thus the second match, and the plain one is not counted.
                ++program.count;
            }
            frames_.back().count_begin = static_cast<uint32_t>(count_log_.size());
            pending_.clear();
            each_candidate(eager_, e, [&](uint32_t s) {
                // An element can offer the same state twice, for example when its class attribute
                // repeats a token. The `recorded` mark keeps it to one log entry.
                if (decide(s, e) && states_[s].recorded != now_) {
                    states_[s].recorded = now_;
                    pending_.push_back(s);
                }
                return false;
            });
            if (visit(e)) return;
            // Only now, so that nothing decided for this element saw its own states.
            for (uint32_t s : pending_) {
                State& state = states_[s];
                // Logged even if nothing is looked up below the element, because close_top reads
                // from this log which states the closed element was in.
                open_log_.push_back(OpenEntry{s, state.top});
                if (state.feeds_open) {
                    // The state was held by no open element until now, so it joins the list. If an
                    // ancestor is in it already, it is listed and must not be added again.
                    if (state.top == kNoNode) fresh_.push_back(s);
                    state.top = e;
                }
            }
        }
    }

    // Takes the innermost element off the stack, restores what it had changed and hands its own
    // states on to later siblings. The caller has to leave the document's frame in place, since
    // the parent frame is read after the pop.
    void close_top() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        const NodeId parent = frames_.back().node;
        // Undone from the newest entry to the oldest, so that a state changed more than once ends
        // with its oldest value.
        for (size_t i = sibling_log_.size(); i-- > frame.sibling_begin;)
            states_[sibling_log_[i].state].sibling_parent = sibling_log_[i].previous_parent;
        // The children's entries have to go before the closed element adds its own, which then
        // land in the part that belongs to its parent.
        sibling_log_.resize(frame.sibling_begin);
        for (size_t i = count_log_.size(); i-- > frame.count_begin;) {
            const CountEntry& entry = count_log_[i];
            Program& program = programs_[entry.program];
            program.count_parent = entry.previous_parent;
            program.count = entry.previous_count;
            program.total = entry.previous_total;
        }
        count_log_.resize(frame.count_begin);
        fresh_.resize(frame.fresh_begin);
        // Cleared even when the closed element is in no state at all; otherwise its next sibling
        // would see the states of an element closed earlier.
        last_closed_.clear();
        last_closed_node_ = frame.node;
        for (size_t i = open_log_.size(); i-- > frame.open_begin;) {
            const OpenEntry& entry = open_log_[i];
            if (states_[entry.state].feeds_closed) last_closed_.push_back(entry.state);
            State& state = states_[entry.state];
            if (state.feeds_open) state.top = entry.previous_top;
            if (state.feeds_closed) state.closed = frame.node;
            // One entry per parent is enough, as any earlier sibling will do. When a second
            // sibling closes in the same state, sibling_parent is already this parent and nothing
            // is added.
            if (state.feeds_sibling && state.sibling_parent != parent) {
                sibling_log_.push_back(SiblingEntry{entry.state, state.sibling_parent});
                state.sibling_parent = parent;
            }
        }
        open_log_.resize(frame.open_begin);
    }

    // Tells whether e matches the complex selector up to and including the compound of state s.
    // The earlier compounds are not matched again: their outcome is read from the parent state,
    // which the walk recorded on other elements.
    bool decide(uint32_t s, NodeId e) {
        if (states_[s].stamp == now_) return states_[s].value;
        const State& state = states_[s];
        bool related = true;
        if (state.parent != kNone) {
            const State& before = states_[state.parent];
            switch (state.combinator) {
                // Elements are removed from `top` when they close, and e itself is not entered
                // until it has been decided, so what is left is a true ancestor.
                case Combinator::descendant: related = before.top != kNoNode; break;
                // If the parent is in the state, it is the innermost such element, so comparing
                // with `top` alone is enough.
                case Combinator::child: related = before.top != kNoNode && before.top == doc_.parent(e); break;
                case Combinator::next_sibling: {
                    const NodeId previous = doc_.prev_element_sibling(e);
                    related = previous != kNoNode && before.closed == previous;
                    break;
                }
                case Combinator::subsequent_sibling: related = before.sibling_parent == doc_.parent(e); break;
            }
        }
        // The cheap test of the relation comes first, and the compound is looked at only if it
        // holds.
        const bool value = related && compound_matches(compounds_[state.compound], e);
        states_[s].stamp = now_;
        states_[s].value = value;
        return value;
    }

    // Tells whether e matches at least one selector of the list, stopping at the first that does.
    // The answer is cached, so that a list read by the counters and again by the selector itself
    // is decided once per element. An empty list gives false, which makes :not() of it true.
    bool program_matches(uint32_t p, NodeId e) {
        if (programs_[p].stamp == now_) return programs_[p].value;
        const bool value = each_candidate(programs_[p].index, e, [&](uint32_t s) { return decide(s, e); });
        programs_[p].stamp = now_;
        programs_[p].value = value;
        return value;
    }

    bool compound_matches(const Compound& compound, NodeId e) {
        for (const Simple& simple : compound.simples)
            if (!matches_simple(simple, e)) return false;
        return true;
    }

    // ----------------------------------------------------------------------------------------
    // :has(): decided for every element from the end of the document backwards, where an
    // element's descendants and later siblings come before it.

    void resolve_has(int round) {
        uint64_t mask = 0;
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].round == round && slots_[i].compound != kNone) mask |= uint64_t{1} << i;
        // The round has slots for :nth-last-child(... of S) alone, and those need no backward
        // pass.
        if (mask == 0) return;
        const NodeId size = static_cast<NodeId>(doc_.size());
        // For each node: the slots reached along a chain starting at it, and the same for
        // some descendant, some child and some later sibling.
        std::vector<uint64_t> reached(size, 0), below(size, 0), children(size, 0), later(size, 0);
        // Children and later siblings have higher numbers than x, so their results are final when
        // x is reached. Node 0 is the document and is left out.
        for (NodeId x = size; x-- > 1;) {
            if (!doc_.is_element(x)) continue;
            const NodeId next = doc_.next_element_sibling(x);
            const uint64_t next_bits = next == kNoNode ? 0 : reached[next];
            const uint64_t later_bits = next == kNoNode ? 0 : reached[next] | later[next];
            later[x] = later_bits;
            const uint64_t down = below[x], child = children[x];
            // For :has(> a b), suppose a has bit 0 and b bit 1. An element b keeps bit 1 as the
            // last compound and passes it up through `below`. At an a above it, shifting right by
            // one brings bit 1 to bit 0, so the a counts as reached and passes bit 0 to its
            // parent, where first_child finds it.
            const uint64_t bits = look_ahead_[x] & mask &
                                  (last_slots_ | ((down >> 1) & then_descendant_) | ((child >> 1) & then_child_) |
                                   ((next_bits >> 1) & then_next_) | ((later_bits >> 1) & then_subsequent_));
            reached[x] = bits;
            for (size_t h = 0; h < has_.size(); ++h) {
                const HasArgument& has = has_[h];
                if (has.round != round) continue;
                // Only bits from below or from later siblings are tested, not those of x itself:
                // an element does not satisfy its own :has() argument.
                if ((down & has.first_descendant) || (child & has.first_child) || (next_bits & has.first_next) ||
                    (later_bits & has.first_subsequent))
                    has_bits_[x] |= uint64_t{1} << h;
            }
            const NodeId parent = doc_.parent(x);
            // The document node can never be the element asked about, so nothing is collected for
            // it.
            if (parent != kNoNode && doc_.is_element(parent)) {
                below[parent] |= bits | down;
                children[parent] |= bits;
            }
        }
    }

    // ----------------------------------------------------------------------------------------
    // Languages and editing, inherited from the parent.

    const std::string* own_language(NodeId e, const std::string* inherited) const {
        // SVG elements are asked for xml:lang first and then for lang, MathML ones for xml:lang
        // alone and HTML ones for lang alone. An empty value counts as a value and so ends
        // inheritance from the parent.
        if (doc_.ns(e) != Namespace::html)
            if (const std::string* value = doc_.attribute(e, "xml:lang")) return value;
        if (doc_.ns(e) != Namespace::mathml)
            if (const std::string* value = doc_.attribute(e, "lang")) return value;
        return inherited;
    }

    // The language a meta element declares for the whole page (the last such declaration
    // wins; one naming several languages declares none).
    const std::string* default_language() {
        const NodeId size = static_cast<NodeId>(doc_.size());
        bool found = false;
        for (NodeId n = 1; n < size; ++n) {
            if (!doc_.is_element(n) || doc_.ns(n) != Namespace::html || doc_.name(n) != "meta") continue;
            const std::string* equiv = doc_.attribute(n, "http-equiv");
            const std::string* content = doc_.attribute(n, "content");
            if (!equiv || !content || !ascii_iequals(*equiv, "content-language")) continue;
            // Skipping the declaration leaves an earlier valid one in force.
            if (content->find(',') != std::string::npos) continue;
            // Takes the first word of the value, so " en us " declares "en". A value of spaces
            // alone declares nothing.
            size_t begin = 0;
            while (begin < content->size() && is_ascii_space((*content)[begin])) ++begin;
            size_t end = begin;
            while (end < content->size() && !is_ascii_space((*content)[end])) ++end;
            if (end == begin) continue;
            default_language_ = content->substr(begin, end - begin);
            found = true;
        }
        // The pointer leads into this object, so it stays usable for the walk that asked for it.
        return found ? &default_language_ : nullptr;
    }

    bool editable(NodeId e, bool inherited) const {
        // An SVG or MathML element is never editable, and since this result is what its children
        // inherit, HTML nested inside it starts from false as well.
        if (doc_.ns(e) != Namespace::html) return false;
        const std::string* value = doc_.attribute(e, "contenteditable");
        if (!value) return inherited;
        if (value->empty() || ascii_iequals(*value, "true") || ascii_iequals(*value, "plaintext-only")) return true;
        if (ascii_iequals(*value, "false")) return false;
        // An unrecognised value acts as if the attribute were missing.
        return inherited;
    }

    // Form fields are judged by their own type and state, even inside editable content. Everything
    // else uses the flag of the element being walked, so this may be called for that element
    // alone.
    bool read_write(NodeId e) const {
        const std::string& name = doc_.name(e);
        if (name == "input")
            return readonly_applies(input_type(doc_, e)) && !doc_.attribute(e, "readonly") && !doc_.is_disabled(e);
        if (name == "textarea") return !doc_.attribute(e, "readonly") && !doc_.is_disabled(e);
        return current_editable_;
    }

    bool matches_simple(const Simple& simple, NodeId e);

    const Document& doc_;
    std::vector<Program> programs_;
    std::vector<State> states_;
    std::vector<Compound> compounds_;
    std::vector<uint32_t> counted_;
    std::vector<uint32_t> eager_states_;
    Index eager_;
    uint32_t root_ = 0;
    bool walk_needed_ = false;
    bool uses_lang_ = false;
    bool uses_editable_ = false;
    std::vector<Slot> slots_;
    std::vector<HasArgument> has_;
    uint64_t last_slots_ = 0, then_descendant_ = 0, then_child_ = 0, then_next_ = 0, then_subsequent_ = 0;
    std::vector<uint64_t> look_ahead_;  // per node, by slot
    std::vector<uint64_t> has_bits_;    // per node, by :has()
    // Goes up by one for each element and is not reset between walks. As it is raised before the
    // first element, the initial stamp of 0 never counts as current.
    uint64_t now_ = 0;
    std::vector<Frame> frames_;
    std::vector<OpenEntry> open_log_;
    std::vector<SiblingEntry> sibling_log_;
    std::vector<CountEntry> count_log_;
    std::vector<uint32_t> pending_;
    // This and the next field describe the element being walked and are set before any of its
    // selectors are tried.
    const std::string* current_lang_ = nullptr;
    bool current_editable_ = false;
    std::string default_language_;
    std::array<bool, 256> key_kinds_{};
    std::vector<std::string> keys_;
    uint64_t keys_made_ = 0;
    std::vector<uint32_t> fresh_;        // the states some open element is in, once each
    std::vector<uint32_t> last_closed_;  // the states of the last element closed
    NodeId last_closed_node_ = kNoNode;
};

// Tests one simple selector on the element being walked. Language, editability, sibling counts and
// cached list results all belong to that element, so the function cannot be used for an arbitrary
// node.
bool Query::matches_simple(const Simple& simple, NodeId e) {
    using Kind = SimpleSelector::Kind;
    const bool html = doc_.ns(e) == Namespace::html;
    switch (simple.kind) {
        case Kind::universal: return simple.ns != NamespaceForm::none;
        case Kind::type:
            return simple.ns != NamespaceForm::none &&
                   doc_.name_id(e) == simple.type_ids[static_cast<int>(doc_.ns(e))];
        case Kind::pseudo_element: return false;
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
            // For *|href on an SVG element without a plain href, this finds xlink:href by the part
            // after the colon. HTML elements are left out, since the parser gives namespaced
            // attributes to foreign ones alone.
            if (!value && simple.ns == NamespaceForm::any && !html) {
                for (std::string_view qualified : kNamespacedAttributes) {
                    const size_t colon = qualified.find(':');
                    if (qualified.substr(colon + 1) == simple.name) value = doc_.attribute(e, qualified);
                    if (value) break;
                }
            }
            if (!value) return false;
            // [type=TEXT] therefore matches an HTML input with type "text", but not an SVG element
            // whose type attribute is spelled that way.
            const bool ci = simple.flag == CaseFlag::insensitive ||
                            (simple.flag == CaseFlag::none && html && simple.html_case_insensitive);
            const std::string& want = simple.value;
            switch (simple.op) {
                case AttributeOp::exists: return true;
                case AttributeOp::equals: return same_text(*value, want, ci);
                case AttributeOp::includes:
                    // A token has at least one character and contains no space, so such a value
                    // cannot equal one.
                    if (want.empty() || std::any_of(want.begin(), want.end(), is_ascii_space)) return false;
                    return has_token(*value, want, ci);
                case AttributeOp::dash_match:
                    // "en" matches "en" and "en-US" but not "english", whose character after the
                    // first two is no dash. The length is tested before that character is read.
                    return same_text(*value, want, ci) ||
                           (value->size() > want.size() && (*value)[want.size()] == '-' &&
                            has_prefix(*value, want, ci));
                // An empty value matches nothing for these three operators, although every text
                // begins with, ends with and contains the empty text.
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
        case PseudoClass::where: return program_matches(simple.program, e);
        // Relies on the list being fully decided: look-ahead bits still missing would turn into a
        // false match here. The `need` of the enclosing compound makes sure that they are there.
        case PseudoClass::not_: return !program_matches(simple.program, e);
        case PseudoClass::has: return (has_bits_[e] >> simple.has) & 1;
        case PseudoClass::nth_child:
            if (simple.program != kNone) {
                if (!program_matches(simple.program, e)) return false;
                // The walk has already counted this element, so the count is its own 1-based
                // position among the matching siblings.
                return simple.nth.matches(programs_[simple.program].count);
            }
            return simple.nth.matches(doc_.element_index(e));
        case PseudoClass::nth_last_child:
            if (simple.program != kNone) {
                if (!program_matches(simple.program, e)) return false;
                Program& program = programs_[simple.program];
                // Counted when the first sibling asks and then kept for the others, so a long
                // sibling list is not gone through once for every element in it.
                if (program.total == kNone) {
                    const NodeId parent = doc_.parent(e);
                    uint32_t total = 0;
                    for (NodeId c = doc_.first_child(parent); c != kNoNode; c = doc_.next_sibling(c))
                        if (doc_.is_element(c) && ((look_ahead_[c] >> simple.slot) & 1)) ++total;
                    program.total = total;
                }
                // With five matching siblings, the second is at 5 - 2 + 1 = 4 from the end and the
                // fifth at 1. The arithmetic is done in 64 bits, as the position formula takes
                // signed numbers.
                return simple.nth.matches(int64_t{program.total} - program.count + 1);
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
        case PseudoClass::root:
        // Without a scoping element, :scope is the root element.
        case PseudoClass::scope: return doc_.parent(e) == doc_.document_node();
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
        case PseudoClass::lang:
            // With no language declared on the element, its ancestors or the page, not even an
            // empty range matches.
            if (!current_lang_) return false;
            for (const std::string& range : simple.languages)
                if (language_matches(range, *current_lang_)) return true;
            return false;
        case PseudoClass::required:
        case PseudoClass::optional: {
            if (!html) return false;
            const std::string& name = doc_.name(e);
            const bool applies = name == "select" || name == "textarea" ||
                                 (name == "input" && required_applies(input_type(doc_, e)));
            // :optional is not simply the opposite of :required: an element to which the attribute
            // does not apply, such as a p or a hidden input, matches neither.
            if (!applies) return false;
            const bool required = doc_.attribute(e, "required") != nullptr;
            return simple.pseudo == PseudoClass::required ? required : !required;
        }
        case PseudoClass::read_write: return html && read_write(e);
        // Any HTML element that is not editable counts as read-only, a plain paragraph included.
        // Elements of other namespaces match neither of the two.
        case PseudoClass::read_only: return html && !read_write(e);
        case PseudoClass::placeholder_shown: {
            if (!html || !doc_.attribute(e, "placeholder")) return false;
            const std::string& name = doc_.name(e);
            if (name == "input") {
                const std::string* value = doc_.attribute(e, "value");
                // Without user input, the field shows its placeholder as long as its value
                // attribute is missing or empty.
                return placeholder_applies(input_type(doc_, e)) && (!value || value->empty());
            }
            if (name != "textarea") return false;
            // The initial value of a textarea is its text content, so a single non-empty piece
            // hides the placeholder.
            for (std::string_view piece : doc_.text_pieces(e))
                if (!piece.empty()) return false;
            return true;
        }
        case PseudoClass::hover:
        case PseudoClass::focus:
        case PseudoClass::focus_within:
        case PseudoClass::focus_visible:
        case PseudoClass::active:
        case PseudoClass::visited:
        // These depend on a user or on browsing history, which a parsed document does not have.
        // They are false for every element, so :not(:hover) is true for every element.
        case PseudoClass::target: return false;
    }
    return false;
}

}  // namespace

// Returns kNoNode when nothing matches. The walk goes in document order and ends at the first
// match, though look-ahead rounds, if the selectors need them, still cover the whole document.
NodeId select_first(const Document& doc, const SelectorList& selectors) {
    Query query(doc, selectors);
    NodeId first = kNoNode;
    query.run([&](NodeId e) {
        first = e;
        return true;
    });
    return first;
}

// Each element appears once, however many selectors of the list it matches, because the list is
// decided as a whole for each element.
std::vector<NodeId> select_all(const Document& doc, const SelectorList& selectors) {
    Query query(doc, selectors);
    std::vector<NodeId> found;
    query.run([&](NodeId e) {
        found.push_back(e);
        return false;
    });
    return found;
}

}  // namespace lk::html
