// HTTPS against loopback servers: a throw-away self-signed certificate is made for each site,
// so peer verification against the system's trust store must refuse it wherever the TLS
// connection is made (direct, pinned, after a redirect, through a proxy tunnel, to a proxy).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fixtures/http/child_process.h"
#include "fixtures/http/nginx_site.h"
#include "fixtures/http/script_server.h"
#include "platform/http/client.h"

namespace lk::http {
namespace {

using testing::NginxSite;
using testing::Reply;
using testing::ScriptServer;
using testing::TempDir;

constexpr const char* kUntrusted = "TLS certificate verification failed";

Client make_tls_client(ClientConfig config = {}) {
    config.timeout = std::chrono::seconds(10);
    auto client = Client::create(std::move(config));
    EXPECT_TRUE(client.ok()) << client.message();
    return std::move(client).value();
}

class HttpTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxSite::available(true)) GTEST_SKIP() << "nginx or openssl is not installed";
        site_ = std::make_unique<NginxSite>(testing::NginxOptions{.tls = true});
        ASSERT_TRUE(site_->ready()) << site_->output();
        site_->add_page("page.html", "secret");
    }
    std::string port() const { return std::to_string(site_->port()); }
    std::unique_ptr<NginxSite> site_;
};

TEST_F(HttpTls, SelfSignedCertificateIsRefusedWhateverTheName) {
    ClientConfig config;
    // A name only the pin can reach: verification still runs against that name.
    config.destination_guard = [](const std::string& url) -> Result<std::vector<std::string>> {
        if (url.find("site.invalid") != std::string::npos) return std::vector<std::string>{"127.0.0.1"};
        return std::vector<std::string>{};
    };
    Client client = make_tls_client(config);
    const std::vector<std::string> urls{site_->url("/page.html"), "https://localhost:" + port() + "/page.html",
                                        "https://site.invalid:" + port() + "/page.html"};
    std::vector<Request> batch;
    for (const auto& url : urls) batch.push_back(Request::get(url));
    auto results = client.fetch_all(std::move(batch));
    for (size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(results[i].message(), kUntrusted) << urls[i];
}

TEST_F(HttpTls, RedirectToAnUntrustedSiteFailsWithTheTlsText) {
    ScriptServer server;
    server.route("/go", Reply::redirect(302, site_->url("/page.html")));
    ClientConfig config;
    config.redirect_limit = 3;
    EXPECT_EQ(make_tls_client(config).fetch(Request::get(server.url("/go"))).message(), kUntrusted);
}

TEST_F(HttpTls, TunnelThroughAnHttpProxyStillVerifiesTheSite) {
    if (testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    TempDir dir;
    uint16_t proxy_port = testing::free_loopback_port();
    std::string conf = dir.write("tinyproxy.conf", "Port " + std::to_string(proxy_port) +
                                                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                       "LogLevel Connect\nBasicAuth agent s3cret\n");
    testing::ChildProcess proxy({testing::find_program("tinyproxy"), "-d", "-c", conf}, dir.path() + "/tp.log",
                                proxy_port);
    ASSERT_TRUE(proxy.ready()) << proxy.output();
    ClientConfig config;
    config.proxy_mode = ProxyMode::kUrl;
    config.proxy = "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy_port);
    auto result = make_tls_client(config).fetch(Request::get(site_->url("/page.html")));
    EXPECT_EQ(result.message(), kUntrusted);
    EXPECT_NE(proxy.output().find("CONNECT"), std::string::npos) << proxy.output();
}

TEST_F(HttpTls, HttpsProxyWithAnUntrustedCertificateIsRefused) {
    ScriptServer server;
    server.route("/p", Reply::text("never"));
    ClientConfig config;
    config.proxy_mode = ProxyMode::kUrl;
    config.proxy = "https://agent:s3cret@127.0.0.1:" + port();
    auto result = make_tls_client(config).fetch(Request::get(server.url("/p")));
    EXPECT_EQ(result.message(), kUntrusted);
    EXPECT_EQ(result.message().find("s3cret"), std::string::npos);
    EXPECT_TRUE(server.log().empty());
}

TEST_F(HttpTls, PlainHttpServerBehindAnHttpsUrlFailsTheHandshake) {
    NginxSite plain;
    ASSERT_TRUE(plain.ready()) << plain.output();
    plain.add_page("page.html", "plain");
    auto result = make_tls_client().fetch(Request::get("https://127.0.0.1:" + std::to_string(plain.port()) + "/page.html"));
    EXPECT_EQ(result.message(), "TLS handshake failed");
}

}  // namespace
}  // namespace lk::http
