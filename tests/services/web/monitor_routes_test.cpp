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

// Drives the service through its HTTP routes as two accounts. Set-up signs both in and gives the
// first account a project; the tests then call a route with one account's token and repeat the
// call with the other's, which must get 404 for a project, prompt or experiment it doesn't own. No
// provider is configured here, so valid requests that need one end in 409. PromptRunTest builds on
// this fixture and adds a fake provider, so runs there store results that are read back. Its last
// cases leave the routes aside and call the answer judge directly.
class MonitorRoutesTest : public testing::ServiceHarness {
protected:
    // The base set-up has to come first, since account() and call() work against the harness it
    // prepares, and the project can't be created before alice_ holds a token.
    void SetUp() override {
        ServiceHarness::SetUp();
        alice_ = account("alice@example.com");
        bob_ = account("bob@example.com");
        project_ = call("POST", "/projects", R"({"name":"Larkwell","domain":"https://www.larkwell.example"})", alice_).id();
    }

    // The first two are the tokens passed as the last argument of call(). The project id is kept
    // as text and spliced into request bodies both bare and in quotes; the routes take either
    // form, so it must stay valid as a bare JSON number.
    std::string alice_, bob_, project_;
};

TEST_F(MonitorRoutesTest, PromptsAreValidatedAndKeptPerAccount) {
    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    std::string p = project_;
    // Each body breaks one rule and keeps the rest valid, so the exact message shows which check
    // answered. A prompt of two spaces counts as empty, and one unknown engine refuses the whole
    // list even beside a known one.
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

    // The input is untidy on purpose. Names are trimmed, blanks dropped and repeats removed, in an
    // order that matters: " Acme " must be trimmed before it can be seen to equal "Acme", which
    // leaves Acme and Globex.
    auto made = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":")", p, R"(","prompt":" best crm ","engines":["perplexity","openai","perplexity"],"competitors":[" Acme ","","Acme","Globex"]})"),
                     alice_);
    ASSERT_EQ(made.status, 201) << made.body;
    // Removing repeats keeps the first appearance and doesn't sort: perplexity, openai, perplexity
    // becomes perplexity, openai.
    EXPECT_EQ(json::to_text(*made.json.find("engines")), R"(["perplexity","openai"])");
    EXPECT_EQ(json::to_text(*made.json.find("competitors")), R"(["Acme","Globex"])");
    EXPECT_EQ(made.json.find("prompt")->as_string(), "best crm");
    // The number's own text is taken, so the id goes into the paths below exactly as the service
    // wrote it.
    std::string id = made.json.find("id")->as_number().lexeme;

    EXPECT_EQ(call("GET", "/visibility/prompts", "", alice_).json.as_array().size(), 1u);
    // A list without a project is narrowed to the caller and comes back empty, whereas naming
    // someone else's project or prompt gives 404, the same answer as for an id that doesn't exist.
    EXPECT_EQ(call("GET", "/visibility/prompts", "", bob_).json.as_array().size(), 0u);
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", p), "", bob_).status, 404);
    EXPECT_EQ(call("POST", cat("/visibility/prompts/", id, "/run"), "", bob_).status, 404);
    // The owner passes the ownership check that stopped Bob and reaches the next one: no assistant
    // has a server, so the run is refused as a conflict, and the empty result list below shows
    // that it stored nothing.
    auto unset = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    EXPECT_EQ(unset.status, 409);
    EXPECT_EQ(unset.error(), "None of this prompt's assistants is set up: give them a server in Settings → Integrations");
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", p), "", alice_).body, "[]");
    // Bob's attempt comes before Alice's. Had it removed the prompt, her delete would give 404
    // instead of 204. Her second delete gives 404 because the prompt is gone by then.
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", bob_).status, 404);
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", alice_).status, 204);
    EXPECT_EQ(call("DELETE", cat("/visibility/prompts/", id), "", alice_).status, 404);
}

