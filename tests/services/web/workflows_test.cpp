// The service's own workflows against the fake Google and the mail sink, on the test's clock:
// each due schedule run once, its alert and notification with the figures the fakes hold, the
// message naming what is not set up, a failing provider, the schedule moved on by its cadence;
// and the notifications the service writes for the window's scheduled runs, measured
// experiments and recommendations waiting for review.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"
#include "fixtures/http/silent_listener.h"
#include "fixtures/providers/google/fake_google.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/encoding.h"
#include "services/web/providers/google_account.h"
#include "services/web/service.h"
#include "services/web/timestamp.h"
#include "services/web/workflows/contents.h"
#include "services/web/workflows/runner.h"
#include "service_harness.h"

namespace lk::web {
namespace {

using json::Array;
using json::Object;
using json::Value;
using lk::testing::Answer;

using lk::testing::kShopSite;
// Joined to kShopSite elsewhere: analytics_row's landing page "/a" is this page's path, and the
// lost-clicks test spells its third page as kShopSite + "c".
const std::string kPageA = "https://shop.test/a";
const std::string kPageB = "https://shop.test/b";

// Days are counted from 1970-01-01, so a time in seconds divided by 86400 is the day this takes.
std::string date(int64_t day) { return providers::google::date_text(day); }

// Seconds of a time the service wrote ("YYYY-MM-DDTHH:MM:SSZ").
int64_t seconds_of(const std::string& t) {
    // The result of day_number is used unchecked, so the text must begin with a valid date. The
    // clock fields sit at fixed offsets 11, 14 and 17: "2027-01-15T08:00:00Z" is day 20833, and
    // 20833 * 86400 + 8 * 3600 = 1800000000.
    return *providers::google::day_number(t) * 86400 + std::stoll(t.substr(11, 2)) * 3600 + std::stoll(t.substr(14, 2)) * 60 +
           std::stoll(t.substr(17, 2));
}

// The query is the same in each row, so rows differ by day, page and figures only. No CTR is
// given: the one a review reports has to come from summed clicks and impressions.
Value search_row(int64_t day, const std::string& page, int clicks, int impressions, double position) {
    return Value(Object{{"date", Value(date(day))}, {"query", Value("fibre guide")}, {"page", Value(page)},
                        {"clicks", Value(clicks)}, {"impressions", Value(impressions)}, {"position", Value(position)}});
}

// Landing page, engaged sessions and key events are fixed, which leaves day, channel and sessions
// as what a test can vary.
Value analytics_row(int64_t day, const char* channel, int sessions) {
    return Value(Object{{"date", Value(date(day))}, {"landingPage", Value("/a")}, {"channel", Value(channel)},
                        {"sessions", Value(sessions)}, {"engagedSessions", Value(sessions)}, {"keyEvents", Value(0)}});
}

// A mail text as sent: quoted-printable soft line breaks joined again.
std::string unwrapped(std::string data) {
    // A soft break may fall inside a phrase a test looks for, and the phrase would then not be
    // found. Only the breaks are removed: other quoted-printable escapes such as "=3D" stay as
    // they are.
    for (std::string_view soft : {"=\r\n", "=\n"}) {
        for (size_t at; (at = data.find(soft)) != std::string::npos;) data.erase(at, soft.size());
    }
    // The search starts from the front again after each removal, so the text returned holds
    // neither form of soft break.
    return data;
}

// Each test acts through call(), which signs its request with token_ as it is at that moment, so a
// test plays another account by swapping token_ and swapping it back. Scheduled work happens only
// when a test calls run_due(), directly or through run_at(), or starts a timer of its own. Time is
// the harness's clock_, moved by hand, so weeks pass without waiting.
class WorkflowsTest : public lk::testing::ServiceHarness {
protected:
    static constexpr int64_t kDay = 86400;

    // The assertions stop a test before it starts if the account or project could not be made, as
    // later calls build their paths and bodies from both.
    void SetUp() override {
        open_on(fake_.base());
        ASSERT_FALSE(token_.empty());
        ASSERT_FALSE(project_.empty());
    }

    // The service (again) with its Google calls sent to `google_base`, its runner, the owner's
    // account and a project.
    void open_on(const std::string& google_base) {
        // The runner is built on *service_, so the old one goes before the service is replaced and
        // the new one comes after. The account comes before the project because call() needs its
        // token. A test that opens the service again gets a new token_ and project_ in place of
        // those from SetUp.
        runner_.reset();
        ServiceOptions options = this->options();
        options.google_base = google_base;
        open_with(options);
        runner_ = std::make_unique<workflows::Runner>(*service_);
        token_ = account("owner@example.com");
        project_ = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.test"})").id();
    }

    // A consent started and completed with the code "the-code", for a Google stand-in that
    // takes any code.
    void consent_with_the_code() {
        // The state in the returned address ties the later callback to this start, so it is cut
        // out and sent back unchanged.
        std::string url = call("GET", "/integrations/google/start?service=google").text("url");
        size_t state = url.find("state=");
        ASSERT_NE(state, std::string::npos) << url;
        // 6 is the length of "state=". If the state is the last parameter, find gives npos and the
        // oversized count makes substr run to the end of the text. The value keeps its
        // percent-encoding, as it goes straight into another query.
        std::string value = url.substr(state + 6, url.find('&', state) - state - 6);
        ASSERT_EQ(call("GET", cat("/integrations/google/callback?state=", value, "&code=the-code")).status, 200);
        // The window's poll redeems it (the stand-in's exchange decides what follows).
        (void)call("GET", "/integrations/google/status");
    }
    // The runner is dropped here, while the service it was built on still exists.
    void TearDown() override { runner_.reset(); }

    // The path may carry a query, as in "/integrations/google/start?service=google"; decode_query
    // takes it apart before the request is handed over. token_ is read on each call, which is what
    // makes swapping accounts work.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        Request request = make_request(method, path, body, token_, {{"host", "127.0.0.1:18080"}});
        decode_query(request);
        return send(request);
    }

