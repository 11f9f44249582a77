/*
 * Turns selector text into a SelectorList and prints such lists back as text. Parsing runs in two
 * passes: Tokenizer reads the whole text into a vector of tokens that ends in eof, then Parser
 * walks that vector by recursive descent, from lists to complex selectors to compounds to simple
 * selectors, and back to lists for the arguments of :is(), :not(), :has() and the like. The
 * parser's counters and flags span one whole parse, nested lists included, and bound its size and
 * depth. Errors travel back as Result values; a forgiving list drops an item that fails, unless a
 * bound was passed. The printing functions mirror the same levels and write escapes in the form
 * the tokenizer reads back.
 */
#include "platform/html/selector.h"

#include <limits>
#include <optional>

#include "platform/base/strings.h"
#include "platform/text/utf8.h"

namespace lk::html {

// True when index equals a*n + b for some n >= 0. With a=2, b=1, index 5 gives diff 4, which
// divides evenly into n=2, so it matches. With a=-1, b=3, index 2 gives diff -1 and n=1, a match,
// while index 4 gives n=-1 and is refused.
bool AnB::matches(int64_t index) const {
    // A zero step leaves the single position b, and it has to be handled first because the line
    // below divides by a.
    if (a == 0) return index == b;
    const int64_t diff = index - b;
    return diff % a == 0 && diff / a >= 0;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Tokens, after the CSS syntax: only what a selector can contain.

enum class Tok : uint8_t {
    ident, function, hash, string, number, dimension, percentage, whitespace, delim, colon,
    comma, lbracket, rbracket, lparen, rparen, bad, eof,
};

// One token, owning its text with escapes already resolved, so the parser no longer needs the
// source string. Fields that don't apply to the type keep their defaults; '*' is a delim with
// empty text, for example.
struct Token {
    Tok type = Tok::eof;
    std::string text;       // ident/function name, hash name, string value, dimension unit
    char32_t delim = 0;
    // Set when the name after '#' could also start an identifier. "#a1" qualifies; "#1a" is still
    // a hash token, but parse_compound refuses it as an id.
    bool hash_is_id = false;
    bool integer = false;   // number/dimension: integer type
    // Kept apart from the value because An+B depends on it: in "2n +1" the signed number is the b,
    // while in "2n 1" the bare number is an error.
    bool signed_ = false;   // number/dimension: written with a sign
    int64_t value = 0;      // integer value, saturated
};

// Bound on the magnitude of numbers. The values are held in 64 bits, so negating one or
// subtracting two of them cannot overflow.
constexpr int64_t kNumberLimit = std::numeric_limits<int32_t>::max();

using text::append_utf8;

class Tokenizer {
public:
    explicit Tokenizer(std::string_view in) : in_(in) {}

    // The eof token is pushed before returning, so the result has at least one element.
    // Parser::peek relies on that when it clamps to the last token.
    std::vector<Token> run() {
        std::vector<Token> tokens;
        for (;;) {
            Token token = next();
            const bool end = token.type == Tok::eof;
            tokens.push_back(std::move(token));
            if (end) return tokens;
        }
    }

private:
    bool at_end(size_t ahead = 0) const { return pos_ + ahead >= in_.size(); }
    // Gives '\0' past the end, so looking ahead needs no bounds check of its own. A real NUL in
    // the input looks the same, and is_name_start accepts NUL, so code that tests for name
    // characters must ask at_end as well.
    char peek(size_t ahead = 0) const { return at_end(ahead) ? '\0' : in_[pos_ + ahead]; }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_hex(char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Every byte of a non-ASCII UTF-8 sequence counts as a name character, which lets names be
    // copied byte by byte without decoding. NUL counts too, because it is turned into U+FFFD when
    // the name is read.
    static bool is_name_start(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80 || c == '\0';
    }
    static bool is_name(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }

    // A backslash starts an escape unless a line break follows. A backslash that is the last
    // character of the input passes too, and consume_escape then yields U+FFFD for it.
    bool valid_escape(size_t ahead = 0) const {
        return peek(ahead) == '\\' && !at_end(ahead) && peek(ahead + 1) != '\n' &&
               peek(ahead + 1) != '\r' && peek(ahead + 1) != '\f';
    }
    // Tells whether an identifier begins here, without consuming anything. A leading '-' needs a
    // name start, a second '-' or an escape after it: "-a" and "--" qualify, "-1" and a lone "-"
    // do not.
    bool starts_ident(size_t ahead = 0) const {
        if (at_end(ahead)) return false;
        const char c = peek(ahead);
        if (c == '-') {
            return (!at_end(ahead + 1) && (is_name_start(peek(ahead + 1)) || peek(ahead + 1) == '-')) ||
                   valid_escape(ahead + 1);
        }
        if (c == '\\') return valid_escape(ahead);
        return is_name_start(c);
    }
    // Looks past an optional sign for a digit, or for a '.' with a digit behind it. This is what
    // separates ".5", a number, from ".a", a class selector.
    bool starts_number() const {
        size_t i = 0;
        if (peek() == '+' || peek() == '-') i = 1;
        if (is_digit(peek(i))) return !at_end(i);
        return peek(i) == '.' && is_digit(peek(i + 1)) && !at_end(i + 1);
    }

    // After the backslash.
    void consume_escape(std::string& out) {
        // Reached when the backslash was the last character; there is nothing left to read, so the
        // replacement character stands in.
        if (at_end()) { append_utf8(out, 0xFFFD); return; }
        if (is_hex(peek())) {
            char32_t value = 0;
            // At most six hex digits belong to one escape, so value stays within 24 bits and
            // cannot overflow. A seventh digit is ordinary text after the escape.
            for (int i = 0; i < 6 && !at_end() && is_hex(peek()); ++i) {
                const char c = in_[pos_++];
                value = value * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (ascii_lower(c) - 'a' + 10));
            }
            // One whitespace character ends a hex escape and is swallowed with it, CR LF counting
            // as one. In "\31 2" the escape yields "1" and the name goes on with "2"; without the
            // space, the 2 would be read as a third hex digit.
            if (!at_end() && is_space(peek())) {
                if (peek() == '\r' && peek(1) == '\n') ++pos_;
                ++pos_;
            }
            // Zero, surrogates and values past the Unicode range have no valid UTF-8 form, so they
            // become U+FFFD before encoding.
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = 0xFFFD;
            append_utf8(out, value);
            return;
        }
        // Any other character stands for itself (a whole UTF-8 sequence is copied byte by byte).
        const char c = in_[pos_++];
        if (c == '\0') append_utf8(out, 0xFFFD);
        else out.push_back(c);
    }

    // Reads as long a name as it can. It doesn't check how the name starts, which is why a hash
    // name may begin with a digit; callers that need an identifier ask starts_ident first.
    std::string consume_name() {
        std::string out;
        while (!at_end()) {
            if (is_name(peek())) {
                const char c = in_[pos_++];
                if (c == '\0') append_utf8(out, 0xFFFD);
                else out.push_back(c);
            } else if (valid_escape()) {
                ++pos_;
                consume_escape(out);
            } else {
                break;
            }
        }
        return out;
    }

    // Reads a number and whatever is attached to it. "2n-1" becomes one dimension token with value
    // 2 and text "n-1", because '-' and digits continue a name, while "2n+1" becomes the dimension
    // "2n" followed by the signed number +1. parse_anb has to handle both shapes.
    Token consume_numeric() {
        Token token;
        token.type = Tok::number;
        token.integer = true;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            token.signed_ = true;
            negative = peek() == '-';
            ++pos_;
        }
        int64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            // Clamping at every digit, one above the limit, keeps the next multiplication far
            // inside 64 bits however many digits follow. "99999999999" sticks at 2147483648 here
            // and is lowered to 2147483647 after the loop.
            value = std::min<int64_t>(value * 10 + (in_[pos_++] - '0'), kNumberLimit + 1);
        }
        // The fraction and exponent are skipped without being added to value. Clearing integer is
        // enough, because parse_anb refuses any number that isn't an integer.
        if (peek() == '.' && is_digit(peek(1))) {
            token.integer = false;
            pos_ += 1;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        // The 'e' is an exponent when a digit, or a sign and a digit, follows. Otherwise it is
        // left in place and starts a unit, so "1e" is a dimension with the unit "e".
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            token.integer = false;
            // Steps over the 'e' and the character after it, which is either the sign or the first
            // digit.
            pos_ += 2;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        value = std::min(value, kNumberLimit);
        token.value = negative ? -value : value;
        if (starts_ident()) {
            token.type = Tok::dimension;
            token.text = consume_name();
        } else if (peek() == '%') {
            ++pos_;
            token.type = Tok::percentage;
        }
        return token;
    }

    // Called with the opening quote already consumed. Returns a bad token when the input or the
    // line ends before the closing quote; the line break itself is left for the next token.
    Token consume_string(char quote) {
        Token token;
        token.type = Tok::string;
        for (;;) {
            if (at_end()) { token.type = Tok::bad; return token; }  // unclosed string
            const char c = in_[pos_];
            if (c == quote) { ++pos_; return token; }
            if (c == '\n' || c == '\r' || c == '\f') { token.type = Tok::bad; return token; }
            if (c == '\\') {
                // A backslash at the very end adds nothing; the loop then finds the end of input
                // and reports the string as unclosed.
                if (at_end(1)) { ++pos_; continue; }
                // An escaped line break continues the string on the next line and leaves no
                // character behind. CR LF is one break, hence three characters to skip instead of
                // two.
                if (peek(1) == '\n' || peek(1) == '\r' || peek(1) == '\f') {
                    pos_ += (peek(1) == '\r' && peek(2) == '\n') ? 3 : 2;
                    continue;
                }
                ++pos_;
                consume_escape(token.text);
                continue;
            }
            if (c == '\0') append_utf8(token.text, 0xFFFD);
            else token.text.push_back(c);
            ++pos_;
        }
    }

    // Produces the next token, trying the longer forms before single characters. The order
    // matters: numbers are tried before identifiers and both before delimiters, so '+', '-' and
    // '.' become delimiters when they start neither.
    Token next() {
        for (;;) {
            if (peek() == '/' && peek(1) == '*' && !at_end(1)) {
                const size_t close = in_.find("*/", pos_ + 2);
                pos_ = close == std::string_view::npos ? in_.size() : close + 2;
                continue;
            }
            break;
        }
        Token token;
        if (at_end()) return token;
        const char c = peek();
        if (is_space(c)) {
            while (!at_end() && is_space(peek())) ++pos_;
            token.type = Tok::whitespace;
            return token;
        }
        if (c == '"' || c == '\'') {
            ++pos_;
            return consume_string(c);
        }
        if (c == '#') {
            if (!at_end(1) && (is_name(peek(1)) || valid_escape(1))) {
                ++pos_;
                token.type = Tok::hash;
                // Has to be asked after stepping over '#' and before consume_name moves on, since
                // it looks at the current position.
                token.hash_is_id = starts_ident();
                token.text = consume_name();
                return token;
            }
        }
        if (is_digit(c) || ((c == '+' || c == '-' || c == '.') && starts_number())) return consume_numeric();
        if (starts_ident()) {
            token.text = consume_name();
            token.type = Tok::ident;
            // The parenthesis must touch the name to make a function, and it becomes part of that
            // token. The parser therefore starts on the arguments straight after taking it, with
            // no lparen to expect.
            if (peek() == '(') {
                ++pos_;
                token.type = Tok::function;
            }
            return token;
        }
        ++pos_;
        switch (c) {
            case ':': token.type = Tok::colon; return token;
            case ',': token.type = Tok::comma; return token;
            case '[': token.type = Tok::lbracket; return token;
            case ']': token.type = Tok::rbracket; return token;
            case '(': token.type = Tok::lparen; return token;
            case ')': token.type = Tok::rparen; return token;
            default: break;
        }
        token.type = Tok::delim;
        const auto byte = static_cast<unsigned char>(c);
        token.delim = byte < 0x80 ? c : 0xFFFD;  // only ASCII delimiters mean anything here
        return token;
    }

    std::string_view in_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------

struct PseudoName {
    std::string_view name;
    PseudoClass kind;
};

constexpr PseudoName kPlainPseudo[] = {
    {"first-child", PseudoClass::first_child}, {"last-child", PseudoClass::last_child},
    {"only-child", PseudoClass::only_child}, {"first-of-type", PseudoClass::first_of_type},
    {"last-of-type", PseudoClass::last_of_type}, {"only-of-type", PseudoClass::only_of_type},
    {"root", PseudoClass::root}, {"empty", PseudoClass::empty}, {"link", PseudoClass::link},
    {"any-link", PseudoClass::any_link}, {"checked", PseudoClass::checked},
    {"disabled", PseudoClass::disabled}, {"enabled", PseudoClass::enabled},
    {"scope", PseudoClass::scope}, {"required", PseudoClass::required},
    {"optional", PseudoClass::optional}, {"read-only", PseudoClass::read_only},
    {"read-write", PseudoClass::read_write}, {"placeholder-shown", PseudoClass::placeholder_shown},
    {"hover", PseudoClass::hover}, {"focus", PseudoClass::focus},
    {"focus-within", PseudoClass::focus_within}, {"focus-visible", PseudoClass::focus_visible},
    {"active", PseudoClass::active}, {"visited", PseudoClass::visited}, {"target", PseudoClass::target},
};

// Kept apart from the plain names because the parenthesis decides which table is searched: ":not"
// without one and ":first-child(" with one are both unknown.
constexpr PseudoName kFunctionalPseudo[] = {
    {"not", PseudoClass::not_}, {"is", PseudoClass::is}, {"where", PseudoClass::where},
    {"has", PseudoClass::has}, {"nth-child", PseudoClass::nth_child},
    {"nth-last-child", PseudoClass::nth_last_child}, {"nth-of-type", PseudoClass::nth_of_type},
    {"nth-last-of-type", PseudoClass::nth_last_of_type}, {"lang", PseudoClass::lang},
};

// The pseudo-classes that may follow a pseudo-element.
bool is_user_action(PseudoClass kind) {
    return kind == PseudoClass::hover || kind == PseudoClass::focus || kind == PseudoClass::focus_visible ||
           kind == PseudoClass::focus_within || kind == PseudoClass::active;
}

constexpr std::string_view kPseudoElements[] = {
    "before", "after", "first-line", "first-letter", "marker", "placeholder", "selection",
    "backdrop", "file-selector-button", "target-text", "spelling-error", "grammar-error", "cue",
};
// Written with a single colon too, for compatibility with CSS 2.
constexpr std::string_view kLegacyPseudoElements[] = {"before", "after", "first-line", "first-letter"};

// Recursive descent over the token vector, for one parse. The list, complex, compound and
// pseudo-class methods call each other in a circle, and nesting_ limits how deep that goes. After
// an error the state is left as it was at that point; parse_list alone carries on from there, and
// it restores the state first.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Result<SelectorList> parse_top() {
        TRY(SelectorList list, parse_list(false, false));
        // A list that parsed stops at ')' or at eof, because commas are consumed in its loop. At
        // the top level there is no open parenthesis, so anything but eof is a stray ')'.
        if (peek().type != Tok::eof) return fail("unexpected ')'");
        return list;
    }

private:
    // Looking beyond the end gives the eof token again, so lookahead of any length is fine. The
    // vector must not be empty, or size() - 1 would wrap around.
    const Token& peek(size_t ahead = 0) const {
        const size_t at = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[at];
    }
    // Does not move past eof. The reference stays usable after the step, because the vector is not
    // changed during parsing; callers keep using a token they have just taken.
    const Token& take() {
        const Token& token = peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return token;
    }
    // The return value matters to parse_complex, where whitespace between two compounds is itself
    // the descendant combinator.
    bool skip_space() {
        bool any = false;
        while (peek().type == Tok::whitespace) { take(); any = true; }
        return any;
    }
    bool is_delim(const Token& t, char c) const { return t.type == Tok::delim && t.delim == static_cast<char32_t>(c); }
    bool at_list_end() const {
        const Tok t = peek().type;
        return t == Tok::comma || t == Tok::rparen || t == Tok::eof;
    }
    static Error fail(std::string message) { return Error(std::move(message)); }
    // A bound was passed: the whole selector is refused, forgiving lists included.
    Error fatal(std::string message) {
        // Stays set for the rest of the parse, so each enclosing forgiving list passes the error
        // on instead of dropping the item. Without it, an oversized selector inside :is() would be
        // silently discarded.
        fatal_ = true;
        return Error(std::move(message));
    }
    // Counts over the whole input, nested arguments included: in ":not(.a)" the class counts first
    // and the :not() after it. Items dropped from a forgiving list are taken off again.
    Status count_simple() {
        if (++simples_ > kMaxSimpleSelectors)
            return fatal(cat("selector too large: more than ", kMaxSimpleSelectors, " simple selectors"));
        return ok_status();
    }
    Status count_look_ahead() {
        if (++look_ahead_ > kMaxLookAhead)
            return fatal(cat("selector too complex: more than ", kMaxLookAhead,
                             " compound selectors inside :has() and :nth-last-child(... of ...)"));
        return ok_status();
    }

