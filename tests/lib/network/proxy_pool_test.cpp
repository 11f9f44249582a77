#include "lib/network/proxy_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/renderer/scripted_renderer.h"
#include "lib/network/public_destination.h"
#include "lib/network/renderer_protocol.h"

namespace lk::network {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptedRenderer;
using Urls = std::vector<std::string>;

std::string outcome(const Result<Urls>& r) { return r.ok() ? json::to_text(*r) : r.message(); }
std::string outcome(const Result<PacResolution>& r) { return r.ok() ? json::to_text(*r) : r.message(); }

TEST(ProxyPool, LinesAreTrimmedAndKeptAsTyped) {
    struct Case {
        std::optional<std::string> pool;
        std::string result;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "[]"},
             {"", "[]"},
             {"http://proxy.test:3128\n\n  socks5h://user:pw@Socks.Test:1080  \n",
              R"(["http://proxy.test:3128","socks5h://user:pw@Socks.Test:1080"])"},
             {"http://a.test:1\r\nhttps://b.test\r\n", R"(["http://a.test:1","https://b.test"])"},
             {"http://a.test:1\nhttp://a.test:1", R"(["http://a.test:1","http://a.test:1"])"},
             {"http://a.test:1, http://b.test:2", "Invalid proxy URL: http://a.test:1, http://b.test:2"},
             {"\u00a0socks5://10.0.0.1:1080\u3000", R"(["socks5://10.0.0.1:1080"])"},
             {"192.0.2.1:8080", "Invalid proxy URL: 192.0.2.1:8080"},
             {"proxy.test:8080", "Unsupported proxy scheme: proxy.test"},
             {"http://ok.test\n ftp://files.test:21 ", "Unsupported proxy scheme: ftp"},
             {"socks5:proxy.test", "Proxy hostname is required: socks5:proxy.test"},
             {"socks5://", "Proxy hostname is required: socks5://"},
             {"http://", "Invalid proxy URL: http://"},
             // Credentials never reach a message.
             {"http://alice:s3cret@proxy.test:99999", "Invalid proxy URL: http://***@proxy.test:99999"},
             {"socks5://alice:s3cret@", "Invalid proxy URL: socks5://***@"},
             {"http://a@b@proxy.test:x/p@q", "Invalid proxy URL: http://***@proxy.test:x/p@q"},
         }) {
        EXPECT_EQ(outcome(parse_proxy_urls(c.pool)), c.result) << c.pool.value_or("(none)");
    }
}

TEST(ProxyPool, PacAnswersBecomeProxiesAndTheDirectFlag) {
    struct Case {
        std::string answer;
        std::string result;
    };
    for (const Case& c : std::vector<Case>{
             {"PROXY 192.0.2.10:8080; PROXY 192.0.2.10:8080; DIRECT",
              R"({"raw":"PROXY 192.0.2.10:8080; PROXY 192.0.2.10:8080; DIRECT","proxies":["http://192.0.2.10:8080"],"allowsDirect":true})"},
             {"  proxy 192.0.2.10:8080;HTTP 192.0.2.10:8080\t; PROXY 192.0.2.10:8080 ",
              R"({"raw":"proxy 192.0.2.10:8080;HTTP 192.0.2.10:8080\t; PROXY 192.0.2.10:8080","proxies":["http://192.0.2.10:8080"],"allowsDirect":false})"},
             {"SOCKS 192.0.2.11:1080; SOCKS5H 192.0.2.11:1080; HTTPS Secure.Test:443; socks5 b.test:1",
              R"({"raw":"SOCKS 192.0.2.11:1080; SOCKS5H 192.0.2.11:1080; HTTPS Secure.Test:443; socks5 b.test:1","proxies":["socks5://192.0.2.11:1080","socks5h://192.0.2.11:1080","https://Secure.Test:443","socks5://b.test:1"],"allowsDirect":false})"},
             {"DIRECT", R"({"raw":"DIRECT","proxies":[],"allowsDirect":true})"},
             {"direct anything here", R"({"raw":"direct anything here","proxies":[],"allowsDirect":true})"},
             {"", "PAC returned no usable PROXY, SOCKS or DIRECT directive"},
             {" ;;; ", "PAC returned no usable PROXY, SOCKS or DIRECT directive"},
             {"PROXY", "PAC directive requires an endpoint: PROXY"},
             {"DIRECT; proxy ", "PAC directive requires an endpoint: proxy"},
             {"PROXY 192.0.2.10", "Invalid PAC proxy endpoint: 192.0.2.10"},
             {"PROXY 192.0.2.10:80 extra", "Invalid PAC proxy endpoint: 192.0.2.10:80"},
             {"QUIC 192.0.2.12", "Invalid PAC proxy endpoint: 192.0.2.12"},
             {"quic 192.0.2.12:443", "Unsupported PAC directive: QUIC"},
             {"PROXY a.test:99999", "Invalid PAC proxy endpoint: a.test:99999"},
             {"PROXY ok.test:1; QUIC 192.0.2.12:443", "Unsupported PAC directive: QUIC"},
         }) {
        EXPECT_EQ(outcome(parse_pac_result(c.answer)), c.result) << c.answer;
    }
}

class PacResolutionTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
    ScriptedRenderer renderer;
};

TEST_F(PacResolutionTest, TheRendererEvaluatesTheScriptForTheTestUrl) {
    renderer.pac_result(" PROXY 192.0.2.10:8080; DIRECT ");
    const std::string script = " function FindProxyForURL(url, host) { return \"DIRECT\"; } ";
    auto resolved = request_pac_resolution(renderer.render_url(), script, "http://192.0.2.10/a b");
    EXPECT_EQ(outcome(resolved), R"({"raw":"PROXY 192.0.2.10:8080; DIRECT","proxies":["http://192.0.2.10:8080"],"allowsDirect":true})");
    auto sent = renderer.requests_to("/resolve-pac");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, pac_request_body(script, "http://192.0.2.10/a b"));
}

TEST_F(PacResolutionTest, ScriptsAreMeasuredInBytesBeforeAnyRequest) {
    struct Case {
        std::string script;
        bool passes;
    };
    for (const Case& c : std::vector<Case>{
             {std::string(100'000, 'a'), true},
             {std::string(100'001, 'a'), false},
             {[] { std::string s; for (int i = 0; i < 40'000; ++i) s += "\u20ac"; return s; }(), false},
             {" \n\t\u3000", false},
             {"", false},
         }) {
        auto resolved = request_pac_resolution(renderer.render_url(), c.script, "http://192.0.2.10/");
        if (c.passes) {
            EXPECT_TRUE(resolved.ok()) << resolved.message();
        } else {
            EXPECT_EQ(resolved.message(), "PAC script must contain 1\u2013100,000 characters") << c.script.size();
        }
    }
    EXPECT_EQ(renderer.requests_to("/resolve-pac").size(), 1u);
}

TEST_F(PacResolutionTest, FailuresAnswerTheirMessages) {
    const std::string script = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "/relative").message(),
              "Enter a valid absolute PAC test URL");
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "http://127.0.0.1:9/").message(),
              std::string(kPrivateDestinationText));
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "ftp://192.0.2.1/").message(),
              std::string(kOnlyHttpUrlsText));
    EXPECT_TRUE(renderer.log().empty());

    Reply boom = Reply::text("boom");
    boom.status = 500;
    renderer.answer("/resolve-pac", boom);
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "http://192.0.2.1/").message(),
              "PAC resolution failed: boom");
    renderer.answer("/resolve-pac", ScriptedRenderer::json(R"({"result":null})"));
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "http://192.0.2.1/").message(),
              "invalid type: null, expected a string at line 1 column 14");
    renderer.answer("/resolve-pac", Reply::text("not json"));
    EXPECT_FALSE(request_pac_resolution(renderer.render_url(), script, "http://192.0.2.1/").ok());
    renderer.answer("/resolve-pac", ScriptedRenderer::json(R"({"result":"QUIC a:1"})"));
    EXPECT_EQ(request_pac_resolution(renderer.render_url(), script, "http://192.0.2.1/").message(),
              "Unsupported PAC directive: QUIC");

    // The address is used as given: "/render/" keeps its slash and gains the endpoint after it.
    (void)request_pac_resolution(renderer.render_url() + "/", script, "http://192.0.2.1/");
    EXPECT_EQ(renderer.log().back().target, "/render//resolve-pac");
    EXPECT_EQ(request_pac_resolution("", script, "http://192.0.2.1/").message(),
              "PAC resolver is unavailable: only http and https URLs are fetched");
    std::string closed;
    {
        ScriptedRenderer gone;
        closed = gone.render_url();
    }
    EXPECT_EQ(request_pac_resolution(closed, script, "http://192.0.2.1/").message(),
              "PAC resolver is unavailable: connection refused");
}

}  // namespace
}  // namespace lk::network
