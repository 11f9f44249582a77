/*
 * Tests the checks on JSON-LD blocks: context, types, required properties, URLs, dates and the
 * bound on repeated messages. One entry point takes a parsed value and the other takes raw text,
 * for which it also reports syntax errors; both append messages to a list owned by the caller. A
 * node is checked once per type it names, and its typed nested nodes are checked again each time,
 * so messages multiply with depth. Most tests compare whole lists, which makes message order part
 * of the contract.
 */
#include "lib/analysis/structured_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"

namespace lk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Messages = std::vector<std::string>;

// The messages for one JSON-LD block checked at the top level.
Messages check(const std::string& json) {
    auto value = lk::json::parse(json);
    // Not an ASSERT, since those may only be used in functions that return void; the condition
    // below keeps a failed parse from being dereferenced.
    EXPECT_TRUE(value.ok()) << json << ": " << value.message();
    Messages issues;
    if (value.ok()) validate_rich_result_node_inner(*value, issues, true);
    return issues;
}

// Ends with a comma, so what node() receives must hold at least one member to give valid JSON.
constexpr const char* kCtx = R"("@context":"https://schema.org",)";
std::string node(const std::string& members) { return "{" + std::string(kCtx) + members + "}"; }

TEST(StructuredData, ContextForms) {
    // Complete for a Product, so the context is the only thing that can be reported.
    const std::string product = R"("@type":"Product","name":"Widget","offers":{"price":1})";
    EXPECT_THAT(check(node(product)), IsEmpty());
    EXPECT_THAT(check(R"({"@context":"http://schema.org",)" + product + "}"), IsEmpty());
    // Only the exact strings with https or http and no trailing slash pass. Another string gets
    // the "should be" message, while an object or an array is treated as no context at all.
    const std::pair<std::string, Messages> cases[] = {
        {R"("https://schema.org/")", {"JSON-LD @context should be https://schema.org"}},
        {R"("HTTPS://schema.org")", {"JSON-LD @context should be https://schema.org"}},
        {R"({"@vocab":"https://schema.org"})", {"JSON-LD missing @context"}},
        {R"(["https://schema.org"])", {"JSON-LD missing @context"}},
    };
    for (const auto& [context, expected] : cases)
        EXPECT_EQ(check(R"({"@context":)" + context + "," + product + "}"), expected) << context;
    EXPECT_EQ(check("{" + product + "}"), Messages{"JSON-LD missing @context"});
}

TEST(StructuredData, RequiredAndAnyOf) {
    // Each missing property has a message of its own; a group of alternatives gives one message
    // that names them all.
    EXPECT_THAT(check(node(R"("@type":"Product")")),
                ElementsAre("Product missing required property: name",
                            "Product requires at least one of: review, aggregateRating, offers"));
    // What counts as filled.
    const std::pair<std::string, bool> names[] = {
        {R"("")", false}, {R"("   ")", false}, {"null", false}, {"[]", false},
        {"false", true},  {"0", true},         {"{}", true},    {R"(["x"])", true},
        {"\"\xE3\x80\x80\"", false},  // an ideographic space is white space too
    };
    for (const auto& [name, is_filled] : names) {
        // The array in "offers" is not empty and so meets the group of alternatives, leaving
        // "name" to decide the result alone. Blank strings, null and empty arrays count as
        // unfilled, but false, 0 and an empty object are filled.
        Messages issues = check(node(R"("@type":"Product","offers":[1],"name":)" + name));
        EXPECT_EQ(issues.empty(), is_filled) << name;
    }
}

TEST(StructuredData, TypesAndContainers) {
    struct Case {
        std::string json;
        Messages expected;
    };
    // An array of types without any string counts as having no type. An empty array gives the
    // "top-level" message even when it sits inside a graph or another array. In the last case each
    // of the two Offer passes adds its own message and three for the review, which makes eight.
    const Case cases[] = {
        // Only the string members of an @type array count.
        {node(R"("@type":["Article",7],"headline":"h","image":"i","datePublished":"2024-01-01","author":"a")"), {}},
        {node(R"("@type":[7,null])"), {"JSON-LD missing @type or @graph"}},
        {node(R"("@type":"Thing","url":"/relative")"), {"Thing.url must be an absolute HTTP(S) URL"}},
        // A graph container needs the context; its members do not.
        {node(R"("@graph":[{"@type":"WebSite","name":"n","url":"https://a.example/"},[]])"),
         {"JSON-LD top-level array is empty"}},
        {R"({"@graph":[{"@type":"Product"}]})",
         {"JSON-LD missing @context", "Product missing required property: name",
          "Product requires at least one of: review, aggregateRating, offers"}},
        // Each member of a top-level array needs its own context.
        {"[" + node(R"("@type":"Thing")") + R"(,{"@type":"Thing"}])", {"JSON-LD missing @context"}},
        {"[]", {"JSON-LD top-level array is empty"}},
        {"[[]]", {"JSON-LD top-level array is empty"}},
        {R"("text")", {"JSON-LD missing @context", "JSON-LD missing @type or @graph"}},
        // Two types: checked twice, nested nodes too.
        {node(R"("@type":["Offer","Offer"],"price":1,"review":{"@type":"Review"})"),
         {"Offer missing required property: priceCurrency",
          "Review missing required property: itemReviewed", "Review missing required property: reviewRating",
          "Review missing required property: author", "Offer missing required property: priceCurrency",
          "Review missing required property: itemReviewed", "Review missing required property: reviewRating",
          "Review missing required property: author"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.json), c.expected) << c.json;
}

TEST(StructuredData, TypeSpecificChecks) {
    struct Case {
        std::string members;
        Messages expected;
    };
    // Items are numbered from 1 in the messages. A step list made of plain strings fails per step,
    // while a single string as the whole step value passes. For an FAQ answer it is enough that
    // the object has a text member, even a null one; an array or a string as the answer counts as
    // lacking it.
    const Case cases[] = {
        {R"("@type":"HowTo","name":"n","step":["one","two"])",
         {"HowTo step 1 requires at least one of: text, name", "HowTo step 2 requires at least one of: text, name"}},
        {R"("@type":"HowTo","name":"n","step":"just text")", {}},
        {R"("@type":"FAQPage","mainEntity":{"name":"q","acceptedAnswer":{"text":null}})", {}},
        {R"("@type":"FAQPage","mainEntity":[{"acceptedAnswer":[{"text":"a"}]},{"name":"q","acceptedAnswer":"a"}])",
         {"FAQ question 1 missing name", "FAQ question 1 missing acceptedAnswer.text",
          "FAQ question 2 missing acceptedAnswer.text"}},
        {R"("@type":"QAPage","mainEntity":{"@type":"Question"})",
         {"QAPage Question missing required property: name",
          "QAPage Question requires at least one of: acceptedAnswer, suggestedAnswer"}},
        {R"("@type":"BreadcrumbList","itemListElement":[{"name":"Home"}])",
         {"BreadcrumbList item 1 missing required property: position",
          "BreadcrumbList item 1 requires at least one of: item, url"}},
        {R"("@type":"ItemList","itemListElement":[{"position":1,"url":"https://a.example/"},{"position":2}])",
         {"ItemList item 2 requires at least one of: item, url"}},
        {R"("@type":"ImageObject","contentUrl":"https://a.example/i.png")",
         {"ImageObject requires at least one of: creator, creditText, copyrightNotice, license"}},
        {R"("@type":"AggregateRating","ratingValue":4)",
         {"AggregateRating requires at least one of: ratingCount, reviewCount"}},
        {R"("@type":"DiscussionForumPosting","headline":"h","datePublished":"2024-01-01","author":"a")",
         {"DiscussionForumPosting requires at least one of: text, image, video"}},
        {R"("@type":"SoftwareApplication","name":"n","offers":{})",
         {"SoftwareApplication requires at least one of: aggregateRating, review"}},
        {R"("@type":"Product","name":"n","offers":[{"@type":"Offer","price":1},{"@type":"Offer","price":2}])",
         {"Offer missing required property: priceCurrency", "Offer missing required property: priceCurrency"}},
        // Nested nodes are checked only when they carry @type.
        {R"("@type":"Article","headline":"h","image":"i","datePublished":"2024-01-01",)"
         R"("author":[{"@type":"Person"},{"url":"/no-type"}])", {}},
        {R"("@type":"Article","headline":"h","image":"i","datePublished":"2024-01-01","author":{"@type":"Person","url":"/p"})",
         {"Person.url must be an absolute HTTP(S) URL"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(node(c.members)), c.expected) << c.members;
}

TEST(StructuredData, UrlsAndDates) {
    // Lacks only datePublished, which every case supplies in some form, so that no message about a
    // missing property gets in the way.
    const std::string article = R"("@type":"Article","headline":"h","image":"i","author":"a",)";
    struct Case {
        std::string members;
        Messages expected;
    };
    // The URL scheme may be in any case, but mailto and ftp are refused. A date needs two-digit
    // months and days, and a time must follow a capital T: "2024-01-05T" passes, a space or a
    // small t does not, nor does a final line break. Numbers are skipped, not reported. Date
    // messages follow the checker's own order: dateModified comes first although the block names
    // it last.
    const Case cases[] = {
        {R"("url":"/path","datePublished":"2024-1-5","dateModified":"2024-01-05T10:00:00Z")",
         {"Article.url must be an absolute HTTP(S) URL", "Article.datePublished must use ISO 8601 format"}},
        {R"("url":"HTTPS://A.example/","datePublished":"2024-01-05T")", {}},
        {R"("url":"mailto:a@b.example","datePublished":"2024-01-05 10:00")",
         {"Article.url must be an absolute HTTP(S) URL", "Article.datePublished must use ISO 8601 format"}},
        {R"("datePublished":"2024-01-05t10:00")", {"Article.datePublished must use ISO 8601 format"}},
        {R"("datePublished":"2024-01-05T10:00\n")", {"Article.datePublished must use ISO 8601 format"}},
        {R"("datePublished":"2024-01-05\n")", {"Article.datePublished must use ISO 8601 format"}},
        // Any decimal digits count: Arabic-Indic digits form a valid date.
        {"\"datePublished\":\"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-\xD9\xA0\xD9\xA1-\xD9\xA0\xD9\xA5\"", {}},
        {R"("datePublished":20240105,"url":5)", {}},
        {R"("datePublished":"2024-01-05","uploadDate":"x","startDate":"y","datePosted":"z","dateModified":"w")",
         {"Article.dateModified must use ISO 8601 format", "Article.uploadDate must use ISO 8601 format",
          "Article.startDate must use ISO 8601 format", "Article.datePosted must use ISO 8601 format"}},
        {R"("datePublished":"2024-01-05","url":"ftp://a.example/","contentUrl":"x","thumbnailUrl":"https://a.example/t")",
         {"Article.url must be an absolute HTTP(S) URL", "Article.contentUrl must be an absolute HTTP(S) URL"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(node(article + c.members)), c.expected) << c.members;
}

TEST(StructuredData, HostileBlocksStayBounded) {
    Messages issues;
    // Deeper than the reader allows: a syntax finding, not a crash.
    validate_json_ld_block(std::string(100000, '[') + std::string(100000, ']'), issues);
    // Text that breaks off early gets the same message as text that is nested too deeply.
    validate_json_ld_block("{\"@type\":", issues);
    EXPECT_THAT(issues, ElementsAre("Invalid JSON-LD syntax", "Invalid JSON-LD syntax"));

    // Typed nodes nested as deep as the reader allows, each with four types: without a bound
    // this would be 4^60 checks.
    std::string nested = R"({"@type":"Thing"})";
    for (int i = 0; i < 60; ++i) nested = R"({"@type":["A","A","A","A"],"url":"/x","author":)" + nested + "}";
    // The two syntax messages have to go, or the index checks below would read them instead.
    issues.clear();
    validate_json_ld_block(nested, issues);
    EXPECT_FALSE(issues.empty());
    EXPECT_LE(issues.size(), 10'000u);
    // The context is checked before the types, and a node's own URL before the nodes nested in it,
    // so cutting the list short still keeps the outermost findings.
    EXPECT_EQ(issues[0], "JSON-LD missing @context");
    EXPECT_EQ(issues[1], "A.url must be an absolute HTTP(S) URL");

    // A valid block adds nothing and leaves what other blocks have reported in place.
    issues = {"earlier"};
    validate_json_ld_block(node(R"("@type":"Thing")"), issues);
    EXPECT_EQ(issues, Messages{"earlier"});
}

}  // namespace
}  // namespace lk::analysis

namespace lk::analysis {
namespace {

TEST(StructuredData, SeveralTypesRepeatNestedMessagesInOrder) {
    // Each type of the outer node runs its own checks and then the nested node's, whose own two
    // types give one URL message each; a repeated type repeats everything.
    const std::string json = node(R"("@type":["Product","Thing","Product"],"name":"n",)"
                                  R"("offers":{"@type":["Offer","Offer"],"price":1,"priceCurrency":"EUR","url":"/o"})");
    const Messages offer = {"Offer.url must be an absolute HTTP(S) URL", "Offer.url must be an absolute HTTP(S) URL"};
    Messages expected;
    // Three outer types times two messages each makes six. The Product itself has a name and
    // offers, and so adds none.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), offer.begin(), offer.end());
    EXPECT_EQ(check(json), expected);
}

TEST(StructuredData, LargeGraphsKeepEveryMessage) {
    std::string graph;
    // The empty offers object counts as filled, so each member misses only its name and gives one
    // message.
    for (int i = 0; i < 20'000; ++i) graph += std::string(i ? "," : "") + R"({"@type":"Product","offers":{}})";
    const Messages issues = check(node(R"("@graph":[)" + graph + "]"));
    // The messages are all alike and together far exceed 64 KiB, yet none is dropped: the bound on
    // repetitions does not apply across separate members of a graph.
    ASSERT_EQ(issues.size(), 20'000u);
    EXPECT_EQ(issues.back(), "Product missing required property: name");
}

TEST(StructuredData, RepetitionsStopAtTheBoundAfterEveryDistinctMessage) {
    // 2,000 types over a nested node of 200 types make 402,000 messages. The list is that list
    // cut short once repetitions reach 64 KiB of text; every distinct message comes first.
    constexpr int outer_types = 2'000, inner_types = 200;
    std::string outer, inner;
    Messages full;
    for (int i = 0; i < outer_types; ++i) outer += std::string(i ? "," : "") + "\"Product\"";
    for (int i = 0; i < inner_types; ++i) inner += std::string(i ? "," : "") + "\"T" + std::to_string(i) + "\"";
    // Builds the list an unbounded check would give: per outer type one message for the missing
    // name, then the 200 URL messages of the nested node, 201 in all.
    for (int i = 0; i < outer_types; ++i) {
        full.push_back("Product missing required property: name");
        for (int j = 0; j < inner_types; ++j) full.push_back("T" + std::to_string(j) + ".url must be an absolute HTTP(S) URL");
    }
    const std::string block = node(R"("@type":[)" + outer + R"(],"offers":{"@type":[)" + inner + R"(],"url":"/x"})");
    const Messages issues = check(block);
    // Messages here are 38 to 40 bytes long, so 64 KiB holds more than 1,600 repetitions. The
    // check also makes sure the later ones are reached at all.
    ASSERT_GT(issues.size(), 1'000u);
    // Compares with the same number of leading entries, which proves that the list is cut at the
    // end and nothing is left out in between.
    EXPECT_EQ(issues, Messages(full.begin(), full.begin() + static_cast<long>(issues.size())));
    size_t repeated = 0;
    // The first 201 messages are distinct, so repetitions start at index 201, and only they count
    // towards the bound.
    for (size_t i = inner_types + 1; i < issues.size(); ++i) repeated += issues[i].size();
    EXPECT_LE(repeated, 64u << 10);
    // No message reaches 64 bytes, so a list that stops when the next one would not fit leaves
    // less than that unused. A larger gap would mean it stopped too early.
    EXPECT_GT(repeated, (64u << 10) - 64);

    // A page whose list already holds 10,000 messages takes only the distinct ones.
    Messages page(10'000, "earlier");
    validate_json_ld_block(block, page);
    // 10,000 earlier entries plus 201 distinct messages make 10,201. The size must be settled
    // before the iterators below step past the earlier entries.
    ASSERT_EQ(page.size(), 10'000u + inner_types + 1);
    EXPECT_EQ(Messages(page.begin() + 10'000, page.end()),
              Messages(full.begin(), full.begin() + inner_types + 1));
}

}  // namespace
}  // namespace lk::analysis
