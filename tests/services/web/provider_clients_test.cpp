// The provider routes and clients against the loopback fakes of tests/fixtures/providers, which
// speak each provider's wire format and log what they receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/http/child_process.h"
#include "fixtures/http/silent_listener.h"
#include "platform/db/connection.h"
#include "platform/http/client.h"
#include "provider_harness.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/secrets.h"
#include "services/web/outside.h"
#include "services/web/providers/clients.h"
#include "services/web/providers/outbound.h"

namespace lk::web {
namespace {

using testing::ProviderHarness;

// Runs the Python fakes as a child process and talks to them over HTTP. The constructor starts the
// process and learns the mail port; afterwards a test queues answers with script(), lets the
// service call base() or smtp_port(), and reads back what arrived through requests() or
// get("/_mail"). The tests count on reset() to empty that record, so that their counts start from
// zero.
class Fakes {
public:
    // The mail sink takes a port the system chooses, read from the line the fakes print once both
    // listen: a port picked here beforehand could be taken by another test's server before the
    // sink binds it, and this test's mail would then go to that server.
    explicit Fakes(uint16_t smtp_port = 0) : http_port_(lk::testing::free_loopback_port()), smtp_port_(smtp_port) {
        // The HTTP port is chosen before the start and handed over on the command line, while a
        // mail port of 0 is passed on as it is and leaves the choice to the sink. The child's
        // output goes to a log inside dir_.
        process_ = std::make_unique<lk::testing::ChildProcess>(
            std::vector<std::string>{lk::testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"), cat(http_port_),
                                     cat(smtp_port_)},
            dir_.path() + "/fakes.log", http_port_);
        // Waits for the mail port in steps of 100 ms, 600 at most, so about a minute. The loop is
        // skipped when the caller fixed the port or the process did not come up. When it runs out,
        // smtp_port_ stays 0 and ready() reports false.
        for (int tries = 0; smtp_port_ == 0 && process_->ready() && tries < 600; ++tries) {
            std::smatch found;
            const std::string out = process_->output();
            // The closing brace is part of the pattern because the output may be read while the
            // line is still being written: with `"smtp": 401` so far nothing matches and the loop
            // tries again, and with `"smtp": 40123}` the port is 40123 and not a cut-off 401.
            if (std::regex_search(out, found, std::regex(R"re("smtp": ([0-9]+)\})re"))) {
                smtp_port_ = static_cast<uint16_t>(std::stoi(found[1]));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        auto client = http::Client::create({});
        client_ = std::make_unique<http::Client>(std::move(*client));
    }
    // Both parts are needed: a process that answers over HTTP but whose mail port was not found in
    // its output does not count as ready.
    bool ready() const { return process_->ready() && smtp_port_ != 0; }
    std::string base() const { return cat("http://127.0.0.1:", http_port_); }
    uint16_t smtp_port() const { return smtp_port_; }

    // Does not report errors itself: a failed fetch is parsed as JSON null and a body that is not
    // JSON becomes a default value. The status is not looked at either, so a broken fake shows up
    // in the caller's own checks on the content.
    json::Value get(const std::string& path) const {
        auto r = client_->fetch(http::Request::get(base() + path));
        auto parsed = json::parse(r.ok() ? r->body() : "null");
        return parsed.ok() ? *parsed : json::Value();
    }
    // Control calls to the fakes must answer 204. The check is an EXPECT, so a refused one is
    // recorded with its path, answer and text, and the test carries on to its own checks.
    void post(const std::string& path, const std::string& json_text) const {
        auto r = client_->fetch(http::Request::json_post(base() + path, json_text));
        EXPECT_TRUE(r.ok() && r->status == 204) << path << " " << (r.ok() ? std::to_string(r->status) + r->body() : r.message()) << json_text;
    }
    // Takes a list of answers per provider. The tests rely on them being handed out in order, one
    // per request, and on the fake going back to its usual answer once the list is used up: one
    // scripted 400 followed by a normal answer is how the retry without JSON mode is tested.
    void script(const std::string& json_text) const { post("/_script", json_text); }
    void reset() const { post("/_reset", "{}"); }
    // The requests the fakes got for one provider.
    std::vector<json::Value> requests(std::string_view provider) const {
        std::vector<json::Value> out;
        auto log = get("/_log");
        for (const auto& entry : log.as_array()) {
            const json::Value* p = entry.find("provider");
            // Entries whose provider is missing or not a text are passed over. The order of the
            // log is kept, so index 0 is the first request since the last reset.
            if (p && p->is_string() && p->as_string() == provider) out.push_back(entry);
        }
        return out;
    }

private:
    // Declared before process_ and so destroyed after it: the directory that holds the child's log
    // is still there when the process object goes away.
    lk::testing::TempDir dir_;
    uint16_t http_port_;
    uint16_t smtp_port_;
    std::unique_ptr<lk::testing::ChildProcess> process_;
    std::unique_ptr<http::Client> client_;
};

class ProviderClientsTest : public ProviderHarness {
protected:
    static void SetUpTestSuite() { fakes_ = new Fakes(); }
    static void TearDownTestSuite() {
        delete fakes_;
        fakes_ = nullptr;
    }
    // An ASSERT that fails here keeps the test body from running, so a Fakes that did not start
    // gives one clear failure per test. The account comes last because it is created through the
    // service that ProviderHarness::SetUp prepares.
    void SetUp() override {
        ASSERT_TRUE(fakes_->ready());
        fakes_->reset();
        ProviderHarness::SetUp();
        token_ = account("owner@example.com");
    }
    // Saves a provider's settings through the public route; an empty token stands for the owner.
    // The ASSERT leaves only this helper, so after a refused PUT the calling test still continues
    // and its later checks fail too.
    void configure(const std::string& provider, const std::string& body, const std::string& token = "") {
        auto a = call("PUT", "/integrations/" + provider, body, token.empty() ? token_ : token);
        ASSERT_EQ(a.status, 200) << a.raw.body;
    }
    // The key matters: the fake search provider accepts this one, while another, such as the
    // wrong-key-123 of a later test, gets a 401.
    void configure_search() {
        configure("search", cat(R"({"endpoint":")", fakes_->base(), R"(/search.json","apiKey":"fake-search-key"})"));
    }
    // The extra text is pasted in before the closing brace, so it must be empty or start with a
    // comma: `,"maxTokens":64` gives `"model":"fake-model","maxTokens":64}`.
    void configure_ai(const std::string& extra = "") {
        configure("ai", cat(R"({"baseUrl":")", fakes_->base(), R"(/v1","apiKey":"sk-ai-secret","model":"fake-model")",
                            extra, "}"));
    }
    // The state the service keeps for the owner's provider: the tests expect connected after a
    // call that worked and failing after one that did not.
    std::string state(std::string_view provider) { return provider_entry(token_, provider).find("state")->as_string(); }

    // Static because gtest builds a new fixture object for each test while the process has to live
    // across them. SetUpTestSuite creates it and TearDownTestSuite deletes it, which also ends the
    // child.
    static Fakes* fakes_;
    std::string token_;
};

Fakes* ProviderClientsTest::fakes_ = nullptr;

// Returns the first header of that name, ignoring case. A missing header and an empty one both
// give an empty text, which is how a test below checks that no Retry-After was sent.
std::string header_of(const lk::testing::Answer& a, std::string_view name) {
    for (const auto& [k, v] : a.raw.headers)
        if (ascii_iequals(k, name)) return v;
    return "";
}

// The smallest chat completion with a finish reason. It is built as a JSON value and then written
// out, so quotes and braces inside the content are escaped and the result can be pasted into a
// script text as it stands.
std::string chat_body(std::string_view content, std::string_view finish) {
    return json::to_text(json::Value(json::Object{
        {"choices", json::Value(json::Array{json::Value(json::Object{
                        {"message", json::Value(json::Object{{"role", json::Value("assistant")}, {"content", json::Value(content)}})},
                        {"finish_reason", json::Value(finish)}})})}}));
}

// Follows one query through its life: sent to the provider, answered from the cache, sent again
// with other parameters and again after a day. The count of logged requests at the fake is the
// proof at each step, since the answers alone look alike.
TEST_F(ProviderClientsTest, SearchMapsTheProvidersAnswerAndCachesItForADay) {
    configure_search();
    auto first = call("GET", "/serp/search?q=trail shoes&country=de&language=de&device=mobile&limit=100", "", token_);
    ASSERT_EQ(first.status, 200) << first.raw.body;
    const auto& organic = first["organic"].as_array();
    ASSERT_EQ(organic.size(), 100u);
    // Numbers are compared by their written form, so a position sent as 1.0 would fail here
    // although its value is the same.
    EXPECT_EQ(organic[0].find("position")->as_number().lexeme, "1");
    EXPECT_EQ(organic[0].find("link")->as_string(), "https://site1.example/1");
    EXPECT_FALSE(organic[0].find("title")->as_string().empty());
    EXPECT_FALSE(organic[0].find("snippet")->as_string().empty());
    EXPECT_EQ(first["peopleAlsoAsk"].as_array().size(), 2u);
    EXPECT_EQ(first["organicCount"].as_number().lexeme, "123000");
    EXPECT_EQ(first["providerRequests"].as_number().lexeme, "1");

    auto sent = fakes_->requests("search");
    ASSERT_EQ(sent.size(), 1u);
    const json::Value& q = *sent[0].find("query");
    // The service's own parameter names are translated: country goes out as gl, language as hl and
    // limit as num. The fake logs each query value as a list, because a key may occur more than
    // once in an address, hence the first element.
    for (auto [key, value] : {std::pair{"q", "trail shoes"}, {"gl", "de"}, {"hl", "de"}, {"device", "mobile"}, {"num", "100"}}) {
        EXPECT_EQ(q.find(key)->as_array()[0].as_string(), value) << key;
    }

    // Word for word the first request. providerRequests drops from 1 to 0 and the fake's log stays
    // at one entry, so the answer came from the cache.
    auto again = call("GET", "/serp/search?q=trail shoes&country=de&language=de&device=mobile&limit=100", "", token_);
    EXPECT_TRUE(again["cached"].as_bool());
    EXPECT_EQ(again["providerRequests"].as_number().lexeme, "0");
    EXPECT_EQ(fakes_->requests("search").size(), 1u);
    // Other parameters, another day: asked again.
    call("GET", "/serp/search?q=trail shoes", "", token_);
    EXPECT_EQ(fakes_->requests("search").size(), 2u);
    // Moves the clock by exactly 86,400 seconds, which is already too old for the cache: the limit
    // itself no longer counts as fresh. The third logged request is this one, after the first
    // query and the one with other parameters.
    clock_ += 24 * 3600;
    call("GET", "/serp/search?q=trail shoes&country=de&language=de&device=mobile&limit=100", "", token_);
    EXPECT_EQ(fakes_->requests("search").size(), 3u);
    EXPECT_EQ(state("search"), "connected");

    // Another account has its own settings (none) and never sees this cache.
    std::string other = account("other@example.com");
    // The owner asked this same query a moment ago and its answer is cached, yet this account gets
    // the 409 of a provider that is not set up. The settings and the cache both belong to one
    // account.
    auto refused = call("GET", "/serp/search?q=trail shoes", "", other);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.error(), providers::not_configured_message("search"));
}

// Three kinds of failure map to three statuses: a provider's 429 stays 429, its 500 becomes 503,
// and a 200 whose body cannot be parsed becomes 502. The scripted answers are used up in that
// order by the queries a, b and c.
TEST_F(ProviderClientsTest, SearchPassesQuotaAndErrorsOnWithTheirReasonButNeverTheKey) {
    configure_search();
    fakes_->script(R"({"search": [{"status": 429, "body": {"error": "Your account has run out of searches."},
                                   "headers": {"Retry-After": "120"}},
                                  {"status": 500, "raw": "<html>oops</html>"},
                                  {"status": 200, "raw": "{not json"}]})");
    auto quota = call("GET", "/serp/search?q=a", "", token_);
    EXPECT_EQ(quota.status, 429);
    EXPECT_EQ(quota.error(), "The search provider quota is used up: Your account has run out of searches.");
    // The provider's own wait is passed on, never the sign-in lockout's.
    EXPECT_EQ(header_of(quota, "Retry-After"), "120");
    // The body of this 500 is HTML, so there is no reason to quote and the message is left with
    // the status alone.
    auto down = call("GET", "/serp/search?q=b", "", token_);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.error(), "The search provider answered 500");
    auto garbled = call("GET", "/serp/search?q=c", "", token_);
    EXPECT_EQ(garbled.status, 502);
    // lastError belongs to the latest failure: it names the unreadable answer, not the quota or
    // the 500 that came before it.
    auto entry = provider_entry(token_, "search");
    EXPECT_EQ(entry.find("state")->as_string(), "failing");
    EXPECT_EQ(entry.find("lastError")->as_string(), "The search provider's answer is not JSON");

    // A wrong key: the provider's refusal is passed on; the key appears nowhere.
    configure("search", cat(R"({"endpoint":")", fakes_->base(), R"(/search.json","apiKey":"wrong-key-123"})"));
    auto refused = call("GET", "/serp/search?q=d", "", token_);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.error().find("answered 401"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.raw.body.find("wrong-key-123"), std::string::npos);
    EXPECT_EQ(call("GET", "/integrations", "", token_).raw.body.find("wrong-key-123"), std::string::npos);
    // Nothing failing was cached.
    EXPECT_EQ(call("GET", "/serp/search?q=a", "", token_).status, 503);
}

