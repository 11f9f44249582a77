#include "lib/network/language_tool.h"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/language_tool/text_checker.h"
#include "platform/http/client.h"

namespace lk::network {
namespace {

using lk::testing::CheckerMatch;
using lk::testing::Reply;
using lk::testing::TextChecker;

using Lines = std::vector<std::string>;

Lines lines_of(const std::vector<CheckerMatch>& matches) {
    auto lines = parse_language_tool_response(TextChecker::answer_json(matches));
    EXPECT_TRUE(lines.ok()) << lines.message();
    return lines.ok() ? *lines : Lines{};
}

TEST(LanguageToolAnswer, EachMatchBecomesOneLine) {
    struct Case {
        CheckerMatch match;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {{"R1", "Long message", "", "", {}, true}, "R1: Long message"},
             {{"R1", "Long message", "  ", "", {}, true}, "R1: Long message"},
             {{"R1", "Long message", " Short ", "", {}, true}, "R1:  Short "},
             {{"R1", "Long message", "Short", "", {}, false}, "R1: Long message"},
             {{"R1", " m ", "", "   ", {}, true}, "R1:  m "},
             {{"R1", "m", "", "  the ctx  ", {}, true}, "R1: m \u2014 the ctx"},
             {{"R1", "m", "", "c", {"a", "b", "c", "d", "e"}, true}, "R1: m \u2014 c (suggest: a, b, c)"},
             {{"R1", "m", "", "", {"only"}, true}, "R1: m (suggest: only)"},
         }) {
        EXPECT_EQ(lines_of({c.match}), Lines{c.line}) << c.line;
    }
    EXPECT_EQ(*parse_language_tool_response("{}"), Lines{});
    EXPECT_EQ(*parse_language_tool_response(R"({"matches":[]})"), Lines{});
}

TEST(LanguageToolAnswer, OnlyTheFirstHundredMatchesAreKept) {
    Lines lines = lines_of(TextChecker::numbered(150));
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "R0: message 0");
    EXPECT_EQ(lines.back(), "R99: message 99");
}

TEST(LanguageToolAnswer, OneBadMatchSpoilsTheWholeAnswer) {
    struct Case {
        std::string body;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"matches":[{"message":"m","rule":{"id":"A"}},{"message":"m"}]})",
              "Invalid LanguageTool response: missing field `rule` at line 1 column 61"},
             {R"({"matches":[{"message":"m","replacements":[{"val":"x"}],"rule":{"id":"A"}}]})",
              "Invalid LanguageTool response: missing field `value` at line 1 column 54"},
             {R"({"matches":[{"message":"m","context":null,"rule":{"id":"A"}}]})",
              "Invalid LanguageTool response: invalid type: null, expected struct LanguageToolContext at line 1 column 41"},
             {R"({"matches":{}})",
              "Invalid LanguageTool response: invalid type: map, expected a sequence at line 1 column 12"},
         }) {
        EXPECT_EQ(parse_language_tool_response(c.body).message(), c.message) << c.body;
    }
    EXPECT_TRUE(starts_with(parse_language_tool_response("<html>").message(), "Invalid LanguageTool response: "));
}

TEST(LanguageToolCheck, PostsTheTextAndLanguageAsAForm) {
    TextChecker checker;
    checker.matches({{"EN_A", "Use an", "", "a apple", {"an apple"}, true}});
    auto lines = check_language_tool(checker.check_url(), "en-US", "a apple & pear\n");
    ASSERT_TRUE(lines.ok()) << lines.message();
    EXPECT_EQ(*lines, Lines{"EN_A: Use an \u2014 a apple (suggest: an apple)"});
    auto log = checker.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0].body, http::form_urlencode({{"text", "a apple & pear\n"}, {"language", "en-US"}}));
    EXPECT_EQ(log[0].header("User-Agent"), "");
}

TEST(LanguageToolCheck, FailuresAnswerTheirMessages) {
    TextChecker checker;
    EXPECT_EQ(check_language_tool("localhost:8010/v2/check", "auto", "t").message(),
              "LanguageTool URL must use HTTP or HTTPS");
    EXPECT_EQ(check_language_tool("/v2/check", "auto", "t").message(), "LanguageTool URL must be absolute");
    EXPECT_EQ(check_language_tool("ftp://127.0.0.1/", "auto", "t").message(), "LanguageTool URL must use HTTP or HTTPS");

    std::string closed;
    {
        lk::testing::ScriptServer gone;
        closed = gone.url("/v2/check");
    }
    EXPECT_EQ(check_language_tool(closed, "auto", "t").message(), "LanguageTool request failed: connection refused");

    Reply unavailable = Reply::text("down");
    unavailable.status = 503;
    checker.answer(unavailable);
    EXPECT_EQ(check_language_tool(checker.check_url(), "auto", "t").message(),
              "LanguageTool returned HTTP 503 Service Unavailable");
    unavailable.status = 599;
    checker.answer(unavailable);
    EXPECT_EQ(check_language_tool(checker.check_url(), "auto", "t").message(),
              "LanguageTool returned HTTP 599 <unknown status code>");
}

TEST(LanguageToolCheck, BodiesOverTwoMebibytesAreRefusedWhileReading) {
    TextChecker checker;
    // Announced as 3 MiB and then silent: only refusing before the read answers at once with
    // the size message rather than a time-out.
    Reply announced;
    announced.headers.emplace_back("Content-Length", std::to_string(3 * 1024 * 1024));
    announced.stall_after_head = true;
    checker.answer(announced);
    EXPECT_EQ(check_language_tool(checker.check_url(), "auto", "t").message(), "LanguageTool response exceeds 2 MiB");

    Reply exact = Reply::text(TextChecker::padded_answer(kLanguageToolBodyLimit), "application/json");
    checker.answer(exact);
    auto lines = check_language_tool(checker.check_url(), "auto", "t");
    EXPECT_TRUE(lines.ok()) << lines.message();

    Reply one_more = Reply::text(TextChecker::padded_answer(kLanguageToolBodyLimit + 1), "application/json");
    one_more.close_delimited = true;
    checker.answer(one_more);
    EXPECT_EQ(check_language_tool(checker.check_url(), "auto", "t").message(), "LanguageTool response exceeds 2 MiB");
}

TEST(LanguageToolCheck, AStalledCheckerEndsWithTheTimeOut) {
    TextChecker checker;
    Reply stall;
    stall.stall = true;
    checker.answer(stall);
    EXPECT_EQ(check_language_tool(checker.check_url(), "auto", "t").message(),
              "LanguageTool request failed: request timed out");
}

}  // namespace
}  // namespace lk::network