    // A selector list up to ')' (nested) or the end (top level). With `forgiving`, items that
    // do not parse are dropped.
    Result<SelectorList> parse_list(bool relative, bool forgiving) {
        SelectorList list;
        for (;;) {
            skip_space();
            // Everything a failed item may have changed is remembered here. nesting_ in particular
            // stays raised when parse_pseudo returns early, and would otherwise use up the depth
            // left for the items that follow.
            const size_t item_start = pos_;
            const int nesting = nesting_;
            const bool in_has = in_has_;
            const size_t simples = simples_;
            const size_t look_ahead = look_ahead_;
            auto complex = parse_complex(relative);
            if (complex) {
                list.selectors.push_back(std::move(complex).value());
            } else if (forgiving && !fatal_) {
                // Going back to the start lets skip_item count the item's brackets from the
                // beginning, wherever the parse gave up. ":is(:foo, b)" drops ":foo" and keeps b;
                // ":is(:foo)" and ":is()" both succeed with an empty list.
                pos_ = item_start;
                nesting_ = nesting;
                in_has_ = in_has;
                simples_ = simples;
                look_ahead_ = look_ahead;
                TRY_STATUS(skip_item());
            } else {
                return std::move(complex).error();
            }
            if (peek().type != Tok::comma) break;
            take();
        }
        return list;
    }