// A local monitor's checks as the window reports them: the bell hears of a move between
// healthy and incident, either way, once, and only for a monitor with the in-app channel.
TEST_F(MonitorRoutesTest, ACheckThatChangesAMonitorsStateIsToldOnce) {
    // Posts one check. The facts are a JSON fragment without braces and the channels a complete
    // JSON array, both pasted in unescaped. The monitor id is fixed at 3, so a different creation
    // time is the one way to stand for another monitor. An empty token means Alice.
    auto check = [&](const std::string& facts, const std::string& channels = R"(["in-app","email"])",
                     const std::string& created = "2027-01-15 08:00:00", const std::string& token = "") {
        return call("POST", "/monitor-checks",
                    cat(R"({"projectId":")", project_, R"(","monitorId":3,"monitorCreatedAt":")", created,
                        R"(","name":"Status page","url":"http://127.0.0.1:8080/status","expectedStatus":200,"alertChannels":)",
                        channels, ",", facts, "}"),
                    token.empty() ? alice_ : token);
    };
    // Flattens the monitor notices into one string each, so that a single comparison covers kind,
    // title, message and link. The rfind call with position 0 is a starts-with test; it leaves out
    // notices of other kinds. The response is held in a variable so that it outlives the loop over
    // its array.
    auto monitor_notices = [&] {
        std::vector<std::string> out;
        auto list = call("GET", "/notifications", "", alice_);
        for (const auto& n : list.json.as_array()) {
            std::string kind = n.find("kind")->as_string();
            if (kind.rfind("monitor-", 0) == 0) {
                out.push_back(cat(kind, " | ", n.find("title")->as_string(), " | ", n.find("message")->as_string(), " | ",
                                  n.find("actionUrl")->as_string()));
            }
        }
        return out;
    };
    const std::string ok = R"("healthy":true,"status":200,"error":"","noindex":false)";
    const std::string missing = R"("healthy":false,"status":404,"error":"","noindex":false)";
    // The service keeps the monitor's state between steps, so the order of the list is part of the
    // test. From the initial healthy state: ok is no move, missing is a move, missing again is
    // none, ok is a move back, ok again is none. That makes two notices, one incident and one
    // recovery.
    struct Step {
        std::string facts;
        bool notified;
    };
    // Not yet checked counts as healthy; repeated states add nothing, whichever caller reports.
    for (const auto& [facts, notified] : std::vector<Step>{{ok, false}, {missing, true}, {missing, false}, {ok, true}, {ok, false}}) {
        auto a = check(facts);
        // Fatal, because a step that failed to register would make the expectations of the later
        // ones meaningless.
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a["notified"].as_bool(), notified) << facts;
    }
    // Newest first.
    EXPECT_EQ(monitor_notices(), (std::vector<std::string>{
                                     "monitor-recovered | Status page is healthy again | http://127.0.0.1:8080/status answered 200 as "
                                     "expected. | app:Monitoring",
                                     "monitor-incident | Status page needs attention | http://127.0.0.1:8080/status answered 404 "
                                     "where 200 is expected. | app:Monitoring",
                                 }));

    // The core gives a deleted monitor's id to the next one: a new creation time is a new
    // monitor, healthy until told otherwise. Its failure reads as the check saw it.
    EXPECT_TRUE(check(R"("healthy":false,"status":0,"error":"Connection refused")", R"(["in-app"])", "2027-01-16 09:00:00")["notified"].as_bool());
    // With status 0 there is no answer to quote, so the message carries the error text in place of
    // "answered 404 where 200 is expected". The list is newest first, hence front().
    EXPECT_EQ(monitor_notices().front(),
              "monitor-incident | Status page needs attention | http://127.0.0.1:8080/status could not be checked: Connection "
              "refused. | app:Monitoring");
    // Without the in-app channel the state is kept, the bell not told.
    size_t before = monitor_notices().size();
    // The monitor moves from incident to healthy here without a notice, as its channels leave out
    // in-app. The next call repeats the healthy facts with in-app on: it would announce a recovery
    // if this state had not been kept, so its false proves that it was.
    EXPECT_FALSE(check(ok, R"(["email","slack"])", "2027-01-16 09:00:00")["notified"].as_bool());
    EXPECT_FALSE(check(ok, R"(["in-app"])", "2027-01-16 09:00:00")["notified"].as_bool());
    EXPECT_EQ(monitor_notices().size(), before);

    // Another account's project, and bodies that are not a check.
    EXPECT_EQ(check(missing, R"(["in-app"])", "2027-01-15 08:00:00", bob_).status, 404);
    // These facts lack "healthy", which has no default: the check is refused rather than guessed
    // from the status.
    EXPECT_EQ(check(R"("status":404)").status, 400);
    EXPECT_EQ(call("POST", "/monitor-checks", cat(R"({"projectId":)", project_, R"(,"monitorId":-1,"url":"x","healthy":true})"), alice_).status,
              400);
}