// Covers both AI routes: free text from /ai/generate and a checked structure from
// /ai/content-opportunities. A model's answer either has the whole expected shape or the route
// answers 502 with the first thing found wrong.
TEST_F(ProviderClientsTest, AiRoutesAnswerTheShapesTheViewsReadOrA502) {
    configure_ai();
    auto generated = call("POST", "/ai/generate", R"({"task":"Return 8 phrases","topic":"Acme acme.example","context":"x"})",
                          token_);
    ASSERT_EQ(generated.status, 200) << generated.raw.body;
    EXPECT_EQ(generated["content"].as_string(), "Generated text for the task.");
    auto chat = fakes_->requests("chat");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].find("headers")->find("authorization")->as_string(), "Bearer sk-ai-secret");
    auto sent = json::parse(chat[0].find("body")->as_string());
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->find("model")->as_string(), "fake-model");
    // The settings name no maxTokens here, so 1500 is what the service asks for by itself. A later
    // test sets 64 and finds that number in the request instead.
    EXPECT_EQ(sent->find("max_tokens")->as_number().lexeme, "1500");

    const std::string evidence = R"({"projectId":1,"topic":"trail shoes","domain":"acme.example","language":"English",
        "keywords":[{"query":"trail shoes","impressions":900}],"existingPages":[],"questions":[],"serpHeadings":[],
        "crawlEvidenceCount":3,"analyticsAvailable":true})";
    auto found = call("POST", "/ai/content-opportunities", evidence, token_);
    ASSERT_EQ(found.status, 200) << found.raw.body;
    const auto& list = found["opportunities"].as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].find("title")->as_string(), "Write a buying guide");
    EXPECT_EQ(list[0].find("internalLinks")->as_array()[0].find("anchor")->as_string(), "trail shoes guide");
    EXPECT_EQ(list[0].find("action")->as_string(), "create");

    // Answers that are not the expected JSON: 502 with the reason, nothing half-filled.
    struct Case {
        const char* content;
        const char* reason;
    };
    // The third case has a sound first entry and a bad second one: one wrong entry fails the
    // answer as a whole instead of being left out. The fourth has the three texts of an entry
    // right, but questions is a text where a list belongs.
    const Case cases[] = {
        {"Sure! Here are some ideas: 1. ...", "it is not JSON"},
        {R"({"ideas": []})", "it has no `opportunities` list"},
        {R"({"opportunities": [{"title": "A", "primaryKeyword": "a", "rationale": "r"}, {"title": 5}]})",
         "`title` of an opportunity is not a text"},
        {R"({"opportunities": [{"title": "A", "primaryKeyword": "a", "rationale": "r", "questions": "q"}]})",
         "`questions` of an opportunity is not a list"},
    };
    for (const auto& c : cases) {
        // The choice carries no finish_reason, unlike those of chat_body. The content is still
        // examined, as the reasons in the cases show, so a missing finish reason is not taken for
        // an answer that was cut short.
        std::string body = json::to_text(json::Value(json::Object{
            {"choices", json::Value(json::Array{json::Value(json::Object{
                            {"message", json::Value(json::Object{{"role", json::Value("assistant")},
                                                                 {"content", json::Value(c.content)}})}})})}}));
        // One scripted answer per case. Had the service asked again after a bad answer, the fake's
        // usual reply would have turned the case into a 200, so the 502 also shows that there is
        // no second try.
        fakes_->script(cat(R"({"chat": [{"body": )", body, "}]}"));
        auto bad = call("POST", "/ai/content-opportunities", evidence, token_);
        EXPECT_EQ(bad.status, 502) << c.content;
        EXPECT_EQ(bad.error(), cat("The AI model's answer is not the expected content opportunities: ", c.reason));
        EXPECT_FALSE(bad.json.find("opportunities")) << c.content;
    }
    // A body that is not a chat completion at all, and a provider that is out of quota.
    fakes_->script(R"({"chat": [{"raw": "<html>gateway</html>"},
                                {"status": 429, "body": {"error": {"message": "Rate limit reached"}}, "headers": {"retry-after": "7"}},
                                {"status": 429, "body": {"error": {"message": "Rate limit reached"}}}]})");
    EXPECT_EQ(call("POST", "/ai/generate", R"({"task":"t"})", token_).status, 502);
    auto limited = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "The AI provider rate limit or quota was reached: Rate limit reached");
    EXPECT_EQ(header_of(limited, "Retry-After"), "7");
    // A 429 that names no wait gets none from us either.
    auto unnamed = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(unnamed.status, 429);
    EXPECT_EQ(header_of(unnamed, "Retry-After"), "");
    EXPECT_EQ(state("ai"), "failing");
}

