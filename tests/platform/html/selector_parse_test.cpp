/*
 * Checks the selector parser from outside, through parse_selector_list and to_string alone. Two
 * tables drive most of the work: one pairs accepted inputs with their printed form, the other
 * pairs refused inputs with the exact error text. A last test pushes nesting, byte size, selector
 * count and look-ahead cost to their limits and one step over. The cases share no state, so their
 * order inside a table does not matter, but a changed error text or printing rule has to be
 * changed here too.
 */
#include "platform/html/selector.h"

#include <gtest/gtest.h>

namespace lk::html {
namespace {

// Each input goes through parse, print, parse and print again. The first print is compared with
// the table, and the second shows that the printed form is stable and still valid input.
TEST(SelectorParse, PrintsACanonicalForm) {
    // Left is the input, right its canonical print. Type names keep their case (DIV stays DIV)
    // while pseudo-class names are lowered, attribute values gain double quotes, and An+B is
    // reduced: odd prints as 2n+1, +n-1 as n-1 and 0n+0 as 0. In "#\\31 23" the CSS escape \31 is
    // the digit 1 and the space ends the escape, so the id is 123, and the print must escape its
    // leading digit again.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"div", "div"},
        {"  DIV#Main.a.b  ", "DIV#Main.a.b"},
        {"*", "*"},
        {"a>b+c~d e", "a > b + c ~ d e"},
        {"a , b,c", "a, b, c"},
        {"a /* note */ b", "a b"},
        {"[href]", "[href]"},
        {"[a=b][c='d'][e~=\"f\"][g|=h][i^=j][k$=l][m*=n]",
         "[a=\"b\"][c=\"d\"][e~=\"f\"][g|=\"h\"][i^=\"j\"][k$=\"l\"][m*=\"n\"]"},
        {"[ a = 'B' i ]", "[a=\"B\" i]"},
        {"[a=b S]", "[a=\"b\" s]"},
        {"[a='x\"y\\\\z']", "[a=\"x\\\"y\\\\z\"]"},
        {"#\\31 23", "#\\31 23"},
        {".a\\:b", ".a\\:b"},
        {":FIRST-CHILD:last-child:only-child", ":first-child:last-child:only-child"},
        {":first-of-type:last-of-type:only-of-type:root:empty", ":first-of-type:last-of-type:only-of-type:root:empty"},
        {":link:any-link:checked:disabled:enabled", ":link:any-link:checked:disabled:enabled"},
        {":not(a, b > c)", ":not(a, b > c)"},
        {":is(a, :unknown, b::before, c)", ":is(a, c)"},
        // A forgiven item may hold closers that are not its own: only a block's own closer
        // ends it, and only the list's ')' ends the list.
        {":is(a, ], b)", ":is(a, b)"},
        {":is(a, x]y, {)}, [)], (]), :not(]))", ":is(a)"},
        {":where(}, a)", ":where(a)"},
        {":where()", ":where()"},
        {":has(> img, + p, ~ q, span)", ":has(> img, + p, ~ q, span)"},
        {":nth-child(odd)", ":nth-child(2n+1)"},
        {":nth-child(EVEN)", ":nth-child(2n)"},
        {":nth-child(3)", ":nth-child(3)"},
        {":nth-child(+5)", ":nth-child(5)"},
        {":nth-child(-n+3)", ":nth-child(-n+3)"},
        {":nth-child(n)", ":nth-child(n)"},
        {":nth-child(+n-1)", ":nth-child(n-1)"},
        {":nth-child(2n-1)", ":nth-child(2n-1)"},
        {":nth-child( 2n + 1 )", ":nth-child(2n+1)"},
        {":nth-child(2n- 1)", ":nth-child(2n-1)"},
        {":nth-child(-2n -3)", ":nth-child(-2n-3)"},
        {":nth-child(0n+0)", ":nth-child(0)"},
        {":nth-child(2n+1 of li.x, p)", ":nth-child(2n+1 of li.x, p)"},
        {":nth-last-child(n of a)", ":nth-last-child(n of a)"},
        {":nth-of-type(2):nth-last-of-type(-n+2)", ":nth-of-type(2):nth-last-of-type(-n+2)"},
        // Pseudo-elements, with the legacy single colon too, and the user-action states after them.
        {"p::before, :AFTER, p::first-line", "p::before, ::after, p::first-line"},
        {"a::before:hover, li::marker", "a::before:hover, li::marker"},
        // Namespaces: none is declared, so only any (*|) and none (|) can be written.
        {"*|*, |p, *|p, |*", "*|*, |p, *|p, |*"},
        {"[*|href], [|href='x'], [a|='en']", "[*|href], [|href=\"x\"], [a|=\"en\"]"},
        {":scope > p:lang(en, 'de-CH', \"*-Latn\")", ":scope > p:lang(\"en\", \"de-CH\", \"*-Latn\")"},
        {":required:optional:read-only:read-write:placeholder-shown",
         ":required:optional:read-only:read-write:placeholder-shown"},
        {":hover:focus:focus-within:focus-visible:active:visited:target",
         ":hover:focus:focus-within:focus-visible:active:visited:target"},
    };
    for (const auto& [input, printed] : cases) {
        auto list = parse_selector_list(input);
        // A fatal check, because the next line dereferences the list. The first input that fails
        // to parse therefore ends the whole test and hides the rows after it.
        ASSERT_TRUE(list.ok()) << input << ": " << list.message();
        EXPECT_EQ(to_string(*list), printed) << input;
        // The printed form parses back to itself.
        auto again = parse_selector_list(to_string(*list));
        ASSERT_TRUE(again.ok()) << printed;
        EXPECT_EQ(to_string(*again), printed);
    }
}

// The texts are compared whole, so a row fixes which error wins as well as the refusal itself. For
// "a,,b" that is the empty item in the list, not a stray comma.
TEST(SelectorParse, RefusesWhatBrowsersRefuse) {
    // Near neighbours of accepted inputs matter most here. A single colon works for :after but not
    // for :marker; "+5" is valid An+B but "+ n" is not, because of the space after the sign. In
    // ":is(a, [)" the ')' lies inside the open '[' block, so it closes nothing and the list runs
    // to the end of the input.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "empty selector in a list"},
        {"   ", "empty selector in a list"},
        {"a,", "empty selector in a list"},
        {",a", "empty selector in a list"},
        {"a,,b", "empty selector in a list"},
        {"a[href", "unclosed attribute selector"},
        {"meta[name='description'", "unclosed attribute selector"},
        {"[a='b", "unclosed string"},
        {"[]", "expected an attribute name"},
        {"[a=]", "expected an attribute value"},
        {"[a=1]", "expected an attribute value"},
        {"[a b]", "invalid attribute operator"},
        {"[a=b x]", "invalid attribute selector flag"},
        {"[a=b c d]", "invalid attribute selector flag"},
        {"a >", "dangling combinator"},
        {"> a", "unexpected '>'"},
        {"a > > b", "dangling combinator"},
        {"a + , b", "dangling combinator"},
        {"a:hovering", "unknown pseudo-class :hovering"},
        {"a:foo()", "unknown pseudo-class :foo()"},
        {"p::foo", "unknown pseudo-element ::foo"},
        {"p:marker", "unknown pseudo-class :marker"},
        {"p::part(x)", "unknown pseudo-element ::part()"},
        {"p::before span", "a pseudo-element must be in the last compound selector"},
        {"p::before.x", "only a user-action pseudo-class may follow a pseudo-element"},
        {"p::before:first-child", "only a user-action pseudo-class may follow a pseudo-element"},
        {"p::before::after", "only a user-action pseudo-class may follow a pseudo-element"},
        {":not(::before)", "a pseudo-element cannot stand inside a pseudo-class: ::before"},
        {":has(:after)", "a pseudo-element cannot stand inside a pseudo-class: :after"},
        {"svg|a", "undeclared namespace prefix svg"},
        {"*|", "expected a type name after '|'"},
        {"[xlink|href]", "undeclared namespace prefix xlink"},
        {":lang()", "expected a language range"},
        {":lang(en,)", "expected a language range"},
        {":lang(1)", "expected a language range"},
        {"#1a", "invalid id selector #1a"},
        {".1", "unexpected number"},
        {". a", "expected a class name after '.'"},
        {"a)", "unexpected ')'"},
        {"a]", "unexpected ']'"},
        {"[x]div", "unexpected token"},
        {":not()", "empty selector in a list"},
        {":not(a", "unclosed parenthesis"},
        {":is(a", "unclosed parenthesis"},
        {":is(a, [)", "unclosed parenthesis"},
        {":not(:foo)", "unknown pseudo-class :foo"},
        {":has()", "empty selector in a list"},
        {":has(:has(a))", ":has() cannot be nested"},
        {":has(:not(:has(a)))", ":has() cannot be nested"},
        {":nth-child()", "invalid An+B"},
        {":nth-child(n+)", "invalid An+B"},
        {":nth-child(+ n)", "invalid An+B"},
        {":nth-child(2.5n)", "invalid An+B"},
        {":nth-child(2n + -1)", "invalid An+B"},
        {":nth-child(n- +1)", "invalid An+B"},
        {":nth-of-type(2n of a)", "unexpected token"},
        {"a !", "unexpected '!'"},
        {"@media", "unexpected '@'"},
    };
    for (const auto& [input, message] : cases) {
        auto list = parse_selector_list(input);
        // The streamed text is evaluated only when the check fails, which is when the list holds a
        // value, so the dereference is sound.
        ASSERT_FALSE(list.ok()) << input << " parsed as " << to_string(*list);
        EXPECT_EQ(list.message(), message) << input;
    }
}

