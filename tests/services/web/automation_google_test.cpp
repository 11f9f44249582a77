// The Autopilot against the fake Google: the first-party evidence (Analytics' organic landing
// pages over the asked window, once Analytics is connected and a property is chosen), and the
// experiment that measures a published draft's page.
#include <gtest/gtest.h>

#include "fixtures/http/child_process.h"
#include "fixtures/providers/google/fake_google.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/url/encoding.h"
#include "services/web/providers/google_account.h"
#include "services/web/service.h"
#include "service_harness.h"

namespace lk::web {
namespace {

using json::Array;
using json::Object;
using json::Value;

using lk::testing::Answer;

// Fixture that scripts one Google account into the fake before the tests run. The steps build on
// each other: SetUp opens the service against the fake, sign_in() fills token_ and project_, and
// connect() uses that token to complete Google's consent. The row dates are relative to the
// harness clock, so the sums expected below depend on the numbers chosen in SetUp.
class AutopilotEvidenceTest : public lk::testing::ServiceHarness {
protected:
    void SetUp() override {
        ServiceOptions options = this->options();
        options.google_base = fake_.base();
        // The fake's base address has to be in the options before the service is opened with them,
        // which is why the options are copied, changed and passed on here.
        open_with(options);
        int64_t day = clock_ / 86400;
        // Dates are given as whole days back from the clock's day, so a row keeps its place inside
        // or outside a window whatever the clock is set to. The session count doubles as
        // engagedSessions.
        auto row = [&](int64_t back, const char* page, const char* channel, int sessions, int events) {
            return Value(Object{{"date", Value(providers::google::date_text(day - back))}, {"landingPage", Value(page)},
                                {"channel", Value(channel)}, {"sessions", Value(sessions)}, {"engagedSessions", Value(sessions)},
                                {"keyEvents", Value(events)}});
        };
        // Each row tests one filter: two organic rows on different days and pages, one Direct row
        // large enough to spoil any sum it leaks into, and one organic row 200 days back, beyond
        // the 90-day window.
        Array analytics{row(5, "/a", "Organic Search", 40, 3), row(6, "/b", "Organic Search", 10, 1),
                        row(5, "/a", "Direct", 500, 50), row(200, "/old", "Organic Search", 70, 7)};
        auto search = [&](int64_t back, const char* page, int clicks) {
            return Value(Object{{"date", Value(providers::google::date_text(day - back))}, {"query", Value("fibre guide")},
                                {"page", Value(page)}, {"clicks", Value(clicks)}, {"impressions", Value(clicks * 10)},
                                {"position", Value(8.0)}});
        };
        // Page /a has clicks inside 28 days (4 and 6) and outside (100 at day 40), and /b has 50
        // on a day that is inside. A baseline that ignored the date or the page would therefore
        // miss the expected 10 by a wide margin.
        Array search_rows{search(5, "https://shop.test/a", 4), search(20, "https://shop.test/a", 6),
                          search(40, "https://shop.test/a", 100), search(5, "https://shop.test/b", 50)};
        Value google_account(Object{{"email", Value("owner@shop.test")},
                             {"sites", Value(Array{Value(Object{{"siteUrl", Value("https://shop.test/")}, {"permissionLevel", Value("siteOwner")}})})},
                             {"searchRows", Value(search_rows)},
                             {"accountSummaries", Value(Array{Value(Object{
                                 {"name", Value("accountSummaries/1")},
                                 {"account", Value("accounts/1")},
                                 {"displayName", Value("Shop")},
                                 {"propertySummaries", Value(Array{Value(Object{{"property", Value("properties/101")},
                                                                                {"displayName", Value("Shop")},
                                                                                {"propertyType", Value("PROPERTY_TYPE_ORDINARY")}})})}})})},
                             {"analyticsRows", Value(analytics)}});
        // The client id and secret are the same pair that connect() stores through the integration
        // settings; change both places together.
        fake_.script(Value(Object{{"clientId", Value("client-123.apps.test")},
                                  {"clientSecret", Value("GOCSPX-secret-value")},
                                  {"expiresIn", Value(3600)},
                                  {"accounts", Value(Array{google_account})}}));
    }

    // As the signed-in owner, through the Host the callback address is built from, with the
    // query decoded as a server would.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        Request request = make_request(method, path, body, token_, {{"host", "127.0.0.1:18080"}});
        decode_query(request);
        return send(request);
    }

    // Has to run before connect() and before anything that needs project_, since call() sends
    // whatever token_ holds. A failed ASSERT in this helper or in connect() leaves only the
    // helper, so the test body would still go on.
    void sign_in() {
        token_ = account("owner@example.com");
        ASSERT_FALSE(token_.empty());
        // The id is kept as the text of the JSON number, ready to be joined into query strings and
        // request bodies.
        project_ = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.test"})").json.find("id")->as_number().lexeme;
    }

