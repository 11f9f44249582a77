#include <gtest/gtest.h>

#include <string>

#include "platform/html/matcher.h"

namespace lk::html {
namespace {

size_t tree_depth(const Document& doc) {
    std::vector<uint32_t> depth(doc.size(), 0);
    size_t deepest = 0;
    for (NodeId n = 1; n < doc.size(); ++n) {
        depth[n] = depth[doc.parent(n)] + 1;
        deepest = std::max<size_t>(deepest, depth[n]);
    }
    return deepest;
}

std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

size_t count(const Document& doc, std::string_view selector) {
    return select_all(doc, *parse_selector_list(selector)).size();
}

// Patterns that nest without end in a tree builder. Each must stay within a small multiple of
// the bound, whatever trick it uses to look shallow to a naive tag counter.
TEST(DepthBound, HostileNestingStaysBounded) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"divs", repeat("<div>x", 100000)},
        {"spans", repeat("<span>", 100000)},
        {"unknown elements", repeat("<x-y>", 50000)},
        {"distinct formatting elements reopened", repeat("<div>" + repeat("<b class=a>", 40) + "</div>t", 2000)},
        {"identical formatting elements", repeat("<b>", 50000)},
        {"nested tables", repeat("<table><tr><td>", 20000)},
        {"tables in quirks paragraphs", repeat("<p><table><td>", 20000)},
        {"end tag outside scope", repeat("<div><table><td></div>", 20000)},
        {"list items in sections", repeat("<li><section>", 50000)},
        {"self-closing html in foreign content", "<svg><foreignObject>" + repeat("<div/>", 50000)},
        {"breakout then self-closing", "<svg><p>" + repeat("<div/>", 50000)},
        {"breakout by ignored tag", "<svg><body>" + repeat("<div/>", 50000)},
        {"raw text in svg", "<svg><style>" + repeat("<g>", 50000)},
        {"svg groups", "<svg>" + repeat("<g>", 50000)},
        {"anchors", repeat("<a href=x><div>", 30000)},
    };
    for (const auto& [label, markup] : cases) {
        const Document doc = Document::parse(markup);
        EXPECT_LE(tree_depth(doc), 3 * kMaxTreeDepth) << label;
        EXPECT_TRUE(doc.depth_was_bounded()) << label;
        EXPECT_NE(select_first(doc, *parse_selector_list("body *")), kNoNode) << label;
    }
}

TEST(DepthBound, FlatteningKeepsTheText) {
    const Document doc = Document::parse(repeat("<div>w", 100000));
    EXPECT_EQ(count(doc, "div"), kMaxTreeDepth);
    // Every word is still there, and descendant matching over the deep chain still works.
    EXPECT_EQ(doc.text_pieces(doc.body()).size(), 100000u);
    EXPECT_EQ(count(doc, "div div div"), kMaxTreeDepth - 2);
    EXPECT_EQ(count(doc, "body > div:first-child:has(div:empty)"), 0u);
}

// Sloppy but ordinary pages, whose tree is shallow although tags are left open, are untouched.
TEST(DepthBound, ShallowPagesAreLeftAlone) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"unclosed list items", "<ul>" + repeat("<li>x", 2000) + "</ul>"},
        {"unclosed paragraphs", repeat("<p>x", 2000)},
        {"unclosed options", "<select>" + repeat("<option>x", 2000) + "</select>"},
        {"unclosed cells", "<table>" + repeat("<tr><td>x<td>y", 2000) + "</table>"},
        {"fonts left open in cells", "<table>" + repeat("<tr><td><font size=2>x", 2000) + "</table>"},
        {"cells left open before table end", repeat("<table><tr><td>x</table>", 2000)},
        {"definition lists", "<dl>" + repeat("<dt>a<dd>b", 2000) + "</dl>"},
        {"headings left open", repeat("<h2>x<h3>y", 2000)},
        {"closed formatting", repeat("<p><b>x</b><i>y</i></p>", 2000)},
        {"inline svg icons", repeat("<svg><path d=x /><use href=#a /></svg>", 2000)},
        {"scripts with tags in strings", repeat("<script>document.write('<div><div>')</script>", 2000)},
        {"comments with tags", repeat("<!-- <div><div> -->", 2000)},
        {"void elements", repeat("<br><img src=x><input>", 2000)},
        {"misnested formatting", repeat("<b><i>x</b></i>", 2000)},
        {"cells holding open divs", "<table><tr>" + repeat("<td><div>", 2000)},
    };
    for (const auto& [label, markup] : cases) {
        const Document doc = Document::parse(markup);
        EXPECT_FALSE(doc.depth_was_bounded()) << label;
        EXPECT_LT(tree_depth(doc), 40u) << label;
    }
}

TEST(DepthBound, LargePageIsParsedAndQueried) {
    std::string page = "<html><head><title>Big</title></head><body>";
    const std::string block =
        "<div class=row><p>Some <b>words</b> of text, &amp; an <a href='/x'>anchor</a>.</p>"
        "<ul><li>one<li>two</ul><table><tr><td>c</td></tr></table></div>\n";
    size_t blocks = 0;
    for (; page.size() < 20 * 1024 * 1024; ++blocks) page += block;
    const Document doc = Document::parse(page);
    EXPECT_FALSE(doc.depth_was_bounded());
    EXPECT_EQ(count(doc, "div.row > p a[href^='/']"), blocks);
    EXPECT_EQ(count(doc, "li:nth-child(2)"), blocks);
    EXPECT_EQ(doc.joined_text(select_first(doc, *parse_selector_list("title"))), "Big");
}

}  // namespace
}  // namespace lk::html
