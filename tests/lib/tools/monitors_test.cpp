/*
 * Covers the local uptime monitors, from the pure rules for hashing, noindex detection and change
 * marks up to full checks over HTTP. The storage tests create monitors through the tool and insert
 * snapshots by SQL, so histories can be shaped without a server. The RunLocalMonitor tests instead
 * let run_local_monitor fetch from loopback servers and look at the returned snapshot, the stored
 * rows and the servers' logs. They separate two kinds of failure: a fetch that goes wrong is
 * stored as a snapshot with status 0, while a refused destination or an unusable monitor fails the
 * call and stores nothing.
 */
#include "lib/tools/monitors.h"

#include <gtest/gtest.h>

#include <optional>

#include "fixtures/http/script_server.h"
#include "lib/network/public_destination.h"
#include "platform/crypto/siphash.h"
#include "tools_support.h"

namespace lk::tools {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptServer;
using testing::ScopedEnv;
using testing::ToolsDb;

// The interval is passed on unchecked, so tests can hand over zero or negative values and watch
// them being corrected.
LocalMonitorInput input(std::string url, int64_t interval = 15) {
    return {"p", "home", std::move(url), 200, interval, {"in-app", "email"}};
}

// Uses EXPECT because ASSERT needs a function returning void. A failed creation is reported here
// and gives id 0.
int64_t add_monitor(ToolsDb& t, const std::string& url) {
    auto id = create_local_monitor(t.db, input(url));
    EXPECT_TRUE(id.ok()) << id.message();
    return id.ok() ? *id : 0;
}

// Writes only the monitor and the hash and leaves the other columns to their defaults. The hash is
// pasted into the SQL unescaped, so it must not contain a single quote.
void add_snapshot(ToolsDb& t, int64_t monitor, const std::string& hash) {
    t.exec("INSERT INTO local_monitor_snapshots(monitor_id,content_hash) VALUES(" + std::to_string(monitor) + ",'" +
           hash + "')");
}

TEST(MonitorHash, SixteenDigitsWithLeadingZerosAndEmptyForNoText) {
    EXPECT_EQ(monitor_content_hash("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(monitor_content_hash(""), "");
    // A text whose hash is below 2^60 must still give 16 digits.
    std::optional<std::string> small;
    // 2^60 is 16^15, so a smaller hash fills at most 15 hex digits and needs a leading zero. About
    // one 64-bit value in 16 is that small, so the search normally ends within a few dozen texts;
    // the bound only keeps it finite.
    for (int i = 0; i < 100000 && !small; ++i) {
        const std::string text = "page " + std::to_string(i);
        if (crypto::standard_text_hash(text) < (uint64_t{1} << 60)) small = text;
    }
    ASSERT_TRUE(small);
    const std::string hash = monitor_content_hash(*small);
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_EQ(hash[0], '0');
}

TEST(MonitorNoindex, BothMarksAnywhereAfterAsciiLowerCasing) {
    // The marks are looked for as plain text, not by parsing HTML. The second page says index, yet
    // the word in its script counts; the fourth differs from the first only in its quotes and does
    // not match.
    const std::pair<const char*, bool> cases[] = {
        {R"(<meta name="robots" content="noindex">)", true},
        {R"(<meta name="robots" content="index"><script>var x = "noindex";</script>)", true},
        {R"(<META NAME="ROBOTS" CONTENT="NOINDEX">)", true},
        {R"(<meta name='robots' content='noindex'>)", false},
        {R"(<meta name="googlebot" content="noindex">)", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text_declares_noindex(text), expected) << text;
}

// An empty hash stands for no text, so a check without a body is no evidence of change in either
// direction. A missing previous hash, as on a first check, gives no change either.
TEST(MonitorHash, ChangeRuleNeedsTwoNonEmptyDifferentHashes) {
    EXPECT_FALSE(hash_changed(std::nullopt, "a"));
    EXPECT_FALSE(hash_changed(std::string("a"), "a"));
    EXPECT_TRUE(hash_changed(std::string("a"), "b"));
    EXPECT_FALSE(hash_changed(std::string(""), "b"));
    EXPECT_FALSE(hash_changed(std::string("a"), ""));
}

TEST(LocalMonitors, CreateChecksTheUrlAndStoresItAsTyped) {
    ToolsDb t;
    // "localhost:8080" parses as a URL whose scheme is localhost, so it gets the message about
    // HTTP; "example.com" has no scheme and is not a valid URL at all.
    const std::pair<const char*, std::string_view> refused[] = {
        {"ftp://example.com/", kOnlyHttpSupportedText},
        {"example.com", kEnterValidUrlText},
        {"localhost:8080", kOnlyHttpSupportedText},
    };
    for (const auto& [url, message] : refused) {
        auto id = create_local_monitor(t.db, input(url));
        ASSERT_FALSE(id.ok()) << url;
        EXPECT_EQ(id.message(), message) << url;
    }
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_monitor_rules"), 0);

    // Intervals below one minute are raised to 1, here from 0 and from -5, while 1440 is kept.
    ASSERT_TRUE(create_local_monitor(t.db, input("HTTPS://Example.com/A", 0)).ok());
    ASSERT_TRUE(create_local_monitor(t.db, input("http://a/", -5)).ok());
    ASSERT_TRUE(create_local_monitor(t.db, input("http://b/", 1440)).ok());
    auto listed = list_local_monitors(t.db, "p");
    ASSERT_TRUE(listed.ok()) << listed.message();
    ASSERT_EQ(listed->size(), 3u);
    // The list runs newest first, so index 2 is the monitor created first. Its upper-case scheme
    // and host show that the typed form is stored, not a normalised one.
    EXPECT_EQ((*listed)[2].url, "HTTPS://Example.com/A");
    EXPECT_EQ((*listed)[2].intervalMinutes, 1);
    EXPECT_EQ((*listed)[1].intervalMinutes, 1);
    EXPECT_EQ((*listed)[0].intervalMinutes, 1440);
    EXPECT_EQ((*listed)[0].alertChannels, (std::vector<std::string>{"in-app", "email"}));
    EXPECT_FALSE((*listed)[0].latest);
    // The channels are kept in one column as JSON text.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_monitor_rules WHERE alert_channels='[\"in-app\",\"email\"]'"), 3);
}

TEST(LocalMonitors, ListWritesNullLatestAndReadsBadChannelsAsEmpty) {
    ToolsDb t;
    const int64_t id = add_monitor(t, "http://a/");
    // The fixed creation time lets the whole JSON text be compared below. The broken channel text
    // must read as an empty list and not fail the listing.
    t.exec("UPDATE local_monitor_rules SET alert_channels='not json', created_at='2025-01-02 03:04:05'");
    auto listed = list_local_monitors(t.db, "p");
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(json::to_text(*listed),
              "[{\"id\":" + std::to_string(id) +
                  ",\"projectId\":\"p\",\"name\":\"home\",\"url\":\"http://a/\",\"expectedStatus\":200,"
                  "\"intervalMinutes\":15,\"alertChannels\":[],\"enabled\":true,\"createdAt\":\"2025-01-02 03:04:05\","
                  "\"latest\":null}]");
}

TEST(LocalMonitors, HistoryComparesTheOldestOfFiveHundredWithItsTruePredecessor) {
    ToolsDb t;
    const int64_t id = add_monitor(t, "http://a/");
    add_snapshot(t, id, "first");
    // Makes 501 snapshots, one more than the history returns. The oldest returned one can only be
    // marked changed if it is compared with the row just beyond the limit.
    for (int i = 0; i < 500; ++i) add_snapshot(t, id, "same");
    auto history = local_monitor_history(t.db, id);
    ASSERT_TRUE(history.ok()) << history.message();
    ASSERT_EQ(history->size(), 500u);
    EXPECT_TRUE(history->back().changed);  // "same" after "first", the 501st, not returned
    EXPECT_FALSE(history->front().changed);
    // An unknown monitor gives an empty history, not an error.
    EXPECT_TRUE(local_monitor_history(t.db, 999)->empty());
}

TEST(LocalMonitors, AnEmptyHashMakesNeitherNeighbourChanged) {
    ToolsDb t;
    const int64_t id = add_monitor(t, "http://a/");
    // Only direct neighbours are compared: b to empty and empty to c both give false, and c is not
    // measured against the b before the gap. The one change is a to b.
    for (const char* hash : {"a", "a", "b", "", "c"}) add_snapshot(t, id, hash);
    auto history = local_monitor_history(t.db, id);
    ASSERT_TRUE(history.ok());
    std::vector<bool> changed;
    // History comes newest first, so it is read backwards to match the order of insertion.
    for (auto it = history->rbegin(); it != history->rend(); ++it) changed.push_back(it->changed);
    EXPECT_EQ(changed, (std::vector<bool>{false, false, true, false, false}));
}

TEST(LocalMonitors, DeleteRemovesTheSnapshotsAndAnUnknownIdIsFine) {
    ToolsDb t;
    const int64_t id = add_monitor(t, "http://a/");
    add_snapshot(t, id, "a");
    ASSERT_TRUE(delete_local_monitor(t.db, id).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_monitor_snapshots"), 0);
    // Deleting an id that does not exist succeeds, so a repeated delete does no harm.
    EXPECT_TRUE(delete_local_monitor(t.db, 12345).ok());
}

Reply html_reply(std::string body, int status = 200) {
    Reply reply = Reply::text(std::move(body), "text/html");
    reply.status = status;
    return reply;
}

TEST(RunLocalMonitor, StoresStatusHashAndErrorOfEachOutcome) {
    // The test servers listen on loopback, which is refused without this setting.
    ScopedEnv allow("ALLOW_PRIVATE_OUTBOUND", "true");
    ScriptServer server;
    server.route("/fail", html_reply("<h1>down</h1>", 500));
    // The two marks sit in different places, one in the meta tag and one in a comment, and still
    // count together.
    server.route("/split", html_reply(R"(<meta name="robots" content="all"><!-- noindex -->)"));
    server.route("/caps", html_reply(R"(<META NAME="ROBOTS" CONTENT="NOINDEX">)"));
    Reply header_only = html_reply("<p>hello</p>");
    // Only the body is searched for the marks, so a noindex given in a response header leaves the
    // flag false.
    header_only.headers.push_back({"X-Robots-Tag", "noindex"});
    server.route("/header", header_only);
    uint16_t closed_port = 0;
    {
        // The server closes at the end of this block, leaving a port that refuses connections.
        ScriptServer gone;
        closed_port = gone.port();
    }
    ToolsDb t;

    // An HTTP error page is a completed check: its status and body hash are stored and error stays
    // empty. changed is false because the monitor has no earlier snapshot.
    auto fail = run_local_monitor(t.db, add_monitor(t, server.url("/fail")));
    ASSERT_TRUE(fail.ok()) << fail.message();
    EXPECT_EQ(fail->status, 500);
    EXPECT_EQ(fail->contentHash, monitor_content_hash("<h1>down</h1>"));
    EXPECT_EQ(fail->error, "");
    EXPECT_FALSE(fail->changed);

    auto unreachable =
        run_local_monitor(t.db, add_monitor(t, "http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    // The call succeeds although the fetch failed; status 0 and the error text carry the failure.
    ASSERT_TRUE(unreachable.ok()) << unreachable.message();
    EXPECT_EQ(unreachable->status, 0);
    EXPECT_EQ(unreachable->contentHash, "");
    EXPECT_FALSE(unreachable->noindex);
    EXPECT_EQ(unreachable->error, "connection refused");

    const std::pair<const char*, bool> noindex[] = {{"/split", true}, {"/caps", true}, {"/header", false}};
    for (const auto& [path, expected] : noindex) {
        auto snapshot = run_local_monitor(t.db, add_monitor(t, server.url(path)));
        ASSERT_TRUE(snapshot.ok()) << snapshot.message();
        EXPECT_EQ(snapshot->noindex, expected) << path;
    }
    // Five snapshots: the error page, the unreachable one and the three noindex pages.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_monitor_snapshots"), 5);
    // Every request of the check carries the application's User-Agent.
    for (const auto& request : server.log()) EXPECT_EQ(request.header("User-Agent"), "Larkspan/0.1");
}

TEST(RunLocalMonitor, ChangeMarksFollowTheStoredHashes) {
    ScopedEnv allow("ALLOW_PRIVATE_OUTBOUND", "true");
    ScriptServer server;
    // Atomic because the handler runs on a server thread while this thread waits in
    // run_local_monitor.
    std::atomic<int> version{0};
    server.route("/page", [&](const lk::testing::LoggedRequest&) {
        const int v = version.load();
        return html_reply(v == 0 ? "" : v == 1 ? "one" : "two");
    });
    ToolsDb t;
    const int64_t id = add_monitor(t, server.url("/page"));
    std::vector<bool> changed;
    // The bodies are empty, one, one, two. The second check has only an empty hash to compare with
    // and the third repeats the text, so only the last is marked changed.
    for (int v : {0, 1, 1, 2}) {
        version = v;
        auto snapshot = run_local_monitor(t.db, id);
        ASSERT_TRUE(snapshot.ok()) << snapshot.message();
        EXPECT_EQ(snapshot->status, 200);
        changed.push_back(snapshot->changed);
    }
    EXPECT_EQ(changed, (std::vector<bool>{false, false, false, true}));
    auto history = local_monitor_history(t.db, id);
    EXPECT_EQ(history->back().contentHash, "");
}

TEST(RunLocalMonitor, TenRedirectsAreFollowedAndTheEleventhFails) {
    ScopedEnv allow("ALLOW_PRIVATE_OUTBOUND", "true");
    ScriptServer server;
    // Each path redirects to the next. From /r1 it takes ten hops to reach /r11, from /r0 eleven.
    // The 404 on the last page tells its answer apart from the redirects.
    for (int i = 0; i < 11; ++i) server.route("/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
    server.route("/r11", html_reply("end", 404));
    ToolsDb t;
    auto ten = run_local_monitor(t.db, add_monitor(t, server.url("/r1")));
    ASSERT_TRUE(ten.ok());
    EXPECT_EQ(ten->status, 404);
    auto eleven = run_local_monitor(t.db, add_monitor(t, server.url("/r0")));
    ASSERT_TRUE(eleven.ok());
    EXPECT_EQ(eleven->status, 0);
    EXPECT_EQ(eleven->error, "too many redirects (limit 10)");
}

TEST(RunLocalMonitor, RefusedDestinationsAndUnknownMonitorsStoreNothing) {
    // nullopt leaves the variable unset, so the loopback server counts as a forbidden destination.
    ScopedEnv deny("ALLOW_PRIVATE_OUTBOUND", std::nullopt);
    ScriptServer server;
    server.route("/", html_reply("secret"));
    ToolsDb t;
    auto refused = run_local_monitor(t.db, add_monitor(t, server.url("/")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(),
              std::string(network::kPrivateDestinationText) + std::string(network::kAllowLocalSiteToolHint));
    auto unknown = run_local_monitor(t.db, 999);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.message(), kMonitorNotFoundText);
    // Put in by SQL because create_local_monitor would refuse such a URL. Id 1 is the only monitor
    // in this new database.
    t.exec("UPDATE local_monitor_rules SET url='not a url'");
    EXPECT_EQ(run_local_monitor(t.db, 1).message(), kInvalidMonitorUrlText);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_monitor_snapshots"), 0);
    // The refusal comes before any connection is made, not after a response.
    EXPECT_TRUE(server.log().empty());
}

// The project's allowed local site is checked with the configured User-Agent; a redirect from it
// to another private address is a failed fetch with the policy's text, never a request there.
TEST(RunLocalMonitor, ChecksTheAllowedLocalSiteWithTheConfiguredUserAgent) {
    ScopedEnv deny("ALLOW_PRIVATE_OUTBOUND", std::nullopt);
    ScriptServer site;
    // Both servers share one host and differ only in port, so only the port separates the allowed
    // site from the refused one.
    ScriptServer other;
    site.route("/", html_reply("<p>up</p>"));
    site.route("/away", Reply::redirect(302, other.url("/")));
    other.route("/", html_reply("<p>other</p>"));
    ToolsDb t;
    SiteAccess access;
    access.allowed_local_origin = "127.0.0.1:" + std::to_string(site.port());
    access.user_agent = "AcmeAudit/2.0";

    auto up = run_local_monitor(t.db, add_monitor(t, site.url("/")), access);
    ASSERT_TRUE(up.ok()) << up.message();
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(site.log().at(0).header("User-Agent"), "AcmeAudit/2.0");

    // The first address is allowed, so the check starts; the refusal at the redirect is then
    // recorded as a failed fetch. Below, a monitor whose own URL is refused fails the call
    // instead.
    auto away = run_local_monitor(t.db, add_monitor(t, site.url("/away")), access);
    ASSERT_TRUE(away.ok()) << away.message();
    EXPECT_EQ(away->status, 0);
    EXPECT_NE(away->error.find(network::kPrivateDestinationText), std::string::npos) << away->error;
    EXPECT_EQ(run_local_monitor(t.db, add_monitor(t, other.url("/")), access).message(),
              std::string(network::kPrivateDestinationText) + std::string(network::kAllowLocalSiteToolHint));
    EXPECT_TRUE(other.log().empty());

    // Without a configured one, the application's own User-Agent goes out.
    ScopedEnv allow("ALLOW_PRIVATE_OUTBOUND", "true");
    // No SiteAccess is passed, so the loopback site is reachable only through the environment
    // setting above.
    ASSERT_TRUE(run_local_monitor(t.db, add_monitor(t, site.url("/"))).ok());
    EXPECT_EQ(site.log().back().header("User-Agent"), "Larkspan/0.1");
}

}  // namespace
}  // namespace lk::tools