    // The fake Google's account: Search Console rows of the days given, Analytics rows.
    void script_google(const Array& search, const Array& analytics) {
        // One account with one verified site and one Analytics property, "properties/101", the
        // same id that the performance review test selects in the settings.
        Value account(Object{
            {"email", Value("owner@shop.test")},
            {"sites", Value(Array{Value(Object{{"siteUrl", Value(kShopSite)}, {"permissionLevel", Value("siteOwner")}})})},
            {"searchRows", Value(search)},
            {"accountSummaries", Value(Array{Value(Object{
                                     {"name", Value("accountSummaries/1")},
                                     {"account", Value("accounts/1")},
                                     {"displayName", Value("Shop")},
                                     {"propertySummaries", Value(Array{Value(Object{{"property", Value("properties/101")},
                                                                                    {"displayName", Value("Shop")}})})}})})},
            {"analyticsRows", Value(analytics)}});
        // The client id and secret must equal those in save_google_client, since the service
        // presents what was saved there to this fake.
        fake_.script(Value(Object{{"clientId", Value("client-123.apps.test")},
                                  {"clientSecret", Value("GOCSPX-secret-value")},
                                  {"expiresIn", Value(3600)},
                                  {"accounts", Value(Array{account})}}));
    }

    void save_google_client() {
        // Kept apart from connect_google so that a test can stop between the two states, client
        // saved and consent given, and read the message for each.
        ASSERT_EQ(call("PUT", "/integrations/google", R"({"clientId":"client-123.apps.test","clientSecret":"GOCSPX-secret-value"})").status,
                  200);
    }

    void connect_google() {
        // The tests call script_google before this, so the fake already knows the client and has
        // an account to approve with.
        save_google_client();
        auto start = call("GET", "/integrations/google/start?service=google");
        ASSERT_EQ(start.status, 200) << start.body;
        auto client = http::Client::create({});
        // The fetch plays the browser approving the consent. Its answer is read as the redirect
        // itself, from the location header, and not as the page the redirect leads to.
        auto answered = client->fetch(http::Request::get(fake_.approve_url(start.json.find("url")->as_string())));
        ASSERT_TRUE(answered.ok());
        std::string location(*answered->headers.first_text("location"));
        // Only the query of the redirect, from the "?" on, is replayed against the service's own
        // callback path. The host in the address is not contacted: the request goes through
        // call().
        ASSERT_EQ(call("GET", cat("/integrations/google/callback", location.substr(location.find('?')))).status, 200);
        // The window's poll redeems the browser's answer with the session that started it.
        auto redeemed = call("GET", "/integrations/google/status");
        // A 200 from the callback is not enough: the consent has to be present in the status and
        // marked connected. The first operand guards the second against a missing member.
        ASSERT_TRUE(redeemed.json.find("consent") && redeemed.json.find("consent")->find("connected")->as_bool()) << redeemed.body;
    }

    // A schedule as the Automation view creates it; its id.
    std::string schedule(const std::string& action, const std::string& cadence, const std::string& name) {
        // The body is put together as plain text, so action, cadence and name must hold no quotes
        // or backslashes. The project id goes in without quotes, as a number.
        auto made = call("POST", "/schedules",
                         cat(R"({"projectId":)", project_, R"(,"name":")", name, R"(","cadence":")", cadence,
                             R"(","action":")", action, R"(","config":{}})"));
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. On failure the id returned is of no use, and the later steps fail too.
        EXPECT_EQ(made.status, 201) << made.body;
        return made.id();
    }
    Value stored_schedule(const std::string& id) { return call("GET", "/schedules/" + id).json; }
    // Needs a stored schedule with a nextRun, as the member is used unchecked. The text is copied
    // into the result before the temporary Value goes away.
    std::string next_run(const std::string& id) { return stored_schedule(id).find("nextRun")->as_string(); }

    // The newest entry comes first, so the tests read element 0 for what the last run wrote. The
    // list is that of the account whose token is in token_.
    Array alerts() { return call("GET", "/alerts").json.as_array(); }
    Array notifications() { return call("GET", "/notifications").json.as_array(); }
    static std::string text(const Value& v, std::string_view key) {
        // A missing member and one that is not text both give "", so a comparison fails with a
        // readable message instead of following a null pointer.
        const Value* m = v.find(key);
        return m && m->is_string() ? m->as_string() : "";
    }

    // Moves the clock past the schedule's next run and runs what is due.
    void run_at(const std::string& id, int64_t after = 5) {
        // The moment is taken from the schedule's stored nextRun, so calling this again steps one
        // cadence at a time.
        clock_ = seconds_of(next_run(id)) + after;
        // Exactly one run is expected, over the accounts together. A test with a second schedule
        // due at the same moment has to delete it first or call run_due() itself. A run that fails
        // inside still counts as one.
        EXPECT_EQ(runner_->run_due(), 1u);
        // Nothing more is due at the same moment: each due schedule runs once.
        EXPECT_EQ(runner_->run_due(), 0u);
    }

    // The newest alert and notification; checks they say the same and the link.
    std::string result(const std::string& kind, const std::string& link) {
        // Both lists are fetched once and compared entry by entry, so the checks below are about
        // the same run.
        auto a = alerts();
        auto n = notifications();
        EXPECT_FALSE(a.empty());
        EXPECT_FALSE(n.empty());
        // The checks above do not stop the function, so this return keeps the indexing below off
        // an empty list.
        if (a.empty() || n.empty()) return "";
        EXPECT_EQ(text(a[0], "kind"), kind);
        EXPECT_EQ(text(n[0], "kind"), kind);
        EXPECT_EQ(text(n[0], "actionUrl"), link);
        // One run writes its text to both places, and the tests therefore compare the returned
        // message only once.
        EXPECT_EQ(text(n[0], "message"), text(a[0], "message"));
        return text(a[0], "message");
    }

    // Declared before the runner, so it is destroyed after it.
    testing::FakeGoogle fake_;
    std::unique_ptr<workflows::Runner> runner_;
    // The account that call() acts as.
    std::string token_;
    // The project's id as text, ready to be put into JSON as a number or into a query.
    std::string project_;
};