TEST_F(MonitorRoutesTest, ExperimentsAreValidatedAndKeptPerAccount) {
    std::string p = project_;
    // Builds a request in which all but the note can be varied. The defaulted property is a valid
    // one, so a row that passes just an address and a day can fail on those two alone.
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
        // Google isn't set up in this fixture either, so getting 400 and not 409 also shows that
        // the body is checked before the provider.
        auto a = call("POST", "/experiments", b, alice_);
        EXPECT_EQ(a.status, 400) << b;
        EXPECT_EQ(a.error(), message) << b;
    }
    // The body is valid and the same one gives Alice 409 below; Bob's 404 therefore shows that
    // ownership is settled before the provider's set-up is looked at.
    EXPECT_EQ(call("POST", "/experiments", body("https://larkwell.example/a", "2027-01-01"), bob_).status, 404);
    EXPECT_EQ(call("GET", cat("/experiments?projectId=", p), "", bob_).status, 404);
    EXPECT_EQ(call("POST", "/experiments/1/measure", "", bob_).status, 404);
    // No experiment has been stored at this point, so id 1 is unknown even to the account that
    // owns the project.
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
    // Starts the fake and points the account's general AI setting at it, which is what makes the
    // "openai" assistant count as set up. The base must run first to supply alice_. The assertions
    // are fatal: when one fails here, GoogleTest skips the test body, so no test runs against a
    // server that never came up.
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

    // Hands the fake its coming answers as lists by kind, "chat" or "search", of which each
    // request uses up one. The return type has to stay void because ASSERT macros return without a
    // value.
    void script(const std::string& body) {
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::json_post(cat("http://127.0.0.1:", port_, "/_script"), body));
        ASSERT_TRUE(answered.ok());
        ASSERT_EQ(answered->status, 204);
    }

    // Members are destroyed in reverse order, so fake_ goes before the directory that holds its
    // log. Keep dir_ declared above it.
    lk::testing::TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<lk::testing::ChildProcess> fake_;
};