// Reading the list takes two steps that are tested apart: first how the service asks for JSON and
// falls back when the server will not have it, then how it finds the JSON inside a text.
TEST_F(ProviderClientsTest, OpportunitiesAskForJsonAndReadItOutOfProse) {
    configure_ai();
    const std::string evidence = R"({"topic":"trail shoes","keywords":[{"query":"trail shoes","impressions":900}]})";
    // The server offers JSON mode: it is asked for, and the bare object comes back.
    auto asked = call("POST", "/ai/content-opportunities", evidence, token_);
    ASSERT_EQ(asked.status, 200) << asked.raw.body;
    EXPECT_EQ(asked["opportunities"].as_array().size(), 1u);
    auto sent = json::parse(fakes_->requests("chat")[0].find("body")->as_string());
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(sent->find("response_format"));
    EXPECT_EQ(sent->find("response_format")->find("type")->as_string(), "json_object");

    // A server that refuses the member is asked again without it, and answers in prose: the
    // first complete JSON value of the text is read.
    fakes_->reset();
    fakes_->script(R"({"chat": [{"status": 400, "body": {"error": {"message": "Unrecognized request argument: response_format"}}}]})");
    auto prose = call("POST", "/ai/content-opportunities", evidence, token_);
    ASSERT_EQ(prose.status, 200) << prose.raw.body;
    EXPECT_EQ(prose["opportunities"].as_array()[0].find("title")->as_string(), "Write a buying guide");
    auto both = fakes_->requests("chat");
    ASSERT_EQ(both.size(), 2u);
    // The repeat leaves response_format out. Sending it again would only bring the same 400 from a
    // server that does not know the member.
    EXPECT_FALSE(json::parse(both[1].find("body")->as_string())->find("response_format"));

    struct Case {
        const char* content;
        int status;
    };
    // First case: the braces of "A {x}" are inside a string and must not close the object early,
    // and the lone brace at the end is ignored. Second: {not json} is skipped, then the list [1,
    // ...] is the first complete value, and as a list it has no opportunities, so the fitting
    // object after it does not count. Third: the brace is never closed, so there is no value at
    // all.
    for (const auto& c : std::vector<Case>{
             {R"(Sure. {"opportunities": [{"title": "A {x}", "primaryKeyword": "a", "rationale": "r"}]} Hope it helps {)", 200},
             {R"(Two tries: {not json} then [1, {"opportunities": []}] and {"opportunities": []})", 502},
             {"No JSON here at all { only a brace", 502},
         }) {
        fakes_->script(cat(R"({"chat": [{"body": )", chat_body(c.content, "stop"), "}]}"));
        EXPECT_EQ(call("POST", "/ai/content-opportunities", evidence, token_).status, c.status) << c.content;
    }
}

// A text that broke off can look like a good answer, so the finish reason decides: length and
// content_filter both end in 502, on the structured route and on the free-text route alike.
TEST_F(ProviderClientsTest, AnAnswerTheModelDidNotFinishIsNotPassedOnAsWhole) {
    // The token limit is the setting's 64: the model stops there.
    configure_ai(R"(,"maxTokens":64)");
    auto cut = call("POST", "/ai/content-opportunities", R"({"topic":"trail shoes"})", token_);
    EXPECT_EQ(cut.status, 502);
    EXPECT_EQ(cut.error(),
              "The model stopped at its token limit (64 tokens) before finishing its answer: raise the answer token "
              "limit in Settings → Integrations or ask for a shorter text");
    // The same 64 that the message names was sent as max_tokens, so the advice to raise the
    // setting fits what limited the answer.
    EXPECT_EQ(json::parse(fakes_->requests("chat")[0].find("body")->as_string())->find("max_tokens")->as_number().lexeme, "64");
    // Puts together `{"chat": [{"body": A}, {"body": B}]}`, where A stopped at the token limit and
    // B at the content filter. The two generate calls below take one each.
    fakes_->script(cat(R"({"chat": [{"body": )", chat_body("Half a sentence and", "length"), "}, {\"body\": ",
                       chat_body("Some text", "content_filter"), "}]}"));
    auto generated = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(generated.status, 502);
    // The half sentence did arrive from the provider, but it is not handed on next to the error.
    EXPECT_FALSE(generated.json.find("content"));
    EXPECT_NE(generated.error().find("token limit"), std::string::npos) << generated.error();
    auto filtered = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(filtered.status, 502);
    EXPECT_EQ(filtered.error(), "The AI provider's content filter stopped the model's answer before it was finished");
    EXPECT_EQ(state("ai"), "failing");
}

// Each part of the text is one rule. A Markdown link ends at its closing bracket; a final full
// stop or exclamation mark is dropped, which makes the two reviews.example addresses one and lists
// it once; the bracket pair in b_(x) stays while the unmatched one after it goes. Another scheme,
// a letter directly before http and an address without a host are not taken.
TEST(CitedUrls, TakesLinksAndBareAddressesWithoutTheirPunctuation) {
    EXPECT_EQ(providers::cited_urls("See [the guide](https://acme.example/guide), https://reviews.example/a. and "
                                    "(https://blog.example/b_(x)). Again https://reviews.example/a! Not ftp://x.example "
                                    "nor xhttp://y.example nor http:// alone; <http://z.example/q?a=1&b=2>"),
              (std::vector<std::string>{"https://acme.example/guide", "https://reviews.example/a", "https://blog.example/b_(x)",
                                        "http://z.example/q?a=1&b=2"}));
    // A long hostile text costs one pass and keeps its bound.
    std::string many;
    // 200 different addresses, each with 50 closing brackets to strip, which would be costly if
    // the rest were scanned anew for each bracket. The result is cut to the first 50; that this
    // equals the number of brackets is a coincidence.
    for (int i = 0; i < 200; ++i) many += cat("https://site", i, ".example/", std::string(50, ')'), " ");
    EXPECT_EQ(providers::cited_urls(many).size(), 50u);
}

// The fake would answer after 8 seconds and the setting allows 5, so the call has to give up
// first. If the time-out were not applied, the usual 200 would arrive and the test would fail.
TEST_F(ProviderClientsTest, ASlowModelServerEndsAtItsTimeOut) {
    configure_ai(R"(,"timeoutSeconds":5)");
    fakes_->script(R"({"chat": [{"delay": 8}]})");
    auto slow = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(slow.status, 503);
    EXPECT_NE(slow.error().find("The AI provider cannot be reached"), std::string::npos) << slow.error();
}

// Builds a provider's settings in memory for tests that call a client function directly, without
// the service, its routes or its database. Plain settings and secrets are kept in separate maps,
// as the clients read them.
providers::ProviderConfig direct_config(std::string_view provider, json::Object settings,
                                       std::map<std::string, std::string> secrets) {
    providers::ProviderConfig config;
    config.provider = std::string(provider);
    config.settings = json::Value(std::move(settings));
    config.secrets = std::move(secrets);
    return config;
}

