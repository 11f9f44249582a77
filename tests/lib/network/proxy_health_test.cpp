#include "lib/network/proxy_health.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"
#include "lib/network/public_destination.h"

namespace lk::network {
namespace {

using lk::testing::ChildProcess;
using lk::testing::Reply;
using lk::testing::ScriptServer;

struct Proxy {
    uint16_t port = 0;
    std::unique_ptr<ChildProcess> process;
};

Proxy start_tinyproxy(const lk::testing::TempDir& dir, const std::string& name, const std::string& credentials = "") {
    Proxy proxy;
    proxy.port = lk::testing::free_loopback_port();
    std::string config = "Port " + std::to_string(proxy.port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
    if (!credentials.empty()) config += "BasicAuth " + credentials + "\n";
    proxy.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{lk::testing::find_program("tinyproxy"), "-d", "-c", dir.write(name + ".conf", config)},
        dir.path() + "/" + name + ".log", proxy.port);
    return proxy;
}

Proxy start_microsocks(const lk::testing::TempDir& dir) {
    Proxy proxy;
    proxy.port = lk::testing::free_loopback_port();
    proxy.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{lk::testing::find_program("microsocks"), "-i", "127.0.0.1", "-p", std::to_string(proxy.port)},
        dir.path() + "/microsocks.log", proxy.port);
    return proxy;
}

constexpr const char* kProxySchema =
    "CREATE TABLE proxy_health(project_id TEXT NOT NULL,proxy TEXT NOT NULL,attempts INTEGER NOT NULL DEFAULT 0,"
    "successes INTEGER NOT NULL DEFAULT 0,latency_total_ms INTEGER NOT NULL DEFAULT 0,last_status INTEGER NOT NULL "
    "DEFAULT 0,last_error TEXT NOT NULL DEFAULT '',updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "PRIMARY KEY(project_id,proxy));";

class ProxyHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
        auto opened = db::Connection::open(":memory:");
        ASSERT_TRUE(opened.ok()) << opened.message();
        db = std::make_unique<Guarded<db::Connection>>(std::in_place, std::move(opened).value());
        ASSERT_TRUE((*db->lock())->execute_batch(kProxySchema).ok());
    }
    void TearDown() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }

    std::string list(const std::string& project) {
        auto rows = list_proxy_health(*db, project);
        return rows.ok() ? json::to_text(*rows) : rows.message();
    }
    int64_t count(const std::string& where) {
        return *(*db->lock())->query_i64("SELECT COUNT(*) FROM proxy_health WHERE " + where);
    }
    // The tally without its time stamps, which depend on the clock.
    std::string tally(const std::string& project) {
        auto rows = list_proxy_health(*db, project);
        if (!rows.ok()) return rows.message();
        std::string out;
        for (const ProxyHealth& row : *rows) {
            out += cat(row.proxy, " ", row.attempts, "/", row.successes, " ", row.successRate, "% ",
                       row.averageLatencyMs, "ms ", row.lastStatus, " '", row.lastError, "'\n");
        }
        return out;
    }

    std::unique_ptr<Guarded<db::Connection>> db;
};

TEST(ProxyLabel, CarriesSchemeHostAndAWrittenPortOnly) {
    for (const auto& [url, label] : std::vector<std::pair<std::string, std::string>>{
             {"http://user:secret@Proxy.Test:80/path?q=1", "http://proxy.test"},
             {"http://proxy.test:3128", "http://proxy.test:3128"},
             {"https://proxy.test:443", "https://proxy.test"},
             {"socks5h://u:p@socks.test:1080", "socks5h://socks.test:1080"},
             {"socks5://10.0.0.1", "socks5://10.0.0.1"},
             {"http://[::1]:8080", "http://[::1]:8080"},
         }) {
        EXPECT_EQ(proxy_label(*url::parse(url)), label) << url;
    }
}

