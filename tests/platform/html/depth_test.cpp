#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/html/depth_guard.h"
#include "platform/html/matcher.h"

namespace lk::html {
namespace {

constexpr size_t kUnbounded = SIZE_MAX;

size_t tree_depth(const Document& doc, bool elements_only = false) {
    std::vector<uint32_t> depth(doc.size(), 0);
    size_t deepest = 0;
    for (NodeId n = 1; n < doc.size(); ++n) {
        depth[n] = depth[doc.parent(n)] + 1;
        if (!elements_only || doc.is_element(n)) deepest = std::max<size_t>(deepest, depth[n]);
    }
    return deepest;
}

std::string describe(const Document& doc, NodeId n) {
    switch (doc.kind(n)) {
        case NodeKind::element: {
            std::string out = "<" + std::to_string(static_cast<int>(doc.ns(n))) + ":" + doc.name(n);
            for (const Attribute& attribute : doc.attributes(n)) out += " " + attribute.name + "=" + attribute.value;
            return out + ">";
        }
        case NodeKind::comment: return "<!--" + std::string(doc.data(n)) + "-->";
        default: return "\"" + std::string(doc.data(n)) + "\"";
    }
}

// Every node in document order, without its depth: what flattening must keep.
std::vector<std::string> content(const Document& doc) {
    std::vector<std::string> out;
    for (NodeId n = 1; n < doc.size(); ++n) out.push_back(describe(doc, n));
    return out;
}

// The same with each node's parent: the whole tree.
std::vector<std::string> tree(const Document& doc) {
    std::vector<std::string> out;
    for (NodeId n = 1; n < doc.size(); ++n) out.push_back(std::to_string(doc.parent(n)) + " " + describe(doc, n));
    return out;
}

std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string numbered(std::string_view before, std::string_view after, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += std::string(before) + std::to_string(i) + std::string(after);
    return out;
}

// The depth of the tree Gumbo builds from the markup after the scan, with no limit of ours on
// the copy: what the parser's cost grows with.
size_t depth_reaching_parser(const std::string& markup, size_t scan) {
    BoundedMarkup bounded;
    const bool changed = bound_tree_depth(markup, scan, bounded);
    return tree_depth(Document::parse(changed ? bounded.markup : markup, kUnbounded), true);
}

size_t count(const Document& doc, std::string_view selector) {
    return select_all(doc, *parse_selector_list(selector)).size();
}

// Patterns that nest without end in a tree builder. Each stays within the bound and keeps
// every element, whatever trick it uses to look shallow to a naive tag counter.
TEST(DepthBound, HostileNestingStaysBoundedAndKeepsEveryElement) {
    const struct {
        std::string_view label;
        std::string markup;
        std::string_view selector;
        size_t elements;
    } cases[] = {
        {"divs", repeat("<div>x", 100000), "div", 100000},
        {"spans", repeat("<span>", 100000), "span", 100000},
        {"unknown elements", repeat("<x-y>", 50000), "x-y", 50000},
        {"distinct formatting elements reopened", numbered("<div><b class=c", "></div>t", 3000), "div", 3000},
        {"identical formatting elements", repeat("<b>", 50000), "b", 50000},
        {"nested tables", repeat("<table><tr><td>", 20000), "td", 20000},
        {"tables in quirks paragraphs", repeat("<p><table><td>", 20000), "table", 20000},
        {"end tag outside scope", repeat("<div><table><td></div>", 20000), "td", 20000},
        {"list items in sections", repeat("<li><section>", 50000), "section", 50000},
        {"self-closing html in foreign content", "<svg><foreignObject>" + repeat("<div/>", 50000), "div", 50000},
        {"breakout then self-closing", "<svg><p>" + repeat("<div/>", 50000), "div", 50000},
        {"breakout by ignored tag", "<svg><body>" + repeat("<div/>", 50000), "div", 50000},
        {"raw text in svg", "<svg><style>" + repeat("<g>", 50000), "g", 50000},
        {"svg groups", "<svg>" + repeat("<g>", 50000), "g", 50000},
        {"anchors", repeat("<a href=x><div>", 30000), "div", 30000},
        {"nobr reopened around tables", repeat("<nobr><d><table><td></tr><nobr><i></table>", 8000), "d", 8000},
        {"tables nesting in svg titles", repeat("<table><svg><td><title/d><select>", 8000), "table", 8000},
        // Gumbo matches an end tag in foreign content by all of its text, so these close nothing.
        {"svg end tags with a space", "<svg>" + repeat("<g></g >", 20000), "g", 20000},
        // A table start tag in a section mode closes the HTML table below, with no section open.
        {"tables closed from an svg section", "<table>" + repeat("<svg><tbody><title><select><table></table><t>"
                                                                 "<select><x<table>", 6000),
         "table", 6001},
    };
    for (const auto& c : cases) {
        const Document doc = Document::parse(c.markup);
        EXPECT_LE(depth_reaching_parser(c.markup, scan_limit(kMaxTreeDepth)), 2 * scan_limit(kMaxTreeDepth))
            << c.label;
        EXPECT_LE(tree_depth(doc, true), kMaxTreeDepth) << c.label;
        EXPECT_TRUE(doc.depth_was_bounded()) << c.label;
        EXPECT_EQ(count(doc, c.selector), c.elements) << c.label;
    }
}

// An svg element named like a table part or a select can leave Gumbo in a table mode with no
// HTML element to match, where some tags make it fail an assertion and abort. Those tags are
// taken out (a start tag is kept as an empty element), however short the page.
TEST(DepthBound, MarkupThatWouldAbortTheParserIsDefused) {
    const struct {
        std::string_view markup;
        std::string_view selector;  // what stays of the tag taken out
        size_t elements;
    } cases[] = {
        {"<table><svg><td><title/d><select></select></table><p>x", "p", 1},
        {"<table><tr><svg><td><title><select></select></tr><p>x", "p", 1},
        {"<table><svg><td><title/d><select></table></table><p>x", "p", 1},
        // A body the parser adds after an svg html, above an HTML table.
        {"<table><svg><html><foreignObject><select></table><svg><select><foreignObject><table><table><p>x", "p", 1},
        // A CDATA section in an svg title, in a table, followed by text.
        {"<table><svg><title><d></x><![CDATA[x]]> <p>", "p", 1},
        // A row whose cell closed after the parser cleared the stack to the root.
        {"<svg><tr><title><table><td></td><d><table><td></td><select><table><svg><td><title><select>"
         "</table><p>x",
         "p", 1},
        {"<table><tbody><svg><th><title><select></select></tbody><p>x", "p", 1},
        {"<table><svg><select><title><select><td>x", "td", 1},
        {"<table><svg><select><title><select></select><table>x", "table", 2},
        {"<table><svg><select><title><select></select></table>x", "table", 1},
        // A table part that makes the parser add a body after an svg html is ignored in that
        // body: it opens no cell, and the table tags later in the svg select are held.
        {"<table><svg><html><foreignObject><select><td><svg><select><foreignObject><td><table><table><p>x", "p",
         1},
        // A held table tag leaves the table it would have closed open, so the bogus comment
        // after it is not read as a CDATA section.
        {"<table><td><svg><select><foreignObject><table><table><![CDATA[><table><p>x", "table", 4},
        // A held table that breaks out of an svg leaves the svg open, so a td there is an svg one.
        {"<table><td><svg><select><foreignObject><table><svg><table><td><table>x", "table", 4},
        // A table start tag in the row mode of an svg tr closes the HTML table, row or none.
        {"<table><svg><tr><title><select><table></table><select><td><title><select><table><svg><td><title>"
         "<select></table><p>x",
         "p", 1},
        // A cell closed through the select in it leaves the parser in a row mode with no row open.
        {"<svg><tR><title><table><table><th><select></th><Select><table><svg><td><title><select></table><p>x",
         "p", 1},
        // The page's body was cleared off the stack (by a cell or row opened in the mode of an
        // svg tr or tbody); the body the parser adds later sits above other elements, where
        // </body> does not find it.
        {"<svg><tr><title><table><s><table><td></td><select><table></table></body><p>x", "p", 1},
        {"<table><svg><tbody><title><select><td><col><t><select><td></body><p>x", "p", 1},
        {"<table><svg><tbody><title><select><tr></table><b><select><select></body><p>x", "p", 1},
        // A cell end tag that first closes a select in an svg title then closes the svg td
        // around it, not the HTML cell.
        {"<svg><tbody><title><table><td><svg><td><title><select></td><table><svg><td><title><select></table><p>x",
         "p", 1},
        // A col clears the stack back to its table, so the svg after it is not inside the p.
        {"<table><p><col><svg></p><select><foreignObject><select><td>x", "td", 1},
        // The end tag of an HTML title in an svg title closes that title only, so the select
        // after it is still in the svg title.
        {"<table><svg><td><title><title></title><select></table><p>x", "p", 1},
        // A table end tag in the row mode of an svg tr closes the HTML row with the cell in it,
        // where the row has no table; the select after it is then not in that cell.
        {"<table><svg><tbody><title><select><td><svg><tR><title><select><table></table><select></td><title>"
         "<table><svg><td><title><select></table><p>x",
         "p", 1},
    };
    for (const auto& c : cases) {
        const Document doc = Document::parse(c.markup);
        EXPECT_EQ(count(doc, c.selector), c.elements) << c.markup;
        // The first reading already went through: the parser did not fail.
        EXPECT_FALSE(doc.parse_recovered()) << c.markup;
        // A tag taken out for the parser's sake is no bound on the depth.
        EXPECT_FALSE(doc.depth_was_bounded()) << c.markup;
        std::string text = doc.joined_text(doc.document_element());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        EXPECT_EQ(text, "x") << c.markup;
    }
}

TEST(DepthBound, FlatteningKeepsNamesAttributesTextAndOrder) {
    // Held back before Gumbo (far past the limit) and flattened in the copy (just past it).
    const std::string markup = "\xEF\xBB\xBF" + numbered("<div class=c", ">w", 20000) + "<p>end";
    const Document doc = Document::parse(markup);
    ASSERT_TRUE(doc.depth_was_bounded());
    EXPECT_LE(tree_depth(doc), kMaxTreeDepth + 1);
    EXPECT_EQ(count(doc, "div"), 20000u);
    for (std::string_view selector : {".c0", ".c509", ".c510", ".c511", ".c5000", ".c19999"})
        EXPECT_EQ(count(doc, selector), 1u) << selector;
    // The chain nests up to the limit (html and body are the first two levels), then the rest
    // sits side by side, each with its word.
    EXPECT_EQ(count(doc, "div + div"), 20000 - (kMaxTreeDepth - 2));
    EXPECT_EQ(count(doc, "div:has(> div + div)"), 1u);
    const std::vector<std::string_view> pieces = doc.text_pieces(doc.body());
    EXPECT_EQ(std::count(pieces.begin(), pieces.end(), "w"), 20000);
    EXPECT_EQ(pieces.back(), "end");
    // Document order is the unbounded parse's, node for node.
    EXPECT_EQ(content(doc), content(Document::parse(markup, kUnbounded)));
}

TEST(DepthBound, DeepTreesFlattenAtAnyLimit) {
    // Just past the limit: nothing reaches the scan's guard, only the copy flattens.
    const std::string markup = "<div id=a>1<div id=b>2<div id=c>3<span id=d>4</span>5</div>6</div>7</div>";
    const Document doc = Document::parse(markup, 4);
    EXPECT_TRUE(doc.depth_was_bounded());
    EXPECT_EQ(content(doc), content(Document::parse(markup, kUnbounded)));
    EXPECT_EQ(count(doc, "#a > #b"), 1u);
    EXPECT_EQ(count(doc, "#a > #c"), 1u);
    EXPECT_EQ(count(doc, "#a > #d"), 1u);
    // Text that followed a flattened element stays after it, one level up.
    EXPECT_EQ(doc.joined_text(select_first(doc, *parse_selector_list("#a"))), "1 2 3 4 5 6 7");
    EXPECT_EQ(doc.joined_text(select_first(doc, *parse_selector_list("#b"))), "2");
}

// Sloppy but ordinary pages: tags left open, yet the tree Gumbo builds is shallow, so the
// bound changes nothing.
TEST(DepthBound, ShallowPagesAreLeftAlone) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"unclosed bold in list items", "<a href=/>home</a><ul>" + numbered("<li><b>item ", " <a href=\"/p\">x</a>", 2000)},
        {"unclosed italics in definitions", "<dl>" + repeat("<dt>term<dd><i>text", 2000) + "</dl>"},
        {"unclosed fonts in list items", "<ul>" + repeat("<li><font color=x>item", 2000) + "</ul>"},
        {"paragraphs with unclosed bold", repeat("<p><b>x</p>", 10000)},
        {"paragraphs with unclosed bold, no end tags", repeat("<p><b>x", 10000)},
        {"unclosed formatting with attributes", repeat("<p><font size=2><b class=x><i>x", 5000)},
        {"unclosed list items", "<ul>" + repeat("<li>x", 2000) + "</ul>"},
        {"unclosed paragraphs", repeat("<p>x", 2000)},
        {"unclosed options", "<select>" + repeat("<option>x", 2000) + "</select>"},
        {"formatting inside a select", "<select>" + repeat("<option><b>x", 2000) + "</select>"},
        {"unclosed cells", "<table>" + repeat("<tr><td>x<td>y", 2000) + "</table>"},
        {"fonts left open in cells", "<table>" + repeat("<tr><td><font size=2>x", 2000) + "</table>"},
        {"table soup", repeat("<table><tr><td><b>x</table>y<table><td>z<p>w</table>", 2000)},
        {"text and tags straight in tables", "<table>" + repeat("<b>x<tr><td>y</td> <span>z", 2000) + "</table>"},
        {"cells left open before table end", repeat("<table><tr><td>x</table>", 2000)},
        {"definition lists", "<dl>" + repeat("<dt>a<dd>b", 2000) + "</dl>"},
        {"headings left open", repeat("<h2>x<h3>y", 2000)},
        {"closed formatting", repeat("<p><b>x</b><i>y</i></p>", 2000)},
        {"misnested formatting", repeat("<b><i>x</b></i>", 2000)},
        {"misnested across blocks", repeat("<b><p>x</b>y</p>", 2000)},
        {"anchors left open", repeat("<a href=/x>x<div>y</div>", 2000)},
        {"inline svg icons", repeat("<svg><path d=x /><use href=#a /></svg>", 2000)},
        {"scripts with tags in strings", repeat("<script>document.write('<div><div>')</script>", 2000)},
        {"comments with tags", repeat("<!-- <div><div> -->", 2000)},
        {"void elements", repeat("<br><img src=x><input>", 2000)},
        {"cells holding open divs", "<table><tr>" + repeat("<td><div>", 2000)},
        // Not ordinary, but as shallow: a cell in the section mode that an svg tbody leaves gets
        // the row the parser adds even where it cleared the stack to the root, and a select in
        // that row is in a table. Counted without that row, the scan saw the pattern grow.
        {"cells in rows with no table",
         repeat("<table><svg><td><tbody><title><select><t><select><td><table></td></table><select></td><select>",
                4000)},
    };
    for (const auto& [label, markup] : cases) {
        const Document bounded = Document::parse(markup);
        const Document unbounded = Document::parse(markup, kUnbounded);
        EXPECT_FALSE(bounded.depth_was_bounded()) << label;
        EXPECT_EQ(tree(bounded), tree(unbounded)) << label;
    }
    const Document links = Document::parse(cases[0].second);
    EXPECT_EQ(count(links, "a[href]"), 2001u);
}

