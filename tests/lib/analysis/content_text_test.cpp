/*
 * Pins the path page text takes from HTML to fingerprint. Normalizing turns text into lower-case
 * words with one space between them, and the text picked out of a page by an area and stripped of
 * exclusions is expected in that same form. Exclusions work on the words of the matched elements,
 * so they also reach equal text elsewhere in the page. The fingerprint is taken from the finished
 * text and does no lower-casing of its own.
 */
#include "lib/analysis/content_text.h"

#include <gtest/gtest.h>

namespace lk::analysis {
namespace {

using lk::html::Document;
using lk::html::SelectorList;

// Dereferences the parse result unchecked, so pass it only selectors that parse.
SelectorList selector(std::string_view text) { return *lk::html::parse_selector_list(text); }

TEST(ContentText, Normalize) {
    // An apostrophe or an invalid byte separates words just as a space does. The literal "a\xFF"
    // "b" is split because a hex escape would otherwise swallow the b as another digit.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Hello,\nWorld!", "hello world"},
        {"  Café  日本語 x\xC2\xB2 ", "café 日本語 x\xC2\xB2"},
        {"don't", "don t"},
        {"ΟΔΟΣ", "οδος"},  // final sigma
        {"ΟΔΟΣ.ΑΒ ΟΔΟΣ!", "οδοσ αβ οδος"},  // not final before a dot and a letter
        {"İ", "i"},  // becomes i and a combining dot, which is not Alphabetic
        {"a\xFF" "b", "a b"},
        {"-- ... !!", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_content(input), expected) << input;
}

TEST(ContentText, PageContent) {
    // The nav words open the heading too, so excluding nav shortens the article as well: "home
    // about us" becomes "us".
    const std::string page =
        "<body><nav>Home About</nav><article><h1>Home About us</h1><p>Our menus <b>rock</b></p>"
        "<div class=menu>Menu</div><span class=dots>...</span><i class=a>a</i></article></body>";
    const Document doc = Document::parse(page);
    // No area means the whole page, while an area that matches nothing gives empty text. Nested
    // matches each add their text, so "article, article p" yields the paragraph twice. The last
    // case shows that order counts: nav goes first and leaves "us" of the heading, so the h1 text
    // "home about us" is no longer found; the other way round, "us" would vanish too.
    const struct {
        std::string_view label;
        std::optional<std::string_view> area;
        std::vector<std::string_view> exclusions;
        std::string_view expected;
    } cases[] = {
        {"body", std::nullopt, {}, "home about home about us our menus rock menu a"},
        {"area matching nothing", "main", {}, ""},
        {"area and its own child", "article, article p", {}, "home about us our menus rock menu a our menus rock"},
        {"excluded navigation words, also in the article", std::nullopt, {"nav"}, "us our menus rock menu a"},
        {"exclusion outside the area counts", "article", {"nav"}, "us our menus rock menu a"},
        {"excluded word inside longer words", "p", {".menu"}, "our s rock"},
        {"single letter everywhere", "p, h1", {"i.a"}, "home bout us our menus rock"},
        {"exclusion without letters changes nothing", "p", {".dots"}, "our menus rock"},
        {"exclusions in order", std::nullopt, {"nav", "h1, .menu"}, "us our s rock a"},
    };
    for (const auto& c : cases) {
        std::optional<SelectorList> area;
        if (c.area) area = selector(*c.area);
        std::vector<SelectorList> exclusions;
        for (auto e : c.exclusions) exclusions.push_back(selector(e));
        EXPECT_EQ(page_content_text(doc, area ? &*area : nullptr, exclusions), c.expected) << c.label;
    }
    // Leftmost first, no overlaps, and a partial match that fails does not hide a real one.
    const std::vector<SelectorList> by_i{selector("i")};
    // With "aa" removed, "aaaaa" leaves "a", and "aabaab" leaves "b b" because a removed match
    // still separates words.
    EXPECT_EQ(page_content_text(Document::parse("<p>aaaaa aabaab</p><i>aa</i>"), nullptr, by_i), "a b b");
    // At the start of "ababac" the match fails on its fourth letter, yet "abac" two letters
    // further on must still be found, leaving "ab".
    EXPECT_EQ(page_content_text(Document::parse("<p>ababac abac</p><i>abac</i>"), nullptr, by_i), "ab");
    EXPECT_EQ(page_content_text(Document::parse("<p>-- ** --</p>"), nullptr, {}), "");
    EXPECT_EQ(page_content_text(Document::parse("just text"), nullptr, {}), "just text");
}

TEST(ContentText, ExclusionSelectors) {
    using Entries = std::optional<std::vector<std::string>>;
    auto ok = parse_exclusion_selectors(Entries{{"", "  ", "\n\t"}});
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->empty());
    EXPECT_TRUE(parse_exclusion_selectors(std::nullopt)->empty());
    EXPECT_TRUE(parse_exclusion_selectors(Entries{std::vector<std::string>{}})->empty());

    // Blank entries are dropped, but a comma list stays one entry, hence two results from three
    // strings.
    auto two = parse_exclusion_selectors(Entries{{" nav ", "", "footer, .ad"}});
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(lk::html::to_string((*two)[1]), "footer, .ad");

    auto bad = parse_exclusion_selectors(Entries{{"nav", " div[class='x' "}});
    ASSERT_FALSE(bad.ok());
    // The message quotes the entry untrimmed: one of the two spaces after the colon belongs to the
    // entry.
    EXPECT_EQ(bad.message(), "Invalid content exclusion selector:  div[class='x' ");
}

// Selectors users copy from their style sheets: a pseudo-element or a user-action state
// matches nothing in a static page, a namespace wildcard matches as if unwritten.
TEST(ContentText, SelectorsFromStyleSheets) {
    using Entries = std::optional<std::vector<std::string>>;
    const Document doc = Document::parse(
        "<body><nav>Home About</nav><main lang=en>Main words <a href=/x>here</a></main><aside>Side</aside></body>");
    auto exclusions = parse_exclusion_selectors(Entries{{"nav::before", "a:hover, a:visited", "*|aside"}});
    ASSERT_TRUE(exclusions.ok()) << exclusions.message();
    // Body matches because nothing in a static page has focus. If nav::after matched nav, its
    // words would appear a second time.
    const SelectorList area = selector("*|body:not(:focus-within), :scope > body > nav::after");
    EXPECT_EQ(page_content_text(doc, &area, *exclusions), "home about main words here");
    const SelectorList main = selector("main:lang(EN)");
    EXPECT_EQ(page_content_text(doc, &main, {}), "main words here");
}

TEST(ContentText, Simhash) {
    EXPECT_EQ(simhash(""), "ffffffffffffffff");
    EXPECT_EQ(simhash(" \n\t "), "ffffffffffffffff");
    // Literal values pin the exact result, so any change to the hashing shows up here.
    EXPECT_EQ(simhash("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(simhash("  abc\n"), "ef09e0f4895a251d");
    // The same words with the same counts give the same value in any order.
    EXPECT_EQ(simhash("one two three two"), simhash("two three two one"));
    EXPECT_NE(simhash("one two three"), simhash("one two four"));
    // Not lower-cased here: callers pass content text, which already is.
    EXPECT_NE(simhash("abc"), simhash("ABC"));
}

}  // namespace
}  // namespace lk::analysis
