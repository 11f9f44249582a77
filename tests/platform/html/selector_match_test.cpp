/*
 * Runs selectors over small parsed HTML pages and compares the matches with results written by
 * hand as text. A selector string goes through parse_selector_list, the list and a Document go to
 * select_all, and the resulting node ids are turned back into start tags or id attributes. Two
 * helpers, one per style of fixture, also check that select_first agrees with the front of
 * select_all. The test of long lists is the exception: it builds its expectation by running each
 * item alone, so it compares the matcher with itself. Node ids mean something only together with
 * the document they came from.
 */
#include "platform/html/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lk::html {
namespace {

// Expected strings quote start tags of this page exactly, so a change to an attribute or to
// sibling order breaks rows far away. The doctype keeps the page out of quirks mode, which is why
// .b and #MAIN find nothing. The three em elements differ on purpose: no content, only a comment,
// and a single space. The first two count as :empty and the third does not. The test of long lists
// reuses the page from its html tag onward.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en-GB">
<head>
  <meta http-equiv="Content-Type" content="text/html">
  <meta name="Description" content="Mixed">
  <link rel="Canonical" href="/a">
  <title>T</title>
</head>
<body>
  <div id="main" class="a B">
    <p class="a">one</p>
    <p lang="EN-us">two <span class="x">s</span></p>
    <ul><li id="l1">1</li><li id="l2" class="x">2</li><li id="l3">3</li><li id="l4" class="x">4</li></ul>
    <a id="k" href="/k">k</a><a id="anchor">no href</a>
    <em></em><em><!-- only a comment --></em><em> </em>
  </div>
  <section dir="RTL"><h2 title="Hello World">h</h2><img src="i.png" alt=""></section>
</body>
</html>)";

// GoogleTest builds a new fixture object for each test, so the page is parsed again for each and
// no state carries over.
class SelectorMatch : public ::testing::Test {
protected:
    // Gives the start tags of the matches, joined by single spaces in the order select_all returns
    // them. Since start tags contain spaces themselves, the result is meant to be compared whole,
    // not split.
    std::string run(std::string_view selector) {
        auto list = parse_selector_list(selector);
        // A selector that fails to parse yields text that differs from the empty string, so a row
        // expecting no match cannot pass because of a syntax error.
        if (!list) return "error: " + list.message();
        std::string out;
        for (NodeId n : select_all(doc_, *list)) {
            if (!out.empty()) out += ' ';
            out += doc_.start_tag(n);
        }
        // The first-match search has to agree with the full one: the same node when there are
        // matches, kNoNode when there are none. Checking it here covers each row of the table
        // without extra cases.
        const NodeId first = select_first(doc_, *list);
        const auto all = select_all(doc_, *list);
        EXPECT_EQ(first, all.empty() ? kNoNode : all.front()) << selector;
        return out;
    }
    Document doc_ = Document::parse(kPage);
};