// The row figures are chosen so that each total differs between the windows, and a row counted in
// the wrong window would change the message.
TEST_F(WorkflowsTest, APerformanceReviewComparesTheCadencesWindowWithTheOneBeforeAndIsMailed) {
    // The clock has not been moved yet: the schedule is made first because its nextRun decides
    // which days the scripted rows must fall on.
    std::string id = schedule("performance-review", "weekly", "SEO performance review");
    std::string first = next_run(id);
    // Whole-number division drops the time of day and leaves the day number. The windows are then
    // run_day - 8 to run_day - 2 and run_day - 15 to run_day - 9, both ends included.
    int64_t run_day = seconds_of(first) / kDay;
    // Weekly: the seven days ending two days before the run, and the seven before them.
    script_google(
        Array{search_row(run_day - 3, kPageA, 60, 600, 4.0), search_row(run_day - 2, kPageB, 5, 400, 10.0),
              search_row(run_day - 10, kPageA, 20, 400, 8.0), search_row(run_day - 15, kPageB, 15, 100, 3.0),
              // Not complete yet, and before both windows.
              search_row(run_day - 1, kPageA, 999, 999, 1.0), search_row(run_day - 16, kPageB, 777, 777, 1.0)},
        Array{analytics_row(run_day - 3, "Organic Search", 50), analytics_row(run_day - 5, "Organic Search", 40),
              analytics_row(run_day - 10, "Organic Search", 80), analytics_row(run_day - 4, "Direct", 500)});
    connect_google();
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"https://shop.test/","ga4Property":"properties/101"})").status, 200);
    testing::TempDir dir;
    // One port takes the mail by SMTP, the other lets the test read over HTTP what arrived.
    uint16_t http_port = testing::free_loopback_port(), smtp_port = testing::free_loopback_port();
    testing::ChildProcess sink({testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"),
                                cat(http_port), cat(smtp_port)},
                               dir.path() + "/fake.log", http_port);
    ASSERT_TRUE(sink.ready()) << sink.output();
    ASSERT_EQ(call("PUT", "/integrations/smtp",
                   cat(R"({"host":"127.0.0.1","port":)", smtp_port, R"(,"security":"none","sender":"larkspan@example.com"})"))
                  .status,
              200);

    // Not due yet: nothing runs.
    EXPECT_EQ(runner_->run_due(), 0u);
    run_at(id);
    std::string message = result("performance-review", "app:Automation");
    // Clicks are 60 + 5 = 65 against 20 + 15 = 35, and 30 / 35 is 85.7 %. CTR is 65 / 1000 and 35
    // / 500. Position is weighted by impressions: (4 * 600 + 10 * 400) / 1000 = 6.4 and (8 * 400 +
    // 3 * 100) / 500 = 7.0. Organic sessions are 50 + 40 = 90 against 80; the 500 Direct sessions
    // are left out.
    EXPECT_EQ(message, cat("Shop: Search Console, ", date(run_day - 8), " to ", date(run_day - 2), " against ",
                           date(run_day - 15), " to ", date(run_day - 9),
                           ": clicks 65 (was 35, +85.7 %), impressions 1000 (was 500, +100.0 %), CTR 6.5 % (was 7.0 %), "
                           "average position 6.4 (was 7.0). Analytics organic sessions 90 (was 80, +12.5 %). Largest movers "
                           "by clicks: https://shop.test/a +40 (60, was 20); https://shop.test/b -10 (5, was 15)."));
    EXPECT_EQ(text(notifications()[0], "title"), "SEO performance review");
    Value s = stored_schedule(id);
    // The next run is counted from the planned time and not from the actual one, which was five
    // seconds later, so lateness does not add up from run to run.
    EXPECT_EQ(text(s, "nextRun"), utc_timestamp(seconds_of(first) + 7 * kDay));
    EXPECT_EQ(text(s, "lastRun"), utc_timestamp(clock_));

    // The run only queues its mail. Without this wait the sink could be asked before the message
    // has reached it.
    service_->drain_mail();
    auto client = http::Client::create({});
    auto mail = client->fetch(http::Request::get(cat("http://127.0.0.1:", http_port, "/_mail")));
    ASSERT_TRUE(mail.ok());
    auto sent = json::parse(mail->body());
    ASSERT_TRUE(sent.ok() && sent->is_array());
    // Exactly one mail, although run_at made a second pass: a pass with nothing due sends nothing.
    ASSERT_EQ(sent->as_array().size(), 1u) << mail->body() << call("GET", "/integrations").body;
    const Value& m = sent->as_array()[0];
    // The recipient is the account's own address, not the sender set in the mail settings.
    EXPECT_EQ(m.find("to")->as_array()[0].as_string(), "owner@example.com");
    std::string data = unwrapped(text(m, "data"));
    EXPECT_NE(data.find("Subject: Larkspan: SEO performance review"), std::string::npos) << data;
    EXPECT_NE(data.find("clicks 65 (was 35, +85.7 %)"), std::string::npos) << data;
}

// What is missing is named, and the schedule still moves on: it is a completed run.
TEST_F(WorkflowsTest, APerformanceReviewNamesTheMissingProvider) {
    // The fake is ready to answer from the start, so what the messages name is missing on the
    // service's side: first the client, then the consent, then the selected property.
    script_google(Array{}, Array{});
    std::string id = schedule("performance-review", "7-days", "SEO performance review");
    run_at(id);
    EXPECT_EQ(result("performance-review", "app:Automation"),
              "Shop: No performance review: Google is not set up: add your Google OAuth client in Settings → Integrations.");
    EXPECT_FALSE(text(stored_schedule(id), "lastRun").empty());
    // The content refresh still lists its experiments and names what the pages need.
    std::string refresh = schedule("content-refresh", "daily", "Refresh check");
    // The daily schedule is made after the first run and falls due well before the other one does
    // again, so run_at finds just this one.
    run_at(refresh);
    EXPECT_EQ(result("content-refresh", "app:Experiments"),
              "Shop: No experiment is due for its 14- or 28-day measurement. Pages that lost clicks: Google is not set "
              "up: add your Google OAuth client in Settings → Integrations.");
    // Left in place, the daily schedule would also be due when the clock jumps to the other one's
    // next run, and run_at's expectation of one run and then none would fail.
    ASSERT_EQ(call("DELETE", "/schedules/" + refresh).status, 204);

    // The client is now known but no consent has been given, so the message moves on to the next
    // missing step.
    save_google_client();
    run_at(id);
    EXPECT_EQ(result("performance-review", "app:Automation"),
              "Shop: No performance review: Search Console is not connected: connect Google in Settings → Integrations.");

    // Consent is given but no property is chosen, which is the last of the three steps the review
    // names.
    connect_google();
    run_at(id);
    EXPECT_EQ(result("performance-review", "app:Automation"),
              "Shop: No performance review: No Search Console property is selected: select one in Settings first.");
}

