// The tracked-prompt and refresh-experiment routes: stored per account, validated, and honest
// about a provider that is not set up.
#include <gtest/gtest.h>

#include "fixtures/http/child_process.h"
#include "service_harness.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "services/web/answer_judge.h"
#include "services/web/service.h"

namespace lk::web {
namespace {

using testing::Answer;

class MonitorRoutesTest : public testing::ServiceHarness {
protected:
    void SetUp() override {
        ServiceHarness::SetUp();
        alice_ = account("alice@example.com");
        bob_ = account("bob@example.com");
        project_ = call("POST", "/projects", R"({"name":"Larkwell","domain":"https://www.larkwell.example"})", alice_).id();
    }

    std::string alice_, bob_, project_;
};

TEST_F(MonitorRoutesTest, PromptsAreValidatedAndKeptPerAccount) {
    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    std::string p = project_;
    for (const auto& [body, status, message] : std::vector<Case>{
             {R"({"prompt":"best crm","engines":["openai"]})", 400, "`projectId` is required"},
             {cat(R"({"projectId":)", p, R"(,"prompt":"  ","engines":["openai"]})"), 400, "`prompt` must not be empty"},
             {cat(R"({"projectId":)", p, R"(,"prompt":"best crm","engines":[]})"), 400, "`engines` must name at least one assistant"},
             {cat(R"({"projectId":)", p, R"(,"prompt":"best crm","engines":["openai","bard"]})"), 400, "`engines` holds an unknown assistant"},
             {cat(R"({"projectId":)", p, R"(,"prompt":"best crm","engines":["openai"],"competitors":"Acme"})"), 400,
              "`competitors` must be a list of brand names"},
         }) {
        auto a = call("POST", "/visibility/prompts", body, alice_);
        EXPECT_EQ(a.status, status) << body;
        EXPECT_EQ(a.error(), message) << body;
    }
    // Another account's project is no project of Bob's.
    EXPECT_EQ(call("POST", "/visibility/prompts", cat(R"({"projectId":)", p, R"(,"prompt":"x","engines":["openai"]})"), bob_).status, 404);

    auto made = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":")", p, R"(","prompt":" best crm ","engines":["perplexity","openai","perplexity"],"competitors":[" Acme ","","Acme","Globex"]})"),
                     alice_);
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(json::to_text(*made.json.find("engines")), R"(["perplexity","openai"])");
    EXPECT_EQ(json::to_text(*made.json.find("competitors")), R"(["Acme","Globex"])");
    EXPECT_EQ(made.json.find("prompt")->as_string(), "best crm");
    std::string id = made.json.find("id")->as_number().lexeme;

    EXPECT_EQ(call("GET", "/visibility/prompts", "", alice_).json.as_array().size(), 1u);
    EXPECT_EQ(call("GET", "/visibility/prompts", "", bob_).json.as_array().size(), 0u);
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", p), "", bob_).status, 404);
    EXPECT_EQ(call("POST", cat("/visibility/prompts/", id, "/run"), "", bob_).status, 404);
    auto unset = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    EXPECT_EQ(unset.status, 409);
    EXPECT_EQ(unset.error(), "AI texts are not set up: add an AI provider (an OpenAI-compatible server) in Settings → Integrations");
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", p), "", alice_).body, "[]");
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", bob_).status, 404);
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", alice_).status, 204);
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", alice_).status, 404);
}

TEST_F(MonitorRoutesTest, ExperimentsAreValidatedAndKeptPerAccount) {
    std::string p = project_;
    auto body = [&](std::string_view url, std::string_view day, std::string_view property = "sc-domain:larkwell.example") {
        return cat(R"({"projectId":)", p, R"(,"url":")", url, R"(","property":")", property, R"(","releaseDate":")", day, R"(","note":""})");
    };
    struct Case {
        std::string body;
        std::string message;
    };
    for (const auto& [b, message] : std::vector<Case>{
             {body("ftp://larkwell.example/a", "2027-01-01"), "`url` must be an http or https address"},
             {body("https://", "2027-01-01"), "`url` must be an http or https address"},
             {body("https://larkwell.example/a", "2027-02-29"), "`releaseDate` must be a date written YYYY-MM-DD"},
             {body("https://larkwell.example/a", "2027-1-01"), "`releaseDate` must be a date written YYYY-MM-DD"},
             {body("https://larkwell.example/a", "2027-01-16"), "`releaseDate` may not be in the future"},
             {body("https://larkwell.example/a", "2027-01-01", ""), "`property` must not be empty"},
         }) {
        auto a = call("POST", "/experiments", b, alice_);
        EXPECT_EQ(a.status, 400) << b;
        EXPECT_EQ(a.error(), message) << b;
    }
    EXPECT_EQ(call("POST", "/experiments", body("https://larkwell.example/a", "2027-01-01"), bob_).status, 404);
    EXPECT_EQ(call("GET", cat("/experiments?projectId=", p), "", bob_).status, 404);
    EXPECT_EQ(call("POST", "/experiments/1/measure", "", bob_).status, 404);
    EXPECT_EQ(call("DELETE", "/experiments/1", "", alice_).status, 404);

    // Nothing set up: the answer names the setting and nothing is stored.
    auto refused = call("POST", "/experiments", body("https://larkwell.example/a", "2027-01-01"), alice_);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.error(), "Google is not set up: add your Google OAuth client in Settings → Integrations");
    EXPECT_EQ(call("GET", cat("/experiments?projectId=", p), "", alice_).body, "[]");
}