TEST_F(SelectorMatch, Table) {
    // In the "of S" rows the position is counted among siblings that match S, not among all of
    // them. The .x items are l2 and l4, so 2 of .x is l4 from the front and l2 from the back. For
    // -n+2, n=0 gives 2 and n=1 gives 1, hence l1 and l2. The :unknown inside :is() is dropped
    // without failing the selector. In p:has(:is(div span)) the div lies outside the p, so the
    // inner selector must see ancestors above the element :has() is tested on.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Type and universal selectors; HTML element names are case-insensitive.
        {"TITLE", "<title>"},
        {"body > *", "<div id=\"main\" class=\"a B\"> <section dir=\"RTL\">"},
        // Ids and classes are case-sensitive.
        {"#main", "<div id=\"main\" class=\"a B\">"},
        {"#MAIN", ""},
        {".B", "<div id=\"main\" class=\"a B\">"},
        {".b", ""},
        {"p.a", "<p class=\"a\">"},
        {"[class='A']", ""},
        {"[class='a']", "<p class=\"a\">"},
        // Attribute values: case-insensitive for HTML's listed attributes, sensitive otherwise.
        {"meta[http-equiv='content-type']", "<meta http-equiv=\"Content-Type\" content=\"text/html\">"},
        {"link[rel='canonical']", "<link rel=\"Canonical\" href=\"/a\">"},
        {"link[rel='canonical' s]", ""},
        {"meta[name='description']", ""},
        {"meta[name='description' i]", "<meta name=\"Description\" content=\"Mixed\">"},
        {"[content='mixed']", ""},
        {"[lang|=en]", "<html lang=\"en-GB\"> <p lang=\"EN-us\">"},
        {"[dir=rtl]", "<section dir=\"RTL\">"},
        {"html[lang]", "<html lang=\"en-GB\">"},
        {"[HREF]", "<link rel=\"Canonical\" href=\"/a\"> <a id=\"k\" href=\"/k\">"},
        // The seven forms.
        {"[title~=World]", "<h2 title=\"Hello World\">"},
        {"[title~='Hello World']", ""},
        {"[title~='']", ""},
        {"[title^=Hell]", "<h2 title=\"Hello World\">"},
        {"[title$=rld]", "<h2 title=\"Hello World\">"},
        {"[title*='o W']", "<h2 title=\"Hello World\">"},
        {"[title*=O i]", "<h2 title=\"Hello World\">"},
        {"[title^=''], [title$=''], [title*='']", ""},
        {"[alt='']", "<img src=\"i.png\" alt=\"\">"},
        // Combinators.
        {"ul li + li.x", "<li id=\"l2\" class=\"x\"> <li id=\"l4\" class=\"x\">"},
        {"#l1 ~ .x", "<li id=\"l2\" class=\"x\"> <li id=\"l4\" class=\"x\">"},
        {"div > span", ""},
        {"div span", "<span class=\"x\">"},
        {"html > body section > h2 + img", "<img src=\"i.png\" alt=\"\">"},
        // Lists come out once each, in document order.
        {"#l3, #l1, li#l1", "<li id=\"l1\"> <li id=\"l3\">"},
        // Structural pseudo-classes.
        {"li:nth-child(2n+1)", "<li id=\"l1\"> <li id=\"l3\">"},
        {"li:nth-child(even)", "<li id=\"l2\" class=\"x\"> <li id=\"l4\" class=\"x\">"},
        {"li:nth-child(-n+2)", "<li id=\"l1\"> <li id=\"l2\" class=\"x\">"},
        {"li:nth-last-child(1)", "<li id=\"l4\" class=\"x\">"},
        {"li:nth-child(2 of .x)", "<li id=\"l4\" class=\"x\">"},
        {"li:nth-last-child(2 of .x)", "<li id=\"l2\" class=\"x\">"},
        {"li:nth-child(1 of :not(.x))", "<li id=\"l1\">"},
        {"#main > p:nth-of-type(2)", "<p lang=\"EN-us\">"},
        {"#main > :nth-last-of-type(1)", "<p lang=\"EN-us\"> <ul> <a id=\"anchor\"> <em>"},
        {"#main > a:first-of-type", "<a id=\"k\" href=\"/k\">"},
        {"li:first-child, li:last-child", "<li id=\"l1\"> <li id=\"l4\" class=\"x\">"},
        {":only-child", "<html lang=\"en-GB\"> <span class=\"x\">"},
        {"section > :only-of-type", "<h2 title=\"Hello World\"> <img src=\"i.png\" alt=\"\">"},
        {":root", "<html lang=\"en-GB\">"},
        {"em:empty", "<em> <em>"},
        {"a:link, area:any-link", "<a id=\"k\" href=\"/k\">"},
        // Logical pseudo-classes.
        {"li:not(.x, #l3)", "<li id=\"l1\">"},
        {":is(ul, section) > :is(#l4, h2)", "<li id=\"l4\" class=\"x\"> <h2 title=\"Hello World\">"},
        {":where(#main) p:is(:unknown, [lang])", "<p lang=\"EN-us\">"},
        {":is(body div) p:not(:first-child)", "<p lang=\"EN-us\">"},
        {"p:has(span)", "<p lang=\"EN-us\">"},
        {"li:has(+ .x)", "<li id=\"l1\"> <li id=\"l3\">"},
        {"li:has(~ #l3)", "<li id=\"l1\"> <li id=\"l2\" class=\"x\">"},
        {"div:has(> ul > li:nth-child(4))", "<div id=\"main\" class=\"a B\">"},
        {"section:has(> p)", ""},
        {":has(> head) > body", "<body>"},
        {"p:has(:is(div span))", "<p lang=\"EN-us\">"},
        {"li:not(:has(~ li))", "<li id=\"l4\" class=\"x\">"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row with its selector.
    for (const auto& [selector, expected] : cases) EXPECT_EQ(run(selector), expected) << selector;
}

TEST(SelectorMatchForms, CheckedDisabledAndForeignCase) {
    // The three kinds of a element are told apart by their namespace and link attribute: sn is an
    // SVG a without a target, and ma has an href but is MathML, so neither may appear among the
    // links.
    const Document doc = Document::parse(
        "<form><button disabled id=b></button><input type=radio checked id=r><textarea id=t></textarea>"
        "</form><svg><clipPath id=c></clipPath><a href=x id=sa></a><a xlink:href=y id=sx></a><a id=sn></a></svg>"
        "<math><a href=z id=ma></a></math>");
    // Dereferences both the parsed list and the id attribute unchecked, so a selector passed here
    // must parse and may match only elements that carry an id.
    auto ids = [&](std::string_view selector) {
        std::string out;
        for (NodeId n : select_all(doc, *parse_selector_list(selector))) out += *doc.attribute(n, "id") + " ";
        return out;
    };
    EXPECT_EQ(ids(":disabled"), "b ");
    EXPECT_EQ(ids(":enabled"), "r t ");
    EXPECT_EQ(ids(":checked"), "r ");
    EXPECT_EQ(ids("clipPath"), "c ");
    EXPECT_EQ(ids("clippath"), "");
    // An SVG a with href or xlink:href is a link; a MathML one is not.
    EXPECT_EQ(ids(":any-link"), "sa sx ");
    EXPECT_EQ(ids(":link"), "sa sx ");
    EXPECT_EQ(ids("svg a"), "sa sx sn ");
}

// Ids of the matches, for fixtures where every element of interest has one.
std::string ids(const Document& doc, std::string_view selector) {
    // Each name is followed by a space, the last one too, so expected strings end in a space and
    // an empty string means no match.
    auto list = parse_selector_list(selector);
    if (!list) return "error: " + list.message();
    std::string out;
    for (NodeId n : select_all(doc, *list)) {
        const std::string* id = doc.attribute(n, "id");
        // An element without an id is shown by its name, which is how the head element can appear
        // in an expected string.
        out += (id ? *id : doc.name(n)) + " ";
    }
    const auto all = select_all(doc, *list);
    EXPECT_EQ(select_first(doc, *list), all.empty() ? kNoNode : all.front()) << selector;
    return out;
}

TEST(SelectorMatchForms, StatesOfAnUntouchedPage) {
    // The content-language meta says fr while the html element says en-GB, so :lang(fr) matching
    // nothing shows that the meta is not consulted once a lang attribute is found. The empty lang
    // on i cuts it off from the de-Latn-CH of its parent. The inputs vary by type because
    // required, placeholder and editability apply only to some types.
    const Document doc = Document::parse(
        "<!DOCTYPE html><html lang=en-GB><head><meta http-equiv=content-language content=fr></head><body>"
        "<p id=p1>x</p><div lang=de-Latn-CH id=d><span id=s></span><i lang='' id=i></i></div>"
        "<svg id=g xml:lang=ja lang=ko><text id=t></text></svg>"
        "<form><input id=in1 required><input id=in2 type=HIDDEN required><input id=in3 type=checkbox>"
        "<input id=in4 type=range><input id=in5 readonly><input id=in6 disabled><input id=in7 type=submit>"
        "<select id=se required></select><textarea id=ta placeholder=p></textarea>"
        "<textarea id=tb placeholder=p>v</textarea><input id=ph placeholder=p><input id=pv placeholder=p value=v>"
        "<input id=pc type=checkbox placeholder=p></form>"
        "<div contenteditable id=ce><b id=cb></b><i contenteditable=false id=cf><u id=cu></u></i></div></body></html>");
    // Language ranges may skip subtags: de-CH matches de-Latn-CH, but a range longer than the tag
    // does not. The hidden, range and submit inputs are neither :required nor :optional, because
    // required does not apply to them; in2 stays out even with the attribute set. Read-only is the
    // complement of read-write, so it takes in checkboxes and buttons as well as in5 and in6. A
    // placeholder shows only while the value is empty, which leaves out tb and pv. Dynamic states
    // parse but match nothing, so :not(:hover, :focus) matches every child of ce.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // The language comes from the nearest lang (xml:lang first on foreign elements).
        {"p:lang(en)", "p1 "},
        {":lang(en-gb) > body > p", "p1 "},
        {"#d, #d *, #i", "d s i "},
        {":lang(de)", "d s "},
        {":lang(de-CH), :lang('*-Latn')", "d s "},
        {":lang(de-Latn-CH-x)", ""},
        {":lang(en-US)", ""},
        {":lang(ja), :lang(ko)", "g t "},
        {":lang('')", "i "},
        {":lang(fr)", ""},
        // Form states as HTML defines them.
        {":required", "in1 se "},
        {"input:optional", "in3 in5 in6 ph pv pc "},
        {"form :read-write", "in1 ta tb ph pv "},
        {"input:read-only", "in2 in3 in4 in5 in6 in7 pc "},
        {":placeholder-shown", "ta ph "},
        // Editing hosts and what they contain are read-write, up to contenteditable=false.
        {"#ce, #ce *", "ce cb cf cu "},
        {"#ce:read-write, #ce :read-write", "ce cb "},
        {"#ce :read-only", "cf cu "},
        // A static page is hovered, focused, active and visited nowhere.
        {":hover, :focus, :focus-within, :focus-visible, :active, :visited, :target, a::before", ""},
        {"#ce > :not(:hover, :focus)", "cb cf "},
        {"p::before, p:after, p::first-line:hover", ""},
        // No namespace prefix is declared: *| is any namespace and | is none, which no element
        // of an HTML document is in.
        {"*|text, |text, |*", "t "},
        {":scope > head, :root > head", "head "},
    };
    for (const auto& [selector, expected] : cases) EXPECT_EQ(ids(doc, selector), expected) << selector;
}

