/*
 * Pins the text exchanged with the renderer and how its answers are judged. The first tests are
 * pure: they compare endpoint addresses and JSON request bodies with exact strings, then feed
 * literal answers to the readers and check the values or the refusal message. The last two run
 * real requests against a ScriptedRenderer, whose reply for a path is replaced by answer() before
 * the next request and whose received requests can be read back. The request functions condense
 * the detailed reader and transport errors, health into one fixed message and rendering into an
 * empty optional.
 */
#include "lib/network/renderer_protocol.h"

#include <gtest/gtest.h>

#include "fixtures/renderer/scripted_renderer.h"

namespace lk::network {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptedRenderer;

TEST(RendererProtocol, EndpointsAreDerivedFromTheRenderAddress) {
    struct Case {
        std::string render_url;
        std::string health;
    };
    for (const Case& c : std::vector<Case>{
             {"http://localhost:18081/render", "http://localhost:18081/health"},
             {"http://h:1/render/render", "http://h:1/health"},
             {"http://h:1/render/", "http://h:1/render//health"},
             {"http://h:1/api", "http://h:1/api/health"},
             {"http://h:1/renderer", "http://h:1/renderer/health"},
             {"http://h:1/RENDER", "http://h:1/RENDER/health"},
             {"", "/health"},
             {"/render", "/health"},
         }) {
        EXPECT_EQ(renderer_endpoint(c.render_url, kRendererHealthPath), c.health) << c.render_url;
    }
    EXPECT_EQ(renderer_endpoint("http://h/x/render", kRendererResolvePacPath), "http://h/x/resolve-pac");
    EXPECT_EQ(renderer_endpoint("http://h/render", kRendererCaptureSessionPath), "http://h/capture-session");
    EXPECT_EQ(renderer_url_or_default(std::nullopt), "http://localhost:18081/render");
    // Only an absent address selects the default. An empty or padded one counts as given and comes
    // back untouched.
    EXPECT_EQ(renderer_url_or_default(std::string()), "");
    EXPECT_EQ(renderer_url_or_default(std::string(" http://x/render ")), " http://x/render ");
}

TEST(RendererProtocol, RequestBodiesWriteTheirMembersInAscendingKeyOrder) {
    // Header names are lower-cased and a later value replaces an earlier one, so "X-One: 1"
    // followed by "x-one: again" is sent as a single member holding "again".
    http::Headers headers{{"X-One", "1"}, {"x-two", "2"}, {"x-one", "again"}};
    EXPECT_EQ(crawl_render_request_body("https://a/p?q", "Larkspan/0.1", 20, headers, std::nullopt),
              R"({"extractionScript":null,"headers":{"x-one":"again","x-two":"2"},"timeout":20,)"
              R"("url":"https://a/p?q","userAgent":"Larkspan/0.1"})");
    EXPECT_EQ(crawl_render_request_body("https://a/", "UA", 5, {}, std::string("return \"x\";")),
              R"({"extractionScript":"return \"x\";","headers":{},"timeout":5,"url":"https://a/","userAgent":"UA"})");
    // The inspector takes neither a timeout nor a user agent from its caller; 30 and
    // "Larkspan/0.1" are fixed parts of its body.
    EXPECT_EQ(inspector_render_request_body("https://a/", std::nullopt),
              R"({"extractionScript":null,"timeout":30,"url":"https://a/","userAgent":"Larkspan/0.1"})");
    EXPECT_EQ(screenshot_render_request_body("https://a/", "UA", 45),
              R"({"screenshot":true,"timeout":45,"url":"https://a/","userAgent":"UA"})");
    EXPECT_EQ(pac_request_body(" function FindProxyForURL(u,h){return \"DIRECT\";}\n", "https://a/"),
              R"({"script":" function FindProxyForURL(u,h){return \"DIRECT\";}\n","url":"https://a/"})");
    // Ascending order applies to the members the body builder writes itself. The caller's actions
    // keep their own order, so "type" stays ahead of "selector", and the URL is passed on without
    // normalising its case.
    auto actions = json::parse(R"([{"type":"click","selector":"#go"}])");
    ASSERT_TRUE(actions.ok());
    EXPECT_EQ(capture_request_body(*actions, "HTTPS://A/login"),
              R"({"actions":[{"type":"click","selector":"#go"}],"url":"HTTPS://A/login"})");
}

TEST(RendererProtocol, RenderOutputReadsStrictly) {
    auto full = read_render_output(
        R"({"html":"<p>","finalUrl":"https://a/b","status":201,"accessibilityIssues":["x"],)"
        R"("javascriptErrors":["e"],"screenshotDataUrl":"data:,","extractionResult":{"n":[1,2]},"extra":null})");
    ASSERT_TRUE(full.ok()) << full.message();
    EXPECT_EQ(full->finalUrl, "https://a/b");
    EXPECT_EQ(full->status, 201);
    EXPECT_EQ(full->javascriptErrors, std::vector<std::string>{"e"});
    EXPECT_EQ(json::to_text(full->extractionResult), R"({"n":[1,2]})");

    // The two issue lists and the screenshot may be left out and then read as empty. Empty
    // strings, status 0 and a null extraction result are accepted values.
    auto minimal = read_render_output(R"({"html":"","finalUrl":"","status":0,"extractionResult":null})");
    ASSERT_TRUE(minimal.ok()) << minimal.message();
    EXPECT_TRUE(minimal->accessibilityIssues.empty());
    EXPECT_EQ(minimal->screenshotDataUrl, "");
    EXPECT_TRUE(minimal->extractionResult.is_null());

    struct Refusal {
        std::string body;
        std::string message;
    };
    // Being optional does not make a member nullable: an explicit null for the screenshot or an
    // issue list is refused. Columns count from 1 and point at the last character read, so a
    // missing field is reported at the closing brace (25), a repeated one at the end of its second
    // key (17), and 65536, one above the u16 maximum, at its last digit (39).
    for (const Refusal& r : std::vector<Refusal>{
             {R"({"html":"","finalUrl":""})", "missing field `status` at line 1 column 25"},
             {R"({"html":"","finalUrl":"","status":200,"screenshotDataUrl":null})",
              "invalid type: null, expected a string at line 1 column 62"},
             {R"({"html":"","html":"","finalUrl":"","status":200})", "duplicate field `html` at line 1 column 17"},
             {R"({"html":"","finalUrl":"","status":65536})",
              "invalid value: integer `65536`, expected u16 at line 1 column 39"},
             {R"({"html":"","finalUrl":"","status":200,"javascriptErrors":null})",
              "invalid type: null, expected a sequence at line 1 column 61"},
             {"<html>not json</html>", ""},
         }) {
        auto read = read_render_output(r.body);
        ASSERT_FALSE(read.ok()) << r.body;
        if (!r.message.empty()) {
            EXPECT_EQ(read.message(), r.message) << r.body;
        }
    }
}

TEST(RendererProtocol, PacAndSessionAnswersReadStrictly) {
    EXPECT_EQ(read_pac_output(R"({"result":"PROXY a:1","other":3})")->result, "PROXY a:1");
    EXPECT_EQ(read_pac_output(R"({"result":null})").message(),
              "invalid type: null, expected a string at line 1 column 14");
    EXPECT_FALSE(read_pac_output(R"({"result":"A","result":"B"})").ok());
    EXPECT_FALSE(read_pac_output(R"({})").ok());

    auto session = read_browser_session_output(
        R"({"finalUrl":"https://a/","cookies":[{"name":"s","value":"1","domain":".a","path":"/"}],"screenshotDataUrl":""})");
    ASSERT_TRUE(session.ok()) << session.message();
    // The cookie's "path" is an unknown member and is dropped, leaving name, value and domain.
    EXPECT_EQ(session->cookies, (std::vector<BrowserSessionCookie>{{"s", "1", ".a"}}));
    // Column 50 is the brace that closes the cookie, not the whole answer, because the missing
    // field belongs to the inner record.
    EXPECT_EQ(read_browser_session_output(R"({"finalUrl":"","cookies":[{"name":"s","value":"1"}],"screenshotDataUrl":""})")
                  .message(),
              "missing field `domain` at line 1 column 50");
    EXPECT_EQ(read_browser_session_output(R"({"finalUrl":"","cookies":[],"screenshotDataUrl":null})").message(),
              "invalid type: null, expected a string at line 1 column 52");
    // Here the screenshot is a required member, whereas a render answer may omit it.
    EXPECT_FALSE(read_browser_session_output(R"({"finalUrl":"","cookies":[]})").ok());
}

TEST(RendererProtocol, HealthPassesOnAny2xxAndFailsWithTheRendererMessage) {
    ScriptedRenderer renderer;
    const std::string unavailable(kRendererUnavailableText);
    EXPECT_TRUE(check_renderer_health(renderer.render_url(), std::chrono::seconds(5)).ok());
    Reply no_content = Reply::text("ignored body");
    no_content.status = 204;
    renderer.answer("/health", no_content);
    EXPECT_TRUE(check_renderer_health(renderer.render_url(), std::chrono::seconds(5)).ok());
    Reply busy = Reply::text("busy");
    busy.status = 503;
    renderer.answer("/health", busy);
    EXPECT_EQ(check_renderer_health(renderer.render_url(), std::chrono::seconds(5)).message(), unavailable);
    Reply reset;
    reset.reset = true;
    renderer.answer("/health", reset);
    EXPECT_EQ(check_renderer_health(renderer.render_url(), std::chrono::seconds(5)).message(), unavailable);
    // An empty render address gives the endpoint "/health", which has no host to connect to, so
    // this check fails without reaching the scripted renderer.
    EXPECT_EQ(check_renderer_health("", std::chrono::seconds(5)).message(), unavailable);
    Reply stall;
    stall.stall = true;
    renderer.answer("/health", stall);
    // The short timeout bounds the wait on a reply that never completes.
    EXPECT_EQ(check_renderer_health(renderer.render_url(), std::chrono::milliseconds(300)).message(), unavailable);
    // Five of the six checks reached the renderer: the default answer, 204, 503, the reset and the
    // stall. The one with the empty address is not among them.
    ASSERT_EQ(renderer.requests_to("/health").size(), 5u);
    EXPECT_EQ(renderer.requests_to("/health")[0].method, "GET");
}

TEST(RendererProtocol, RenderAnswersThatCannotBeUsedGiveNothing) {
    ScriptedRenderer renderer;
    auto client = renderer_client(std::chrono::seconds(5));
    ASSERT_TRUE(client.ok()) << client.message();
    const std::string body = crawl_render_request_body("https://a/", "UA", 5, {}, std::nullopt);
    auto rendered = request_render(*client, renderer.render_url(), body);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->html, ScriptedRenderer::kRenderedHtml);
    EXPECT_EQ(rendered->finalUrl, "https://a/");
    auto sent = renderer.requests_to("/render");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, body);

    Reply failed = Reply::text("boom");
    failed.status = 500;
    // One client serves each attempt in turn. An error status, a body that is not JSON, a missing
    // status and a null screenshot end the same way, with no output and no reason given to the
    // caller.
    for (const Reply& reply : {failed, Reply::text("plain text"), ScriptedRenderer::json(R"({"html":"","finalUrl":""})"),
                               ScriptedRenderer::json(R"({"html":"","finalUrl":"","status":200,"screenshotDataUrl":null})")}) {
        renderer.answer("/render", reply);
        EXPECT_FALSE(request_render(*client, renderer.render_url(), body).has_value()) << reply.body;
    }
    EXPECT_FALSE(request_render(*client, "", body).has_value());
}

}  // namespace
}  // namespace lk::network