    // Skips a forgiven item up to the next ',' or ')' at this level. Blocks nest as in CSS:
    // only its own closer ends a block, and any other closer (a stray ']' or '}', a ')' inside
    // brackets) is an ordinary token of the item.
    Status skip_item() {
        // The closers still awaited, innermost last. In "[a,b], c" the first comma is passed over
        // because ']' is pending, and the second ends the item.
        std::vector<char> open;
        for (;;) {
            const Token& token = peek();
            char closer = 0;
            switch (token.type) {
                // No forgiveness here: the ')' of the enclosing pseudo-class is missing, so the
                // error goes up and ends the parse at each level.
                case Tok::eof: return fail("unclosed parenthesis");
                case Tok::function:
                case Tok::lparen: open.push_back(')'); break;
                case Tok::lbracket: open.push_back(']'); break;
                case Tok::rparen: closer = ')'; break;
                case Tok::rbracket: closer = ']'; break;
                case Tok::comma:
                    if (open.empty()) return ok_status();
                    break;
                case Tok::delim:
                    if (token.delim == '{') open.push_back('}');
                    if (token.delim == '}') closer = '}';
                    break;
                default: break;
            }
            if (closer == ')' && open.empty()) return ok_status();
            if (closer != 0 && !open.empty() && open.back() == closer) open.pop_back();
            take();
        }
    }