// A provider that fails writes the failure as the alert, keeps the schedule and leaves lastRun
// as it was; the next cadence runs again.
TEST_F(WorkflowsTest, AFailingProviderIsTheAlertAndTheNextCadenceRunsAgain) {
    script_google(Array{}, Array{});
    connect_google();
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"https://shop.test/"})").status, 200);
    std::string id = schedule("content-refresh", "daily", "Refresh check");
    std::string first = next_run(id);
    // The failure is set for one answer, so the first run meets it and the second run, with
    // nothing else changed, succeeds.
    fake_.fail("api", 500, "backendError", "Backend Error", 1);
    run_at(id);
    std::string second = next_run(id);
    // A failed run moves the schedule on exactly as a completed one does: one day from the planned
    // time, so it is not tried again at once.
    EXPECT_EQ(second, utc_timestamp(seconds_of(first) + kDay));
    // The kind is "schedule-failed" and not the action's own, and the link leads to Automation
    // where a content refresh would lead to Experiments. The time named is the nextRun already
    // stored.
    EXPECT_EQ(result("schedule-failed", "app:Automation"),
              cat("Shop: Refresh check failed: Google Search Console: Backend Error (backendError). It runs again ",
                  workflows::readable_time_text(second), "."));
    EXPECT_EQ(text(notifications()[0], "title"), "Refresh check failed");
    // After a failed first run the member is absent altogether, not empty, hence the null check.
    EXPECT_EQ(stored_schedule(id).find("lastRun"), nullptr);

    run_at(id);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the text.
    EXPECT_EQ(result("content-refresh", "app:Experiments").rfind("Shop: No experiment is due", 0), 0u);
    EXPECT_FALSE(text(stored_schedule(id), "lastRun").empty());
}

TEST_F(WorkflowsTest, AContentRefreshListsTheExperimentsDueAndThePagesThatLostClicks) {
    std::string id = schedule("content-refresh", "weekly", "Content refresh review");
    // The day of the coming run is the fixed point for both the search rows and the release dates
    // below.
    int64_t run_day = seconds_of(next_run(id)) / kDay;
    // Clicks go from 60 to 20 for page a, from 10 to 30 for page b and from 4 to 1 for page c.
    // Page b gained, so it must not appear among the pages that fell.
    script_google(Array{search_row(run_day - 3, kPageA, 20, 200, 5.0), search_row(run_day - 10, kPageA, 60, 300, 5.0),
                        search_row(run_day - 3, kPageB, 30, 300, 5.0), search_row(run_day - 10, kPageB, 10, 300, 5.0),
                        search_row(run_day - 4, kShopSite + "c", 1, 10, 5.0), search_row(run_day - 11, kShopSite + "c", 4, 10, 5.0)},
                  Array{});
    connect_google();
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"https://shop.test/"})").status, 200);
    // Two days before the run: the schedule is not due yet, and the experiment released 20 days
    // before the run is 18 days old, past its 14-day mark but short of 28.
    clock_ = (run_day - 2) * kDay + 8 * 3600;
    // The release is given as a day number, so each call below can be written as a distance from
    // the run.
    auto experiment = [&](const std::string& page, int64_t release) {
        auto made = call("POST", "/experiments",
                         cat(R"({"projectId":)", project_, R"(,"url":")", page, R"(","property":")", kShopSite,
                             R"(","releaseDate":")", date(release), R"("})"));
        EXPECT_EQ(made.status, 201) << made.body;
        return made.id();
    };
    // At the run: released 15 days before (the 14-day measurement is due), 30 days before (the
    // 28-day one), 5 days before (nothing yet), 20 days before and measured after 14 days.
    experiment(kShopSite + "fifteen", run_day - 15);
    // Neither of its measurements has been taken, yet it is listed once, as the 28-day one.
    experiment(kShopSite + "thirty", run_day - 30);
    experiment(kShopSite + "five", run_day - 5);
    // Measured below at 18 days, it has its 14-day figure, and at 20 days the next is not due, so
    // the run leaves it out.
    std::string measured = experiment(kShopSite + "twenty", run_day - 20);
    ASSERT_EQ(call("POST", "/experiments/" + measured + "/measure").status, 200);
    // The measurement is a notification of its own, leading to Experiments.
    EXPECT_EQ(text(notifications()[0], "kind"), "experiment-measured");
    EXPECT_EQ(text(notifications()[0], "actionUrl"), "app:Experiments");

    run_at(id);
    // The pages are ordered by clicks lost: 20 - 60 = -40 for page a comes before 1 - 4 = -3 for
    // page c.
    EXPECT_EQ(result("content-refresh", "app:Experiments"),
              cat("Shop: 2 experiments are due for measurement: https://shop.test/fifteen (14-day, released ", date(run_day - 15),
                  "); https://shop.test/thirty (28-day, released ", date(run_day - 30),
                  "). Measure them in Experiments. Pages whose clicks fell most, ", date(run_day - 8), " to ",
                  date(run_day - 2), " against ", date(run_day - 15), " to ", date(run_day - 9),
                  ": https://shop.test/a -40 (20, was 60); https://shop.test/c -3 (1, was 4)."));
}

