// Requests through real proxies from Debian (tinyproxy, microsocks), started on free loopback
// ports for each test and stopped at its end.

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"
#include "platform/http/client.h"

namespace lk::http {
namespace {

using testing::ChildProcess;
using testing::Reply;
using testing::ScriptServer;
using testing::TempDir;

struct Proxy {
    uint16_t port = 0;
    std::unique_ptr<ChildProcess> process;
};

// tinyproxy with optional Basic credentials; empty `user` means none.
Proxy start_tinyproxy(const TempDir& dir, const std::string& user = "", const std::string& password = "") {
    Proxy proxy;
    proxy.port = testing::free_loopback_port();
    std::string config = "Port " + std::to_string(proxy.port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    std::string file = dir.write("tinyproxy.conf", config);
    proxy.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::find_program("tinyproxy"), "-d", "-c", file}, dir.path() + "/tinyproxy.log",
        proxy.port);
    return proxy;
}

Proxy start_microsocks(const TempDir& dir, const std::string& user = "", const std::string& password = "") {
    Proxy proxy;
    proxy.port = testing::free_loopback_port();
    std::vector<std::string> argv{testing::find_program("microsocks"), "-i", "127.0.0.1", "-p",
                                  std::to_string(proxy.port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    proxy.process = std::make_unique<ChildProcess>(argv, dir.path() + "/microsocks.log", proxy.port);
    return proxy;
}

Client proxied(const std::string& proxy_url) {
    ClientConfig config;
    config.proxy_mode = ProxyMode::kUrl;
    config.proxy = proxy_url;
    config.timeout = std::chrono::seconds(10);
    auto client = Client::create(config);
    EXPECT_TRUE(client.ok()) << client.message();
    return std::move(client).value();
}

#define REQUIRE_PROGRAM(name)                                                     \
    if (testing::find_program(name).empty()) GTEST_SKIP() << name " is not installed"

TEST(HttpProxy, GetThroughTinyproxy) {
    REQUIRE_PROGRAM("tinyproxy");
    TempDir dir;
    ScriptServer server;
    server.route("/p", Reply::text("via proxy"));
    Proxy proxy = start_tinyproxy(dir);
    ASSERT_TRUE(proxy.process->ready()) << proxy.process->output();

    auto response = proxied("http://127.0.0.1:" + std::to_string(proxy.port)).fetch(Request::get(server.url("/p")));
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_EQ(response->body(), "via proxy");
    EXPECT_NE(server.log().at(0).header("Via").find("tinyproxy"), std::string::npos);
}

TEST(HttpProxy, TinyproxyCredentialsAuthenticateAndStayOutOfErrors) {
    REQUIRE_PROGRAM("tinyproxy");
    TempDir dir;
    ScriptServer server;
    server.route("/p", Reply::text("secret page"));
    Proxy proxy = start_tinyproxy(dir, "crawler", "pa55word");
    ASSERT_TRUE(proxy.process->ready()) << proxy.process->output();
    std::string port = std::to_string(proxy.port);

    auto with = proxied("http://crawler:pa55word@127.0.0.1:" + port).fetch(Request::get(server.url("/p")));
    ASSERT_TRUE(with.ok()) << with.message();
    EXPECT_EQ(with->status, 200);
    EXPECT_EQ(with->body(), "secret page");

    auto without = proxied("http://127.0.0.1:" + port).fetch(Request::get(server.url("/p")));
    ASSERT_TRUE(without.ok()) << without.message();
    EXPECT_EQ(without->status, 407);

    // A proxy that is not there: the failure names neither user nor password.
    std::string gone = std::to_string(testing::free_loopback_port());
    auto failed = proxied("http://crawler:pa55word@127.0.0.1:" + gone).fetch(Request::get(server.url("/p")));
    EXPECT_EQ(failed.message(), "could not connect to the proxy");
}

TEST(HttpProxy, Socks5ResolvesHereSocks5hLetsTheProxyResolve) {
    REQUIRE_PROGRAM("microsocks");
    TempDir dir;
    ScriptServer server;
    server.route("/s", Reply::text("socks"));
    Proxy proxy = start_microsocks(dir);
    ASSERT_TRUE(proxy.process->ready()) << proxy.process->output();
    std::string target = "http://localhost:" + std::to_string(server.port()) + "/s";
    std::string port = std::to_string(proxy.port);

    auto local = proxied("socks5://127.0.0.1:" + port).fetch(Request::get(target));
    ASSERT_TRUE(local.ok()) << local.message();
    EXPECT_EQ(local->body(), "socks");
    auto remote = proxied("socks5h://127.0.0.1:" + port).fetch(Request::get(target));
    ASSERT_TRUE(remote.ok()) << remote.message();
    EXPECT_EQ(remote->body(), "socks");

    // What the proxy was asked to connect to: an address for socks5 (either loopback address,
    // whichever the resolver gave first), the name for socks5h.
    std::string log = proxy.process->output();
    std::string server_port = std::to_string(server.port());
    size_t by_address = std::min(log.find("connected to 127.0.0.1:" + server_port),
                                 log.find("connected to ::1:" + server_port));
    size_t by_name = log.find("connected to localhost:" + server_port);
    ASSERT_NE(by_address, std::string::npos) << log;
    ASSERT_NE(by_name, std::string::npos) << log;
    EXPECT_LT(by_address, by_name);
}

TEST(HttpProxy, Socks5CredentialsAuthenticateAndStayOutOfErrors) {
    REQUIRE_PROGRAM("microsocks");
    TempDir dir;
    ScriptServer server;
    server.route("/s", Reply::text("socks"));
    Proxy proxy = start_microsocks(dir, "crawler", "pa55word");
    ASSERT_TRUE(proxy.process->ready()) << proxy.process->output();
    std::string port = std::to_string(proxy.port);

    auto good = proxied("socks5h://crawler:pa55word@127.0.0.1:" + port).fetch(Request::get(server.url("/s")));
    ASSERT_TRUE(good.ok()) << good.message();
    EXPECT_EQ(good->body(), "socks");
    auto bad = proxied("socks5://crawler:wrong@127.0.0.1:" + port).fetch(Request::get(server.url("/s")));
    EXPECT_EQ(bad.message(), "proxy authentication failed");
}

TEST(HttpProxy, OnlyKnownProxySchemesAreAccepted) {
    for (const char* good : {"http://p:1", "https://p", "socks5://u:p@p:1080", "socks5h://p:1"})
        EXPECT_TRUE(validate_proxy_url(good).ok()) << good;
    for (const char* bad : {"ftp://user:secret@p:21", "socks4://p:1", "p:8080", "http://"}) {
        ClientConfig config;
        config.proxy_mode = ProxyMode::kUrl;
        config.proxy = bad;
        auto client = Client::create(config);
        ASSERT_FALSE(client.ok()) << bad;
        EXPECT_EQ(client.message().find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace lk::http