    // Parses compounds and the combinators between them, up to a ',', ')' or the end, which is
    // left for the caller. Afterwards combinators has one entry fewer than compounds, and
    // combinators[i] stands between compounds[i] and compounds[i + 1]; print_complex depends on
    // that.
    Result<ComplexSelector> parse_complex(bool relative) {
        ComplexSelector complex;
        skip_space();
        if (at_list_end()) return fail("empty selector in a list");
        if (relative) {
            complex.relative = true;
            // Inside :has() a combinator may come first, as in ":has(> a)". If none is written,
            // leading keeps its default.
            if (auto combinator = combinator_here()) {
                complex.leading = *combinator;
                take();
                skip_space();
            }
        }
        TRY(CompoundSelector first, parse_compound());
        complex.compounds.push_back(std::move(first));
        if (relative) TRY_STATUS(count_look_ahead());
        for (;;) {
            // The space has to be remembered before looking further, because it can mean three
            // things: nothing at the end ("a ,"), padding around a combinator ("a > b"), or the
            // descendant combinator ("a b").
            const bool space = skip_space();
            if (at_list_end()) break;
            if (ends_in_pseudo_element(complex.compounds.back()))
                return fail("a pseudo-element must be in the last compound selector");
            Combinator combinator = Combinator::descendant;
            if (auto explicit_combinator = combinator_here()) {
                combinator = *explicit_combinator;
                take();
                skip_space();
                // Catches both a combinator with nothing after it ("a >") and two in a row ("a > >
                // b").
                if (at_list_end() || combinator_here()) return fail("dangling combinator");
            } else if (!space) {
                // No space and no combinator means parse_compound stopped at a token it can't use,
                // such as the ']' in "a]".
                return fail(unexpected(peek()));
            }
            TRY(CompoundSelector next, parse_compound());
            complex.combinators.push_back(combinator);
            complex.compounds.push_back(std::move(next));
            if (relative) TRY_STATUS(count_look_ahead());
        }
        return complex;
    }

    static bool ends_in_pseudo_element(const CompoundSelector& compound) {
        // Looks at all the simple selectors and not just the last, since a user-action
        // pseudo-class may come after the pseudo-element, as in "a::before:hover".
        for (const SimpleSelector& simple : compound.simples)
            if (simple.kind == SimpleSelector::Kind::pseudo_element) return true;
        return false;
    }

    std::optional<Combinator> combinator_here() const {
        const Token& t = peek();
        if (is_delim(t, '>')) return Combinator::child;
        if (is_delim(t, '+')) return Combinator::next_sibling;
        if (is_delim(t, '~')) return Combinator::subsequent_sibling;
        return std::nullopt;
    }

    static std::string unexpected(const Token& t) {
        switch (t.type) {
            case Tok::bad: return "unclosed string";
            case Tok::rbracket: return "unexpected ']'";
            case Tok::lparen: return "unexpected '('";
            case Tok::string: return "unexpected string";
            case Tok::number:
            case Tok::dimension:
            case Tok::percentage: return "unexpected number";
            case Tok::delim:
                if (t.delim < 0x80) return cat("unexpected '", static_cast<char>(t.delim), "'");
                return "unexpected character";
            default: return "unexpected token";
        }
    }

