// A refresh experiment measured against the fake Google: which days each window covers,
// relative to the release date and the service's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/providers/google/fake_google.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/encoding.h"
#include "services/web/service.h"
#include "service_harness.h"

namespace lk::web {
namespace {

using json::Array;
using json::Object;
using json::Value;

using lk::testing::kShopSite;
// Its path, /guide, is the landing page of the Analytics rows below, so both sources describe the
// same page.
const std::string kPage = "https://shop.test/guide";

// The query and the position are fixed; only the day, page, clicks and impressions vary, so each
// expected total is a plain sum of rows.
Value search_row(const std::string& date, const std::string& page, int clicks, int impressions) {
    return Value(Object{{"date", Value(date)}, {"query", Value("guide")}, {"page", Value(page)},
                        {"clicks", Value(clicks)}, {"impressions", Value(impressions)}, {"position", Value(5.0)}});
}

// The landing page is fixed to the path of kPage, and the channel varies because the expected
// session counts depend on it.
Value analytics_row(const std::string& date, const std::string& channel, int sessions) {
    return Value(Object{{"date", Value(date)}, {"landingPage", Value("/guide")}, {"channel", Value(channel)},
                        {"sessions", Value(sessions)}, {"engagedSessions", Value(sessions / 2)}, {"keyEvents", Value(1)}});
}

// Each test starts with the service open on its own folder, Google connected and one project made,
// so a test body only creates and measures experiments.
class ExperimentMeasureTest : public lk::testing::ServiceHarness {
protected:
    // The order matters: the service is opened with the fake's address, the fake gets its data,
    // and token_ is set before the first call() that sends it. Connecting needs the client
    // settings stored just before it.
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, so TearDown must remove the folder.
        folder_ = std::filesystem::temp_directory_path() / cat("larkspan-experiment-test-", getpid());
        std::filesystem::create_directories(folder_);
        ServiceOptions options = this->options((folder_ / "web.sqlite3").string());
        options.data_dir = folder_.string();
        options.google_base = fake_.base();
        open_with(options);
        // The clock reads 2027-01-15; the page was released on 2027-01-05.
        Array search{
            search_row("2026-12-07", kPage, 1000, 1000),  // a day before the longest before-window
            search_row("2026-12-10", kPage, 100, 1000),   // in the 28-day before-window only
            search_row("2027-01-04", kPage, 20, 400),     // the last day before the release
            search_row("2027-01-05", kPage, 7, 70),       // the release day: in neither window
            search_row("2027-01-06", kPage, 30, 300),     // the first day after it
            search_row("2027-01-14", kPage, 50, 500),     // still incomplete on the 15th
            search_row("2027-01-07", kShopSite + "other", 999, 999),
        };
        // The 500 direct sessions share a day with the 12 organic ones, so a measurement that
        // counted every channel would give 512.
        Array analytics{analytics_row("2027-01-04", "Organic Search", 9), analytics_row("2027-01-06", "Organic Search", 12),
                        analytics_row("2027-01-06", "Direct", 500)};
        // Lists properties/101, the Analytics property the first test names in its experiment.
        Array summaries{Value(Object{{"name", Value("accountSummaries/1")},
                                     {"account", Value("accounts/1")},
                                     {"displayName", Value("Shop")},
                                     {"propertySummaries", Value(Array{Value(Object{{"property", Value("properties/101")},
                                                                                    {"displayName", Value("Shop")}})})}})};
        Value google_account(Object{{"email", Value("owner@shop.test")},
                             {"sites", Value(Array{Value(Object{{"siteUrl", Value(kShopSite)}, {"permissionLevel", Value("siteOwner")}})})},
                             {"accountSummaries", Value(summaries)},
                             {"searchRows", Value(search)},
                             {"analyticsRows", Value(analytics)}});
        fake_.script(Value(Object{{"clientId", Value("client-123.apps.test")},
                                  {"clientSecret", Value("GOCSPX-secret-value")},
                                  {"accounts", Value(Array{google_account})}}));
        token_ = account("owner@larkspan.test");
        // The client id and secret are the pair scripted into the fake above.
        ASSERT_EQ(call("PUT", "/integrations/google", R"({"clientId":"client-123.apps.test","clientSecret":"GOCSPX-secret-value"})").status, 200);
        connect();
        // The id is kept as the number's own text, so the tests can paste it unquoted into a JSON
        // body or a query.
        project_ = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.test"})").json.find("id")->as_number().lexeme;
    }
    // The service goes first because its database lies in the folder. Resetting it here also ends
    // it before fake_, which is destroyed ahead of the base class's members.
    void TearDown() override {
        service_.reset();
        std::filesystem::remove_all(folder_);
    }

    struct Answer : lk::testing::Answer {
        // Reads a field one level down, such as baseline.clicks. Both keys must exist, as neither
        // lookup is checked; the tests assert the status first.
        const Value& at(std::string_view a, std::string_view b) const { return *json.find(a)->find(b); }
    };