TEST_F(ProxyHealthTest, TheTallyAddsUpAndOrdersByRatioThenLatency) {
    auto record = [&](const std::string& project, std::vector<ProxyDiagnostic> list) {
        ASSERT_TRUE(record_proxy_health(db->lock()->get(), project, list).ok());
    };
    record("p", {{"http://a:1", true, 200, 100, ""}});
    record("p", {{"http://a:1", false, 0, 300, "connection refused"}});
    EXPECT_EQ(tally("p"), "http://a:1 2/1 50% 200ms 0 'connection refused'\n");
    EXPECT_EQ(list("p").find(R"("successRate":50.0,"averageLatencyMs":200.0,"lastStatus":0)") != std::string::npos, true)
        << list("p");

    record("q", {{"http://nine:1", true, 200, 10, ""}});
    for (int i = 0; i < 8; ++i) record("q", {{"http://nine:1", true, 200, 10, ""}});
    record("q", {{"http://nine:1", false, 0, 10, "x"}});
    record("q", {{"http://two:1", true, 204, 500, ""}, {"http://two:1", true, 204, 500, ""}});
    record("q", {{"http://fast:1", true, 200, 5, ""}, {"http://fast:1", true, 200, 5, ""}});
    EXPECT_EQ(tally("q"),
              "http://fast:1 2/2 100% 5ms 200 ''\n"
              "http://two:1 2/2 100% 500ms 204 ''\n"
              "http://nine:1 10/9 90% 10ms 0 'x'\n");

    EXPECT_EQ(list("nobody"), "[]");
    EXPECT_TRUE(clear_proxy_health(*db, "q").ok());
    EXPECT_EQ(list("q"), "[]");
    EXPECT_EQ(count("project_id='p'"), 1);
    EXPECT_TRUE(clear_proxy_health(*db, "nobody").ok());
}

TEST_F(ProxyHealthTest, BadPoolsAndTargetsFailBeforeAnyRequest) {
    ScriptServer proxy;
    const std::string entry = proxy.url("");
    struct Case {
        std::string pool;
        std::string target;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"ftp://p.test", "http://192.0.2.1/", "Unsupported proxy scheme: ftp"},
             {" \r\n \n", "http://192.0.2.1/", "Add at least one HTTP(S), SOCKS5 or SOCKS5H proxy URL"},
             {entry, "/relative", "Enter a valid absolute diagnostic URL"},
             {entry, "http://127.0.0.1:9/", std::string(kPrivateDestinationText)},
             {entry, "http://user@192.0.2.1/", std::string(kCredentialsText)},
         }) {
        EXPECT_EQ(diagnose_proxy_pool(*db, "p", c.pool, c.target).message(), c.message) << c.pool << " " << c.target;
    }
    EXPECT_TRUE(proxy.log().empty());
    EXPECT_EQ(count("1"), 0);
}

// The script server standing in for an HTTP proxy (it routes absolute-form targets by their
// path). The target is a public documentation address that only this proxy reaches,
// so the destination policy stays on while the redirects are followed.
TEST_F(ProxyHealthTest, RedirectsAreFollowedThreeTimesAndEachTargetIsChecked) {
    ScriptServer proxy;
    const std::string site = "http://192.0.2.1";
    proxy.route("/missing", Reply::text("no", "text/plain"));
    Reply missing = Reply::text("gone");
    missing.status = 404;
    proxy.route("/404", missing);
    proxy.route("/r3", Reply::redirect(302, site + "/r2"));
    proxy.route("/r2", Reply::redirect(301, site + "/r1"));
    proxy.route("/r1", Reply::redirect(307, site + "/404"));
    proxy.route("/r4", Reply::redirect(302, site + "/r3"));
    proxy.route("/private", Reply::redirect(302, "http://127.0.0.1:9/admin"));

    const std::string pool = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
    const std::string label = "http://127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        std::string path;
        bool reachable;
        uint16_t status;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/404", true, 404, ""},
             {"/r3", true, 404, ""},
             {"/r4", false, 0, "too many redirects (limit 3)"},
             {"/private", false, 0, std::string(kPrivateDestinationText)},
         }) {
        auto diagnosed = diagnose_proxy_pool(*db, "p", pool, site + c.path);
        ASSERT_TRUE(diagnosed.ok()) << diagnosed.message();
        ASSERT_EQ(diagnosed->size(), 1u);
        const ProxyDiagnostic& d = diagnosed->front();
        EXPECT_EQ(d.proxy, label);
        EXPECT_EQ(d.reachable, c.reachable) << c.path;
        EXPECT_EQ(d.status, c.status) << c.path;
        EXPECT_EQ(d.error, c.error) << c.path;
    }
    for (const auto& request : proxy.log()) EXPECT_NE(request.target, "http://127.0.0.1:9/admin");
    EXPECT_EQ(count("proxy='" + label + "' AND attempts=4 AND successes=2 AND last_status=0 AND last_error='" +
                    std::string(kPrivateDestinationText) + "'"),
              1);
    EXPECT_EQ(count("proxy LIKE '%secret%' OR last_error LIKE '%secret%' OR proxy LIKE '%user%'"), 0);
}

