/*
 * Runs the local Lighthouse tool against an in-memory SQLite database and a scripted HTTP runner.
 * Requests mostly go through run(), which passes the fixture's database and the runner's address
 * to run_local_lighthouse. The tests then compare the returned JSON, the requests the runner
 * logged and the rows in local_lighthouse_reports: a fresh audit adds one logged request, a cached
 * answer adds none. Several tests change process environment variables, so the fixture sets them
 * up before each test and clears them afterwards.
 */
#include "lib/tools/lighthouse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixtures/renderer/scripted_renderer.h"
#include "platform/json/writer.h"

namespace lk::tools {
namespace {

using lk::testing::LoggedRequest;
using lk::testing::Reply;
using lk::testing::ScriptedRenderer;

// The runner's reportId 999 and cached true collide on purpose with fields the tool sets itself,
// so an answer that merely copied them would fail the first test. reportHtml is expected to leave
// the answer and come back only through load_local_lighthouse_report.
constexpr const char* kRunnerAnswer =
    R"({"lighthouseResult":{"categories":{"performance":{"score":0.91}}},"reportHtml":"<html>report</html>",)"
    R"("runtime":"chromium","reportId":999,"cached":true})";

// Names come out in the order as_object() yields them, so comparing with a vector checks field
// order as well as presence.
std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> names;
    for (const json::Member& member : object.as_object()) names.push_back(member.first);
    return names;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty database
// and an empty request log, and the first stored row gets id 1.
class Lighthouse : public ::testing::Test {
protected:
    // The audited pages sit on private addresses, which are refused unless ALLOW_PRIVATE_OUTBOUND
    // is set. The token is cleared so that a value inherited from the shell cannot add an
    // Authorization header.
    void SetUp() override {
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        ::unsetenv(kRendererTokenVariable);
        // An in-memory database lives only as long as its connection, so the connection is moved
        // into the fixture and kept for the whole test.
        auto opened = db::Connection::open(":memory:");
        ASSERT_TRUE(opened.ok()) << opened.message();
        db = std::make_unique<Guarded<db::Connection>>(std::in_place, std::move(opened).value());
        runner.answer("/lighthouse", ScriptedRenderer::json(kRunnerAnswer));
    }
    // Also runs after a failed assertion, so a test that stops early leaves neither variable
    // behind for the next one.
    void TearDown() override {
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
        ::unsetenv(kRendererTokenVariable);
    }

    Result<json::Value> run(const std::string& project, const std::string& url, bool force = false) {
        return run_local_lighthouse(*db, project, url, force, lighthouse_url());
    }
    std::string lighthouse_url() const { return runner.base_url() + "/lighthouse"; }
    std::vector<LoggedRequest> audits() const { return runner.requests_to("/lighthouse"); }
    // The result is dereferenced unchecked, so the table must already exist. Call it after a run
    // that got as far as asking the runner.
    int64_t rows() {
        auto connection = db->lock();
        return *connection.value()->query_row("SELECT count(*) FROM local_lighthouse_reports", {},
                                              [](db::Statement& s) { return s.column_i64(0); });
    }
    // A failed ASSERT here returns from this helper only; the calling test is marked failed but
    // carries on.
    void execute(const std::string& sql) {
        auto connection = db->lock();
        ASSERT_TRUE(connection.value()->execute(sql).ok()) << sql;
    }