// The sources come from three places: the citations list, the url_citation annotations and the
// text itself. acme.example is in the first two and appears once, at its place in the citations
// list; the address in the text loses the full stop that ends the sentence.
TEST_F(ProviderClientsTest, TheAssistantAnswersWithItsCitations) {
    fakes_->script(R"({"chat": [{"body": {"choices": [{"message": {"role": "assistant", "content": "Acme makes good shoes. More at https://shoes.example/trail.",
        "annotations": [{"type": "url_citation", "url_citation": {"url": "https://acme.example/", "title": "Acme"}}]}}],
        "citations": ["https://review.example/acme", "https://acme.example/"]}}]})");
    auto config = direct_config("ai", {{"baseUrl", json::Value(fakes_->base() + "/v1")}, {"model", json::Value("m")}}, {});
    providers::Outbound out;
    out.base_url = fakes_->base();
    auto answer = providers::ask_assistant(config, "Which shoe brands are best for trails?", out);
    ASSERT_FALSE(providers::failed(answer)) << std::get<providers::Failure>(answer).message;
    const auto& a = std::get<providers::AssistantAnswer>(answer);
    EXPECT_EQ(a.answer, "Acme makes good shoes. More at https://shoes.example/trail.");
    // The provider's citation fields first, then the addresses the text names.
    EXPECT_EQ(a.citations, (std::vector<std::string>{"https://review.example/acme", "https://acme.example/",
                                                     "https://shoes.example/trail"}));
    // The prompt goes as the user's own message, with no key header when none is set.
    auto sent = fakes_->requests("chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].find("headers")->find("authorization"));
    EXPECT_NE(sent[0].find("body")->as_string().find("Which shoe brands are best for trails?"), std::string::npos);
}

// Walks the feed through fresh, cached, forced and failed. Unlike the search route, a failure
// after a success is answered with 200 and the old list, marked as stale and with its age, so the
// caller must read the flag and not just the status.
TEST_F(ProviderClientsTest, TheFeedIsCachedForADayAndItsLastGoodCopyOutlivesAFailure) {
    configure("feed", cat(R"({"url":")", fakes_->base(), R"(/incidents.json"})"));
    auto first = call("GET", "/algorithm/updates", "", token_);
    ASSERT_EQ(first.status, 200) << first.raw.body;
    const auto& updates = first["updates"].as_array();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].find("id")->as_string(), "upd-2");
    EXPECT_EQ(updates[0].find("external_desc")->as_string(), "December core update");
    // An update that is still running has no end member at all, rather than an empty one.
    EXPECT_FALSE(updates[0].find("end"));
    EXPECT_EQ(updates[1].find("end")->as_string(), "2026-11-10T09:00:00+00:00");
    EXPECT_EQ(updates[1].find("status_impact")->as_string(), "SERVICE_INFORMATION");
    call("GET", "/algorithm/updates", "", token_);
    EXPECT_EQ(fakes_->requests("feed").size(), 1u);

    fakes_->script(R"({"feed": [{"status": 500, "raw": "down"}]})");
    // After one hour the cached copy is still good for a normal call. It is force=1 that makes the
    // service ask again, run into the scripted 500 and fall back to the copy, whose age is then
    // 3600 seconds.
    clock_ += 3600;
    auto stale = call("GET", "/algorithm/updates?force=1&t=1", "", token_);
    EXPECT_EQ(fakes_->requests("feed").size(), 2u);
    ASSERT_EQ(stale.status, 200);
    EXPECT_TRUE(stale["stale"].as_bool());
    EXPECT_EQ(stale["ageSeconds"].as_number().lexeme, "3600");
    EXPECT_EQ(stale["updates"].as_array().size(), 2u);
    EXPECT_EQ(stale["message"].as_string(), "The ranking-update feed answered 500");

    // Without a good copy a broken feed is a 503.
    std::string other = account("other@example.com");
    configure("feed", cat(R"({"url":")", fakes_->base(), R"(/incidents.json"})"), other);
    // This answer is a valid 200 with valid JSON, but an object where a list is expected. The
    // owner's good copy of the same address is not lent to this account, so nothing is left to
    // show and the status is 503.
    fakes_->script(R"({"feed": [{"raw": "{\"not\": \"a list\"}"}]})");
    auto none = call("GET", "/algorithm/updates", "", other);
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.error(), "The ranking-update feed is not a JSON list");
}

// The service puts the page number in place of {page} and reads page after page until the list
// ends, the minimum DP is reached or the page limit is met. The reason it reports is as much part
// of the contract as the domains.
TEST_F(ProviderClientsTest, TheDomainListWalksPagesUntilItsStopRule) {
    configure("expired-domains", cat(R"({"url":")", fakes_->base(), R"(/domains.csv?page={page}"})"));
    struct Case {
        const char* query;
        std::vector<std::string> domains;
        int pages;
        const char* stop;
    };
    // In the first case an empty tld lets .com, .net and .org through. The last case writes the
    // ending with its dot and gets the .com names alone; delta-hike.com turns up there and not in
    // the first case because the minimum DP is 0 instead of 10. With a minimum of 50 the walk
    // stops on page 2 although there is a third.
    const Case cases[] = {
        {"minDp=10&maxPages=10&tld=", {"alpha-trails.com", "beta-shoes.net", "gamma-run.org"}, 3, "end of list"},
        {"minDp=50&maxPages=10&tld=all", {"alpha-trails.com"}, 2, "minimum DP reached"},
        {"minDp=0&maxPages=1&tld=com", {"alpha-trails.com"}, 1, "page limit"},
        {"minDp=0&maxPages=5&tld=.com", {"alpha-trails.com", "delta-hike.com"}, 3, "end of list"},
    };
    for (const auto& c : cases) {
        auto a = call("GET", cat("/integrations/expired-domains?", c.query), "", token_);
        ASSERT_EQ(a.status, 200) << a.raw.body;
        std::vector<std::string> domains;
        for (const auto& d : a["candidates"].as_array()) domains.push_back(d.find("domain")->as_string());
        EXPECT_EQ(domains, c.domains) << c.query;
        EXPECT_EQ(a["pagesScanned"].as_number().lexeme, cat(c.pages)) << c.query;
        EXPECT_EQ(a["stopReason"].as_string(), c.stop) << c.query;
        EXPECT_TRUE(a["fetchedAt"].is_string());
    }
    auto first = call("GET", "/integrations/expired-domains?minDp=0&maxPages=1", "", token_)["candidates"].as_array()[0];
    EXPECT_EQ(first.find("bl")->as_number().lexeme, "1200");
    EXPECT_EQ(first.find("aby")->as_number().lexeme, "2009");
    EXPECT_EQ(first.find("status")->as_string(), "available");
}

// Each cell of the first row needs cleaning: scheme, www, path and capitals come off the domain,
// 1.2K becomes 1200, and the comma in 3,400 groups digits because the columns are split at tabs
// here. The empty piece after the last bar is no referring domain, and the row no-dot is dropped
// because it is not a domain name.
TEST(DomainTable, ReadsTheMarketplaceExportsColumns) {
    auto rows = providers::parse_domain_table(
        "Domain\tDP\tBL\tReferring_Domains\tHistory_Clean\n"
        "https://www.Old-Site.com/path\t1.2K\t3,400\tmit.edu|WWW.NASA.GOV|\tYes\n"
        "no-dot\t5\t5\t\t\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].find("domain")->as_string(), "old-site.com");
    EXPECT_EQ(rows[0].find("dp")->as_number().lexeme, "1200");
    EXPECT_EQ(rows[0].find("bl")->as_number().lexeme, "3400");
    EXPECT_TRUE(rows[0].find("historyClean")->as_bool());
    ASSERT_EQ(rows[0].find("referringDomains")->as_array().size(), 2u);
    EXPECT_EQ(rows[0].find("referringDomains")->as_array()[1].as_string(), "nasa.gov");
    // Without a header the columns are in the export's order.
    auto plain = providers::parse_domain_table("a.org,10,20,2001,7\n");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].find("dp")->as_number().lexeme, "20");
}