TEST(DepthBound, AttributesPerElementAreBounded) {
    std::string tag = "<img";
    for (size_t i = 0; i < 200000; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    const Document doc = Document::parse(tag + " src=late><p id=after>text");
    const NodeId img = select_first(doc, *parse_selector_list("img"));
    ASSERT_NE(img, kNoNode);
    EXPECT_EQ(doc.attributes(img).size(), kMaxAttributes);
    EXPECT_EQ(*doc.attribute(img, "a999"), "999");
    EXPECT_EQ(doc.attribute(img, "a1000"), nullptr);
    EXPECT_EQ(count(doc, "p#after"), 1u);
    // Dropping the rest never makes a tag self-closing, and a self-closing one stays so.
    const std::string valueless = "<svg><g" + repeat(" a/", 1000) + "b/c><rect/></g></svg>";
    EXPECT_EQ(count(Document::parse(valueless), "g > rect"), 1u);
    const std::string closed = "<svg><g" + numbered(" a", "", 1200) + "/><rect/></svg>";
    EXPECT_EQ(count(Document::parse(closed), "g + rect"), 1u);
}

// Inputs that the scan once counted too shallow: Gumbo's tree from the scanned markup stays
// within a small multiple of the scan's limit, or, where the model misses a fixed number of
// levels for the pattern, stops growing when the pattern repeats; the document keeps all of
// the content.
TEST(DepthBound, FuzzFindings) {
    const std::filesystem::path seeds = std::filesystem::path(LARKSPAN_FIXTURES) / "../fuzz/seeds/html_depth";
    size_t read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string markup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr size_t kScanLimit = 6;
        BoundedMarkup bounded;
        const bool changed = bound_tree_depth(markup, kScanLimit, bounded);
        const Document scanned = Document::parse(changed ? bounded.markup : markup, kUnbounded);
        if (tree_depth(scanned, true) > 5 * kScanLimit + 4) {
            auto deepest_scanned = [&](const std::string& text) {
                BoundedMarkup again;
                const bool cut = bound_tree_depth(text, kScanLimit, again);
                return tree_depth(Document::parse(cut ? again.markup : text, kUnbounded), true);
            };
            const std::string four = markup + markup + markup + markup;
            EXPECT_LT(deepest_scanned(four + four), deepest_scanned(four) + 2 * kScanLimit) << entry.path();
        }
        const Document unbounded = Document::parse(markup, kUnbounded);
        for (size_t limit : {4, 8}) {
            const Document small = Document::parse(markup, limit);
            EXPECT_LE(tree_depth(small, true), limit) << entry.path();
            if (tree_depth(unbounded, true) <= limit) {
                EXPECT_EQ(tree(small), tree(unbounded)) << entry.path();
            }
        }
        ++read;
    }
    EXPECT_GT(read, 0u);
}