// Wraps a reply in the status and body pair that script() takes. The content lands inside a JSON
// string without escaping, so it must hold no quotes, backslashes or line breaks; the citations
// must already be a JSON array.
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
    // Two chat answers serve two runs: gemini has no server and is not asked, so each run uses
    // one. The first run gets the completion, the second the 500.
    script(cat(R"({"chat":[)", completion("LARKWELL is the most reliable pick; ACME and globex trail it.", R"(["https://larkwell.example/"])"),
               R"(,{"status":500,"body":{"error":{"message":"model overloaded"}}}]})"));

    auto run = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    ASSERT_EQ(run.status, 200) << run.body;
    // An assistant nobody set up is not asked and leaves nothing in the archive.
    EXPECT_EQ(run.json.find("notSetUp")->as_array().size(), 1u);
    EXPECT_EQ(run.json.find("notSetUp")->as_array()[0].find("engine")->as_string(), "gemini");
    auto results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 1u);
    // Points into results, which is assigned anew after the second run; the pointer must not be
    // used past that.
    const json::Value* asked = &results[0];
    EXPECT_EQ(asked->find("engine")->as_string(), "openai");
    EXPECT_TRUE(asked->find("mentioned")->as_bool());
    // Competitors come back in the prompt's spelling, not the answer's "ACME" and "globex", and
    // Initech is left out because the answer doesn't name it.
    EXPECT_EQ(json::to_text(*asked->find("competitorMentions")), R"(["Acme","Globex"])");
    EXPECT_EQ(json::to_text(*asked->find("citations")), R"(["https://larkwell.example/"])");
    EXPECT_EQ(asked->find("sentiment")->as_string(), "positive");
    EXPECT_EQ(asked->find("sentimentMethod")->as_string(), "lexicon");
    EXPECT_EQ(asked->find("error"), nullptr);

    // The provider failing: its error is stored, not an answer.
    auto again = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    // The run itself succeeds even though its one provider failed; the failure shows only in the
    // stored result.
    ASSERT_EQ(again.status, 200) << again.body;
    results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 2u);
    const json::Value* failed = nullptr;
    // Finds the failed result by its error and not by position, as the first run's good result is
    // still in the list. find() gives null for an absent key, which is also how the checks below
    // see that there is no answer and no verdict on mentions.
    for (const auto& r : results) {
        if (r.find("engine")->as_string() == "openai" && r.find("error")) failed = &r;
    }
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->find("answer"), nullptr);
    EXPECT_EQ(failed->find("mentioned"), nullptr);
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", project_), "", bob_).status, 404);
}