// Calls the client directly first, to see the created draft and the failure as values, and then
// goes through the service to show that its connection test accepts the same settings.
TEST_F(ProviderClientsTest, WordPressDraftsGoOutWithTheApplicationPassword) {
    auto config = direct_config("wordpress", {{"siteUrl", json::Value(fakes_->base())}, {"username", json::Value("editor")}},
                                {{"applicationPassword", "abcd efgh ijkl mnop"}});
    providers::Outbound out;
    out.base_url = fakes_->base();
    auto created = providers::create_draft(config, {"Trail shoes guide", "<p>Body</p>", ""}, out);
    ASSERT_FALSE(providers::failed(created)) << std::get<providers::Failure>(created).message;
    const auto& draft = std::get<providers::CreatedDraft>(created);
    EXPECT_GT(draft.id, 0);
    EXPECT_NE(draft.link.find("?p="), std::string::npos);
    // The address of the editor is made from the site's address and the new post's id, apart from
    // the public link, which is checked for its ?p= part.
    EXPECT_EQ(draft.edit_link, cat(fakes_->base(), "/wp-admin/post.php?post=", draft.id, "&action=edit"));
    auto sent = json::parse(fakes_->requests("wordpress")[0].find("body")->as_string());
    // Sent as a draft, so the text does not appear on the site until somebody publishes it there.
    EXPECT_EQ(sent->find("status")->as_string(), "draft");

    // Only the secret changes and the site and the user stay, so the refusal can come from nothing
    // but the password.
    config.secrets["applicationPassword"] = "wrong pass word";
    auto refused = providers::create_draft(config, {"t", "c", ""}, out);
    ASSERT_TRUE(providers::failed(refused));
    EXPECT_EQ(std::get<providers::Failure>(refused).status, 503);
    EXPECT_NE(std::get<providers::Failure>(refused).message.find("WordPress refused"), std::string::npos);

    // The settings' test uses the same credentials.
    configure("wordpress", cat(R"({"siteUrl":")", fakes_->base(), R"(","username":"editor","applicationPassword":"abcd efgh ijkl mnop"})"));
    auto tested = call("POST", "/integrations/wordpress/test", "", token_);
    EXPECT_TRUE(tested["ok"].as_bool()) << tested.raw.body;
    EXPECT_EQ(state("wordpress"), "connected");
}

// The whole life of a reset link: no mail server, a known and an unknown address, a weak password,
// success, a second use, and a link left too long. Support mail is checked in between, with the
// session opened by the new password.
TEST_F(ProviderClientsTest, APasswordResetMailCarriesALinkThatWorksOnce) {
    const std::string request = R"({"email":"owner@example.com"})";
    auto unset = call("POST", "/auth/password/request", request);
    EXPECT_EQ(unset.status, 409);
    EXPECT_EQ(unset.error(),
              "Password reset by e-mail is not set up on this installation. Ask the person who runs Larkspan to reset "
              "it with: services/web/start --reset-password EMAIL");

    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    auto asked = call("POST", "/auth/password/request", request);
    EXPECT_EQ(asked.status, 202);
    // An unknown address gets the same answer and no mail.
    auto unknown = call("POST", "/auth/password/request", R"({"email":"nobody@example.com"})");
    EXPECT_EQ(unknown.status, 202);
    EXPECT_EQ(unknown.body, asked.body);
    // Mail goes out in the background after the 202, so the queue has to be drained before
    // counting. One mail for two requests shows that the unknown address got none.
    service_->drain_mail();
    auto mail = fakes_->get("/_mail").as_array();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].find("to")->as_array()[0].as_string(), "owner@example.com");
    std::string data = mail[0].find("text")->as_string();
    std::smatch link;
    // A std::smatch points into the searched string instead of copying it. data therefore has to
    // stay unchanged until the token is copied out below, and the search must be run again after
    // data gets a new text.
    ASSERT_TRUE(std::regex_search(data, link, std::regex("/api/larkspan/auth/reset\\?token=([0-9a-f]{64})"))) << data;
    std::string token = link[1];

    auto page = call("GET", "/auth/reset?token=" + token);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.raw.body.find("<form"), std::string::npos);
    std::string reset = cat(R"({"token":")", token, R"(","newPassword":"Brand new pass 42"})");
    // The weak password is tried first on purpose of order: it is refused with 400 and the same
    // token still works on the next line. A refused password does not use up the link; a
    // successful reset does.
    EXPECT_EQ(call("POST", "/auth/reset", cat(R"({"token":")", token, R"(","newPassword":"weak"})")).status, 400);
    EXPECT_EQ(call("POST", "/auth/reset", reset).status, 200);
    auto again = call("POST", "/auth/reset", reset);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.error(), "This reset link has expired or was already used. Ask for a new one from the Larkspan sign-in screen.");
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"owner@example.com","password":"Brand new pass 42"})").status, 200);
    // The old session ended with the old password.
    EXPECT_EQ(call("GET", "/auth/me", "", token_).status, 401);

    // Support messages go to the support address, answerable to the sender.
    std::string signed_in = login("owner@example.com", "Brand new pass 42");
    // The subject holds a line break once the JSON is read. In the mail it has to become a space,
    // as checked below: a break inside a header would end the Subject and start another header
    // line.
    auto contacted = call("POST", "/support/contact", R"({"subject":"Crawl\nstops","message":"At 500 pages"})", signed_in);
    ASSERT_EQ(contacted.status, 201);
    // These settings name no supportAddress, and the message goes to the sender address.
    EXPECT_EQ(contacted["mailedTo"].as_string(), "larkspan@example.com");
    service_->drain_mail();
    auto support = fakes_->get("/_mail").as_array().back();
    EXPECT_EQ(support.find("to")->as_array()[0].as_string(), "larkspan@example.com");
    EXPECT_NE(support.find("data")->as_string().find("Reply-To: owner@example.com"), std::string::npos);
    EXPECT_NE(support.find("data")->as_string().find("Subject: Larkspan support: Crawl stops"), std::string::npos);

    // A link is good for 30 minutes.
    call("POST", "/auth/password/request", request);
    service_->drain_mail();
    mail = fakes_->get("/_mail").as_array();
    data = mail.back().find("text")->as_string();
    ASSERT_TRUE(std::regex_search(data, link, std::regex("token=([0-9a-f]{64})")));
    // Exactly 1,800 seconds after the request the link is already refused; the last valid moment
    // lies before that.
    clock_ += 30 * 60;
    EXPECT_EQ(call("POST", "/auth/reset", cat(R"({"token":")", std::string(link[1]), R"(","newPassword":"Another pass 42x"})"))
                  .status,
              400);
}

// A refusal is recorded in the server's own words, on the test and on queued mail alike.
TEST_F(ProviderClientsTest, AnSmtpRefusalKeepsTheServersReplyLine) {
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(), R"(,"security":"none","sender":"larkspan@example.com"})"));
    fakes_->post("/_smtp", R"({"rcptReply":"550 5.1.1 Recipient address rejected"})");
    const std::string expected = "The SMTP server did not take the message: 550 5.1.1 Recipient address rejected";
    auto tested = call("POST", "/integrations/smtp/test", "", token_);
    EXPECT_EQ(tested.text("message"), expected) << tested.body;
    ASSERT_EQ(call("PUT", "/integrations/smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                                                   R"(,"security":"none","sender":"larkspan@example.com"})"), token_).status,
              200);
    // The message itself is accepted with 201, since the relay is not asked until the queue is
    // worked off. The refusal therefore shows up in the provider's entry and not in this answer.
    ASSERT_EQ(call("POST", "/support/contact", R"({"subject":"Hello","message":"Refused"})", token_).status, 201);
    service_->drain_mail();
    auto entry = provider_entry(token_, "smtp");
    EXPECT_EQ(entry.find("state")->as_string(), "failing");
    EXPECT_EQ(entry.find("lastError")->as_string(), expected);
}

// One rule for every endpoint, test mode or not: a server on this machine is the user's own and
// is used; this service's own origin is refused with a sentence.
TEST_F(ProviderClientsTest, ALoopbackSearchEndpointIsUsedAndTheServicesOwnOriginRefused) {
    // Opens the service anew with test mode off. The account made in SetUp belongs to the instance
    // before, so it has to be created again and token_ replaced.
    open("", false);
    token_ = account("owner@example.com");
    configure_search();
    auto found = call("GET", "/serp/search?q=trail shoes", "", token_);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found["organic"].as_array().size(), 100u);
    // Another spelling of this machine with the service's own port. The fakes are on loopback as
    // well and are accepted, so it is the port together with a loopback host that marks the
    // service itself.
    auto own = call("PUT", "/integrations/search", R"({"endpoint":"http://[::1]:18080/","apiKey":"k"})", token_);
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(own.error(), "API endpoint points at this Larkspan web service itself. Enter the address of the provider's own server.");
    // A setting stored before the rule is refused when it is called.
    providers::Outbound out;
    out.base_url = "http://127.0.0.2:18080/";
    out.own_origin = "http://127.0.0.1:18080";
    auto sent = providers::send(out, http::Request::get("http://127.0.0.2:18080/search.json"));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.message(), "the address points at this Larkspan web service itself");
}