TEST_F(WorkflowsTest, AReportReviewComparesTheNewestReportWithTheOneBeforeOfItsKind) {
    // The first run finds no report at all, and its message says how to get one instead of giving
    // figures.
    std::string id = schedule("report", "weekly", "Report review");
    run_at(id);
    EXPECT_EQ(result("report", "app:Automation"),
              "Shop: No report stored yet: generate one with “Generate report” in Reports (or run the Complete SEO "
              "Analysis in AI Analysis), and the next review compares it with the report before it.");

    // As the Reports view writes its document: the headline cards first, further cards later.
    auto evidence = [](int crawled, int ok, int issues) {
        // The second group of cards, with the figure 7, is there to be ignored: the expected
        // message holds only the three cards of the first group.
        return cat("<!doctype html><html><body><h1>SEO Evidence Report</h1><p>Generated.</p><div class=\"cards\">",
                   "<div class=\"card\"><strong>", crawled, "</strong>resources crawled</div>",
                   "<div class=\"card\"><strong>", ok, "</strong>successful responses</div>",
                   "<div class=\"card\"><strong>", issues, "</strong>URLs with issues</div></div><h2>Non-success responses (0)</h2>",
                   "<div class=\"cards\"><div class=\"card\"><strong>7</strong>responses with CDN evidence</div></div></body></html>");
    };
    auto store = [&](const std::string& name, const std::string& content) {
        // Built as a Value and not as joined text, because the HTML is full of quotes that have to
        // be escaped in JSON.
        Value body(Object{{"projectId", Value(std::stoll(project_))}, {"name", Value(name)}, {"content", Value(content)}});
        auto stored = call("POST", "/reports", json::to_text(body));
        EXPECT_EQ(stored.status, 201) << stored.body;
        // The time is taken before the clock moves on, so it is the moment the report was stored
        // and matches what the message prints.
        std::string at = workflows::readable_time_text(utc_timestamp(clock_));
        // A minute between reports gives each its own stored time, so which one is the newest is
        // never a tie.
        clock_ += 60;
        return std::make_pair(stored.id(), at);
    };
    auto older = store("SEO Evidence Report — 01/01/2027", evidence(100, 90, 15));
    auto newer = store("SEO Evidence Report — 08/01/2027", evidence(120, 110, 12));
    run_at(id);
    // The changes are measured against the older report: 20 / 100 = 20.0 %, 20 / 90 = 22.2 % and
    // -3 / 15 = -20.0 %.
    EXPECT_EQ(result("report", "app:Automation"),
              cat("Shop: SEO Evidence Report — 08/01/2027 (stored ", newer.second,
                  ") against SEO Evidence Report — 01/01/2027 (stored ", older.second,
                  "): resources crawled 120 (was 100, +20.0 %), successful responses 110 (was 90, +22.2 %), URLs with "
                  "issues 12 (was 15, -20.0 %)."));

    // A newer report of another kind is compared with its own kind only; the scheduled-run copy
    // of a report repeats it and is no report of its own.
    auto analysis = store("Complete SEO Analysis — 09/01/2027",
                          "<html><body><section><h2>Coverage</h2><p>40 crawled URLs · 3 issue groups · 2 "
                          "recommendations</p></section></body></html>");
    auto audit = call("POST", "/schedules",
                      cat(R"({"projectId":)", project_, R"(,"name":"SEO Autopilot full audit","cadence":"weekly","action":"seo-autopilot"})"));
    clock_ += 60;
    // Reports the evidence report from before as this run's result. If the copy this makes counted
    // as a report, it would be the newest one and the next review would be about it and not about
    // the analysis.
    ASSERT_EQ(call("POST", "/schedules/" + audit.id() + "/run", cat(R"({"reportId":)", newer.first, "}")).status, 200);
    run_at(id);
    // This report has no cards: its figures come from the Coverage line. With the evidence reports
    // being of another kind, there is no earlier one, so no change is printed.
    EXPECT_EQ(result("report", "app:Automation"),
              cat("Shop: Complete SEO Analysis — 09/01/2027 (stored ", analysis.second,
                  "): crawled URLs 40, issue groups 3, recommendations 2. No earlier report of this kind to compare with."));
}

TEST_F(WorkflowsTest, APublishingReviewListsTheQueueItemsWaitingForAPerson) {
    std::string id = schedule("publishing-review", "daily", "Publishing review");
    run_at(id);
    EXPECT_EQ(result("publishing-review", "app:SEO AI Autopilot"),
              "Shop: Nothing waits in the Autopilot's optimization queue: no recommendation is pending review and no "
              "approved draft waits for publishing.");

    auto proposal = [](const char* query, const char* title) {
        // The three proposals share kind, family and target, so the query is what tells them apart
        // when they are reviewed below.
        return cat(R"({"kind":"update","family":"guide","query":")", query, R"(","targetURL":"https://shop.test/a","title":")",
                   title, R"("})");
    };
    ASSERT_EQ(call("POST", "/autopilot/runs",
                   cat(R"({"projectId":)", project_, R"(,"recommendations":[)", proposal("fibre guide", "Improve the fibre guide"),
                       ",", proposal("cable guide", "Improve the cable guide"), ",", proposal("copper guide", "Retire copper"), "]}"))
                  .status,
              201);
    // The run's recommendations are a notification of their own, leading to the Autopilot.
    EXPECT_EQ(text(notifications()[0], "message"),
              "3 recommendations of Shop wait for review in the Autopilot's optimization queue.");
    EXPECT_EQ(text(notifications()[0], "actionUrl"), "app:SEO AI Autopilot");
    // The ids are given by the service, so the queue is read back before a decision can be sent.
    auto queue = call("GET", "/autopilot/recommendations?projectId=" + project_).json.as_array();
    ASSERT_EQ(queue.size(), 3u);
    auto review = [&](const Value& item, const char* decision) {
        // The id is put into the path by its lexeme, the number's text as it stood in the JSON.
        ASSERT_EQ(call("POST", cat("/autopilot/recommendations/", item.find("id")->as_number().lexeme, "/review"),
                       cat(R"({"decision":")", decision, R"("})"))
                      .status,
                  200);
    };
    for (const Value& item : queue) {
        // "fibre guide" gets no decision and stays pending. The approved one becomes a draft
        // waiting for publishing, and the rejected one must vanish from the review's message,
        // which gives one entry in each group.
        if (text(item, "query") == "cable guide") review(item, "approve");
        if (text(item, "query") == "copper guide") review(item, "reject");
    }
    run_at(id);
    EXPECT_EQ(result("publishing-review", "app:SEO AI Autopilot"),
              "Shop: 1 recommendation waits for review: “Improve the fibre guide” (fibre guide). 1 approved draft waits "
              "for publishing: “Improve the cable guide” (cable guide). Open the Autopilot's optimization queue to act on "
              "them.");
}