TEST(SelectorParse, BoundsNestingAndSize) {
    // Wraps one "a" in depth copies of an opening and as many ')'. nest(":not(", 2) gives
    // ":not(:not(a))".
    auto nest = [](std::string_view open, int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "a";
        for (int i = 0; i < depth; ++i) text += ")";
        return text;
    };
    // 32 levels are the deepest accepted and 33 the first refused, for the strict :not() and the
    // forgiving :is() alike.
    EXPECT_TRUE(parse_selector_list(nest(":not(", 32)).ok());
    EXPECT_TRUE(parse_selector_list(nest(":is(", 32)).ok());
    EXPECT_EQ(parse_selector_list(nest(":not(", 33)).message(), "selector nested too deeply");
    // The forgiving list of :is() does not swallow the bound: dropping the item would turn a
    // surrounding :not() into a match of everything.
    EXPECT_EQ(parse_selector_list(nest(":is(", 33)).message(), "selector nested too deeply");
    // One :not() around 40 :where() makes 41 levels of mixed kinds, so the depth is counted across
    // kinds and not for each pseudo-class apart.
    EXPECT_EQ(parse_selector_list(":not(" + nest(":where(", 40) + ")").message(), "selector nested too deeply");
    EXPECT_FALSE(parse_selector_list(std::string(100000, '(')).ok());
    // 100000 openings are 400000 bytes, well under the byte limit, and none is closed. The depth
    // error must come first, before the parser has followed the input down or noticed the missing
    // ')'.
    std::string deeper;
    for (int i = 0; i < 100000; ++i) deeper += ":is(";
    EXPECT_EQ(parse_selector_list(deeper).message(), "selector nested too deeply");

    // A single type name one byte over the limit, so nothing but the byte count can refuse it.
    EXPECT_EQ(parse_selector_list(std::string(kMaxSelectorBytes + 1, 'a')).message(),
              "selector too large: more than 2097152 bytes");
    // The loop runs to i <= kMaxSimpleSelectors and so writes one class too many: 200001 times
    // ".a" is 400002 bytes, far from the byte limit, which leaves the count as the only bound
    // crossed.
    std::string many;
    for (size_t i = 0; i <= kMaxSimpleSelectors; ++i) many += ".a";
    EXPECT_EQ(parse_selector_list(many).message(), "selector too large: more than 200000 simple selectors");
    // Inside :is() the excess must still fail the whole list instead of being dropped like an
    // unknown item.
    EXPECT_EQ(parse_selector_list(":is(b, " + many + ")").message(),
              "selector too large: more than 200000 simple selectors");

    // Look-ahead parts: 64 compound selectors inside :has() and :nth-last-child(of S) in all.
    std::string has;
    // Every p:has(a > b) spends two compound selectors, a and b, so 32 of them use exactly the 64
    // allowed. The p outside :has() does not count.
    for (int i = 0; i < 32; ++i) has += (i ? ", " : "") + std::string("p:has(a > b)");
    EXPECT_TRUE(parse_selector_list(has).ok());
    // The "a" after "of" is number 65, which shows that both pseudo-classes draw on one shared
    // total.
    const std::string more = has + ", :nth-last-child(1 of a)";
    EXPECT_EQ(parse_selector_list(more).message(),
              "selector too complex: more than 64 compound selectors inside :has() and :nth-last-child(... of ...)");
    // A forgiving list does not hide this limit either. The case after it puts 27 compounds into
    // an item that the stray '!' makes invalid; if they stayed counted, the 64 in has would bring
    // the total to 91 and the parse would fail.
    EXPECT_FALSE(parse_selector_list(":is(" + more + ")").ok());
    // A dropped item of a forgiving list gives its share back.
    EXPECT_TRUE(parse_selector_list(":is(:has(a b c d e f g h i j k l m n o p q r s t u v w x y z " +
                                    std::string(50, 'x') + ") !, y), " + has).ok());
}

}  // namespace
}  // namespace lk::html