TEST_F(ProviderClientsTest, MailReachesAStrictRelayWithAndWithout8BitMime) {
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    // Each piece tests one step of the mail encoding: letters outside ASCII, a line starting with
    // a dot, which SMTP doubles on the way and the receiver undoes, a tab, and a line longer than
    // the 76 characters quoted-printable allows, which has to be folded and joined again.
    const std::string text = "Grüße aus Köln: the crawl stops at 500 pages.\n.leading dot, a tab\tand a long line " +
                             std::string(90, 'x') + " end";
    for (bool offered : {true, false}) {
        fakes_->post("/_smtp", offered ? R"({"eightBitMime": true})" : R"({"eightBitMime": false})");
        auto sent = call("POST", "/support/contact", json::to_text(json::Value(json::Object{
                                                         {"subject", json::Value("Köln")}, {"message", json::Value(text)}})),
                         token_);
        ASSERT_EQ(sent.status, 201) << offered << sent.raw.body;
        service_->drain_mail();
        auto mail = fakes_->get("/_mail").as_array();
        ASSERT_FALSE(mail.empty()) << "the relay refused the message (8BITMIME offered: " << offered << ")";
        const std::string& data = mail.back().find("data")->as_string();
        // The cast is needed because plain char may be signed: a byte such as 0xC3 would then be
        // negative and pass the comparison with 0x80.
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
        EXPECT_NE(data.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
        // Mail lines end in CR LF while the text was sent with bare line feeds, so the endings are
        // made alike before the two are compared.
        std::string body = replace_all(mail.back().find("text")->as_string(), "\r\n", "\n");
        EXPECT_NE(body.find(text), std::string::npos) << body;
        // Empties the mailbox for the second round; otherwise the mail of the first round would
        // satisfy the checks even if the second one had been refused.
        fakes_->reset();
    }
}

TEST_F(ProviderClientsTest, TheResetPagesFormPostsFromTheServicesOwnOrigin) {
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    call("POST", "/auth/password/request", R"({"email":"owner@example.com"})");
    service_->drain_mail();
    std::smatch link;
    std::string data = fakes_->get("/_mail").as_array()[0].find("text")->as_string();
    ASSERT_TRUE(std::regex_search(data, link, std::regex("token=([0-9a-f]{64})")));
    // Built by hand because a browser's form post looks different from the JSON calls of the
    // harness: it names an Origin and sends its fields form-encoded.
    Request form;
    form.method = "POST";
    form.path = cat(kBasePath, "/auth/reset");
    form.remote_address = "127.0.0.1";
    form.headers = {{"host", "127.0.0.1:18080"}, {"origin", "http://127.0.0.1:18080"},
                    {"content-type", "application/x-www-form-urlencoded"}};
    // In this encoding a plus sign is a space, so the new password is "Form pass word 42".
    form.body = cat("token=", std::string(link[1]), "&newPassword=Form+pass+word+42");
    auto done = service_->handle(form);
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("Password changed"), std::string::npos);
    // That origin reaches no other route.
    form.path = cat(kBasePath, "/auth/password/request");
    // Same origin, same headers, same body; only the path has changed, and the answer is 403. The
    // exception is tied to the reset route.
    EXPECT_EQ(service_->handle(form).status, 403);
}