    // Parses an optional namespace prefix and type name, then any run of ids, classes, attributes
    // and pseudos. It doesn't skip whitespace, which would hide the descendant combinator from
    // parse_complex. Success means at least one simple selector.
    Result<CompoundSelector> parse_compound() {
        CompoundSelector compound;
        NamespaceForm ns = NamespaceForm::unwritten;
        bool typed = false;
        // There is no way to declare a prefix here, so a named one is refused at once. "*|a" and
        // "|a" need no declaration and are recorded as any and none.
        if (peek().type == Tok::ident && is_delim(peek(1), '|')) {
            return fail(cat("undeclared namespace prefix ", peek().text));
        } else if (is_delim(peek(), '*') && is_delim(peek(1), '|')) {
            ns = NamespaceForm::any;
            take();
            take();
            // Once a '|' has been read, a type name or '*' must follow, so "*|.x" is an error even
            // though ".x" alone is a valid compound.
            typed = true;
        } else if (is_delim(peek(), '|')) {
            ns = NamespaceForm::none;
            take();
            typed = true;
        }
        const Token& first = peek();
        if (first.type == Tok::ident || is_delim(first, '*')) {
            SimpleSelector simple;
            simple.kind = first.type == Tok::ident ? SimpleSelector::Kind::type : SimpleSelector::Kind::universal;
            simple.name = first.text;
            simple.ns = ns;
            take();
            TRY_STATUS(count_simple());
            compound.simples.push_back(std::move(simple));
        } else if (typed) {
            return fail("expected a type name after '|'");
        }
        bool after_pseudo_element = false;
        for (;;) {
            const Token& t = peek();
            // After a pseudo-element, tokens that could extend the compound are refused here, so
            // "a::before.x" gets this message. Whitespace, combinators and list ends pass, because
            // they end the compound and are judged by parse_complex.
            if (after_pseudo_element && t.type != Tok::colon && t.type != Tok::whitespace && !at_list_end() &&
                !combinator_here())
                return fail("only a user-action pseudo-class may follow a pseudo-element");
            if (t.type == Tok::hash) {
                if (!t.hash_is_id) return fail(cat("invalid id selector #", t.text));
                SimpleSelector simple;
                simple.kind = SimpleSelector::Kind::id;
                simple.name = t.text;
                take();
                compound.simples.push_back(std::move(simple));
            } else if (is_delim(t, '.')) {
                take();
                if (peek().type != Tok::ident) return fail("expected a class name after '.'");
                SimpleSelector simple;
                simple.kind = SimpleSelector::Kind::class_name;
                simple.name = take().text;
                compound.simples.push_back(std::move(simple));
            } else if (t.type == Tok::lbracket) {
                take();
                TRY(SimpleSelector simple, parse_attribute());
                compound.simples.push_back(std::move(simple));
            } else if (t.type == Tok::colon) {
                take();
                TRY(SimpleSelector simple, parse_pseudo());
                // A second pseudo-element fails this test as well, because its kind isn't
                // pseudo_class.
                if (after_pseudo_element &&
                    (simple.kind != SimpleSelector::Kind::pseudo_class || !is_user_action(simple.pseudo)))
                    return fail("only a user-action pseudo-class may follow a pseudo-element");
                if (simple.kind == SimpleSelector::Kind::pseudo_element) after_pseudo_element = true;
                compound.simples.push_back(std::move(simple));
            } else {
                break;
            }
            TRY_STATUS(count_simple());
        }
        // Nothing was recognised. Eof here comes from a leading combinator with nothing behind it,
        // as in ":has(>"; a selector that starts with a combinator at the top level, such as ">
        // a", is reported by the line below.
        if (compound.simples.empty()) {
            if (peek().type == Tok::eof) return fail("dangling combinator");
            return fail(unexpected(peek()));
        }
        return compound;
    }

    // Called after '[' and consumes up to and including ']'. Whitespace is allowed between the
    // parts, but not inside a two-character operator or around the namespace bar.
    Result<SimpleSelector> parse_attribute() {
        SimpleSelector simple;
        simple.kind = SimpleSelector::Kind::attribute;
        skip_space();
        if (peek().type == Tok::eof) return fail("unclosed attribute selector");
        // The third token must be an identifier, so that a '*' or '|' belonging to something else
        // isn't taken for a prefix.
        if (is_delim(peek(), '*') && is_delim(peek(1), '|') && peek(2).type == Tok::ident) {
            simple.ns = NamespaceForm::any;
            take();
            take();
        } else if (is_delim(peek(), '|') && peek(1).type == Tok::ident) {
            simple.ns = NamespaceForm::none;
            take();
        }
        if (peek().type != Tok::ident) return fail("expected an attribute name");
        // After a name, '|' can begin either a prefix or the operator "|=", and the token behind
        // it decides: "[a|b]" is refused as a prefix, "[lang|=en]" goes on to the operator.
        if (is_delim(peek(1), '|') && !is_delim(peek(2), '='))
            return fail(cat("undeclared namespace prefix ", peek().text));
        simple.name = take().text;
        skip_space();
        const Token& t = peek();
        if (t.type == Tok::rbracket) {
            take();
            return simple;
        }
        if (t.type == Tok::eof) return fail("unclosed attribute selector");
        if (is_delim(t, '=')) {
            simple.op = AttributeOp::equals;
            take();
        } else if (t.type == Tok::delim && is_delim(peek(1), '=')) {
            switch (t.delim) {
                case '~': simple.op = AttributeOp::includes; break;
                case '|': simple.op = AttributeOp::dash_match; break;
                case '^': simple.op = AttributeOp::prefix; break;
                case '$': simple.op = AttributeOp::suffix; break;
                case '*': simple.op = AttributeOp::substring; break;
                default: return fail("invalid attribute operator");
            }
            take();
            take();
        } else {
            return fail("invalid attribute operator");
        }
        skip_space();
        const Token& value = peek();
        if (value.type == Tok::eof) return fail("unclosed attribute selector");
        if (value.type == Tok::bad) return fail("unclosed string");
        // Numbers aren't identifiers, so "[a=1]" is refused while "[a='1']" is accepted.
        if (value.type != Tok::ident && value.type != Tok::string) return fail("expected an attribute value");
        simple.value = take().text;
        skip_space();
        // The flag is a token of its own. It may touch a quoted value, as in "[a='x'i]", but needs
        // a space after an unquoted one, where it would otherwise be read as part of the value.
        if (peek().type == Tok::ident) {
            const std::string flag = ascii_lower(peek().text);
            if (flag == "i") simple.flag = CaseFlag::insensitive;
            else if (flag == "s") simple.flag = CaseFlag::sensitive;
            else return fail("invalid attribute selector flag");
            take();
            skip_space();
        }
        if (peek().type == Tok::eof) return fail("unclosed attribute selector");
        if (peek().type != Tok::rbracket) return fail("expected ']'");
        take();
        return simple;
    }