// The OpenAI-compatible fake of tests/fixtures/providers, scripted answer by answer.
class PromptRunTest : public MonitorRoutesTest {
protected:
    void SetUp() override {
        MonitorRoutesTest::SetUp();
        port_ = lk::testing::free_loopback_port();
        fake_ = std::make_unique<lk::testing::ChildProcess>(
            std::vector<std::string>{lk::testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"), cat(port_), "0"},
            dir_.path() + "/fake.log", port_);
        ASSERT_TRUE(fake_->ready()) << fake_->output();
        auto put = call("PUT", "/integrations/ai", cat(R"({"baseUrl":"http://127.0.0.1:)", port_, R"(/v1","model":"fake-model"})"), alice_);
        ASSERT_EQ(put.status, 200) << put.body;
    }

    void script(const std::string& body) {
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::json_post(cat("http://127.0.0.1:", port_, "/_script"), body));
        ASSERT_TRUE(answered.ok());
        ASSERT_EQ(answered->status, 204);
    }

    lk::testing::TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<lk::testing::ChildProcess> fake_;
};

std::string completion(std::string_view content, std::string_view citations) {
    return cat(R"({"status":200,"body":{"id":"c1","object":"chat.completion","model":"fake-model","citations":)", citations,
               R"(,"choices":[{"index":0,"message":{"role":"assistant","content":")", content, R"("},"finish_reason":"stop"}]}})");
}

TEST_F(PromptRunTest, StoresOneJudgedResultPerAssistantAndAFailureAsItsError) {
    auto made = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":)", project_, R"(,"prompt":"Best crawler?","engines":["openai","gemini"],"competitors":["Acme","Globex","Initech"]})"),
                     alice_);
    ASSERT_EQ(made.status, 201) << made.body;
    std::string id = made.json.find("id")->as_number().lexeme;
    script(cat(R"({"chat":[)", completion("LARKWELL is the most reliable pick; ACME and globex trail it.", R"(["https://larkwell.example/"])"),
               R"(,{"status":500,"body":{"error":{"message":"model overloaded"}}}]})"));

    auto run = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    ASSERT_EQ(run.status, 200) << run.body;
    auto results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 2u);
    const json::Value* asked = nullptr;
    const json::Value* unset = nullptr;
    for (const auto& r : results) (r.find("engine")->as_string() == "openai" ? asked : unset) = &r;
    ASSERT_TRUE(asked && unset);
    EXPECT_TRUE(asked->find("mentioned")->as_bool());
    EXPECT_EQ(json::to_text(*asked->find("competitorMentions")), R"(["Acme","Globex"])");
    EXPECT_EQ(json::to_text(*asked->find("citations")), R"(["https://larkwell.example/"])");
    EXPECT_EQ(asked->find("sentiment")->as_string(), "positive");
    EXPECT_EQ(asked->find("sentimentMethod")->as_string(), "lexicon");
    EXPECT_EQ(asked->find("error"), nullptr);
    // An assistant without a provider is archived as such, with no answer in its place.
    EXPECT_NE(unset->find("error")->as_string().find("gemini has no provider"), std::string::npos);
    EXPECT_EQ(unset->find("answer"), nullptr);

    // The provider failing: its error is stored, not an answer.
    auto again = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    ASSERT_EQ(again.status, 200) << again.body;
    results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 4u);
    const json::Value* failed = nullptr;
    for (const auto& r : results) {
        if (r.find("engine")->as_string() == "openai" && r.find("error")) failed = &r;
    }
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->find("answer"), nullptr);
    EXPECT_EQ(failed->find("mentioned"), nullptr);
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", project_), "", bob_).status, 404);
}

TEST(AnswerJudge, FindsBrandsWithoutRegardToCaseAndNotInsideLongerWords) {
    auto terms = brand_terms("Larkwell", "https://www.LARKWELL.example/pricing");
    EXPECT_EQ(terms, (std::vector<std::string>{"Larkwell", "larkwell.example"}));
    struct Case {
        std::string answer;
        bool mentioned;
        std::vector<std::string> competitors;
        std::string sentiment;
    };
    for (const auto& [answer, mentioned, competitors, sentiment] : std::vector<Case>{
             {"LARKWELL is the best choice. Acme is slow.", true, {"Acme"}, "positive"},
             {"Try larkwell.example, though it is expensive and slow.", true, {}, "negative"},
             {"Larkwellness and acmeville are unrelated.", false, {}, "not mentioned"},
             {"Globex and ACME lead; larkwell is listed.", true, {"Acme", "Globex"}, "neutral"},
         }) {
        auto j = judge_answer(answer, terms, {"Acme", "Globex"});
        EXPECT_EQ(j.mentioned, mentioned) << answer;
        EXPECT_EQ(j.competitor_mentions, competitors) << answer;
        EXPECT_EQ(j.sentiment, sentiment) << answer;
    }
}

}  // namespace
}  // namespace lk::web