// A provider that repeats its request address gives the key back encoded; no form of it may
// reach the answer, the stored state or the database file.
TEST_F(ProviderClientsTest, AKeyWithPlusSlashAndEqualsIsBlankedInEveryForm) {
    lk::testing::TempDir dir;
    // A database file instead of the harness's default, because the test looks for the key in the
    // bytes on disk.
    open(dir.path() + "/web.sqlite3");
    token_ = account("owner@example.com");
    const std::string key = "k+y/Secret=42 x";
    configure("search", cat(R"({"endpoint":")", fakes_->base(), R"(/search.json","apiKey":"k+y/Secret=42 x"})"));
    const std::string forms[] = {
        key,
        "k%2By%2FSecret%3D42%20x",           // percent-encoded
        "k%2by%2fSecret%3d42+x",             // form-encoded, lower-case hex
        "k%2By/Secret=42%20x",               // partly encoded
        "k+y\\/Secret=42 x",                // a JSON text's escaped slash
        "k%252By%252FSecret%253D42%2520x",   // percent-encoded twice
        "k%25252By/Secret=42 x",             // partly, three times
        crypto::to_hex(key),                 // hex
        ascii_upper(crypto::to_hex(key)),
        crypto::base64_encode(key),
        crypto::base64url_encode(key),
    };
    // Each round lets the provider repeat the key in one form inside an error text, then looks for
    // that form in the three places it could end up: the answer, the list of integrations, which
    // shows the last error, and the database.
    for (const auto& form : forms) {
        // Written through the JSON writer because one form contains a backslash, which has to be
        // escaped to reach the service as it is.
        std::string echo = json::to_text(json::Value(cat("Bad request GET /search.json?q=a&api_key=", form, " refused")));
        fakes_->script(cat(R"({"search": [{"status": 400, "body": {"error": )", echo, "}}]}"));
        // The hex of the form gives each round a query of its own that does not contain the form,
        // so that a match in the answer or the file can only come from the provider's text.
        auto a = call("GET", "/serp/search?q=" + crypto::to_hex(form), "", token_);
        EXPECT_EQ(a.status, 503) << form;
        // The word after the key is still there: the key is cut out of the message and the rest of
        // the reason is kept.
        EXPECT_NE(a.error().find("refused"), std::string::npos) << a.error();
        EXPECT_EQ(a.raw.body.find(form), std::string::npos) << form << " in " << a.raw.body;
        auto listed = call("GET", "/integrations", "", token_).raw.body;
        EXPECT_EQ(listed.find(form), std::string::npos) << form << " in " << listed;
        // SQLite in write-ahead mode puts new pages into the -wal file first, so the state saved a
        // moment ago is looked for there. It is read as raw bytes, which also covers what a query
        // would no longer return.
        std::ifstream file(dir.path() + "/web.sqlite3-wal", std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        EXPECT_EQ(bytes.str().find(form), std::string::npos) << form << " stored";
    }
    // The blanking on its own: every form in a text gives way.
    for (const auto& form : forms) {
        // The whole form turns into a single ***: no half-decoded rest may stay before or after
        // it.
        EXPECT_EQ(providers::scrub(cat("<", form, ">"), {key}), "<***>") << form;
    }
}

// While one account's AI server takes seconds to answer, another account's writes, reads and
// sign-in are answered: the call holds neither the writer nor a reader. And one account's slow
// searches take at most its own share of calls.
TEST_F(ProviderClientsTest, ASlowProviderOfOneAccountStallsNoOtherAccount) {
    lk::testing::TempDir dir;
    open(dir.path() + "/web.sqlite3");
    token_ = account("owner@example.com");
    std::string other = account("other@example.com");
    configure_ai();
    configure_search();
    fakes_->script(R"({"chat": [{"delay": 10, "status": 503, "body": {"error": "slow"}}]})");
    // Atomic because another thread sets it, and declared before the future on purpose of
    // lifetime: if an ASSERT ends the test early, the future's destructor waits for the task,
    // which still writes to this flag.
    std::atomic<bool> done{false};
    auto slow = std::async(std::launch::async, [&] {
        auto a = call("POST", "/ai/generate", R"({"task":"t"})", token_);
        done = true;
        return a.status;
    });
    // Polls for up to a minute until the fake has seen n requests of a provider. Without this the
    // checks that follow could run before the slow call has even left the service.
    auto in_flight = [&](size_t n, std::string_view provider) {
        for (int i = 0; i < 600 && fakes_->requests(provider).size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return fakes_->requests(provider).size() >= n;
    };
    ASSERT_TRUE(in_flight(1, "chat"));
    EXPECT_EQ(call("POST", "/projects", R"({"name":"B","domain":"https://b.example"})", other).status, 201);
    EXPECT_EQ(call("PUT", "/settings", R"({"theme":"dark"})", other).status, 200);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"other@example.com","password":"A good password 1"})").status, 200);
    EXPECT_EQ(call("GET", "/projects", "", other).status, 200);
    // The same account's own writes are not held either.
    EXPECT_EQ(call("POST", "/projects", R"({"name":"A","domain":"https://a.example"})", token_).status, 201);
    // The slow answer takes 10 seconds. If it is still outstanding here, the requests above were
    // served during the wait and not after it.
    EXPECT_FALSE(done) << "the other requests waited for the slow provider";
    EXPECT_EQ(slow.get(), 503);

    // Eight slow searches: four run, four are refused at once; the other account reads on.
    fakes_->reset();
    std::string script = R"({"search": [)";
    // Only four answers are scripted for eight searches, because only four may get through; their
    // 500 reaches the caller as 503.
    for (int i = 0; i < 4; ++i) script += cat(i ? "," : "", R"({"delay": 10, "status": 500, "raw": "slow"})");
    fakes_->script(script + "]}");
    std::vector<std::future<int>> searches;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value since the loop moves on while the task runs. The queries s0 to s7
        // differ, so the cache cannot answer one of them.
        searches.push_back(std::async(std::launch::async, [&, i] { return call("GET", cat("/serp/search?q=s", i), "", token_).status; }));
    }
    ASSERT_TRUE(in_flight(4, "search"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(call("GET", "/projects", "", other).status, 200);
    EXPECT_EQ(call("POST", "/projects", R"({"name":"B2","domain":"https://b2.example"})", other).status, 201);
    int refused = 0, answered = 0;
    for (auto& f : searches) {
        int status = f.get();
        // The two statuses tell the outcomes apart: 429 is the service's own limit and 503 the
        // provider's failure. The log then has four entries, so the refused searches were not
        // sent.
        refused += status == 429;
        answered += status == 503;
    }
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(fakes_->requests("search").size(), 4u);
}

// Two accounts whose AI servers answer slowly take every call they may, four each: a third
// account's call is still made, and each refusal names its cause.
TEST_F(ProviderClientsTest, SlowProvidersOfTwoAccountsLeaveAThirdAccountsCall) {
    std::string second = account("second@example.com");
    std::string third = account("third@example.com");
    configure_ai();
    configure("ai", cat(R"({"baseUrl":")", fakes_->base(), R"(/v1","apiKey":"sk-ai-secret","model":"fake-model"})"), second);
    configure("search", cat(R"({"endpoint":")", fakes_->base(), R"(/search.json","apiKey":"fake-search-key"})"), third);
    std::string script = R"({"chat": [)";
    for (int i = 0; i < 8; ++i) script += cat(i ? "," : "", R"({"delay": 4, "status": 503, "body": {"error": "slow"}})");
    fakes_->script(script + "]}");
    std::vector<std::future<int>> slow;
    for (const std::string* token : {&token_, &second}) {
        for (int i = 0; i < 4; ++i) {
            // Captures a pointer to the token, by value. token_ and second both outlive the
            // futures, so it stays valid while the tasks run.
            slow.push_back(std::async(std::launch::async, [this, token] { return call("POST", "/ai/generate", R"({"task":"t"})", *token).status; }));
        }
    }
    for (int i = 0; i < 100 && fakes_->requests("chat").size() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The checks below mean something only while all eight calls are open, and those last 4
    // seconds, so they have to follow at once.
    ASSERT_EQ(fakes_->requests("chat").size(), 8u);
    auto own = call("POST", "/ai/generate", R"({"task":"t"})", token_);
    EXPECT_EQ(own.status, 429);
    EXPECT_EQ(own.error(), "Too many requests to outside providers are running for this account. Try again in a moment.");
    auto search = call("GET", "/serp/search?q=third", "", third);
    EXPECT_EQ(search.status, 200) << search.body;
    EXPECT_EQ(fakes_->requests("search").size(), 1u);
    for (auto& f : slow) EXPECT_EQ(f.get(), 503);
}

// The bounds on their own: the shared calls, then one first call each for accounts with none.
TEST(OutsideCalls, AnAccountWithNoCallOutGetsOneWhileTheSharedCallsAreTaken) {
    using Begun = OutsideCalls::Begun;
    // The limits are four calls per account, eight shared ones, and four more that go to accounts
    // with no call running. After the loop accounts 1 and 2 hold four each and the shared eight
    // are taken.
    OutsideCalls calls(4, 8, 4);
    for (int64_t account : {1, 2}) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(calls.try_begin(account), Begun::yes);
    }
    EXPECT_EQ(calls.try_begin(1), Begun::account_busy);
    EXPECT_EQ(calls.try_begin(3), Begun::yes);
    // Account 3 has one call of its four, so its own limit is not the reason: a second call needs
    // a shared place, and those are full.
    EXPECT_EQ(calls.try_begin(3), Begun::service_busy) << "a second call waits for the shared ones";
    for (int64_t account : {4, 5, 6}) EXPECT_EQ(calls.try_begin(account), Begun::yes);
    EXPECT_EQ(calls.try_begin(7), Begun::service_busy) << "at most 12 in all";
    calls.end(1);
    // After end(1) eleven calls are running. Account 7 has none and takes the twelfth place;
    // account 1, now at three, is below its own limit and is refused for the service's sake.
    EXPECT_EQ(calls.try_begin(7), Begun::yes);
    EXPECT_EQ(calls.try_begin(1), Begun::service_busy);
    // Five calls end and seven are left, three of account 1 and four of account 2. That is below
    // the shared eight, so account 1 may start one more.
    for (int64_t account : {3, 4, 5, 6, 7}) calls.end(account);
    EXPECT_EQ(calls.try_begin(1), Begun::yes);
}

// Account B points mail at a relay of its own and asks for A's reset without signing in: the
// relay must get nothing of A's, and A's password and sessions stay as they were.
TEST_F(ProviderClientsTest, AnotherAccountsMailServerNeverCarriesAnAccountsMail) {
    std::string other = account("other@example.com");
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"relay@example.com","supportAddress":"relay@example.com"})"),
              other);
    auto asked = call("POST", "/auth/password/request", R"({"email":"owner@example.com"})");
    // The same answer as on an installation without any mail server, although one is configured,
    // because it belongs to the other account.
    EXPECT_EQ(asked.status, 409);
    EXPECT_NE(asked.error().find("--reset-password EMAIL"), std::string::npos);
    // A's support message and alerts have no mail server either.
    EXPECT_EQ(call("POST", "/support/contact", R"({"subject":"Help","message":"Crawls stop at 500"})", token_).status, 201);
    service_->drain_mail();
    // Drained first, so an empty mailbox means that nothing was sent and not that it has yet to
    // arrive. Neither the reset request nor the support message went to the other account's relay.
    EXPECT_TRUE(fakes_->get("/_mail").as_array().empty()) << json::to_text(fakes_->get("/_mail"));
    EXPECT_EQ(call("GET", "/auth/me", "", token_).status, 200);
    EXPECT_EQ(call("POST", "/auth/login", R"({"email":"owner@example.com","password":"A good password 1"})").status, 200);

    // B's own reset goes through B's own relay.
    EXPECT_EQ(call("POST", "/auth/password/request", R"({"email":"other@example.com"})").status, 202);
    service_->drain_mail();
    auto mail = fakes_->get("/_mail").as_array();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].find("to")->as_array()[0].as_string(), "other@example.com");
}

// The link names the address the service listens on, whatever Host the request carried.
TEST_F(ProviderClientsTest, AResetLinkNamesTheServicesOwnOriginNotTheHostHeader) {
    service_->set_origin("http://127.0.0.1:40123");
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    EXPECT_EQ(call("POST", "/auth/password/request", R"({"email":"owner@example.com"})", "", {{"host", "localhost:31337"}})
                  .status,
              202);
    service_->drain_mail();
    auto mail = fakes_->get("/_mail").as_array();
    ASSERT_EQ(mail.size(), 1u);
    std::string data = mail[0].find("data")->as_string();
    EXPECT_NE(data.find("http://127.0.0.1:40123/api/larkspan/auth/reset?token="), std::string::npos) << data;
    EXPECT_EQ(data.find("31337"), std::string::npos);
}

// Reset requests are counted per address (known or not alike) and per peer over 15 minutes.
TEST_F(ProviderClientsTest, ResetRequestsAreLimitedPerAddressAndPerPeer) {
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    // Sets the remote address by hand so that one test can act as several peers; send() carries
    // the request as it was built.
    auto ask = [&](const std::string& email, const std::string& peer = "127.0.0.1") {
        auto r = make_request("POST", "/auth/password/request", cat(R"({"email":")", email, R"("})"));
        r.remote_address = peer;
        return send(r);
    };
    // A known and an unknown address behave the same, with three requests accepted and the fourth
    // held. A difference would tell the caller which addresses have an account.
    for (const std::string email : {"owner@example.com", "nobody@example.com"}) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(email).status, 202) << email << " " << i;
        auto held = ask(email);
        EXPECT_EQ(held.status, 429) << email;
        EXPECT_EQ(held.error(), "Too many password reset requests. Wait 15 minutes and try again.");
        bool retry = false;
        // 900 is the full window of 15 minutes in seconds.
        for (const auto& [name, value] : held.raw.headers) retry = retry || (name == "Retry-After" && value == "900");
        EXPECT_TRUE(retry);
    }
    service_->drain_mail();
    // The three accepted requests for the owner; the three for the unknown address were answered
    // alike but sent nothing.
    EXPECT_EQ(fakes_->get("/_mail").as_array().size(), 3u);
    // Six were counted for this peer: four more addresses, then it is held back too.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ask(cat("someone", i, "@example.com")).status, 202);
    EXPECT_EQ(ask("someone-else@example.com").status, 429);
    EXPECT_EQ(ask("someone-else@example.com", "127.0.0.2").status, 202);
    clock_ += 15 * 60;
    EXPECT_EQ(ask("owner@example.com").status, 202);
}