    // Called with the first ':' consumed. A second ':' leads to the pseudo-elements; otherwise the
    // token type chooses between the plain and the functional table. Names are compared in lower
    // case, but error messages quote them as written.
    Result<SimpleSelector> parse_pseudo() {
        SimpleSelector simple;
        simple.kind = SimpleSelector::Kind::pseudo_class;
        if (peek().type == Tok::colon) {
            take();
            const Token& t = peek();
            if (t.type != Tok::ident) {
                if (t.type == Tok::function) return fail(cat("unknown pseudo-element ::", t.text, "()"));
                return fail("expected a pseudo-element name after '::'");
            }
            return pseudo_element(t, kPseudoElements, "::");
        }
        const Token& t = peek();
        if (t.type == Tok::ident) {
            const std::string name = ascii_lower(t.text);
            for (const PseudoName& known : kPlainPseudo) {
                if (known.name == name) {
                    take();
                    simple.pseudo = known.kind;
                    return simple;
                }
            }
            // The CSS 2 spellings give the same result as the double-colon ones: ":before" is
            // stored as a pseudo-element named "before" and prints as "::before".
            for (std::string_view legacy : kLegacyPseudoElements)
                if (legacy == name) return pseudo_element(t, kLegacyPseudoElements, ":");
            return fail(cat("unknown pseudo-class :", t.text));
        }
        if (t.type != Tok::function) return fail("expected a pseudo-class name after ':'");
        const std::string name = ascii_lower(t.text);
        const PseudoName* found = nullptr;
        for (const PseudoName& known : kFunctionalPseudo)
            if (known.name == name) found = &known;
        if (!found) return fail(cat("unknown pseudo-class :", t.text, "()"));
        take();
        simple.pseudo = found->kind;
        // This bounds the recursion, since each nested argument list passes through here. nesting_
        // being above zero also tells pseudo_element that it stands inside a pseudo-class.
        if (++nesting_ > kMaxSelectorNesting) return fatal("selector nested too deeply");
        switch (found->kind) {
            case PseudoClass::is:
            case PseudoClass::where: {
                // These lists are forgiving. The one for :not() below is strict, so ":not()" and
                // ":not(:foo)" are errors while ":is()" is not.
                TRY(SelectorList list, parse_list(false, true));
                simple.arguments = std::move(list.selectors);
                break;
            }
            case PseudoClass::not_: {
                TRY(SelectorList list, parse_list(false, false));
                simple.arguments = std::move(list.selectors);
                break;
            }
            case PseudoClass::has: {
                // The flag covers any depth, so ":has(:not(:has(a)))" is refused. With a forgiving
                // list in between, only the inner item goes: ":has(:is(:has(a), b))" keeps b.
                if (in_has_) {
                    return fail(":has() cannot be nested");
                }
                in_has_ = true;
                auto list = parse_list(true, false);
                // Cleared before the result is checked, so that the error path leaves it cleared
                // too.
                in_has_ = false;
                if (!list) return std::move(list).error();
                simple.arguments = std::move(list.value().selectors);
                break;
            }
            case PseudoClass::lang: {
                TRY(simple.languages, parse_languages());
                break;
            }
            // The four nth forms. "of" is accepted for the two child forms; in ":nth-of-type(2 of
            // a)" the word is left over and fails the check for ')' below.
            default: {
                skip_space();
                TRY(simple.nth, parse_anb());
                skip_space();
                const bool child = found->kind == PseudoClass::nth_child ||
                                   found->kind == PseudoClass::nth_last_child;
                if (child && peek().type == Tok::ident && ascii_lower(peek().text) == "of") {
                    take();
                    // Counted once for each use, in addition to the simple selectors inside the
                    // list. :nth-child(... of ...) isn't counted as look-ahead.
                    if (found->kind == PseudoClass::nth_last_child) TRY_STATUS(count_look_ahead());
                    TRY(SelectorList list, parse_list(false, false));
                    simple.arguments = std::move(list.selectors);
                    simple.has_of = true;
                }
                break;
            }
        }
        --nesting_;
        skip_space();
        if (peek().type == Tok::eof) return fail("unclosed parenthesis");
        // A selector list leaves ')' or eof behind, so this mostly serves the nth forms and
        // :lang(), which can stop at other tokens, such as the 1 in "2n 1".
        if (peek().type != Tok::rparen) return fail(unexpected(peek()));
        take();
        return simple;
    }

    // t must be the current token, since the take() below consumes it. The table is a parameter so
    // that the single-colon form accepts the shorter set of names.
    template <size_t N>
    Result<SimpleSelector> pseudo_element(const Token& t, const std::string_view (&names)[N], std::string_view colons) {
        const std::string name = ascii_lower(t.text);
        bool known = false;
        for (std::string_view candidate : names) known = known || candidate == name;
        if (!known) return fail(cat("unknown pseudo-element ", colons, t.text));
        // Browsers refuse them inside :is(), :not(), :has() and the rest.
        if (nesting_ > 0) return fail(cat("a pseudo-element cannot stand inside a pseudo-class: ", colons, t.text));
        take();
        SimpleSelector simple;
        simple.kind = SimpleSelector::Kind::pseudo_element;
        simple.name = name;
        return simple;
    }

