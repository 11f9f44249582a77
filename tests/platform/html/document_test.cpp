#include "platform/html/document.h"

#include <gtest/gtest.h>

#include "platform/html/matcher.h"

namespace lk::html {
namespace {

NodeId first(const Document& doc, std::string_view selector) {
    auto list = parse_selector_list(selector);
    EXPECT_TRUE(list.ok()) << list.message();
    return list ? select_first(doc, *list) : kNoNode;
}

TEST(Document, TreeConstructionSuppliesBodyAndDecodesReferences) {
    const Document doc = Document::parse("Caf&eacute; &amp; &#x1F600;<P CLASS=x Class=y DATA-A='1'>t");
    ASSERT_NE(doc.body(), kNoNode);
    EXPECT_EQ(doc.name(doc.document_element()), "html");
    EXPECT_EQ(doc.name(doc.body()), "body");
    EXPECT_EQ(doc.data(doc.first_child(doc.body())), "Café & \xF0\x9F\x98\x80");
    const NodeId p = first(doc, "p");
    // Lower-cased names; of a repeated attribute the first one counts.
    EXPECT_EQ(doc.start_tag(p), "<p class=\"x\" data-a=\"1\">");
}

// A repeated attribute without a value must not swallow the name of the one after it, on a
// small page and on one large enough to be scanned for depth first.
TEST(Document, RepeatedValuelessAttributesKeepTheNextAttribute) {
    struct Case {
        std::string_view markup, selector, start_tag;
    };
    const Case cases[] = {
        {"<input disabled disabled name=x>", "input", "<input disabled=\"\" name=\"x\">"},
        {"<script async async src=/a.js></script>", "script", "<script async=\"\" src=\"/a.js\">"},
        {"<a t t t href=/p>x</a>", "a", "<a t=\"\" href=\"/p\">"},
        {"<option selected selected value=2>", "option", "<option selected=\"\" value=\"2\">"},
    };
    const std::string padding = "<p>" + std::string(4000, 'w') + "</p>";
    for (const auto& c : cases) {
        for (const std::string& markup : {std::string(c.markup), padding + std::string(c.markup)}) {
            const Document doc = Document::parse(markup);
            const NodeId n = first(doc, c.selector);
            ASSERT_NE(n, kNoNode) << markup.size();
            EXPECT_EQ(doc.start_tag(n), c.start_tag) << markup.size();
        }
    }
}

TEST(Document, EmptyAndInvalidInputStillHaveAStructure) {
    for (std::string_view markup : {std::string_view(""), std::string_view("\xFF\xFE<"),
                                    std::string_view("\0x", 2)}) {
        const Document doc = Document::parse(markup);
        EXPECT_NE(doc.body(), kNoNode);
        EXPECT_NE(first(doc, "head"), kNoNode);
    }
    EXPECT_EQ(Document::parse("\xFFx").joined_text(0), "\xEF\xBF\xBDx");
}

TEST(Document, TextPiecesFollowDocumentOrder) {
    const Document doc = Document::parse(
        "<div id=d>a<!-- c --><b>b<i>c</i></b>d<script>if (x<y) {}</script><template>t</template></div>");
    const NodeId div = first(doc, "#d");
    // Comments are not text; script contents are; a template's contents are a separate fragment.
    EXPECT_EQ(doc.joined_text(div), "a b c d if (x<y) {}");
    EXPECT_EQ(doc.text_pieces(div).size(), 5u);
    EXPECT_EQ(first(doc, "template + *"), kNoNode);
    EXPECT_EQ(doc.first_child(first(doc, "template")), kNoNode);
}

TEST(Document, ForeignElementsKeepTheirCase) {
    const Document doc = Document::parse("<svg viewBox='0 0 1 1'><foreignObject><p>x</p></foreignObject></svg>");
    const NodeId svg = first(doc, "svg");
    EXPECT_EQ(doc.ns(svg), Namespace::svg);
    EXPECT_NE(doc.attribute(svg, "viewBox"), nullptr);
    EXPECT_NE(first(doc, "foreignObject"), kNoNode);
    EXPECT_EQ(first(doc, "foreignobject"), kNoNode);
    EXPECT_EQ(doc.ns(first(doc, "p")), Namespace::html);
}

TEST(Document, FormStatesOfAnUntouchedPage) {
    const Document doc = Document::parse(R"(
        <fieldset disabled><legend><input id=in-legend></legend><legend><input id=second-legend></legend>
          <input id=in-set></fieldset>
        <select id=one><option id=o1 disabled>a<option id=o2>b<option id=o3>c</select>
        <select id=two><option id=p1 selected>a<option id=p2 selected>b</select>
        <select multiple><option id=m1>a<option id=m2 selected>b</select>
        <optgroup disabled><option id=g1>x</optgroup>
        <input type=CHECKBOX checked id=box><input type=text checked id=text>)");
    auto ids = [&](std::string_view selector) {
        auto list = parse_selector_list(selector);
        std::string out;
        for (NodeId n : select_all(doc, *list)) out += *doc.attribute(n, "id") + " ";
        return out;
    };
    EXPECT_EQ(ids("input:disabled"), "second-legend in-set ");
    EXPECT_EQ(ids("input:enabled"), "in-legend box text ");
    // A single select always shows one option: the last marked one, else the first enabled.
    EXPECT_EQ(ids(":checked"), "o2 p2 m2 box ");
    EXPECT_EQ(ids("option:disabled"), "o1 g1 ");
}

TEST(Document, OnlyOneSelectedOptionOrCheckedRadioPerGroup) {
    const Document doc = Document::parse(R"(
        <select size=3><option id=q1 selected>a<option id=q2 selected>b</select>
        <select size=+2><option id=q3>a</select>
        <select size=0><option id=q4>a</select>
        <form id=f><input type=radio name=g checked id=g1><input type=radio name=g checked id=g2>
          <input type=radio name=G checked id=g3><input type=radio name=g checked id=g4 form=nowhere></form>
        <input type=radio name=g checked id=g5 form=f>
        <input type=radio name=g checked id=g6><input type=radio checked id=g7><input type=radio checked id=g8>)");
    std::string out;
    for (NodeId n : select_all(doc, *parse_selector_list(":checked"))) out += *doc.attribute(n, "id") + " ";
    // Without `multiple` the last marked option wins at any size; "+2" is a size of two rows.
    // Radios group by form owner and exact name: g2 loses to g5 (owned through its form
    // attribute), g4 to g6 (neither has an owner); unnamed radios have no group.
    EXPECT_EQ(out, "q2 q4 g3 g5 g6 g7 g8 ");
}

}  // namespace
}  // namespace lk::html