// Inputs left out: Gumbo 0.10.1 leaks the doctype token that it ignores inside a noscript in
// head, which the sanitizer build reports.
constexpr std::string_view kLeftOut[] = {"<head><noscript><!doctype html><!--foo--></noscript>"};

// Every tree-construction input of the html5lib suite: the real limit changes none of them, and
// tiny limits lose no text or attribute.
TEST(DepthBound, TreeConstructionSuite) {
    const std::filesystem::path dir = std::filesystem::path(LARKSPAN_CONFORMANCE) / "html5lib-tree";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "conformance data not found in " << dir;
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".dat") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line, data, section;
        bool fragment = false;
        auto check = [&] {
            if (section.empty() || fragment) return;
            if (!data.empty() && data.back() == '\n') data.pop_back();
            if (std::find(std::begin(kLeftOut), std::end(kLeftOut), data) != std::end(kLeftOut)) return;
            ++inputs;
            const std::string where = entry.path().filename().string() + ": " + data.substr(0, 200);
            const Document unbounded = Document::parse(data, kUnbounded);
            const Document bounded = Document::parse(data);
            EXPECT_FALSE(bounded.depth_was_bounded()) << where;
            EXPECT_EQ(tree(bounded), tree(unbounded)) << where;
            for (size_t limit : {4, 8}) {
                const Document small = Document::parse(data, limit);
                EXPECT_LE(tree_depth(small, true), limit) << where;
                EXPECT_EQ(content(small), content(unbounded)) << limit << " " << where;
            }
        };
        while (std::getline(in, line)) {
            if (line == "#data") {
                check();
                section = "data";
                data.clear();
                fragment = false;
            } else if (!line.empty() && line[0] == '#') {
                if (line == "#document-fragment") fragment = true;
                if (section == "data") section = "rest";
            } else if (section == "data") {
                data += line + "\n";
            }
        }
        check();
    }
    EXPECT_GT(inputs, 1000u);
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
