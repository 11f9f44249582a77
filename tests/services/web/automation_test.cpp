// Schedules' cadences, the autopilot's optimisation queue and the account's alerts, driven through
// Service::handle with a fixed clock.
#include <gtest/gtest.h>

#include <set>

#include "fixtures/http/child_process.h"
#include "service_harness.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "services/web/service.h"

namespace lk::web {
namespace {

using testing::Answer;

// Fixture with one signed-in account, alice, who owns one project. Tests move clock_ by hand and
// talk to the service through call(), so the expected times are exact. Other accounts, where
// needed, are made inside the test to check that alice's items stay hidden from them.
class AutomationTest : public testing::ServiceHarness {
protected:
    void SetUp() override {
        // The harness runs in test mode, which lets the provider clients reach their loopback fakes.
        ServiceHarness::SetUp();
        alice_ = account("alice@example.com");
        project_ = call("POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", alice_).id();
    }

    // An empty token means alice, so this helper cannot send a request without a session. The
    // cadence is put into the JSON unescaped, which is enough for the plain words used here.
    Answer schedule(const std::string& cadence, const std::string& token = "") {
        return call("POST", "/schedules",
                    cat(R"({"projectId":)", project_, R"(,"name":"Nightly","action":"crawl","cadence":")", cadence, R"("})"),
                    token.empty() ? alice_ : token);
    }