    ScriptedRenderer runner;
    std::unique_ptr<Guarded<db::Connection>> db;
};

TEST_F(Lighthouse, StoresAFreshAuditAndAnswersTheNextRequestFromTheTable) {
    // Nothing needs to listen on port 9: the runner's reply is scripted, so the page itself is not
    // fetched.
    auto fresh = run("p1", "http://127.0.0.1:9");
    ASSERT_TRUE(fresh.ok()) << fresh.message();
    // The runner's member order is kept: reportHtml drops out, while reportId and cached stay in
    // place with new values.
    EXPECT_EQ(keys(*fresh), (std::vector<std::string>{"lighthouseResult", "runtime", "reportId", "cached"}));
    EXPECT_EQ(json::to_text(*fresh->find("lighthouseResult")), R"({"categories":{"performance":{"score":0.91}}})");
    EXPECT_EQ(*fresh->find("cached"), json::Value(false));
    const json::Value report_id = *fresh->find("reportId");
    EXPECT_NE(report_id, json::Value(999));
    auto sent = audits();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The caller gave no path, yet the runner receives one: the URL is normalised before it is
    // sent.
    EXPECT_EQ(sent[0].body, R"({"url":"http://127.0.0.1:9/"})");

    // The same page written with its "/" shares the row.
    auto cached = run("p1", "http://127.0.0.1:9/");
    ASSERT_TRUE(cached.ok()) << cached.message();
    // A cached answer is built from the stored row, so the runner's runtime field is gone and
    // generatedAt and runner appear instead.
    EXPECT_EQ(keys(*cached),
              (std::vector<std::string>{"lighthouseResult", "reportId", "cached", "generatedAt", "runner"}));
    EXPECT_EQ(*cached->find("lighthouseResult"), *fresh->find("lighthouseResult"));
    EXPECT_EQ(*cached->find("reportId"), report_id);
    EXPECT_EQ(*cached->find("cached"), json::Value(true));
    // 19 is the length of SQLite's datetime text, such as 2025-01-02 03:04:05, with no fraction or
    // zone.
    EXPECT_EQ(cached->find("generatedAt")->as_string().size(), 19u);
    EXPECT_EQ(*cached->find("runner"), json::Value("local-lighthouse"));
    EXPECT_EQ(audits().size(), 1u);

    int64_t id = std::stoll(json::to_text(report_id));
    EXPECT_EQ(*load_local_lighthouse_report(*db, id), "<html>report</html>");
    EXPECT_EQ(load_local_lighthouse_report(*db, id + 1).message(), db::kNoRowsMessage);

    // Another project, or the same one with spaces around it, is another cache.
    auto spaced = run(" p1 ", "http://127.0.0.1:9/");
    ASSERT_TRUE(spaced.ok());
    EXPECT_EQ(*spaced->find("cached"), json::Value(false));
    EXPECT_EQ(audits().size(), 2u);
    // Taken after the last run because the guard is held until the test ends.
    auto connection = db->lock();
    EXPECT_EQ(*connection.value()->query_row("SELECT project_id FROM local_lighthouse_reports ORDER BY id DESC", {},
                                             [](db::Statement& s) { return s.column_text(0); }),
              " p1 ");
}

TEST_F(Lighthouse, ForceAndAgeDecideWhetherTheTableAnswers) {
    ASSERT_TRUE(run("p", "http://127.0.0.1:9/").ok());
    auto forced = run("p", "http://127.0.0.1:9/", true);
    ASSERT_TRUE(forced.ok());
    EXPECT_EQ(*forced->find("cached"), json::Value(false));
    // A forced run adds a second row and leaves the first in place.
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(audits().size(), 2u);

    execute("UPDATE local_lighthouse_reports SET created_at=datetime('now','-25 hours')");
    auto stale = run("p", "http://127.0.0.1:9/");
    ASSERT_TRUE(stale.ok());
    EXPECT_EQ(*stale->find("cached"), json::Value(false));
    EXPECT_EQ(rows(), 3);

    // Row 2 is still 25 hours old from the update above, so only row 1 is young enough. Getting id
    // 1 back shows that created_at decides, not the highest id, and that the limit lies between 23
    // and 25 hours.
    execute("UPDATE local_lighthouse_reports SET created_at=datetime('now','-23 hours') WHERE id=1");
    execute("UPDATE local_lighthouse_reports SET created_at=datetime('now','-25 hours') WHERE id=3");
    auto young = run("p", "http://127.0.0.1:9/");
    ASSERT_TRUE(young.ok());
    EXPECT_EQ(*young->find("cached"), json::Value(true));
    EXPECT_EQ(*young->find("reportId"), json::Value(1));

    // The row is young enough but its JSON does not parse. The call fails instead of auditing
    // again, so the count stays at three: first, forced and stale.
    execute("UPDATE local_lighthouse_reports SET report_json='{broken' WHERE id=1");
    auto unreadable = run("p", "http://127.0.0.1:9/");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(audits().size(), 3u);
}

TEST_F(Lighthouse, RunnerAnswersThatFailStoreNothing) {
    struct Case {
        Reply reply;
        std::string message;
    };
    // An HTTP failure is reported with status, reason and the body as received, so an empty body
    // leaves the text ending in a colon and a space. A 200 answer must be an object with a
    // lighthouseResult member; an array holding such an object is refused.
    std::vector<Case> cases = {
        {ScriptedRenderer::json(R"({"error":"bad token"})", 401),
         R"(Local Lighthouse test failed (401 Unauthorized): {"error":"bad token"})"},
        {ScriptedRenderer::json("", 500), "Local Lighthouse test failed (500 Internal Server Error): "},
        {ScriptedRenderer::json(R"([{"lighthouseResult":1}])"), "Local Lighthouse returned no audit result"},
        {ScriptedRenderer::json(R"({"reportHtml":"<html></html>"})"), "Local Lighthouse returned no audit result"},
    };
    for (const Case& c : cases) {
        runner.answer("/lighthouse", c.reply);
        EXPECT_EQ(run("p", "http://127.0.0.1:9/").message(), c.message);
    }
    runner.answer("/lighthouse", ScriptedRenderer::json("{nope"));
    EXPECT_TRUE(run("p", "http://127.0.0.1:9/").message().starts_with("Local Lighthouse returned invalid JSON: "));
    // The count itself succeeds, so the table exists by now but holds nothing.
    EXPECT_EQ(rows(), 0);

    std::string closed;
    {
        // Starting and closing a server yields a port that nothing listens on, so the connection
        // is refused at once.
        ScriptedRenderer gone;
        closed = gone.base_url() + "/lighthouse";
    }
    // The address in the expected message is fixed text; it does not follow the URL passed in.
    EXPECT_EQ(run_local_lighthouse(*db, "p", "http://127.0.0.1:9/", false, closed).message(),
              "Local Lighthouse runner is unavailable at http://localhost:18081: connection refused");
}

TEST_F(Lighthouse, ANullResultAndAMissingReportAreStoredAsTheyCame) {
    // A member that is present but null counts as a result, unlike a missing one. A reportHtml
    // that is not a string is stored as empty text.
    runner.answer("/lighthouse", ScriptedRenderer::json(R"({"lighthouseResult":null,"reportHtml":42})"));
    auto fresh = run("p", "https://127.0.0.1:9/a");
    ASSERT_TRUE(fresh.ok()) << fresh.message();
    // The runner sent neither reportId nor cached, so both are appended at the end.
    EXPECT_EQ(json::to_text(*fresh), R"({"lighthouseResult":null,"reportId":1,"cached":false})");
    EXPECT_EQ(*load_local_lighthouse_report(*db, 1), "");
    auto cached = run("p", "https://127.0.0.1:9/a");
    ASSERT_TRUE(cached.ok());
    EXPECT_TRUE(cached->find("lighthouseResult")->is_null());
}

TEST_F(Lighthouse, ChecksTheRequestBeforeTouchingTheTable) {
    // A project of only whitespace counts as blank, although a name with spaces around it is
    // accepted and stored unchanged.
    EXPECT_EQ(run(" \t", "http://127.0.0.1:9/").message(), "Select a project before running Lighthouse");
    EXPECT_TRUE(run("p", "no url").message().starts_with("Invalid Lighthouse URL: "));
    EXPECT_EQ(run("p", "ftp://127.0.0.1/").message(), "Lighthouse accepts only HTTP(S) URLs");
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    const std::string refusal = "Private, local and special-use destinations are not allowed. To use a site on your "
                                "own machine or network, allow it for this project in Site Crawl's crawl options.";
    EXPECT_EQ(run("p", "http://127.0.0.1:9/").message(), refusal);
    EXPECT_TRUE(audits().empty());
    // Loading never creates the table.
    EXPECT_EQ(load_local_lighthouse_report(*db, 1).message(), "no such table: local_lighthouse_reports");
}

// The project's allowed local site is audited without the override; another private address,
// or the same host at another port, is refused before the runner hears of it.
TEST_F(Lighthouse, AuditsTheAllowedLocalSiteAndNoOtherPrivateAddress) {
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    SiteAccess access;
    // The origin is compared as written, host and port: localhost:8080 is refused below even
    // though it names the same machine.
    access.allowed_local_origin = "127.0.0.1:8080";
    auto allowed = run_local_lighthouse(*db, "p", "http://127.0.0.1:8080/shop", false, lighthouse_url(), access);
    ASSERT_TRUE(allowed.ok()) << allowed.message();
    ASSERT_EQ(audits().size(), 1u);
    EXPECT_EQ(audits()[0].body, R"({"url":"http://127.0.0.1:8080/shop"})");
    for (const char* other : {"http://127.0.0.1:8081/", "http://192.168.1.20:8080/", "http://localhost:8080/"}) {
        auto refused = run_local_lighthouse(*db, "p", other, true, lighthouse_url(), access);
        EXPECT_TRUE(refused.message().starts_with("Private, local and special-use destinations are not allowed. "))
            << other << ": " << refused.message();
    }
    EXPECT_EQ(audits().size(), 1u);
}

TEST_F(Lighthouse, SendsTheBearerTokenUntrimmedOnlyWhenItIsNotBlank) {
    struct Case {
        const char* token;  // nullptr: unset
        std::string header;
    };
    // The token goes out exactly as set: "Bearer " followed by " s3cret\t" gives two spaces in the
    // header. A value of only spaces counts as unset.
    const std::vector<Case> cases = {
        {nullptr, ""},
        {"   ", ""},
        {"", ""},
        {" s3cret\t", "Bearer  s3cret\t"},
    };
    for (const Case& c : cases) {
        if (c.token) ::setenv(kRendererTokenVariable, c.token, 1);
        else ::unsetenv(kRendererTokenVariable);
        // Forced because the URL repeats: otherwise the second case would be answered from the
        // table and back() would return the previous request.
        ASSERT_TRUE(run("p", "http://127.0.0.1:9/", true).ok());
        const LoggedRequest sent = audits().back();
        EXPECT_EQ(sent.header("Authorization"), c.header) << (c.token ? c.token : "unset");
        // header() gives empty text for an absent header too, so the list is searched to prove
        // that none was sent.
        bool present = false;
        for (const auto& header : sent.headers) present = present || header.first == "Authorization";
        EXPECT_EQ(present, !c.header.empty());
    }
}

}  // namespace
}  // namespace lk::tools