TEST(SelectorMatchForms, AttributesInAnyNamespace) {
    // Four links cover both namespaces with both spellings of the attribute. The ids name the
    // case: h and x are HTML, sh and sx are SVG, and the x stands with the xlink form.
    const Document doc = Document::parse(
        "<a id=h href=x></a><a id=x xlink:href=y></a><svg><a id=sh href=z></a><a id=sx xlink:href=z></a></svg>");
    // An attribute name without a prefix means no namespace, so this form and the one with a bare
    // bar must give the same answer.
    EXPECT_EQ(ids(doc, "[href]"), "h sh ");
    EXPECT_EQ(ids(doc, "[|href]"), "h sh ");
    // The parser puts xlink:href of a foreign element in the XLink namespace; on an HTML
    // element it is an ordinary attribute named xlink:href.
    EXPECT_EQ(ids(doc, "[*|href]"), "h sh sx ");
    EXPECT_EQ(ids(doc, "[*|href='z']"), "sh sx ");
}

// A long list is looked up by what each element has; the answer must be the union of what
// its items match one by one.
TEST(SelectorMatchLists, LongListsMatchTheUnionOfTheirItems) {
    // Mixes items found by id, class, attribute, element name or no key at all, with some that can
    // match nothing, such as nosuch and :nth-child(0). Spellings like #L2 and clippath are there
    // so that a lookup that folds case wrongly changes the union.
    const std::string_view items[] = {
        "#l1", "#L2", ".x", ".B", "[lang]", "[HREF]", "[title~=World]", "LI", "clipPath", "clippath",
        "svg|a", "*|a", "|a", "p span", "ul > li + li", "li ~ .x", "div p:nth-child(2)", ":not(li, p)",
        ":is(#main, h2) > *", "em:empty", "li:has(+ .x)", "section > :first-child", "nosuch", "h2::before",
        "div .x, ul .x", "[dir=rtl i] img", "p:nth-last-child(1 of :has(span))",
        // Enough items after one compound that they are looked up by key there too.
        "ul > #l1", "ul > .x", "ul > [id=L3 i]", "ul > :nth-child(4)", "ul > li", "ul > [class]", "ul > *",
        "ul > :first-child", "ul > nosuch", "ul > :nth-child(0)",
        "li + #l2", "li + .x", "li + [id='l3']", "li + :nth-child(3)", "li + LI", "li + [class]", "li + *",
        "li + :last-child", "li ~ [ID=l4]", "li ~ .x", "li ~ :nth-child(2)", "li ~ li", "li ~ [id]", "li ~ *",
        "div #k", "div .a", "div [href]", "div [lang=en-us i]", "div :nth-child(3)", "div em", "div *",
        "div :empty", "div clipPath",
    };
    // The second pass has no doctype and so runs in quirks mode, where ids and classes ignore
    // case: #L2 then finds l2 on its own. The page's own doctype is cut off first so that the one
    // given here decides the mode.
    for (std::string_view doctype : {"<!DOCTYPE html>", ""}) {
        const Document doc = Document::parse(std::string(doctype) + std::string(kPage.substr(kPage.find("<html"))) +
                                             "<svg><clipPath id=c></clipPath><a id=sa></a></svg>");
        std::vector<NodeId> expected;
        std::string list;
        for (std::string_view item : items) {
            auto parsed = parse_selector_list(item);
            // Such an item must also stay out of the joined list, since one invalid item makes a
            // whole selector list invalid.
            if (!parsed) continue;  // svg|a: no prefix is declared
            for (NodeId n : select_all(doc, *parsed)) expected.push_back(n);
            list += (list.empty() ? "" : ", ") + std::string(item);
        }
        // Items overlap, so duplicates are removed after sorting. Comparing the result with
        // select_all relies on node ids rising in document order.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(select_all(doc, *parse_selector_list(list)), expected) << doctype;
        // Repeating every item changes nothing, whatever is shared.
        EXPECT_EQ(select_all(doc, *parse_selector_list(list + ", " + list)), expected) << doctype;
    }
    // The S of :nth-child(... of S) is decided for every element, long and looked up by key too.
    const Document doc = Document::parse("<ul><li id=a>a<li id=b>b<li id=c>c</ul>");
    // Only the first of the ten items can match, since the page has no p0 to p8 elements. S
    // therefore means the same as ul > li alone, and the expected positions are simply b as second
    // and c as last.
    std::string of = "ul > li";
    for (int i = 0; i < 9; ++i) of += ", p" + std::to_string(i) + " > li";
    EXPECT_EQ(ids(doc, "li:nth-child(2 of " + of + ")"), "b ");
    EXPECT_EQ(ids(doc, "li:nth-last-child(1 of " + of + ")"), "c ");
}