    // Google's consent for the account, through the fake's "Allow" link and the callback.
    void connect() {
        ASSERT_EQ(call("PUT", "/integrations/google", R"({"clientId":"client-123.apps.test","clientSecret":"GOCSPX-secret-value"})").status, 200);
        // The start answer carries the consent address; the fake turns it into its approval link,
        // and fetching that link stands for the owner pressing "Allow".
        auto start = call("GET", "/integrations/google/start?service=google");
        auto client = http::Client::create({});
        auto answered = client->fetch(http::Request::get(fake_.approve_url(start.json.find("url")->as_string())));
        ASSERT_TRUE(answered.ok());
        // The approval answers with a redirect whose Location is read here instead of being
        // visited. Only its query, from the '?' on, is replayed on the callback path, so the
        // service receives the parameters Google's side produced through the same call() as other
        // requests.
        std::string location(*answered->headers.first_text("location"));
        ASSERT_EQ(call("GET", cat("/integrations/google/callback", location.substr(location.find('?')))).status, 200);
        // The window's poll redeems the browser's answer with the session that started it.
        auto redeemed = call("GET", "/integrations/google/status");
        // The find on "consent" comes first so that an answer without it fails with the body
        // printed instead of being dereferenced.
        ASSERT_TRUE(redeemed.json.find("consent") && redeemed.json.find("consent")->find("connected")->as_bool()) << redeemed.body;
    }

    testing::FakeGoogle fake_;
    std::string token_;
    std::string project_;
};

TEST_F(AutopilotEvidenceTest, OrganicLandingPagesOfTheWindowOnceAnalyticsIsConnected) {
    sign_in();
    // The path already has a query, so extra parameters have to start with '&'.
    auto measured = [&](const std::string& extra = "") { return call("GET", "/autopilot/measurements?projectId=" + project_ + extra); };
    EXPECT_EQ(measured().json.find("configured")->as_bool(), false);
    connect();
    // Connected, but no property chosen yet.
    EXPECT_EQ(measured().json.find("configured")->as_bool(), false);
    // Choosing the property is the only change since the last "configured" check, so it is what
    // turns the answer to true.
    ASSERT_EQ(call("PUT", "/settings", R"({"ga4Property":"properties/101","gscProperty":"sc-domain:shop.test"})").status, 200);

    auto a = measured();
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.json.find("configured")->as_bool());
    const Value& e = *a.json.find("evidence");
    // 90 days ending two days ago; Direct sessions and the day outside the window are left out.
    EXPECT_EQ(e.find("periodEnd")->as_string(), providers::google::date_text(clock_ / 86400 - 2));
    // Both ends count: from 91 days back to 2 days back is 91 - 2 + 1 = 90 days.
    EXPECT_EQ(e.find("periodStart")->as_string(), providers::google::date_text(clock_ / 86400 - 91));
    // 40 sessions for /a plus 10 for /b make 50, and their key events 3 + 1 make the 4
    // conversions. With the Direct row the sessions would be 550, with the old row 120.
    EXPECT_EQ(e.find("metrics")->find("sessions")->as_number().lexeme, "50");
    EXPECT_EQ(e.find("metrics")->find("conversions")->as_number().lexeme, "4");
    EXPECT_EQ(e.find("sampleSize")->as_number().lexeme, "50");

    std::string day5 = providers::google::date_text(clock_ / 86400 - 5);
    // The same day as start and end is a valid window of one day. It holds the 40 organic sessions
    // of /a; the 500 Direct ones of that day stay out, and /b's row lies a day earlier.
    auto narrow = measured(cat("&windowStart=", day5, "&windowEnd=", day5));
    EXPECT_EQ(narrow.json.find("evidence")->find("metrics")->find("sessions")->as_number().lexeme, "40");
    // A month of 13 is refused as a bad request, and so is a window whose end comes before its
    // start.
    EXPECT_EQ(measured("&windowStart=2027-13-01").status, 400);
    EXPECT_EQ(measured(cat("&windowStart=", day5, "&windowEnd=2020-01-01")).status, 400);
}