    // The ranges of :lang(): identifiers or strings, separated by commas.
    Result<std::vector<std::string>> parse_languages() {
        std::vector<std::string> ranges;
        for (;;) {
            skip_space();
            const Token& t = peek();
            if (t.type == Tok::bad) return fail("unclosed string");
            // A wildcard range has to be quoted: the '*' in ":lang(*-DE)" is a delimiter and is
            // refused, while ":lang('*-DE')" is stored as written.
            if (t.type != Tok::ident && t.type != Tok::string) return fail("expected a language range");
            ranges.push_back(take().text);
            skip_space();
            if (peek().type != Tok::comma) return ranges;
            take();
        }
    }

    // "n", "n-", "n-<digits>" (after an optional leading "-"), as they appear in identifiers
    // and dimension units. Returns the b they carry, or nullopt for "n" alone (b follows).
    struct NPart {
        bool valid = false;
        bool dash = false;          // "n-": a signless integer must follow
        std::optional<int64_t> b;   // "n-<digits>"
    };
    // Reads the part of An+B from the 'n' on; the caller has removed the sign or the number before
    // it. "n-3" gives b = -3, "n-" sets dash, and "n3" or "n-3x" come back with valid unset.
    static NPart read_n(std::string_view text) {
        NPart part;
        const std::string lower = ascii_lower(text);
        if (lower == "n") { part.valid = true; return part; }
        if (lower == "n-") { part.valid = true; part.dash = true; return part; }
        if (lower.size() > 2 && lower.compare(0, 2, "n-") == 0) {
            int64_t value = 0;
            for (size_t i = 2; i < lower.size(); ++i) {
                if (lower[i] < '0' || lower[i] > '9') return part;
                value = std::min<int64_t>(value * 10 + (lower[i] - '0'), kNumberLimit);
            }
            part.valid = true;
            // Set even for "n-0", which is how the caller tells a b of zero already read from one
            // that may still follow.
            part.b = -value;
        }
        return part;
    }