// A service stopped for days runs a due schedule once, and the schedule keeps its time of day.
TEST_F(WorkflowsTest, AScheduleDueSeveralTimesOverRunsOnceAndKeepsItsTimeOfDay) {
    std::string id = schedule("publishing-review", "daily", "Publishing review");
    int64_t first = seconds_of(next_run(id));
    // Three days and an hour late, the planned times at first and one, two and three days after it
    // have all passed.
    clock_ = first + 3 * kDay + 3600;
    EXPECT_EQ(runner_->run_due(), 1u);
    EXPECT_EQ(runner_->run_due(), 0u);
    // The next run is the first planned time after the clock, four days from the first, and not
    // one day from the late run, which would shift the time of day by an hour.
    EXPECT_EQ(next_run(id), utc_timestamp(first + 4 * kDay));
    EXPECT_EQ(alerts().size(), 1u);

    // A schedule switched off is not run; one deleted leaves nothing behind.
    Value s = stored_schedule(id);
    // The stored schedule is sent back whole with one member changed, so the rest of its settings
    // stay as they were.
    s.set("enabled", Value(false));
    ASSERT_EQ(call("PUT", "/schedules/" + id, json::to_text(s)).status, 200);
    // This is first + 5 days and an hour, past the next run at first + 4 days, so only the switch
    // keeps the schedule from running.
    clock_ += 2 * kDay;
    EXPECT_EQ(runner_->run_due(), 0u);
}

// The timer finds a due schedule by itself; the clock is still the test's.
TEST_F(WorkflowsTest, TheTimerRunsADueScheduleByItself) {
    std::string id = schedule("publishing-review", "weekly", "Publishing review");
    clock_ = seconds_of(next_run(id)) + 1;
    // A runner of its own with a 20 ms interval. The fixture's runner_ is not started and does
    // nothing unless run_due() is called on it, so the alert can only come from this one.
    workflows::Runner timer(*service_, {std::chrono::milliseconds(20), {}});
    timer.start();
    // The wait is measured on the real clock because clock_ stands still here. Sixty seconds is
    // only the limit for a slow machine: the loop ends with the first alert.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (alerts().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    timer.stop();
    // The timer may have ticked again after the alert. The schedule had by then moved on a week
    // while the clock stood still, so those passes find nothing due.
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(text(stored_schedule(id), "lastRun"), utc_timestamp(clock_));
}

// An alert is mailed through the account's own mail settings only: another account's relay
// never carries it.
TEST_F(WorkflowsTest, AnAlertIsMailedOnlyThroughTheAccountsOwnSettings) {
    testing::TempDir dir;
    uint16_t http_port = testing::free_loopback_port(), smtp_port = testing::free_loopback_port();
    testing::ChildProcess sink({testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"),
                                cat(http_port), cat(smtp_port)},
                               dir.path() + "/fake.log", http_port);
    ASSERT_TRUE(sink.ready()) << sink.output();
    // The owner's token is kept aside so that the mail settings below are saved under the other
    // account.
    std::string owner = token_;
    token_ = account("other@example.com");
    ASSERT_EQ(call("PUT", "/integrations/smtp",
                   cat(R"({"host":"127.0.0.1","port":)", smtp_port, R"(,"security":"none","sender":"relay@example.com"})"))
                  .status,
              200);
    // Back to the owner, who has no mail settings: the schedule and its alert belong to this
    // account.
    token_ = owner;
    std::string id = schedule("publishing-review", "daily", "Publishing review");
    run_at(id);
    EXPECT_EQ(alerts().size(), 1u);
    // An empty sink proves something only after queued mail has had its chance to go out.
    service_->drain_mail();
    auto client = http::Client::create({});
    auto mail = client->fetch(http::Request::get(cat("http://127.0.0.1:", http_port, "/_mail")));
    ASSERT_TRUE(mail.ok());
    EXPECT_EQ(json::parse(mail->body())->as_array().size(), 0u) << mail->body();
}

// An account whose relay accepts and never greets, with six schedules due, holds no other
// account's run: the alerts' mail is queued, not sent by the runner, and a pass takes one run
// of each account, so the other account's run is not behind all six.
TEST_F(WorkflowsTest, AnotherAccountsSilentRelayAndManyDueSchedulesHoldNoRun) {
    testing::SilentListener relay;
    // Port 0 would mean that the listener is not listening, and the test would then meet a refused
    // connection instead of a silent one.
    ASSERT_NE(relay.port(), 0);
    std::string owner = token_;
    // Settings, project and schedules down to the end of the loop are made with this token and so
    // belong to the busy account.
    token_ = account("busy@example.com");
    ASSERT_EQ(call("PUT", "/integrations/smtp",
                   cat(R"({"host":"127.0.0.1","port":)", relay.port(), R"(,"security":"none","sender":"busy@example.com"})"))
                  .status,
              200);
    std::string busy_project = call("POST", "/projects", R"({"name":"Busy","domain":"https://busy.test"})").id();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(call("POST", "/schedules",
                       cat(R"({"projectId":)", busy_project, R"(,"name":"Review )", i,
                           R"(","cadence":"daily","action":"publishing-review","config":{}})"))
                      .status,
                  201);
    }
    token_ = owner;
    // The clock has not moved since the busy account's daily schedules were made, so all seven are
    // due at the moment set below.
    std::string mine = schedule("publishing-review", "daily", "Publishing review");
    clock_ = seconds_of(next_run(mine)) + 5;

    auto started = std::chrono::steady_clock::now();
    // Seven runs are due, but one pass takes one from each of the two accounts.
    EXPECT_EQ(runner_->run_due(), 2u);
    // The relay accepts and then says nothing, so a run that sent its mail itself would sit
    // waiting for the greeting and pass this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(notifications().empty(), false);
    // token_ is the owner's again, so this is the owner's own run, done in the first pass and not
    // after the other account's six.
    EXPECT_EQ(text(notifications()[0], "kind"), "publishing-review");
    // The busy account's other runs follow, one a pass.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(runner_->run_due(), 1u);
    EXPECT_EQ(runner_->run_due(), 0u);
    // Closed before the fixture is taken down, so that mail still queued for this relay has no
    // silent connection left to wait on.
    relay.close();
}