// A draft published with Search Console connected is measured by an experiment of its page,
// whose baseline is the page's own figures of the 28 days before publishing; when Google
// refuses, the draft is still published and the refusal is kept as the reason.
TEST_F(AutopilotEvidenceTest, APublishedDraftIsMeasuredByAnExperimentOfItsPage) {
    sign_in();
    connect();
    // Here the Search Console property is the very siteUrl listed in the scripted account, because
    // the baseline is read from that account's search rows.
    ASSERT_EQ(call("PUT", "/settings", R"({"ga4Property":"properties/101","gscProperty":"https://shop.test/"})").status, 200);
    uint16_t port = testing::free_loopback_port();
    // Declared before the child process, whose log is written in it: locals are destroyed in
    // reverse order, so the directory outlasts the process.
    testing::TempDir dir;
    testing::ChildProcess wordpress({testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"), cat(port), "0"},
                                    dir.path() + "/fake.log", port);
    ASSERT_TRUE(wordpress.ready()) << wordpress.output();
    ASSERT_EQ(call("PUT", "/integrations/wordpress",
                   cat(R"({"siteUrl":"http://127.0.0.1:)", port, R"(","username":"editor","applicationPassword":"abcd efgh ijkl mnop"})"))
                  .status,
              200);
    auto proposal = [](const char* query, const char* page) {
        return cat(R"({"kind":"update","family":"guide","query":")", query, R"(","targetURL":")", page,
                   R"(","title":"Improve the page","draftBody":"# guide"})");
    };
    ASSERT_EQ(call("POST", "/autopilot/runs",
                   cat(R"({"projectId":)", project_, R"(,"recommendations":[)", proposal("fibre guide", "https://shop.test/a"), ",",
                       proposal("cable guide", "https://shop.test/c"), "]}"))
                  .status,
              201);
    // The queue lists the newest first, so the cable proposal, sent second, is at index 0 and the
    // fibre one at index 1.
    auto queue = call("GET", "/autopilot/recommendations?projectId=" + project_).json.as_array();
    std::string cable = queue[0].find("id")->as_number().lexeme, fibre = queue[1].find("id")->as_number().lexeme;
    auto post = [&](const std::string& id, const std::string& step, const std::string& body = "{}") {
        return call("POST", "/autopilot/recommendations/" + id + "/" + step, body);
    };
    // Both are approved up front because publishing needs an approved item; the cable one then
    // waits for the refusal case at the end.
    for (const auto& id : {fibre, cable}) ASSERT_EQ(post(id, "review", R"({"decision":"approve"})").status, 200);

    auto published = post(fibre, "publish");
    ASSERT_EQ(published.status, 200) << published.body;
    // An ASSERT, since the id is read as a number a few lines on. The null experimentError is the
    // other half of the rule: a publish reports either an experiment or the reason for having
    // none.
    ASSERT_TRUE(published["experimentId"].is_number()) << published.body;
    EXPECT_TRUE(published["experimentError"].is_null());
    auto experiments = call("GET", "/experiments?projectId=" + project_).json.as_array();
    ASSERT_EQ(experiments.size(), 1u);
    // The array was copied out of the temporary answer into a local, so this reference stays valid
    // for the rest of the test, also after later calls.
    const Value& e = experiments[0];
    EXPECT_EQ(e.find("id")->as_number().lexeme, published["experimentId"].as_number().lexeme);
    EXPECT_EQ(e.find("url")->as_string(), "https://shop.test/a");
    EXPECT_EQ(e.find("releaseDate")->as_string(), providers::google::date_text(clock_ / 86400));
    // Days 5 and 20 before publishing; day 40 and the other page are outside the baseline.
    EXPECT_EQ(e.find("baseline")->find("clicks")->as_number().lexeme, "10");
    // Only /a's organic row counts: 40, not 540 with Direct and not 50 with /b.
    EXPECT_EQ(e.find("ga4Baseline")->find("sessions")->as_number().lexeme, "40");

    // As the Autopilot view measures: the experiment first, then its answer as the outcome.
    clock_ += 14 * 86400;
    auto measured = call("POST", "/experiments/" + e.find("id")->as_number().lexeme + "/measure");
    ASSERT_EQ(measured.status, 200) << measured.body;
    // The measurement's body is inserted as it is, as the JSON value of "outcome", so the fields
    // it holds can be read back from the recommendation.
    auto first = post(fibre, "measure", cat(R"({"outcome":)", measured.body, "}"));
    ASSERT_EQ(first.status, 200) << first.body;
    // The clock is 14 days past the release, so a start 13 days back is the day after publishing:
    // the release day itself is not part of the measured window.
    EXPECT_EQ(first["outcome"].find("latestWindow")->find("start")->as_string(), providers::google::date_text(clock_ / 86400 - 13));

    // Armed only now, after the fibre draft's experiment was created and measured, so that the
    // failure meets the cable draft's publish.
    fake_.fail("api", 500, "backendError", "Backend Error", 1);
    auto unmeasured = post(cable, "publish");
    ASSERT_EQ(unmeasured.status, 200) << unmeasured.body;
    EXPECT_EQ(unmeasured.text("status"), "published-draft");
    EXPECT_TRUE(unmeasured["experimentId"].is_null());
    // rfind with position 0 can match only at the start, so this checks the prefix; the next check
    // finds Google's own message somewhere after it.
    EXPECT_EQ(unmeasured.text("experimentError").rfind("No experiment was started: ", 0), 0u) << unmeasured.body;
    EXPECT_NE(unmeasured.text("experimentError").find("Backend Error"), std::string::npos) << unmeasured.body;
    // Still the fibre experiment alone: the refused one left no half-made entry.
    EXPECT_EQ(call("GET", "/experiments?projectId=" + project_).json.as_array().size(), 1u);
}

}  // namespace
}  // namespace lk::web