    // Reassembles An+B from the pieces the tokenizer made of it, since the same formula arrives as
    // one to five tokens depending on its spacing. On success it stops after the last token it
    // used, leaving "of" or ')' to parse_pseudo.
    Result<AnB> parse_anb() {
        AnB anb;
        const Token& t = peek();
        if (t.type == Tok::ident) {
            const std::string lower = ascii_lower(t.text);
            if (lower == "odd") { take(); return AnB{2, 1}; }
            if (lower == "even") { take(); return AnB{2, 0}; }
        }
        if (t.type == Tok::number) {
            if (!t.integer) return fail("invalid An+B");
            take();
            // A bare number is a fixed position: "5" becomes a=0, b=5.
            return AnB{0, t.value};
        }
        NPart n;
        if (t.type == Tok::dimension) {
            if (!t.integer) return fail("invalid An+B");
            anb.a = t.value;
            n = read_n(t.text);
        } else if (t.type == Tok::ident) {
            // "-n+3" starts with the identifier "-n", because '-' before a letter isn't a number.
            // The sign becomes a = -1 and the rest is read like a plain "n".
            if (!t.text.empty() && t.text[0] == '-') {
                anb.a = -1;
                n = read_n(std::string_view(t.text).substr(1));
            } else {
                anb.a = 1;
                n = read_n(t.text);
            }
        } else if (is_delim(t, '+') && peek(1).type == Tok::ident && peek(1).text[0] != '-') {
            take();
            anb.a = 1;
            n = read_n(peek().text);
        } else {
            return fail("invalid An+B");
        }
        if (!n.valid) return fail("invalid An+B");
        take();
        if (n.b) {
            anb.b = *n.b;
            return anb;
        }
        // Remembers the place before the whitespace, to return to if no b follows, as in "2n of
        // a".
        const size_t mark = pos_;
        skip_space();
        // The minus was swallowed by the name, as in "2n- 1", so a number without a sign must
        // complete it: b becomes -1, and "2n- +1" is refused.
        if (n.dash) {
            const Token& b = peek();
            if (b.type != Tok::number || !b.integer || b.signed_) return fail("invalid An+B");
            take();
            anb.b = -b.value;
            return anb;
        }
        const Token& next = peek();
        // The sign was read as part of the number, as in "2n+1" or "2n -1", so the value is
        // already the b.
        if (next.type == Tok::number && next.integer && next.signed_) {
            take();
            anb.b = next.value;
            return anb;
        }
        // Here the sign stands alone, as in "2n + 1", and the number after it must not bring a
        // second one.
        if (is_delim(next, '+') || is_delim(next, '-')) {
            const int64_t sign = is_delim(next, '-') ? -1 : 1;
            take();
            skip_space();
            const Token& b = peek();
            if (b.type != Tok::number || !b.integer || b.signed_) return fail("invalid An+B");
            take();
            anb.b = sign * b.value;
            return anb;
        }
        pos_ = mark;
        return anb;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int nesting_ = 0;
    bool in_has_ = false;
    bool fatal_ = false;
    size_t simples_ = 0;
    size_t look_ahead_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Printing.

void print_ident(std::string& out, std::string_view ident) {
    for (size_t i = 0; i < ident.size(); ++i) {
        const auto c = static_cast<unsigned char>(ident[i]);
        const bool digit = c >= '0' && c <= '9';
        // A digit at the start, or right after a leading '-', would make the tokenizer see a
        // number, so it is written as a hex escape. Control characters can get into a name through
        // an escape and have to leave the same way. The space after the escape stops a following
        // hex digit from being read into it.
        if (c < 0x20 || c == 0x7F || (digit && (i == 0 || (i == 1 && ident[0] == '-')))) {
            // A lone '-' would read back as a delimiter; with more characters after it, it can
            // stand as it is.
            out += cat('\\', hex_lower(c, 1), ' ');
        } else if (c == '-' && i == 0 && ident.size() == 1) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
    }
}

// Attribute values and language ranges print in double quotes even if they were written without,
// so "[a=b]" becomes "[a="b"]". A raw line break would end the string as unclosed, so control
// characters go out as hex escapes.
void print_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            out += cat('\\', hex_lower(byte, 1), ' ');
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

std::string_view pseudo_name(PseudoClass kind) {
    for (const PseudoName& known : kPlainPseudo)
        if (known.kind == kind) return known.name;
    for (const PseudoName& known : kFunctionalPseudo)
        if (known.kind == kind) return known.name;
    return "";
}

// Declared ahead because print_simple prints nested lists, and print_list comes back to it through
// print_complex.
void print_list(std::string& out, const std::vector<ComplexSelector>& list);

// Leaves out what is implied: a=2, b=1 prints "2n+1", a=1, b=-3 prints "n-3", and a=0, b=5 prints
// "5". "odd" therefore comes back as "2n+1". A negative b brings its own minus sign.
void print_anb(std::string& out, const AnB& anb) {
    if (anb.a == 0) {
        out += std::to_string(anb.b);
        return;
    }
    if (anb.a == 1) out += "n";
    else if (anb.a == -1) out += "-n";
    else out += cat(anb.a, "n");
    if (anb.b > 0) out += cat('+', anb.b);
    else if (anb.b < 0) out += cat(anb.b);
}

void print_simple(std::string& out, const SimpleSelector& simple) {
    using Kind = SimpleSelector::Kind;
    // Attributes may carry a namespace as well, but theirs belongs inside the bracket and is
    // printed there.
    if (simple.kind == Kind::type || simple.kind == Kind::universal) {
        if (simple.ns == NamespaceForm::any) out += "*|";
        if (simple.ns == NamespaceForm::none) out += "|";
    }
    switch (simple.kind) {
        case Kind::type: print_ident(out, simple.name); return;
        case Kind::universal: out += '*'; return;
        case Kind::pseudo_element: out += "::"; print_ident(out, simple.name); return;
        case Kind::id: out += '#'; print_ident(out, simple.name); return;
        case Kind::class_name: out += '.'; print_ident(out, simple.name); return;
        case Kind::attribute: {
            out += '[';
            if (simple.ns == NamespaceForm::any) out += "*|";
            if (simple.ns == NamespaceForm::none) out += "|";
            print_ident(out, simple.name);
            // Indexed by the value of the AttributeOp, so the order must follow the enumeration.
            // The empty first entry holds the place of exists, which prints no operator.
            static constexpr std::string_view kOps[] = {"", "=", "~=", "|=", "^=", "$=", "*="};
            if (simple.op != AttributeOp::exists) {
                out += kOps[static_cast<int>(simple.op)];
                print_string(out, simple.value);
                if (simple.flag == CaseFlag::insensitive) out += " i";
                if (simple.flag == CaseFlag::sensitive) out += " s";
            }
            out += ']';
            return;
        }
        case Kind::pseudo_class: {
            out += ':';
            out += pseudo_name(simple.pseudo);
            switch (simple.pseudo) {
                case PseudoClass::not_:
                case PseudoClass::is:
                case PseudoClass::where:
                case PseudoClass::has:
                    out += '(';
                    print_list(out, simple.arguments);
                    out += ')';
                    return;
                case PseudoClass::nth_child:
                case PseudoClass::nth_last_child:
                case PseudoClass::nth_of_type:
                case PseudoClass::nth_last_of_type:
                    out += '(';
                    print_anb(out, simple.nth);
                    if (simple.has_of) {
                        out += " of ";
                        print_list(out, simple.arguments);
                    }
                    out += ')';
                    return;
                case PseudoClass::lang:
                    out += '(';
                    for (size_t i = 0; i < simple.languages.size(); ++i) {
                        if (i > 0) out += ", ";
                        print_string(out, simple.languages[i]);
                    }
                    out += ')';
                    return;
                default: return;
            }
        }
    }
}

void print_complex(std::string& out, const ComplexSelector& complex) {
    // Indexed by the value of the Combinator, so these too must stay in the order of the
    // enumeration.
    static constexpr std::string_view kCombinators[] = {" ", " > ", " + ", " ~ "};
    // A leading child combinator prints as "> " with its first space cut off, giving ":has(> a)".
    // A leading descendant prints nothing, because it is what an unwritten combinator means.
    if (complex.relative && complex.leading != Combinator::descendant) {
        out += kCombinators[static_cast<int>(complex.leading)].substr(1);
    }
    for (size_t i = 0; i < complex.compounds.size(); ++i) {
        if (i > 0) out += kCombinators[static_cast<int>(complex.combinators[i - 1])];
        for (const SimpleSelector& simple : complex.compounds[i].simples) print_simple(out, simple);
    }
}

void print_list(std::string& out, const std::vector<ComplexSelector>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        print_complex(out, list[i]);
    }
}

}  // namespace

// The length is checked before any token is made, which bounds the token vector and the time spent
// on it. The limits on nesting, simple selectors and look-ahead are applied later, while parsing.
Result<SelectorList> parse_selector_list(std::string_view text) {
    if (text.size() > kMaxSelectorBytes)
        return Error(cat("selector too large: more than ", kMaxSelectorBytes, " bytes"));
    return Parser(Tokenizer(text).run()).parse_top();
}

// Prints the parsed form, not the original text: comments and extra spacing are gone, and so are
// the items that a forgiving list dropped.
std::string to_string(const SelectorList& list) {
    std::string out;
    print_list(out, list.selectors);
    return out;
}

std::string to_string(const ComplexSelector& complex) {
    std::string out;
    print_complex(out, complex);
    return out;
}

std::string to_string(const CompoundSelector& compound) {
    std::string out;
    for (const SimpleSelector& simple : compound.simples) print_simple(out, simple);
    return out;
}

}  // namespace lk::html