// The window's scheduled runs report back: a completed or failed run is a notification leading
// to the view that shows it; a run failing the same way again is not written twice.
TEST_F(WorkflowsTest, TheWindowsScheduledRunsAreNotifications) {
    auto crawl = call("POST", "/schedules",
                      cat(R"({"projectId":)", project_, R"(,"name":"Nightly crawl","cadence":"daily","action":"crawl","config":{"limit":500}})"));
    // Counted first, because what matters is how many the two reports add, not how many there are.
    size_t before = notifications().size();
    // The same error is reported twice, and the check below allows one new notification for both.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(call("POST", "/schedules/" + crawl.id() + "/run", R"({"error":"The crawl engine stopped"})").status, 200);
    }
    auto listed = notifications();
    ASSERT_EQ(listed.size(), before + 1);
    EXPECT_EQ(text(listed[0], "title"), "Nightly crawl failed");
    // The service puts the project's name in front and adds the full stop, which the reported
    // error does not have.
    EXPECT_EQ(text(listed[0], "message"), "Shop: The crawl engine stopped. It is tried again while Larkspan is open.");
    EXPECT_EQ(text(listed[0], "actionUrl"), "app:Automation");

    // A body without an error reports a completed run, and its notification is written although a
    // failure of the same schedule came just before.
    ASSERT_EQ(call("POST", "/schedules/" + crawl.id() + "/run", "{}").status, 200);
    EXPECT_EQ(text(notifications()[0], "title"), "Nightly crawl completed");
    EXPECT_EQ(text(notifications()[0], "actionUrl"), "app:Automation");

    auto audit = call("POST", "/schedules",
                      cat(R"({"projectId":)", project_, R"(,"name":"SEO Autopilot full audit","cadence":"weekly","action":"seo-autopilot"})"));
    ASSERT_EQ(call("POST", "/schedules/" + audit.id() + "/run", "{}").status, 200);
    EXPECT_EQ(text(notifications()[0], "title"), "SEO Autopilot full audit completed");
    // The link follows the schedule's action: the crawl above leads to Automation, this one to the
    // Autopilot.
    EXPECT_EQ(text(notifications()[0], "actionUrl"), "app:SEO AI Autopilot");
    // The window's workflows are never run by the service.
    clock_ += 30 * kDay;
    // Both the daily crawl and the weekly audit are long past due by now, so it is their action
    // that keeps the runner away from them.
    EXPECT_EQ(runner_->run_due(), 0u);
}