    // As the signed-in owner, through the Host the callback address is built from, with the
    // query decoded as a server would.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        Request request = make_request(method, path, body, token_, {{"host", "127.0.0.1:18080"}});
        decode_query(request);
        return {send(request)};
    }

    // Walks the whole consent: start as the owner, approve at the fake, return through the
    // callback without a session, then poll the status as the owner, which completes the
    // connection.
    void connect() {
        auto start = call("GET", "/integrations/google/start?service=google");
        ASSERT_EQ(start.status, 200) << start.body;
        auto client = http::Client::create({});
        // The client hands back the redirect itself, not the page it leads to, so the Location can
        // be read from its headers.
        auto answered = client->fetch(http::Request::get(fake_.approve_url(start.json.find("url")->as_string())));
        ASSERT_TRUE(answered.ok());
        std::string location(*answered->headers.first_text("location"));
        std::string saved = token_;
        // The callback is called as a browser without the owner's session would call it. The token
        // is put back before the next assertion, which would otherwise leave connect() with it
        // empty.
        token_.clear();
        // Only the part from the question mark on is reused, since call() addresses the service
        // directly and not by host.
        auto done = call("GET", cat("/integrations/google/callback", location.substr(location.find('?'))));
        token_ = saved;
        ASSERT_LT(done.status, 400) << done.body;
        // The window's poll redeems the browser's answer with the session that started it.
        auto redeemed = call("GET", "/integrations/google/status");
        ASSERT_TRUE(redeemed.json.find("consent") && redeemed.json.find("consent")->find("connected")->as_bool()) << redeemed.body;
    }

    std::filesystem::path folder_;
    testing::FakeGoogle fake_;
    std::string token_;
    std::string project_;
};

// Joins both ends into one text, so a single comparison checks the whole window and a failure
// prints both dates.
std::string window_text(const Value& w) { return cat(w.find("start")->as_string(), "..", w.find("end")->as_string()); }

// Follows one experiment through creation, an early measurement with shortened windows and a later
// one with full windows.
TEST_F(ExperimentMeasureTest, WindowsAreEqualAndCountFromTheReleaseDate) {
    auto made = call("POST", "/experiments",
                     cat(R"({"projectId":)", project_, R"(,"url":")", kPage,
                         R"(","property":")", kShopSite, R"(","ga4Property":"properties/101","releaseDate":"2027-01-05","note":"Added a table"})"));
    ASSERT_EQ(made.status, 201) << made.body;
    // The 28 days before the release.
    EXPECT_EQ(window_text(*made.json.find("baselineWindow")), "2026-12-08..2027-01-04");
    // 100 clicks on 10 December and 20 on 4 January. The 1000 of 7 December fall one day before
    // the window.
    EXPECT_EQ(made.at("baseline", "clicks").as_number().lexeme, "120");
    EXPECT_EQ(made.at("ga4Baseline", "sessions").as_number().lexeme, "9");
    // Creating an experiment takes the baseline but does not count as a measurement.
    EXPECT_EQ(made.json.find("lastMeasured"), nullptr);
    std::string id = made.json.find("id")->as_number().lexeme;

    // Ten days after the release: the days from the 6th to two days ago, and as many before it.
    auto first = call("POST", cat("/experiments/", id, "/measure"));
    ASSERT_EQ(first.status, 200) << first.body;
    // The clock reads the 15th, so the last day counted is the 13th: eight days, the 6th to the
    // 13th. The baseline shrinks to the eight days ending on 4 January.
    EXPECT_EQ(window_text(*first.json.find("latestWindow")), "2027-01-06..2027-01-13");
    EXPECT_EQ(window_text(*first.json.find("baselineWindow")), "2026-12-28..2027-01-04");
    // Only the row of the 6th counts: the release day's 7, the 14th's 50 and the other page's 999
    // stay out.
    EXPECT_EQ(first.at("latest", "clicks").as_number().lexeme, "30");
    // The 100 clicks of 10 December drop out with the shorter baseline.
    EXPECT_EQ(first.at("baseline", "clicks").as_number().lexeme, "20");
    EXPECT_EQ(first.at("ga4Latest", "sessions").as_number().lexeme, "12");
    EXPECT_EQ(first.json.find("lastMeasured")->as_string(), "2027-01-15T08:00:00Z");

    // A month on, both windows have their full 28 days.
    clock_ += 30 * 86400;
    auto second = call("POST", cat("/experiments/", id, "/measure"));
    ASSERT_EQ(second.status, 200) << second.body;
    // Two days ago is now 12 February, but the window stops at 28 days, which from 6 January is 2
    // February.
    EXPECT_EQ(window_text(*second.json.find("latestWindow")), "2027-01-06..2027-02-02");
    EXPECT_EQ(window_text(*second.json.find("baselineWindow")), "2026-12-08..2027-01-04");
    // 30 from the 6th and 50 from the 14th, which is complete by now.
    EXPECT_EQ(second.at("latest", "clicks").as_number().lexeme, "80");
    EXPECT_EQ(second.at("baseline", "clicks").as_number().lexeme, "120");
    EXPECT_EQ(second.json.find("lastMeasured")->as_string(), "2027-02-14T08:00:00Z");
    // Measuring twice updated the one experiment and added no second entry.
    EXPECT_EQ(call("GET", cat("/experiments?projectId=", project_)).json.as_array().size(), 1u);
}

// With a release on the 14th and the clock on the 15th, the first day to measure is the 15th. Days
// count only once they are two days old, hence the 17th in the message.
TEST_F(ExperimentMeasureTest, ARecentReleaseHasNoCompleteDayYet) {
    auto made = call("POST", "/experiments",
                     cat(R"({"projectId":)", project_, R"(,"url":")", kPage, R"(","property":")", kShopSite, R"(","releaseDate":"2027-01-14"})"));
    ASSERT_EQ(made.status, 201) << made.body;
    auto early = call("POST", cat("/experiments/", made.json.find("id")->as_number().lexeme, "/measure"));
    EXPECT_EQ(early.status, 400);
    EXPECT_NE(early.body.find("measure on or after 2027-01-17"), std::string::npos) << early.body;
}

}  // namespace
}  // namespace lk::web
