#include "lib/network/browser_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/renderer/scripted_renderer.h"
#include "lib/network/public_destination.h"
#include "platform/json/reader.h"

namespace lk::network {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptedRenderer;

json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << value.message();
    return value.ok() ? *value : json::Value();
}

json::Value actions_of(size_t count) {
    json::Array list(count, parsed(R"({"type":"wait","ms":10})"));
    return json::Value(std::move(list));
}

std::string outcome(const Result<CapturedBrowserSession>& r) { return r.ok() ? json::to_text(*r) : r.message(); }

TEST(CookieHeader, CookiesOfTheHostAndItsParentDomainsApply) {
    struct Case {
        std::string host;
        std::string domain;
        bool applies;
    };
    for (const Case& c : std::vector<Case>{
             {"x.site.test", ".site.test", true},
             {"x.site.test", "site.test", true},
             {"x.site.test", "x.site.test", true},
             {"x.site.test", "..site.test", true},
             {"x.site.test", ".x.site.test", true},
             {"x.site.test", "y.x.site.test", false},
             {"x.site.test", "other.test", false},
             {"x.site.test", "ite.test", false},
             {"x.site.test", "Site.test", false},
             {"x.site.test", "", false},
             {"site.test", "x.site.test", false},
             {"site.test", ".site.test", true},
             {"192.0.2.1", "2.1", true},  // no special case for addresses
         }) {
        CookieHeader header = cookie_header_for_host(c.host, {{"n", "v", c.domain}});
        EXPECT_EQ(header.count, c.applies ? 1u : 0u) << c.host << " / " << c.domain;
        EXPECT_EQ(header.header, c.applies ? "n=v" : "") << c.host << " / " << c.domain;
    }
    CookieHeader both = cookie_header_for_host(
        "site.test", {{"a", "1", "site.test"}, {"skip", "x", "other.test"}, {"b", "2=3", ".site.test"}, {"a", "4", "site.test"}});
    EXPECT_EQ(both.header, "a=1; b=2=3; a=4");
    EXPECT_EQ(both.count, 3u);
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
    void TearDown() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
    ScriptedRenderer renderer;
};

TEST_F(CaptureTest, TheLoginHostsCookiesBecomeTheHeader) {
    ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
    renderer.session("https://elsewhere.test/home", {{"sid", "abc", ".Shop.test"},
                                                     {"sid", "abc", ".shop.test"},
                                                     {"theme", "dark", "www.shop.test"},
                                                     {"other", "1", "elsewhere.test"}});
    const json::Value actions = parsed(R"([{"type":"fill","selector":"#u","value":"me"},{"type":"click","selector":"#go"}])");
    auto session = capture_browser_session("HTTPS://WWW.Shop.test/login?next=/", actions, renderer.render_url());
    EXPECT_EQ(outcome(session),
              R"({"finalUrl":"https://elsewhere.test/home","cookieHeader":"sid=abc; theme=dark","cookieCount":2,)"
              R"("screenshotDataUrl":"data:image/png;base64,iVBORw0KGgo="})");
    auto sent = renderer.requests_to("/capture-session");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, capture_request_body(actions, "HTTPS://WWW.Shop.test/login?next=/"));

    renderer.session("https://shop.test/", {{"x", "1", "elsewhere.test"}});
    EXPECT_EQ(outcome(capture_browser_session("https://www.shop.test/", actions_of(0), renderer.render_url())),
              R"({"finalUrl":"https://shop.test/","cookieHeader":"","cookieCount":0,"screenshotDataUrl":"data:image/png;base64,iVBORw0KGgo="})");
    EXPECT_EQ(renderer.requests_to("/capture-session").back().body, R"({"actions":[],"url":"https://www.shop.test/"})");
}

TEST_F(CaptureTest, ChecksRunInOrderBeforeAnythingIsSent) {
    struct Case {
        std::string login_url;
        json::Value actions;
        std::string message;
    };
    std::string big(100'000 - 4, 'x');
    for (const Case& c : std::vector<Case>{
             {"shop.test/login", actions_of(1), "Enter a valid absolute login URL"},
             {"ftp://192.0.2.1/login", actions_of(1), std::string(kOnlyHttpUrlsText)},
             {"http://me:pw@192.0.2.1/", actions_of(1), std::string(kCredentialsText)},
             {"http://127.0.0.1/login", actions_of(40), std::string(kPrivateDestinationText)},
             {"http://192.0.2.1/login", parsed(R"({"type":"click"})"), "Session actions must be a JSON array"},
             {"http://192.0.2.1/login", json::Value(), "Session actions must be a JSON array"},
             {"http://192.0.2.1/login", actions_of(31), "A session may contain at most 30 actions"},
             {"http://192.0.2.1/login", json::Value(json::Array{json::Value(big + "y")}),
              "Session actions exceed 100,000 bytes"},
         }) {
        EXPECT_EQ(outcome(capture_browser_session(c.login_url, c.actions, renderer.render_url())), c.message)
            << c.login_url;
    }
    EXPECT_TRUE(renderer.log().empty());
    for (const json::Value& passing : {actions_of(30), json::Value(json::Array{json::Value(big)})}) {
        auto session = capture_browser_session("http://192.0.2.1/login", passing, renderer.render_url());
        EXPECT_TRUE(session.ok()) << session.message();
    }
    EXPECT_EQ(renderer.requests_to("/capture-session").size(), 2u);
}

TEST_F(CaptureTest, RendererFailuresAnswerTheirMessages) {
    const std::string login = "http://192.0.2.1/login";
    Reply boom = Reply::text("boom");
    boom.status = 500;
    renderer.answer("/capture-session", boom);
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), renderer.render_url())),
              "Browser session capture failed: boom");
    Reply empty = Reply::text("");
    empty.status = 502;
    renderer.answer("/capture-session", empty);
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), renderer.render_url())),
              "Browser session capture failed: ");
    renderer.answer("/capture-session",
                    ScriptedRenderer::json(R"({"finalUrl":"","cookies":[],"screenshotDataUrl":null})"));
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), renderer.render_url())),
              "invalid type: null, expected a string at line 1 column 52");
    renderer.answer("/capture-session",
                    ScriptedRenderer::json(R"({"finalUrl":"","cookies":[{"name":"a","value":"b"}],"screenshotDataUrl":""})"));
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), renderer.render_url())),
              "missing field `domain` at line 1 column 50");

    // Address derivation: "/render" is replaced, "/render/" keeps its slash, other paths gain
    // the endpoint.
    for (const auto& [address, target] : std::vector<std::pair<std::string, std::string>>{
             {renderer.base_url() + "/render/render", "/capture-session"},
             {renderer.base_url() + "/render/", "/render//capture-session"},
             {renderer.base_url() + "/svc", "/svc/capture-session"},
         }) {
        (void)capture_browser_session(login, actions_of(1), address);
        EXPECT_EQ(renderer.log().back().target, target) << address;
    }
    std::string closed;
    {
        ScriptedRenderer gone;
        closed = gone.render_url();
    }
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), closed)),
              "Browser session renderer is unavailable: connection refused");
    EXPECT_EQ(outcome(capture_browser_session(login, actions_of(1), std::string("garbage"))),
              "Browser session renderer is unavailable: only http and https URLs are fetched");
}

}  // namespace
}  // namespace lk::network