// While Google answers a run, the service's storage is free: another request of the account is
// answered before Google's answer arrives, and the result is written after it.
TEST_F(WorkflowsTest, NoConnectionIsHeldWhileGoogleAnswers) {
    testing::ScriptServer google;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int asked = 0;
    // The same grant is returned for the first exchange and for any refresh. The run comes long
    // after its 3600 seconds have ended.
    google.route("/token", [](const testing::LoggedRequest&) {
        return testing::Reply::text(
            R"({"access_token":"held-access","refresh_token":"held-refresh","expires_in":3600,"scope":"https://www.googleapis.com/auth/webmasters.readonly"})",
            "application/json");
    });
    // The route must equal the path as it is sent, where the property is percent-encoded and its
    // colon is written %3A.
    std::string query = cat("/webmasters/v3/sites/", url::percent_encode("sc-domain:shop.test", url::EncodeSet::form_urlencoded),
                            "/searchAnalytics/query");
    google.route(query, [&](const testing::LoggedRequest&) {
        std::unique_lock lock(mutex);
        // Only the first query is held back. The wait gives up the mutex, so the test's thread can
        // take it to set the flag, and the time limit keeps a failed test from hanging.
        if (++asked == 1) {
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
        // Each query gets the same figures whatever window it asks for, so the review compares 1
        // click with 1 click and reports +0.0 %.
        return testing::Reply::text(R"({"rows":[{"clicks":1,"impressions":10,"ctr":0.1,"position":3}]})", "application/json");
    });
    // Replaces the service that SetUp opened on the fake, so the client, the consent and the
    // settings have to be made again on this one.
    open_on(google.url(""));
    save_google_client();
    consent_with_the_code();
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"sc-domain:shop.test"})").status, 200);
    std::string id = schedule("performance-review", "weekly", "SEO performance review");
    clock_ = seconds_of(next_run(id)) + 5;

    size_t ran = 0;
    // Runs on a thread of its own because it blocks inside Google's answer. The count is written
    // there and read only after join().
    std::thread run([&] { ran = runner_->run_due(); });
    {
        std::unique_lock lock(mutex);
        // From here on the run is known to be inside the held query, so what follows happens
        // during it and not before it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return asked > 0; }));
    }
    // Creating a project writes to storage. It would not be answered at this point if the run kept
    // its connection while waiting.
    EXPECT_EQ(call("POST", "/projects", R"({"name":"Second","domain":"https://second.test"})").status, 201);
    // Nothing has been written for the run yet, which shows that it is still waiting.
    EXPECT_TRUE(alerts().empty());
    {
        std::lock_guard lock(mutex);
        // Set under the mutex that the handler's wait checks it with, so the wake-up cannot be
        // lost between the check and the wait.
        released = true;
    }
    changed.notify_all();
    run.join();
    EXPECT_EQ(ran, 1u);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_NE(text(alerts()[0], "message").find("clicks 1 (was 1, +0.0 %)"), std::string::npos) << text(alerts()[0], "message");
}

// A consent given again while a run's token refresh is under way wins: the run's refreshed
// grant is not written over the new one, so the next refresh uses the new consent's token.
TEST_F(WorkflowsTest, AConsentGivenAgainDuringARunsRefreshIsKept) {
    testing::ScriptServer google;
    std::mutex mutex;
    std::condition_variable changed;
    bool refreshing = false;
    bool released = false;
    int consents = 0;
    std::vector<std::string> refreshes;
    // Serves both kinds of exchange and gives each a recognisable token, so a later refresh shows
    // by its own body which grant was stored.
    google.route("/token", [&](const testing::LoggedRequest& r) {
        std::unique_lock lock(mutex);
        std::string access;
        std::string refresh;
        if (r.body.find("grant_type=refresh_token") != std::string::npos) {
            refreshes.push_back(r.body);
            // Only the first refresh is held. While it waits the mutex is free, so the exchange
            // for the second consent can pass through this same handler.
            if (refreshes.size() == 1) {
                refreshing = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
            }
            access = "run-access";
            refresh = "run-refresh";
        } else {
            ++consents;
            // Numbered, so that the tokens of the first consent and of the one given during the
            // run can be told apart.
            access = cat("consent-access-", consents);
            refresh = cat("consent-refresh-", consents);
        }
        return testing::Reply::text(cat(R"({"access_token":")", access, R"(","refresh_token":")", refresh,
                                        R"(","expires_in":3600,"scope":"https://www.googleapis.com/auth/webmasters.readonly"})"),
                                    "application/json");
    });
    std::string query = cat("/webmasters/v3/sites/", url::percent_encode("sc-domain:shop.test", url::EncodeSet::form_urlencoded),
                            "/searchAnalytics/query");
    google.route(query, [](const testing::LoggedRequest&) {
        return testing::Reply::text(R"({"rows":[{"clicks":1,"impressions":10,"ctr":0.1,"position":3}]})", "application/json");
    });
    open_on(google.url(""));
    save_google_client();
    consent_with_the_code();
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"sc-domain:shop.test"})").status, 200);
    std::string id = schedule("performance-review", "weekly", "SEO performance review");
    // A week on, the access token has lapsed: the run refreshes it first.
    clock_ = seconds_of(next_run(id)) + 5;
    size_t ran = 0;
    std::thread run([&] { ran = runner_->run_due(); });
    {
        std::unique_lock lock(mutex);
        // The second consent must come while the refresh is under way, so the test waits until the
        // handler has it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return refreshing; }));
    }
    // Stores consent-refresh-2 while the run is still waiting for the answer that brings
    // run-refresh.
    consent_with_the_code();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    run.join();
    EXPECT_EQ(ran, 1u);
    ASSERT_EQ(alerts().size(), 1u);
    // The run itself still completes, although the grant it refreshed has been replaced in the
    // meantime.
    EXPECT_NE(text(alerts()[0], "message").find("clicks 1"), std::string::npos) << text(alerts()[0], "message");

    // Another week on, the access token has lapsed again, so this run has to refresh with whatever
    // refresh token is stored.
    run_at(id);
    std::lock_guard lock(mutex);
    // One refresh for each run. The second must carry consent-refresh-2; had the first run saved
    // its own grant last, it would carry run-refresh.
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_NE(refreshes[1].find("refresh_token=consent-refresh-2"), std::string::npos) << refreshes[1];
}

TEST(WorkflowContents, HeadlineFiguresOfEachReportKind) {
    // The figures are listed in the order they stand in the report, as the loop below compares by
    // position.
    struct Case {
        std::string html;
        std::vector<std::pair<std::string, double>> figures;
    } cases[] = {
        {R"(<div class="cards"><div class="card"><strong>1,250</strong>resources crawled</div><div class="card"><strong>3</strong>Q&amp;A pages</div></div>)",
         {{"resources crawled", 1250}, {"Q&A pages", 3}}},
        {"<h2>Coverage</h2><p>12 crawled URLs · 0 issue groups · 4 URLs with supported negative movement during March</p>",
         {{"crawled URLs", 12}, {"issue groups", 0}, {"URLs with supported negative movement during March", 4}}},
        // Cut short, or not a figure: nothing is made up.
        {R"(<div class="cards"><div class="card"><strong>12)", {}},
        {R"(<div class="cards"><div class="card"><strong>n/a</strong>score</div></div>)", {}},
        {"<h1>A page</h1><p>Nothing to count.</p>", {}},
    };
    for (const auto& c : cases) {
        auto got = workflows::headline_figures(c.html);
        // Stops at a wrong count, because the loop below indexes both lists by the same number.
        ASSERT_EQ(got.size(), c.figures.size()) << c.html;
        for (size_t i = 0; i < got.size(); ++i) {
            // Labels are compared as a reader sees them: "Q&amp;A pages" comes out as "Q&A pages",
            // and the value "1,250" as 1250. A figure of 0 is kept, as "issue groups" shows.
            EXPECT_EQ(got[i].label, c.figures[i].first);
            EXPECT_EQ(got[i].value, c.figures[i].second);
        }
    }
    // Many cards cost one pass and give at most twenty figures.
    std::string many = "<div class=\"cards\">";
    // Some eight million characters of cards in a group that is never closed. A search that
    // started over for each card would take far too long at this size.
    for (int i = 0; i < 200000; ++i) many += "<div class=\"card\"><strong>1</strong>x</div>";
    EXPECT_EQ(workflows::headline_figures(many).size(), 20u);
}

}  // namespace
}  // namespace lk::web