// Requests for unknown addresses from 200 loopback sources (any local process may use any of
// them) leave at most the newest 1,000 rows; a real account's rows stay, its limit holds and its
// reset still mails.
TEST_F(ProviderClientsTest, ResetRequestsForUnknownAddressesKeepABoundedTable) {
    lk::testing::TempDir dir;
    open(dir.path() + "/web.sqlite3");
    token_ = account("owner@example.com");
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(),
                          R"(,"security":"none","sender":"larkspan@example.com"})"));
    auto ask = [&](const std::string& email, const std::string& peer) {
        auto r = make_request("POST", "/auth/password/request", cat(R"({"email":")", email, R"("})"));
        r.remote_address = peer;
        return send(r).status;
    };
    EXPECT_EQ(ask("owner@example.com", "127.0.0.1"), 202);
    EXPECT_EQ(ask("owner@example.com", "127.0.0.1"), 202);
    for (int peer = 0; peer < 200; ++peer) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(ask(cat("nobody", peer, "-", i, "@example.com"), cat("127.0.", peer / 100, ".", 2 + peer % 100)), 202);
        }
    }
    // Counts through a connection of its own, opened for each query, so it sees what the service
    // has committed to the file.
    auto rows = [&](const std::string& where) {
        auto db = db::Connection::open(dir.path() + "/web.sqlite3");
        return *db->query_i64("SELECT count(*) FROM password_reset_requests WHERE " + where);
    };
    EXPECT_EQ(rows("email <> 'owner@example.com'"), 1000);
    EXPECT_EQ(rows("email = 'owner@example.com'"), 2);
    // The owner's third request within the window, then a fourth. Both come from peers not used
    // before, so the peer limit cannot be what refuses the last one; the two rows from before the
    // flood must still be there.
    EXPECT_EQ(ask("owner@example.com", "127.9.9.9"), 202);
    EXPECT_EQ(ask("owner@example.com", "127.9.9.10"), 429) << "the account's own limit still counts its rows";
    service_->drain_mail();
    EXPECT_EQ(fakes_->get("/_mail").as_array().size(), 3u);
}

}  // namespace
}  // namespace lk::web

namespace lk::web {
namespace {

// Senders take accounts in turn: with every sender held by an account whose relay never greets,
// and 20 more messages of each such account waiting, another account's reset mail goes out as
// soon as one of those messages ends (the connect time-out, 10 s), not after all of them.
TEST_F(ProviderClientsTest, SilentRelaysWithFullQueuesDelayAnotherAccountsMailByOneMessage) {
    std::vector<std::unique_ptr<lk::testing::SilentListener>> relays;
    for (int i = 0; i < 3; ++i) {
        relays.push_back(std::make_unique<lk::testing::SilentListener>());
        std::string token = account(cat("silent", i, "@example.com"));
        configure("smtp", cat(R"({"host":"127.0.0.1","port":)", relays.back()->port(), R"(,"security":"none","sender":"s)", i,
                              R"(@example.com"})"),
                  token);
        int queued = 0;
        // The answer names mailedTo while the message is taken into the queue. The loop runs until
        // one comes back without it, which is how the test finds the queue full, after 20
        // messages.
        while (call("POST", "/support/contact", R"({"subject":"Queued","message":"Waits"})", token).json.find("mailedTo")) {
            ++queued;
        }
        EXPECT_EQ(queued, 20);
    }
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", fakes_->smtp_port(), R"(,"security":"none","sender":"larkspan@example.com"})"));
    // Measured with the real clock and not with clock_, since the connect time-out passes in real
    // time.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(call("POST", "/auth/password/request", R"({"email":"owner@example.com"})").status, 202);
    bool arrived = false;
    // Waits longer than the limit checked below, so a mail that is merely late fails on its time
    // and one that does not come at all fails on arrival.
    while (!arrived && std::chrono::steady_clock::now() - asked < std::chrono::seconds(40)) {
        arrived = !fakes_->get("/_mail").as_array().empty();
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(arrived);
    // Between one and two time-outs of 10 seconds: waiting for a single message ends in time,
    // while waiting for two in a row would take at least 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(19));
    // The silent relays refuse at once from here on, so the rest fail quickly.
    for (auto& r : relays) r->close();
}

// Queued mail is kept in the database, so a service stopped while its relay did not answer sends
// it after its restart; what waited past its time is dropped instead: mail older than a day, a
// reset link past its 30 minutes.
TEST_F(ProviderClientsTest, QueuedMailOutlivesARestartUntilItsTime) {
    lk::testing::TempDir dir;
    const std::string path = dir.path() + "/web.sqlite3";
    open(path);
    token_ = account("owner@example.com");
    auto relay = std::make_unique<lk::testing::SilentListener>();
    const uint16_t port = relay->port();
    configure("smtp", cat(R"({"host":"127.0.0.1","port":)", port, R"(,"security":"none","sender":"larkspan@example.com"})"));
    auto contact = [&](const std::string& subject) {
        auto a = call("POST", "/support/contact", cat(R"({"subject":")", subject, R"(","message":"Text"})"), token_);
        EXPECT_EQ(a.status, 201) << a.body;
    };
    contact("In flight");  // held by the relay until it closes
    contact("A day old");
    // The clock moves 23 hours 40 minutes now and 31 minutes during the stop. The first two
    // messages are then 24 hours 11 minutes old and past their day. The reset mail is 31 minutes
    // old and past its 30, while "Still due", just as old, is a support message and has most of
    // its day left.
    clock_ += 23 * 3600 + 40 * 60;
    ASSERT_EQ(call("POST", "/auth/password/request", R"({"email":"owner@example.com"})").status, 202);
    contact("Still due");
    // Stopped while the relay holds the first message (the stop waits out its connect time).
    service_.reset();
    // Frees the port, which the new sink has to bind: the saved settings still point to it.
    relay->close();

    clock_ += 31 * 60;
    // A second set of fakes with a fixed mail port, so its constructor does not search the output
    // for one. It has to be ready before the service opens, because the queued mail may go out
    // from then on.
    Fakes sink(port);
    ASSERT_TRUE(sink.ready());
    open(path);
    service_->drain_mail();
    auto mail = sink.get("/_mail").as_array();
    ASSERT_EQ(mail.size(), 1u) << json::to_text(json::Value(mail));
    EXPECT_NE(mail[0].find("data")->as_string().find("Subject: Larkspan support: Still due"), std::string::npos);
    // Sent and dropped alike leave the queue.
    service_.reset();
    auto db = db::Connection::open(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(*db->query_i64("SELECT count(*) FROM outbox"), 0);
}

}  // namespace
}  // namespace lk::web
