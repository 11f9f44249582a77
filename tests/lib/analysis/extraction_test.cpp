/*
 * Checks, without a browser, how extraction rules are validated, turned into script text and read
 * from or written to JSON. A rule list either gives a complete script that starts with the rules
 * as a JSON array, or an error message and no script. The last test compares a generated script
 * byte for byte with a stored file, so a change to the script generator also requires that file to
 * be written again.
 */
#include "lib/analysis/extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lk::analysis {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ExtractionScript, FirstBadRuleDecides) {
    struct Case {
        std::vector<CrawlExtractionRule> rules;
        std::string message;
    };
    // The first case has both a blank name and an unknown mode and reports the blank, so blanks
    // are checked before modes. Modes must match exactly: "CSS" and " css" are refused, and the
    // message repeats the mode untrimmed. In the last case two good rules do not make up for the
    // third.
    const Case cases[] = {
        {{{"   ", "bogus", "h1"}}, "Custom extraction names and expressions cannot be empty"},
        {{{"n", "css", " \t\n"}}, "Custom extraction names and expressions cannot be empty"},
        {{{"n", "CSS", "h1"}}, "Unsupported extraction mode: CSS"},
        {{{"n", " css", "h1"}}, "Unsupported extraction mode:  css"},
        {{{"n", "", "h1"}}, "Unsupported extraction mode: "},
        {{{"a", "css", "h1"}, {"b", "regex", "x"}, {"c", "Xpath", "//a"}},
         "Unsupported extraction mode: Xpath"},
    };
    for (const auto& c : cases) {
        auto script = extraction_script(c.rules);
        ASSERT_FALSE(script.ok());
        EXPECT_EQ(script.message(), c.message);
    }
}

TEST(ExtractionScript, RuleListIsSplicedAsEscapedJson) {
    // The spaces around the expression must come through unchanged; trimming serves only to detect
    // blanks.
    auto script = extraction_script({{"say \"hi\"\\", "javascript", " return 1; "},
                                     {"t", "xpath", "//title"}});
    ASSERT_TRUE(script.ok()) << script.message();
    // Only the start is compared, which fixes the member order name, mode, expression and the
    // escaping of the quotes and the backslash.
    EXPECT_THAT(*script,
                StartsWith("\nconst rules = [{\"name\":\"say \\\"hi\\\"\\\\\",\"mode\":\"javascript\","
                           "\"expression\":\" return 1; \"},{\"name\":\"t\",\"mode\":\"xpath\","
                           "\"expression\":\"//title\"}];\n"));
    EXPECT_THAT(*script, HasSubstr("return output;"));

    // An empty list is valid and gives a script with no rules rather than an error.
    auto empty = extraction_script({});
    ASSERT_TRUE(empty.ok());
    EXPECT_THAT(*empty, StartsWith("\nconst rules = [];\n"));
}

TEST(ExtractionRuleJson, ReadingRules) {
    using lk::json::from_text;
    // Members may come in another order, and an unknown one such as "extra" is ignored.
    auto rule = from_text<CrawlExtractionRule>(R"({"mode":"css","extra":1,"expression":"h1","name":"n"})");
    ASSERT_TRUE(rule.ok()) << rule.message();
    EXPECT_EQ(*rule, (CrawlExtractionRule{"n", "css", "h1"}));
    // A rule may also be an array in the order name, mode, expression. The j delimiter is needed
    // because the JSON itself contains a parenthesis followed by a quote, which would end a plain
    // raw string.
    auto array = from_text<CrawlExtractionRule>(R"j(["n","regex","a(b)"])j");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->expression, "a(b)");

    EXPECT_THAT(from_text<CrawlExtractionRule>(R"({"name":"n","mode":"css"})").message(),
                StartsWith("missing field `expression`"));
    EXPECT_THAT(from_text<CrawlExtractionRule>(R"({"name":"n","name":"m","mode":"css","expression":"a"})").message(),
                StartsWith("duplicate field `name`"));
    // The array form needs exactly three values: two and four are both refused.
    EXPECT_FALSE(from_text<CrawlExtractionRule>(R"(["n","css"])").ok());
    EXPECT_FALSE(from_text<CrawlExtractionRule>(R"(["n","css","a","b"])").ok());
    EXPECT_EQ(lk::json::to_text(CrawlExtractionRule{"n", "css", "a"}),
              R"({"name":"n","mode":"css","expression":"a"})");
}

// The renderer service's tests run the script the core makes for these rules on their fixture
// page; this keeps their copy the core's own. LARKSPAN_WRITE_FIXTURES=1 writes it afresh.
TEST(ExtractionScript, RendererServiceFixtureIsTheCoreScript) {
    const std::vector<CrawlExtractionRule> rules = {
        {"heading", "css", "h1"},
        {"items", "xpath", "//ul[@id='items']/li/text()"},
        {"sku", "regex", "data-sku=\"([^\"]+)\""},
        {"built", "javascript", "return document.querySelectorAll('#app p').length + ' paragraphs';"},
    };
    auto script = extraction_script(rules);
    ASSERT_TRUE(script.ok()) << script.message();
    const std::string path = std::string(LARKSPAN_FIXTURES) + "/renderer/extraction_script.js";
    // Writing comes before reading, and the unnamed stream closes at the end of its statement, so
    // a run that refreshes the file then compares against the complete new text. Values other than
    // "1" leave the file alone.
    if (const char* write = std::getenv("LARKSPAN_WRITE_FIXTURES"); write && std::string(write) == "1")
        std::ofstream(path, std::ios::binary) << *script;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string stored{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(stored, *script) << "regenerate with LARKSPAN_WRITE_FIXTURES=1";
}

}  // namespace
}  // namespace lk::analysis