TEST(SelectorMatchHas, RelativeChainsAndLookAheadInsideOtherForms) {
    // The children of u are, in order, a, b, p, c and q, and the relative chains are read off that
    // order. For :has(+ :nth-last-child(2 of li, q)), the siblings counted are a, b, c and q; the
    // second from the end is c, and the element just before c is p.
    const Document doc = Document::parse(
        "<ul id=u><li id=a><a id=aa></a></li><li id=b></li><p id=p></p><li id=c><b><a id=ca></a></b></li>"
        "<q id=q></q></ul><div id=d><p id=dp><span id=sp></span></p><p id=dq></p></div>");
    // The count and the look-ahead have to nest in both directions. In li:nth-child(2 of :has(a))
    // only a and c contain a link, so c is second although it is the fourth child. In ul:has(>
    // :nth-last-child(1 of li) > b) the last li is c, which does hold a b element.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"li:has(+ li + p)", "a "},
        {"li:has(~ p ~ li)", "a b "},
        {"li:has(+ p), li:has(~ q)", "a b c "},
        {"ul:has(> li > a)", "u "},
        {"ul:has(> li a)", "u "},
        {"ul:has(> li > b > a, > nosuch)", "u "},
        {":has(> b a)", "c "},
        {"li:has(a):not(:has(b))", "a "},
        {":has(~ li > b) ", "a b p "},
        {"p:has(> :is(div p > span))", "dp "},
        {"li:nth-child(2 of :has(a))", "c "},
        {"li:nth-last-child(1 of :has(a)), p:nth-last-child(2 of p)", "c dp "},
        {":is(li, p):nth-last-child(2 of :is(li, p))", "p dp "},
        {"div:has(> :nth-last-child(2 of p) > span), ul:has(> :nth-last-child(1 of li) > b)", "u d "},
        {":has(+ :nth-last-child(2 of li, q))", "p "},
    };
    for (const auto& [selector, expected] : cases) EXPECT_EQ(ids(doc, selector), expected) << selector;
}

