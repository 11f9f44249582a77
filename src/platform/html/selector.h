#pragma once
// CSS selectors as values: parsing (strict, as a browser's querySelectorAll is) is apart from
// matching (matcher.h), and a parsed list prints back in a canonical form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace lk::html {

struct ComplexSelector;

enum class AttributeOp : uint8_t {
    exists,      // [a]
    equals,      // [a=v]
    includes,    // [a~=v]
    dash_match,  // [a|=v]
    prefix,      // [a^=v]
    suffix,      // [a$=v]
    substring,   // [a*=v]
};

enum class CaseFlag : uint8_t { none, insensitive, sensitive };

enum class PseudoClass : uint8_t {
    not_, is, where, has,
    nth_child, nth_last_child, nth_of_type, nth_last_of_type,
    first_child, last_child, only_child, first_of_type, last_of_type, only_of_type,
    root, empty, link, any_link, checked, disabled, enabled,
    scope, lang, required, optional, read_only, read_write, placeholder_shown,
    // States of a page someone interacts with: a static page is in none of them.
    hover, focus, focus_within, focus_visible, active, visited, target,
};

// The namespace part of a type, universal or attribute selector. No prefix is ever declared,
// so the only forms are none written (any namespace), "*|" (any) and "|" (no namespace).
enum class NamespaceForm : uint8_t { unwritten, any, none };

// The An+B of the :nth-* pseudo-classes.
struct AnB {
    int64_t a = 0;
    int64_t b = 0;
    bool matches(int64_t index) const;
    bool operator==(const AnB&) const = default;
};

struct SimpleSelector {
    // A pseudo-element (::before, legacy :before) is valid and matches no element.
    enum class Kind : uint8_t { type, universal, id, class_name, attribute, pseudo_class, pseudo_element };
    Kind kind = Kind::universal;
    std::string name;   // type, id, class, attribute or pseudo-element name, as written (escapes resolved)
    std::string value;  // attribute value
    AttributeOp op = AttributeOp::exists;
    CaseFlag flag = CaseFlag::none;
    PseudoClass pseudo = PseudoClass::root;
    AnB nth;
    // Arguments of :not/:is/:where/:has, and the S of ":nth-child(An+B of S)".
    std::vector<ComplexSelector> arguments;
    bool has_of = false;
    NamespaceForm ns = NamespaceForm::unwritten;
    std::vector<std::string> languages;     // the ranges of :lang()
};

struct CompoundSelector {
    std::vector<SimpleSelector> simples;  // a type or universal selector comes first, if any
};

enum class Combinator : uint8_t { descendant, child, next_sibling, subsequent_sibling };

struct ComplexSelector {
    std::vector<CompoundSelector> compounds;
    std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and compounds[i+1]
    // Only in the arguments of :has(): the combinator that leads from the :has() element.
    bool relative = false;
    Combinator leading = Combinator::descendant;
};

struct SelectorList {
    std::vector<ComplexSelector> selectors;
};

// Bounds that keep the cost of a hostile selector in check. Beyond them the selector is
// refused whole, also inside the forgiving lists of :is() and :where().
inline constexpr size_t kMaxSelectorBytes = 2 << 20;       // the text
inline constexpr size_t kMaxSimpleSelectors = 200'000;     // type, #id, .class, [attr], :pseudo
inline constexpr int kMaxSelectorNesting = 32;             // functional pseudo-classes
// Compound selectors inside :has() arguments plus :nth-last-child(An+B of S) lists: each one
// is decided for every element before the main pass and kept as one bit per node.
inline constexpr size_t kMaxLookAhead = 64;

// Parses a selector list. Refused, with a message: syntax errors (an unclosed bracket or
// parenthesis, a dangling combinator, an empty item), unknown pseudo-classes and
// pseudo-elements, namespace prefixes other than "*" and the empty one (none is declared),
// pseudo-elements inside functional pseudo-classes or followed by anything but a user-action
// pseudo-class, nested :has(), and the bounds above. The items of :is() and :where() are
// forgiving, as in browsers: an item that does not parse is dropped.
Result<SelectorList> parse_selector_list(std::string_view text);

std::string to_string(const SelectorList& list);
std::string to_string(const ComplexSelector& complex);
std::string to_string(const CompoundSelector& compound);

}  // namespace lk::html