TEST_F(ProxyHealthTest, BlankProjectsRecordNothingAndRepeatsCountTwice) {
    ScriptServer proxy;
    proxy.route("/", Reply::text("ok"));
    const std::string entry = proxy.url("");
    auto blank = diagnose_proxy_pool(*db, " \t", entry, "http://192.0.2.1/");
    ASSERT_TRUE(blank.ok()) << blank.message();
    EXPECT_TRUE(blank->front().reachable);
    EXPECT_EQ(blank->front().status, 200);
    EXPECT_EQ(count("1"), 0);

    auto twice = diagnose_proxy_pool(*db, "p", entry + "\n" + entry, "http://192.0.2.1/");
    ASSERT_TRUE(twice.ok()) << twice.message();
    EXPECT_EQ(twice->size(), 2u);
    EXPECT_EQ(count("attempts=2 AND successes=2"), 1);
}

TEST_F(ProxyHealthTest, RealProxiesAgainstALoopbackSite) {
    for (const char* program : {"tinyproxy", "microsocks"}) {
        if (lk::testing::find_program(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
    lk::testing::TempDir dir;
    Proxy open_proxy = start_tinyproxy(dir, "open");
    Proxy guarded = start_tinyproxy(dir, "guarded", "alice s3cret");
    Proxy socks = start_microsocks(dir);
    ASSERT_TRUE(open_proxy.process->ready() && guarded.process->ready() && socks.process->ready());
    const uint16_t closed = lk::testing::free_loopback_port();
    ScriptServer site;
    site.route("/page", Reply::text("<p>hello</p>", "text/html"));
    site.route("/r4", Reply::redirect(302, site.url("/r3")));
    site.route("/r3", Reply::redirect(302, site.url("/r2")));
    site.route("/r2", Reply::redirect(302, site.url("/r1")));
    site.route("/r1", Reply::redirect(302, site.url("/page")));

    auto port = [](uint16_t p) { return std::to_string(p); };
    const std::string pool = "http://127.0.0.1:" + port(open_proxy.port) + "\n" + "http://127.0.0.1:" + port(closed) +
                             "\n" + "http://alice:s3cret@127.0.0.1:" + port(guarded.port) + "\n" +
                             "socks5://127.0.0.1:" + port(socks.port) + "\n";
    const std::vector<std::string> labels = {"http://127.0.0.1:" + port(open_proxy.port),
                                             "http://127.0.0.1:" + port(closed),
                                             "http://127.0.0.1:" + port(guarded.port),
                                             "socks5://127.0.0.1:" + port(socks.port)};
    for (int run = 0; run < 2; ++run) {
        auto diagnosed = diagnose_proxy_pool(*db, "p", pool, site.url("/page"));
        ASSERT_TRUE(diagnosed.ok()) << diagnosed.message();
        ASSERT_EQ(diagnosed->size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const ProxyDiagnostic& d = (*diagnosed)[i];
            EXPECT_EQ(d.proxy, labels[i]);
            EXPECT_EQ(d.reachable, i != 1) << d.proxy << " " << d.error;
            EXPECT_EQ(d.status, i != 1 ? 200 : 0) << d.proxy;
            EXPECT_EQ(d.error, i != 1 ? "" : "could not connect to the proxy") << d.proxy;
            EXPECT_EQ(json::to_text(d).find("s3cret"), std::string::npos);
        }
    }
    auto rows = list_proxy_health(*db, "p");
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        const ProxyHealth& row = (*rows)[i];
        EXPECT_EQ(row.attempts, 2);
        EXPECT_EQ(row.successes, 2);
        EXPECT_EQ(row.successRate, 100.0);
        EXPECT_EQ(row.lastStatus, 200);
        if (i > 0) {
            EXPECT_LE((*rows)[i - 1].averageLatencyMs, row.averageLatencyMs);
        }
    }
    const ProxyHealth& failing = rows->back();
    EXPECT_EQ(failing.proxy, labels[1]);
    EXPECT_EQ(failing.attempts, 2);
    EXPECT_EQ(failing.successRate, 0.0);
    EXPECT_EQ(failing.lastError, "could not connect to the proxy");
    EXPECT_EQ(failing.updatedAt.size(), 19u);
    EXPECT_EQ(count("proxy LIKE '%alice%' OR proxy LIKE '%s3cret%'"), 0);

    auto redirected = diagnose_proxy_pool(*db, "", labels[0], site.url("/r4"));
    ASSERT_TRUE(redirected.ok()) << redirected.message();
    EXPECT_FALSE(redirected->front().reachable);
    EXPECT_EQ(redirected->front().error, "too many redirects (limit 3)");
    auto three = diagnose_proxy_pool(*db, "", labels[3], site.url("/r3"));
    ASSERT_TRUE(three.ok()) << three.message();
    EXPECT_EQ(three->front().status, 200);
}

}  // namespace
}  // namespace lk::network