    std::string alice_;
    std::string project_;
};

// The clock stands at 08:00 on 15 January. The steps are fixed numbers of days, not calendar
// months: "monthly" adds 30 days and gives 14 February, the same as "30-days", and 90 days give 15
// April.
TEST_F(AutomationTest, EveryCadenceGetsItsOwnInterval) {
    struct Case {
        const char* cadence;
        const char* next;
    } cases[] = {
        {"daily", "2027-01-16T08:00:00Z"},   {"weekly", "2027-01-22T08:00:00Z"},
        {"monthly", "2027-02-14T08:00:00Z"}, {"7-days", "2027-01-22T08:00:00Z"},
        {"30-days", "2027-02-14T08:00:00Z"}, {"90-days", "2027-04-15T08:00:00Z"},
    };
    for (const auto& c : cases) {
        auto made = schedule(c.cadence);
        ASSERT_EQ(made.status, 201) << c.cadence << ": " << made.body;
        EXPECT_EQ(made.text("nextRun"), c.next) << c.cadence;
        // A reported run moves the schedule on by the same step from the time of the run.
        clock_ += 3600;
        auto ran = call("POST", "/schedules/" + made.id() + "/run", "", alice_);
        // Set back so that the next case is again created at 08:00; otherwise its first nextRun
        // would be an hour later than the table says.
        clock_ -= 3600;
        EXPECT_EQ(ran.text("lastRun"), "2027-01-15T09:00:00Z") << c.cadence;
        // The run came an hour after creation, so the time of day moves from 08:00 to 09:00 while
        // the date stays the one in the table. Counting from the earlier nextRun instead would put
        // the daily case on the 17th at 08:00, not on the 16th at 09:00.
        EXPECT_EQ(ran.text("nextRun").substr(11), "09:00:00Z") << c.cadence;
        EXPECT_EQ(ran.text("nextRun").substr(0, 10), std::string(c.next).substr(0, 10)) << c.cadence;
    }
    // Cadences are matched exactly: a capital letter or an empty text is refused like an unknown
    // word.
    for (const char* bad : {"hourly", "Weekly", "", "fortnightly"}) {
        EXPECT_EQ(schedule(bad).status, 400) << bad;
    }
    // The old member name no longer chooses the pace.
    EXPECT_EQ(call("POST", "/schedules", cat(R"({"projectId":)", project_, R"(,"action":"crawl","frequency":"weekly"})"), alice_).status,
              400);
    // An edit goes through the same check as a creation, so a valid schedule cannot be given an
    // unknown cadence later.
    std::string id = schedule("weekly").id();
    EXPECT_EQ(call("PUT", "/schedules/" + id, cat(R"({"projectId":)", project_, R"(,"action":"crawl","cadence":"yearly"})"), alice_).status,
              400);
}

// Follows one failing schedule through its repeats, its reading and an edit. The rule being
// checked is that a failure is told once for each value of nextRun, whatever its reason and
// whether or not the alert was read.
TEST_F(AutomationTest, AFailedRunLeavesTheScheduleDueAndAlertsItsAccountOnceForEachNextRun) {
    auto made = schedule("daily");
    std::string id = made.id();
    // Two days on, the daily schedule made on the 15th and due on the 16th is overdue.
    clock_ += 2 * 86400;
    auto failed = call("POST", "/schedules/" + id + "/run", R"({"error":"Scheduled crawl ended as failed"})", alice_);
    ASSERT_EQ(failed.status, 200) << failed.body;
    // A failure neither moves nextRun nor sets lastRun, so the schedule stays due. failedNextRun
    // takes the due time the failure belongs to; while it equals nextRun, further failures add no
    // alert.
    EXPECT_EQ(failed.text("nextRun"), made.text("nextRun"));
    EXPECT_TRUE(failed["lastRun"].is_null());
    EXPECT_EQ(failed.text("failedNextRun"), made.text("nextRun"));
    // The runner retries every half minute: neither the same failure nor another one is told
    // again while the schedule waits for the same run.
    call("POST", "/schedules/" + id + "/run", R"({"error":"Scheduled crawl ended as failed"})", alice_);
    call("POST", "/schedules/" + id + "/run", R"({"error":"Another reason"})", alice_);

    auto alerts = call("GET", "/alerts", "", alice_);
    // Three failures were reported but one alert exists, and its message below carries the first
    // reason, not the later "Another reason".
    ASSERT_EQ(alerts.json.as_array().size(), 1u) << alerts.body;
    const json::Value& alert = alerts.json.as_array()[0];
    EXPECT_EQ(alert.find("kind")->as_string(), "schedule-failed");
    EXPECT_EQ(alert.find("message")->as_string(), "Nightly failed: Scheduled crawl ended as failed");
    EXPECT_FALSE(alert.find("read")->as_bool());
    std::string alert_id = alert.find("id")->as_number().lexeme;

    std::string bob = account("bob@example.com");
    // Alerts belong to an account: bob's list is empty, and marking alice's alert as read gives
    // him the same 404 as an id that does not exist.
    EXPECT_EQ(call("GET", "/alerts", "", bob).json.as_array().size(), 0u);
    EXPECT_EQ(call("POST", "/alerts/" + alert_id + "/read", "", bob).status, 404);
    EXPECT_EQ(call("POST", "/alerts/" + alert_id + "/read", "", alice_).status, 204);
    EXPECT_TRUE(call("GET", "/alerts", "", alice_).json.as_array()[0].find("read")->as_bool());
    EXPECT_EQ(call("POST", "/alerts/999/read", "", alice_).status, 404);

    // Counts the bell's entries of one kind by adding up the comparisons as 0 or 1. The answer is
    // held in a local because the loop walks an array inside it.
    auto told = [&](const char* kind) {
        size_t n = 0;
        auto list = call("GET", "/notifications", "", alice_);
        for (const auto& item : list.json.as_array()) n += item.find("kind")->as_string() == kind;
        return n;
    };
    EXPECT_EQ(told("schedule-failed"), 1u);

    // Reading the alert does not make the same run's failure news again; a schedule moved to
    // another run (here by an edit) is told of its next failure (the bell's copy once the
    // earlier one was read, as an unread one says the same).
    ASSERT_EQ(call("POST", "/notifications/read-all", "", alice_).status, 204);
    call("POST", "/schedules/" + id + "/run", R"({"error":"Scheduled crawl ended as failed"})", alice_);
    // Everything in the bell was just marked as read and the same failure reported again, yet the
    // count stays at 1, since nextRun has not changed.
    EXPECT_EQ(call("GET", "/alerts", "", alice_).json.as_array().size(), 1u);
    // The whole schedule is read, changed and written back, so only nextRun differs. One hour is
    // enough to make it another run, and the next failure is told again.
    json::Value edited = call("GET", "/schedules/" + id, "", alice_).json;
    edited.set("nextRun", json::Value("2027-01-16T09:00:00Z"));
    ASSERT_EQ(call("PUT", "/schedules/" + id, json::to_text(edited), alice_).status, 200);
    call("POST", "/schedules/" + id + "/run", R"({"error":"Not allowed. Allow it in the crawl options."})", alice_);
    EXPECT_EQ(call("GET", "/alerts", "", alice_).json.as_array().size(), 2u);
    EXPECT_EQ(told("schedule-failed"), 2u);
    // The newest comes first. The bell's text opens with the project's name, where the alert opens
    // with the schedule's, and a reason that already ends in a full stop does not get a second
    // one.
    auto newest = call("GET", "/notifications", "", alice_);
    EXPECT_EQ(newest.json.as_array()[0].find("message")->as_string(),
              "Shop: Not allowed. Allow it in the crawl options. It is tried again while Larkspan is open.");
    // The error has to be text; a number is refused as a bad request instead of being taken as a
    // failure or as a run without error.
    EXPECT_EQ(call("POST", "/schedules/" + id + "/run", R"({"error":7})", alice_).status, 400);
}

// Builds one valid proposal as JSON text. The query goes in unescaped, so it must hold no quotes
// or backslashes. The draft body "# q" and the title are compared literally in the publishing test
// below, so a change here has to be made there too.
std::string proposal(const std::string& query, const std::string& kind = "update") {
    return cat(R"({"kind":")", kind, R"(","family":"guide","query":")", query,
               R"(","targetURL":"https://shop.example/a","proposedURL":"","title":"Improve https://shop.example/a",)"
               R"("rationale":"Demand exists.","evidence":["Google Search Console: average position 7.0"],)"
               R"("metrics":{"clicks":3,"impressions":120,"ctr":0.025,"position":7},"draftBody":"# q"})");
}

TEST_F(AutomationTest, ARunQueuesEachRecommendationAsPending) {
    auto run = call("POST", "/autopilot/runs",
                    cat(R"({"projectId":)", project_, R"(,"gscProperty":"sc-domain:shop.example","windowStart":"2026-09-15",)"
                        R"("windowEnd":"2026-12-14","summary":{"proposals":2,"source":"scheduled GSC + local crawl"},)"
                        R"("recommendations":[)", proposal("first"), ",", proposal("second", "create"), "]}"),
                    alice_);
    ASSERT_EQ(run.status, 201) << run.body;
    // The answer to a run carries the number of proposals, not the proposals themselves; those are
    // read from the queue, where each one points back by runId.
    EXPECT_EQ(run["recommendationCount"].as_number().lexeme, "2");
    EXPECT_FALSE(run.json.find("recommendations"));

    auto list = call("GET", "/autopilot/recommendations?projectId=" + project_, "", alice_);
    ASSERT_EQ(list.json.as_array().size(), 2u) << list.body;
    // A set keeps equal ids once, so its size of 2 below proves that the two entries have ids of
    // their own.
    std::set<std::string> ids;
    for (const auto& rec : list.json.as_array()) {
        EXPECT_EQ(rec.find("status")->as_string(), "pending");
        EXPECT_EQ(rec.find("runId")->as_number().lexeme, run.id());
        // Sent as "targetURL" but returned as "targetUrl": the two spellings differ between
        // request and answer.
        EXPECT_EQ(rec.find("targetUrl")->as_string(), "https://shop.example/a");
        EXPECT_EQ(rec.find("metrics")->find("impressions")->as_number().lexeme, "120");
        ids.insert(rec.find("id")->as_number().lexeme);
    }
    EXPECT_EQ(ids.size(), 2u);

    // A bad proposal stores nothing, not even the run.
    struct Bad {
        // The recommendations are raw JSON text and not a list of proposals, so that a case can
        // also send something that is no list at all.
        const char* name;
        std::string recommendations;
    } bad[] = {
        {"kind", R"([{"kind":"rewrite","query":"q","title":"t"}])"},
        {"no query", R"([{"kind":"update","title":"t"}])"},
        {"not a list", R"({"kind":"update"})"},
        {"evidence", R"([{"kind":"update","query":"q","title":"t","evidence":[1]}])"},
    };
    for (const auto& b : bad) {
        auto refused = call("POST", "/autopilot/runs", cat(R"({"projectId":)", project_, R"(,"recommendations":)", b.recommendations, "}"), alice_);
        EXPECT_EQ(refused.status, 400) << b.name;
    }
    // Each of the 101 proposals is valid alone, so it is their number that is refused. The comma
    // goes before every entry but the first.
    std::string many = "[";
    for (int i = 0; i < 101; ++i) many += (i ? "," : "") + proposal(cat("q", i));
    EXPECT_EQ(call("POST", "/autopilot/runs", cat(R"({"projectId":)", project_, R"(,"recommendations":)", many, "]}"), alice_).status, 400);
    // Still the one run and its two entries from the start: five refused requests have stored
    // nothing.
    EXPECT_EQ(call("GET", "/autopilot/runs?projectId=" + project_, "", alice_).json.as_array().size(), 1u);
    EXPECT_EQ(call("GET", "/autopilot/recommendations", "", alice_).json.as_array().size(), 2u);

    std::string bob = account("bob@example.com");
    // Without a project the list is limited to the caller's own entries and is simply empty;
    // naming a project of somebody else is answered as if it did not exist.
    EXPECT_EQ(call("GET", "/autopilot/recommendations", "", bob).json.as_array().size(), 0u);
    EXPECT_EQ(call("GET", "/autopilot/recommendations?projectId=" + project_, "", bob).status, 404);
}

// Takes item a to approved and item b to rejected and tries the steps that do not fit on the way.
// A step that the state forbids gives 409, an unknown decision 400, and an item the caller does
// not own 404.
TEST_F(AutomationTest, TheQueueRefusesEveryTransitionItsStateDoesNotAllow) {
    call("POST", "/autopilot/runs",
         cat(R"({"projectId":)", project_, R"(,"recommendations":[)", proposal("a"), ",", proposal("b"), "]}"), alice_);
    auto list = call("GET", "/autopilot/recommendations", "", alice_).json.as_array();
    // Newest first again: proposal b was sent second and is at index 0, a at index 1. The later
    // check of the stored status relies on the same order.
    std::string a = list[1].find("id")->as_number().lexeme, b = list[0].find("id")->as_number().lexeme;
    auto post = [&](const std::string& id, const std::string& step, const std::string& body = "{}") {
        return call("POST", "/autopilot/recommendations/" + id + "/" + step, body, alice_);
    };
    const std::string approve = R"({"decision":"approve","note":"Approved for editorial review."})";
    const std::string reject = R"({"decision":"reject","note":"Rejected by reviewer."})";
    const std::string outcome = R"({"outcome":{"clicks":4}})";

    // Pending: neither published nor measured.
    EXPECT_EQ(post(a, "publish").status, 409);
    EXPECT_EQ(post(a, "measure", outcome).status, 409);
    EXPECT_EQ(post(a, "review", R"({"decision":"maybe"})").status, 400);

    auto approved = post(a, "review", approve);
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_EQ(approved.text("status"), "approved");
    EXPECT_EQ(approved.text("reviewNote"), "Approved for editorial review.");
    // A decision is final: an approved item cannot be turned into a rejected one, and measuring
    // has to wait until it is published.
    EXPECT_EQ(post(a, "review", reject).status, 409);
    EXPECT_EQ(post(a, "measure", outcome).status, 409);
    // Without a CMS set up, publishing is refused as not set up and the item stays approved.
    auto unpublished = post(a, "publish");
    EXPECT_EQ(unpublished.status, 409);
    EXPECT_EQ(call("GET", "/autopilot/recommendations", "", alice_).json.as_array()[1].find("status")->as_string(), "approved");

    EXPECT_EQ(post(b, "review", reject)["status"].as_string(), "rejected");
    // The first entry fixes the element type as a pair of const char* and std::string, which the
    // other braced entries then take; hence the explicit std::string around the empty object.
    for (const auto& [step, body] : {std::pair{"review", approve}, {"publish", std::string("{}")}, {"measure", outcome}}) {
        EXPECT_EQ(post(b, step, body).status, 409) << step;
    }

    EXPECT_EQ(post("999", "review", approve).status, 404);
    std::string bob = account("bob@example.com");
    // The item is already approved, so alice would get 409 for this step. Bob gets 404, which
    // shows that ownership is checked before the state.
    EXPECT_EQ(call("POST", "/autopilot/recommendations/" + a + "/review", approve, bob).status, 404);
}

// One draft through its whole life: approved, edited in Content, published, measured after 14 days
// and again after 28. The order matters, since each step needs the state the one before it left.
TEST_F(AutomationTest, AnApprovedDraftIsPublishedToTheCmsAndMeasuredTwice) {
    uint16_t port = testing::free_loopback_port();
    testing::TempDir dir;
    testing::ChildProcess fake({testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"), cat(port), "0"},
                               dir.path() + "/fake.log", port);
    ASSERT_TRUE(fake.ready()) << fake.output();
    ASSERT_EQ(call("PUT", "/integrations/wordpress",
                   cat(R"({"siteUrl":"http://127.0.0.1:)", port, R"(","username":"editor","applicationPassword":"abcd efgh ijkl mnop"})"),
                   alice_)
                  .status,
              200);
    call("POST", "/autopilot/runs", cat(R"({"projectId":)", project_, R"(,"recommendations":[)", proposal("fibre guide"), "]}"), alice_);
    std::string id = call("GET", "/autopilot/recommendations", "", alice_).json.as_array()[0].find("id")->as_number().lexeme;
    auto post = [&](const std::string& step, const std::string& body = "{}") {
        return call("POST", "/autopilot/recommendations/" + id + "/" + step, body, alice_);
    };
    auto approved = post("review", R"({"decision":"approve"})");
    ASSERT_EQ(approved.status, 200);

    // The approval leaves the draft in Content as a document named by its query.
    auto documents = call("GET", "/content", "", alice_).json.as_array();
    ASSERT_EQ(documents.size(), 1u);
    const json::Value& review = documents[0];
    // The approval's answer names the document it made through contentId, which links the queue
    // entry to Content.
    EXPECT_EQ(review.find("id")->as_number().lexeme, approved["contentId"].as_number().lexeme);
    EXPECT_EQ(review.find("title")->as_string(), "fibre guide");
    EXPECT_EQ(review.find("stage")->as_string(), "autopilot review");
    EXPECT_EQ(review.find("body")->as_string(), "# q");
    EXPECT_EQ(review.find("projectId")->as_number().lexeme, project_);
    // The reviewer's later version is what goes to the CMS.
    ASSERT_EQ(call("POST", "/content",
                   cat(R"({"projectId":)", project_, R"(,"title":"fibre guide","stage":"autopilot review","body":"# q\n\nChecked by the editor."})"),
                   alice_)
                  .status,
              201);
    // A property is chosen, but Google was never connected: published, without an experiment.
    ASSERT_EQ(call("PUT", "/settings", R"({"gscProperty":"https://shop.example/"})", alice_).status, 200);

    auto published = post("publish");
    ASSERT_EQ(published.status, 200) << published.body;
    EXPECT_EQ(published.text("status"), "published-draft");
    // The first follow-up is due 14 days after publishing: from 15 January to 29 January at the
    // same hour.
    EXPECT_EQ(published.text("followUpAt"), "2027-01-29T08:00:00Z");
    EXPECT_NE(published.text("draftLink").find("?p="), std::string::npos);
    EXPECT_TRUE(published["experimentId"].is_null());
    EXPECT_EQ(published.text("experimentError"), "No experiment was started: Search Console is not connected");
    auto client = http::Client::create({});
    // The fake keeps the requests it received. The log is fetched right after publishing because
    // the check below takes its last entry as the draft that was sent.
    auto log = client->fetch(http::Request::get(cat("http://127.0.0.1:", port, "/_log")));
    ASSERT_TRUE(log.ok());
    auto sent = json::parse(log->body());
    ASSERT_TRUE(sent.ok());
    // The logged body is itself JSON held as text, so it has to be parsed a second time.
    auto draft = json::parse(sent->as_array().back().find("body")->as_string());
    // The Markdown arrives as HTML, and the second paragraph proves that the editor's version was
    // sent: the approved text alone would have given only the heading.
    EXPECT_EQ(draft->find("content")->as_string(), "<h1>q</h1>\n<p>Checked by the editor.</p>\n");
    EXPECT_EQ(draft->find("status")->as_string(), "draft");
    // Once published, the item can be neither published again nor reviewed again. The 400 after
    // that is about the body: an outcome has to be an object, not a text.
    EXPECT_EQ(post("publish").status, 409);
    EXPECT_EQ(post("review", R"({"decision":"reject"})").status, 409);
    EXPECT_EQ(post("measure", R"({"outcome":"better"})").status, 400);

    clock_ += 14 * 86400;
    auto first = post("measure", R"({"outcome":{"clicks":9}})");
    ASSERT_EQ(first.status, 200) << first.body;
    // The first measurement leaves the status as it is and sets the next follow-up 14 days later,
    // from 29 January to 12 February.
    EXPECT_EQ(first.text("status"), "published-draft");
    EXPECT_EQ(first.text("followUpAt"), "2027-02-12T08:00:00Z");
    clock_ += 14 * 86400;
    auto second = post("measure", R"({"outcome":{"clicks":15}})");
    ASSERT_EQ(second.status, 200) << second.body;
    // The second measurement closes the item: no follow-up is left, "outcome" holds the new
    // figures (15) and "interimOutcome" keeps those of the first (9). A third one is therefore
    // refused.
    EXPECT_EQ(second.text("status"), "measured");
    EXPECT_TRUE(second["followUpAt"].is_null());
    EXPECT_EQ(second["outcome"].find("clicks")->as_number().lexeme, "15");
    EXPECT_EQ(second["interimOutcome"].find("clicks")->as_number().lexeme, "9");
    EXPECT_EQ(post("measure", R"({"outcome":{"clicks":20}})").status, 409);

    auto alerts = call("GET", "/alerts", "", alice_).json.as_array();
    // One alert for each accepted measurement, the newest first; the refused third attempt added
    // none.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].find("message")->as_string(), "28-day outcome measured for Improve https://shop.example/a");
    EXPECT_EQ(alerts[1].find("kind")->as_string(), "experiment-measured");
}

// Runs of an autopilot schedule are reported with the id of an existing report, whose content is
// then kept in a new report for that run. The cases cover which ids are accepted and what is kept
// when the id leads nowhere.
TEST_F(AutomationTest, ACompletedAutopilotAuditLeavesAScheduledRunReport) {
    auto audit = call("POST", "/schedules",
                      cat(R"({"projectId":)", project_, R"(,"name":"SEO Autopilot full audit","action":"seo-autopilot","cadence":"weekly"})"),
                      alice_);
    ASSERT_EQ(audit.status, 201) << audit.body;
    std::string run = "/schedules/" + audit.id() + "/run";
    std::string report = call("POST", "/reports", cat(R"({"projectId":)", project_, R"(,"name":"SEO Autopilot — 15/01/2027","content":"<html>audit</html>"})"), alice_).id();
    std::string other = call("POST", "/projects", R"({"name":"Blog","domain":"https://blog.example"})", alice_).id();
    std::string foreign = call("POST", "/reports", cat(R"({"projectId":)", other, R"(,"name":"Elsewhere","content":"<html>other</html>"})"), alice_).id();

    // A failed audit, a crawl's run and a malformed report id leave no run report.
    call("POST", run, R"({"error":"SEO Autopilot analysis did not produce a crawl summary."})", alice_);
    call("POST", "/schedules/" + schedule("daily").id() + "/run", "", alice_);
    EXPECT_EQ(call("POST", run, R"({"reportId":"latest"})", alice_).status, 400);
    // Only the report uploaded above is there, so the failed audit, the crawl's run and the
    // refused id have added nothing. The totals at the end count from this 1.
    EXPECT_EQ(call("GET", "/reports?projectId=" + project_, "", alice_).json.as_array().size(), 1u);

    struct Case {
        std::string body;
        std::string content;
    } cases[] = {
        {cat(R"({"reportId":)", report, "}"), "<html>audit</html>"},
        {cat(R"({"reportId":")", report, R"("})"), "<html>audit</html>"},
        // Another project's report, a deleted one, none named: the run is kept without a document.
        {cat(R"({"reportId":)", foreign, "}"), ""},
        {R"({"reportId":999})", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A minute between runs gives each report a time and a name of its own, and makes the
        // latest one the first in the list.
        clock_ += 60;
        ASSERT_EQ(call("POST", run, c.body, alice_).status, 200) << c.body;
        auto newest = call("GET", "/reports?projectId=" + project_, "", alice_).json.as_array()[0];
        // The case's index gives the minute: the first runs at 08:01, the fifth at 08:05. One
        // digit follows "08:0", so the table can hold at most nine cases in this form.
        EXPECT_EQ(newest.find("name")->as_string(), cat("SEO Autopilot cron — 2027-01-15 08:0", (&c - cases) + 1, " UTC")) << c.body;
        // The list only tells whether there is content; the text itself comes from reading the
        // report by its id.
        EXPECT_EQ(newest.find("hasContent")->as_bool(), !c.content.empty()) << c.body;
        auto whole = call("GET", "/reports/" + newest.find("id")->as_number().lexeme, "", alice_);
        EXPECT_EQ(whole["content"].as_string(), c.content) << c.body;
        EXPECT_EQ(newest.find("scheduleId")->as_number().lexeme, audit.id());
    }
    // The uploaded report plus five runs make 6, also for the runs without a document. The other
    // project keeps its single report: naming it from here neither moved it nor copied it.
    EXPECT_EQ(call("GET", "/reports?projectId=" + project_, "", alice_).json.as_array().size(), 6u);
    EXPECT_EQ(call("GET", "/reports?projectId=" + other, "", alice_).json.as_array().size(), 1u);
}

}  // namespace
}  // namespace lk::web
