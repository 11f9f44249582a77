#include "platform/html/selector.h"

#include <gtest/gtest.h>

namespace lk::html {
namespace {

TEST(SelectorParse, PrintsACanonicalForm) {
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
    };
    for (const auto& [input, printed] : cases) {
        auto list = parse_selector_list(input);
        ASSERT_TRUE(list.ok()) << input << ": " << list.message();
        EXPECT_EQ(to_string(*list), printed) << input;
        // The printed form parses back to itself.
        auto again = parse_selector_list(to_string(*list));
        ASSERT_TRUE(again.ok()) << printed;
        EXPECT_EQ(to_string(*again), printed);
    }
}

TEST(SelectorParse, RefusesWhatBrowsersRefuse) {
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
        {"a:hover", "unknown pseudo-class :hover"},
        {"a:foo()", "unknown pseudo-class :foo()"},
        {"p::before", "pseudo-elements are not supported"},
        {"p:after", "pseudo-elements are not supported"},
        {"svg|a", "namespace prefixes are not supported"},
        {"*|*", "namespace prefixes are not supported"},
        {"[xlink|href]", "namespace prefixes are not supported"},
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
        ASSERT_FALSE(list.ok()) << input << " parsed as " << to_string(*list);
        EXPECT_EQ(list.message(), message) << input;
    }
}

TEST(SelectorParse, BoundsNesting) {
    std::string deep;
    for (int i = 0; i < 32; ++i) deep += ":not(";
    deep += "a";
    for (int i = 0; i < 32; ++i) deep += ")";
    EXPECT_TRUE(parse_selector_list(deep).ok());
    std::string deeper;
    for (int i = 0; i < 100000; ++i) deeper += ":is(";
    EXPECT_FALSE(parse_selector_list(deeper).ok());
    EXPECT_EQ(parse_selector_list(":not(" + deep + ")").message(), "selector nested too deeply");
}

}  // namespace
}  // namespace lk::html