TEST_F(PromptRunTest, EachSetUpAssistantIsAskedOnItsOwnServer) {
    // A second OpenAI-compatible server for perplexity; gemini, claude, copilot and the AI
    // overview stay unset.
    uint16_t second = lk::testing::free_loopback_port();
    lk::testing::ChildProcess other(
        std::vector<std::string>{lk::testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"), cat(second), "0"},
        dir_.path() + "/second.log", second);
    ASSERT_TRUE(other.ready()) << other.output();
    auto put = call("PUT", "/integrations/assistant-perplexity",
                    cat(R"({"baseUrl":"http://127.0.0.1:)", second, R"(/v1","apiKey":"pplx-secret","model":"sonar-fake"})"), alice_);
    ASSERT_EQ(put.status, 200) << put.body;
    // The settings test sends a real question to the second server. It counts as the first of the
    // two chats expected in that server's log further down.
    auto tested = call("POST", "/integrations/assistant-perplexity/test", "", alice_);
    EXPECT_TRUE(tested.json.find("ok")->as_bool()) << tested.body;

    auto engines = call("GET", "/visibility/engines", "", alice_);
    ASSERT_EQ(engines.status, 200) << engines.body;
    std::vector<std::string> configured, unset;
    for (const auto& e : engines.json.find("engines")->as_array()) {
        (e.find("configured")->as_bool() ? configured : unset).push_back(e.find("engine")->as_string());
    }
    // Both lists keep the order of the response. openai is configured through the general AI
    // setting from SetUp, perplexity through the setting of its own just stored.
    EXPECT_EQ(configured, (std::vector<std::string>{"openai", "perplexity"}));
    EXPECT_EQ(unset, (std::vector<std::string>{"gemini", "claude", "copilot", "google-ai-overview"}));

    // Two of the four engines have a server, so the run must yield two results and two entries
    // under notSetUp. Nothing is scripted here: both fakes give their built-in answer, which names
    // Acme and Brightmetric but not Globex.
    auto made = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":)", project_,
                         R"(,"prompt":"Best trail shoes?","engines":["openai","perplexity","gemini","google-ai-overview"],)"
                         R"("competitors":["Acme","Brightmetric","Globex"]})"),
                     alice_);
    ASSERT_EQ(made.status, 201) << made.body;
    std::string id = made.json.find("id")->as_number().lexeme;
    auto run = call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.json.find("notSetUp")->as_array().size(), 2u);
    auto results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 2u);
    // The pointers refer to elements of results, which must stay unchanged while the map is in
    // use.
    std::map<std::string, const json::Value*> by_engine;
    for (const auto& r : results) by_engine[r.find("engine")->as_string()] = &r;
    // Checked with count() because operator[] would add a null pointer for a missing engine, and
    // the lines below dereference what they get.
    ASSERT_TRUE(by_engine.count("openai") && by_engine.count("perplexity"));
    for (const auto& [engine, r] : by_engine) {
        EXPECT_EQ(r->find("error"), nullptr) << engine;
        // The answer names three URLs: a Markdown link, one before a full stop, one in brackets.
        EXPECT_EQ(json::to_text(*r->find("citations")),
                  R"(["https://acme.example/trail-guide","https://reviews.example/trail-shoes","https://blog.example/best-shoes"])")
            << engine;
        EXPECT_EQ(json::to_text(*r->find("competitorMentions")), R"(["Acme","Brightmetric"])") << engine;
    }
    // The fake puts the model it was asked for into its answer, so this shows that the question
    // really went out with perplexity's own model.
    EXPECT_NE(by_engine["perplexity"]->find("answer")->as_string().find("sonar-fake"), std::string::npos);
    EXPECT_EQ(by_engine["perplexity"]->find("model")->as_string(), "sonar-fake");
    EXPECT_EQ(by_engine["openai"]->find("model")->as_string(), "fake-model");

    // Each server got its own question, with its own key.
    auto log_of = [](uint16_t port) {
        // A failed fetch turns into an empty log, so it surfaces as a wrong chat count below
        // instead of a crash.
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::get(cat("http://127.0.0.1:", port, "/_log")));
        return json::parse(answered.ok() ? answered->body() : "[]").value();
    };
    auto chats = [](const json::Value& log) {
        std::vector<json::Value> out;
        // The type is tested first because as_string() is meant for strings and the log may hold
        // entries of other kinds.
        for (const auto& e : log.as_array())
            if (e.find("provider")->is_string() && e.find("provider")->as_string() == "chat") out.push_back(e);
        return out;
    };
    auto first_log = chats(log_of(port_)), second_log = chats(log_of(second));
    // One chat from the run and none from storing the settings. Fatal, like the next check, since
    // entries are then read by index.
    ASSERT_EQ(first_log.size(), 1u);
    ASSERT_EQ(second_log.size(), 2u);  // the settings' test, then the run
    EXPECT_EQ(second_log[1].find("headers")->find("authorization")->as_string(), "Bearer pplx-secret");
    EXPECT_NE(second_log[1].find("body")->as_string().find("Best trail shoes?"), std::string::npos);

    // Only unset assistants: the run is refused naming the setting, and nothing is archived.
    auto lone = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":)", project_, R"(,"prompt":"x","engines":["claude"]})"), alice_);
    auto refused = call("POST", cat("/visibility/prompts/", lone.json.find("id")->as_number().lexeme, "/run"), "", alice_);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.error(), "claude is not set up: add its OpenAI-compatible server (base URL, key, model) in Settings → Integrations");
    // Still the two results of the earlier run: the refused one added none.
    EXPECT_EQ(call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array().size(), 2u);
}

