// The tracked-prompt and refresh-experiment routes: stored per account, validated, and honest
// about a provider that is not set up.
#include <gtest/gtest.h>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "services/web/answer_judge.h"
#include "services/web/service.h"

namespace lk::web {
namespace {

struct Answer {
    int status = 0;
    json::Value json;
    std::string body;
    std::string error() const {
        const json::Value* e = json.find("error");
        const json::Value* m = e ? e->find("message") : nullptr;
        return m && m->is_string() ? m->as_string() : "";
    }
};

class MonitorRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceOptions options;
        options.scrypt = {1u << 10, 8, 1, 32};
        options.test_routes = true;
        options.now = [this] { return clock_; };
        auto opened = Service::open(options);
        ASSERT_TRUE(opened.ok()) << opened.message();
        service_ = std::move(*opened);
        alice_ = account("alice@example.com");
        bob_ = account("bob@example.com");
        project_ = call("POST", "/projects", R"({"name":"Larkwell","domain":"https://www.larkwell.example"})", alice_)
                       .json.find("id")
                       ->as_number()
                       .lexeme;
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body, const std::string& token) {
        Request request;
        request.method = method;
        auto q = path.find('?');
        request.path = cat(kBasePath, path.substr(0, q));
        if (q != std::string::npos) {
            for (const auto& pair : split(path.substr(q + 1), '&')) {
                auto eq = pair.find('=');
                request.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
            }
        }
        request.body = body;
        request.remote_address = "127.0.0.1";
        if (!body.empty()) request.headers["content-type"] = "application/json";
        request.headers["authorization"] = "Bearer " + token;
        Answer a;
        auto response = service_->handle(request);
        a.status = response.status;
        a.body = response.body;
        if (auto parsed = json::parse(response.body); parsed.ok()) a.json = std::move(*parsed);
        return a;
    }

    std::string account(const std::string& email) {
        auto created = service_->create_account(email, "");
        EXPECT_TRUE(created.ok());
        auto token = call("POST", "/auth/login", cat(R"({"email":")", email, R"(","password":")", created->temporary_password, R"("})"), "")
                         .json.find("token")
                         ->as_string();
        EXPECT_EQ(call("PUT", "/auth/password",
                       cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":"A good password 1"})"), token)
                      .status,
                  200);
        return token;
    }

    // 2027-01-15T08:00:00Z
    int64_t clock_ = 1'800'000'000;
    std::unique_ptr<Service> service_;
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