TEST(SelectorMatchQuirks, ClassesAndIdsIgnoreCaseInQuirksMode) {
    // The flag tells whether the page ends up in quirks mode. A comment before the doctype does no
    // harm, but a doctype after content comes too late to count. HTML 4.01 Transitional depends on
    // the system identifier: without one the page is in quirks mode, with one it is not. For 4.0
    // Transitional the public identifier alone is enough, whatever follows it.
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"<!DOCTYPE html>", false},
        {"<!-- c --><!doctype HTML>", false},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", false},
        {"<!DOCTYPE foo>", true},
        {"<p>x</p><!DOCTYPE html>", true},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", true},
        {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML//EN\">", true},
        {"<!DOCTYPE html PUBLIC \"html\">", true},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", true},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">", false},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" \"http://x\">", true},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", false},
    };
    for (const auto& [doctype, quirks] : cases) {
        const Document doc = Document::parse(std::string(doctype) + "<p class=Foo id=Main>x</p>");
        // The mode is checked by itself before its effect on matching, so a failure shows whether
        // the doctype or the comparison went wrong.
        EXPECT_EQ(doc.quirks_mode(), quirks) << doctype;
        const std::string expected = quirks ? "<p class=\"Foo\" id=\"Main\">" : "";
        // Each selector differs from the page's Foo and Main only in case, and the last one checks
        // that the mode also reaches selectors nested in :is().
        for (std::string_view selector : {".foo", "#MAIN", ":is(.FOO)"}) {
            const NodeId found = select_first(doc, *parse_selector_list(selector));
            // The no-match case is turned into an empty string first, so start_tag is only asked
            // about a real node.
            EXPECT_EQ(found == kNoNode ? "" : doc.start_tag(found), expected) << doctype << " / " << selector;
        }
        // Attribute selectors keep their own rules in every mode.
        EXPECT_EQ(select_first(doc, *parse_selector_list("[class=foo]")), kNoNode) << doctype;
    }
}

}  // namespace
}  // namespace lk::html