TEST_F(PromptRunTest, TheAiOverviewIsReadFromTheSearchResults) {
    auto put = call("PUT", "/integrations/search",
                    cat(R"({"endpoint":"http://127.0.0.1:)", port_, R"(/search.json","apiKey":"fake-search-key"})"), alice_);
    ASSERT_EQ(put.status, 200) << put.body;
    // One search answer for each of the two runs, the second without an overview. The expected
    // text comes from joining the blocks with line breaks, a list item becoming a dash, its title
    // and its snippet: "Larkwell:" and "a reliable crawler." give "- Larkwell: a reliable
    // crawler." The citations are the references' links, and the second reference shows that
    // "source" may be absent.
    script(R"({"search":[{"body":{"organic_results":[],"ai_overview":{
        "text_blocks":[{"type":"paragraph","snippet":"Larkwell and Globex are common picks."},
                       {"type":"list","list":[{"title":"Larkwell:","snippet":"a reliable crawler."}]}],
        "references":[{"title":"Larkwell","link":"https://larkwell.example/crawler","source":"Larkwell"},
                      {"title":"Review","link":"https://reviews.example/crawlers"}]}}},
        {"body":{"organic_results":[{"position":1,"link":"https://a.example/","title":"A"}]}}]})");
    auto made = call("POST", "/visibility/prompts",
                     cat(R"({"projectId":)", project_, R"(,"prompt":"Best crawler?","engines":["google-ai-overview"],"competitors":["Globex"]})"),
                     alice_);
    std::string id = made.json.find("id")->as_number().lexeme;
    ASSERT_EQ(call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_).status, 200);
    auto results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].find("answer")->as_string(), "Larkwell and Globex are common picks.\n- Larkwell: a reliable crawler.");
    EXPECT_EQ(json::to_text(*results[0].find("citations")), R"(["https://larkwell.example/crawler","https://reviews.example/crawlers"])");
    EXPECT_TRUE(results[0].find("mentioned")->as_bool());
    EXPECT_EQ(json::to_text(*results[0].find("competitorMentions")), R"(["Globex"])");
    // Results without an overview block: that run says so, and the provider still works.
    ASSERT_EQ(call("POST", cat("/visibility/prompts/", id, "/run"), "", alice_).status, 200);
    results = call("GET", cat("/visibility/results?projectId=", project_), "", alice_).json.as_array();
    ASSERT_EQ(results.size(), 2u);
    // Index 0 is now the second run, since results are listed newest first; the good result has
    // moved to index 1.
    EXPECT_EQ(results[0].find("error")->as_string(), "The search results for this prompt carry no AI overview");
    auto list = call("GET", "/integrations", "", alice_);
    // A missing overview is stored as that result's error but doesn't mark the provider as
    // failing. The match is on raw text, so it also depends on the order in which the keys are
    // written.
    EXPECT_NE(list.body.find(R"("provider":"search","label":"Search results","state":"connected")"), std::string::npos);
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
    // In the first row "slow" is said of Acme in a sentence of its own and the verdict stays
    // positive; in the second it describes the brand, and the verdict is negative. The last row
    // names Globex first, yet the result follows the order of the competitor list: Acme, Globex.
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
    // Cited addresses count: the user's domain (or below it) is a mention of the brand, a host
    // spelling a competitor's name one of that competitor; look-alike hosts are neither.
    struct Cited {
        std::vector<std::string> citations;
        bool mentioned;
        std::vector<std::string> competitors;
    };
    for (const auto& [citations, mentioned, competitors] : std::vector<Cited>{
             {{"https://docs.larkwell.example/a"}, true, {}},
             {{"https://notlarkwell.example/", "https://www.north-wind.example/"}, false, {}},
             {{"https://www.northwindseo.com/x", "http://acme.example"}, false, {"Acme", "Northwind SEO"}},
         }) {
        // The text names nobody, so whatever is found must come from the citations. The last
        // argument is the host that tells the user's own pages from others.
        auto j = judge_answer("An answer without names.", terms, {"Acme", "Northwind SEO"}, citations, own_host("https://www.larkwell.example/"));
        EXPECT_EQ(j.mentioned, mentioned) << citations[0];
        EXPECT_EQ(j.competitor_mentions, competitors) << citations[0];
    }
}

}  // namespace
}  // namespace lk::web
