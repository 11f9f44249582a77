/*
 * Checks inspect_url_html, which fetches a page while recording its redirects and may then ask a
 * renderer for the page as rendered. Script servers on loopback play the sites and a scripted
 * renderer plays the renderer, so their logs show what was sent. Calls through inspect_local
 * permit the asked URL's own origin; tests of the permission or of a custom User-Agent pass a
 * SiteAccess of their own. One rule runs through the tests: a failed fetch fails the call, while a
 * failed render falls back to the fetched page.
 */
#include "lib/tools/url_html_inspector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/http/script_server.h"
#include "fixtures/renderer/scripted_renderer.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "platform/url/url.h"

namespace lk::tools {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptedRenderer;
using lk::testing::ScriptServer;
using network::RedirectHop;

// The header list is replaced as a whole, so Content-Type comes first and headers a test pushes
// later follow it in that order.
Reply html(std::string body) {
    Reply reply = Reply::text(std::move(body));
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
}

// The scripted sites are on loopback: each call allows the asked URL's own origin, as the
// project's permission does for its site.
SiteAccess allowing(const std::string& url) {
    // A URL that does not parse leaves the permission unset, so the inspector gets to report the
    // bad URL itself.
    SiteAccess access;
    auto parsed = url::parse(url);
    if (parsed.ok())
        if (auto origin = network::LocalOrigin::of(*parsed)) access.allowed_local_origin = origin->text();
    return access;
}

Result<HtmlInspection> inspect_local(const std::string& url, bool render_javascript,
                                     const std::optional<std::string>& script,
                                     std::string_view render_url = kInspectorRenderUrl) {
    return inspect_url_html(url, render_javascript, script, render_url, allowing(url));
}

// The renderer is gone when this returns, which leaves a well-formed URL whose port refuses
// connections. It serves both as a dead renderer and as a dead page address.
std::string closed_render_url() {
    ScriptedRenderer gone;
    return gone.render_url();
}

TEST(UrlHtmlInspector, WalksRedirectsHopByHopWithoutRenderingUnlessAsked) {
    ScriptServer site;
    ScriptedRenderer renderer;
    site.route("/old", Reply::redirect(301, "new"));
    site.route("/new", html("<p>new</p>"));
    // A 3xx without Location ends the walk with its own body.
    Reply bare = html("<p>moved</p>");
    bare.status = 302;
    site.route("/bare", bare);
    // A Location with a byte outside visible ASCII is no Location at all.
    Reply odd = html("<p>odd</p>");
    odd.status = 301;
    odd.headers.push_back({"Location", "/caf\xC3\xA9"});
    site.route("/odd", odd);

    auto two = inspect_local(site.url("/old"), false, std::nullopt, renderer.render_url());
    ASSERT_TRUE(two.ok()) << two.message();
    // Each hop keeps the Location text as received, here the relative "new", while the next hop's
    // URL is resolved against the current one: "/old" plus "new" gives "/new". The last hop has no
    // Location and so an empty text.
    EXPECT_EQ(two->redirectChain,
              (std::vector<RedirectHop>{{site.url("/old"), 301, "new"}, {site.url("/new"), 200, ""}}));
    EXPECT_EQ(two->finalUrl, site.url("/new"));
    EXPECT_EQ(two->sourceHtml, "<p>new</p>");
    // Without a render the rendered text is a copy of the source, so readers of the record find a
    // page in both fields.
    EXPECT_EQ(two->renderedHtml, two->sourceHtml);
    EXPECT_TRUE(two->extractionResult.is_null());

    auto bare_page = inspect_local(site.url("/bare"), false, std::nullopt, renderer.render_url());
    ASSERT_TRUE(bare_page.ok());
    EXPECT_EQ(bare_page->redirectChain, (std::vector<RedirectHop>{{site.url("/bare"), 302, ""}}));
    EXPECT_EQ(bare_page->sourceHtml, "<p>moved</p>");

    auto odd_page = inspect_local(site.url("/odd"), false, std::nullopt, renderer.render_url());
    ASSERT_TRUE(odd_page.ok());
    // The unusable Location is recorded as empty, exactly like a missing one, and the 301 page's
    // own body becomes the source.
    EXPECT_EQ(odd_page->redirectChain, (std::vector<RedirectHop>{{site.url("/odd"), 301, ""}}));
    EXPECT_EQ(odd_page->sourceHtml, "<p>odd</p>");

    // This covers the three walks above: with the flag off and no script, the renderer is not
    // contacted.
    EXPECT_TRUE(renderer.log().empty());
}

// The headers are the final response's, in order, repeated names kept and raw bytes answered as
// valid JSON; the hops' own headers are not among them. The key comes last in the record.
TEST(UrlHtmlInspector, AnswersTheFinalResponsesHeadersLast) {
    ScriptServer site;
    Reply hop = Reply::redirect(302, "/final");
    hop.headers.push_back({"X-Hop", "1"});
    site.route("/start", hop);
    Reply final_page = html("<p>x</p>");
    final_page.headers.push_back({"Set-Cookie", "a=1"});
    final_page.headers.push_back({"Set-Cookie", "b=2"});
    // 0xE9 on its own is not valid UTF-8. The record must keep the byte as received, while the
    // JSON text must carry the replacement character U+FFFD (EF BF BD) in its place.
    final_page.headers.push_back({"X-Note", "caf\xE9"});
    site.route("/final", final_page);

    auto page = inspect_local(site.url("/start"), false, std::nullopt);
    ASSERT_TRUE(page.ok()) << page.message();
    // An exact comparison, so the first hop's X-Hop header would show up here if it leaked in. The
    // server adds Content-Length after the scripted headers; 8 is the length of "<p>x</p>".
    EXPECT_EQ(page->responseHeaders,
              (std::vector<http::Header>{{"Content-Type", "text/html; charset=utf-8"},
                                         {"Set-Cookie", "a=1"},
                                         {"Set-Cookie", "b=2"},
                                         {"X-Note", "caf\xE9"},
                                         {"Content-Length", "8"}}));
    const std::string text = json::to_text(*page);
    auto reparsed = json::parse(text);
    ASSERT_TRUE(reparsed.ok()) << reparsed.message();
    EXPECT_NE(text.find(R"(,"extractionResult":null,"responseHeaders":[{"name":"Content-Type","value":"text/html; charset=utf-8"},)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"name\":\"X-Note\",\"value\":\"caf\xEF\xBF\xBD\"}"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
    // The three closing signs end the last header, the header array and the record, which proves
    // that nothing follows responseHeaders.
    EXPECT_EQ(text.substr(text.size() - 3), "}]}");

    // After ten redirects, the headers are those of the tenth.
    for (int i = 0; i <= 10; ++i) {
        // The step number is the number in the path, so the header tells which response was the
        // last one read.
        Reply next = Reply::redirect(302, "/r" + std::to_string(i + 1));
        next.headers.push_back({"X-Step", std::to_string(i)});
        site.route("/r" + std::to_string(i), next);
    }
    auto chain = inspect_local(site.url("/r0"), false, std::nullopt);
    ASSERT_TRUE(chain.ok()) << chain.message();
    ASSERT_EQ(chain->redirectChain.size(), 10u);
    const auto step = std::find_if(chain->responseHeaders.begin(), chain->responseHeaders.end(),
                                   [](const http::Header& h) { return h.name == "X-Step"; });
    ASSERT_NE(step, chain->responseHeaders.end());
    // The requests are /r0 to /r9, so the tenth response carries step 9. /r10 has a route too, but
    // its step 10 must not appear.
    EXPECT_EQ(step->value, "9");
}

// The limit counts requests, not redirects followed: ten requests give ten hops, and the target
// named by the tenth is reported as finalUrl without being fetched. The source is then empty,
// because no page was reached.
TEST(UrlHtmlInspector, StopsAfterTenRequestsWithTheLastTargetUnfetched) {
    ScriptServer site;
    for (int i = 0; i <= 10; ++i) site.route("/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
    site.route("/self", Reply::redirect(301, "/self"));

    auto chain = inspect_local(site.url("/r0"), false, std::nullopt);
    ASSERT_TRUE(chain.ok()) << chain.message();
    ASSERT_EQ(chain->redirectChain.size(), 10u);
    EXPECT_EQ(chain->redirectChain[9], (RedirectHop{site.url("/r9"), 302, "/r10"}));
    EXPECT_EQ(chain->finalUrl, site.url("/r10"));
    EXPECT_EQ(chain->sourceHtml, "");

    auto self = inspect_local(site.url("/self"), false, std::nullopt);
    ASSERT_TRUE(self.ok()) << self.message();
    // A page that redirects to itself is not detected as a loop; it runs into the same limit and
    // leaves ten equal hops.
    EXPECT_EQ(self->redirectChain, std::vector<RedirectHop>(10, RedirectHop{site.url("/self"), 301, "/self"}));
    EXPECT_EQ(self->finalUrl, site.url("/self"));
    // Ten requests for each of the two walks. One more would mean that /r10 or an eleventh /self
    // had been fetched.
    EXPECT_EQ(site.log().size(), 20u);
}

TEST(UrlHtmlInspector, CutsBothTextsByScalarValuesAndAnswersValidJson) {
    ScriptServer site;
    ScriptedRenderer renderer;
    std::string long_body;
    // One character more than the limit of 300,000, at two bytes each. A limit counted in bytes
    // would keep only half as many characters.
    for (int i = 0; i < 300'001; ++i) long_body += "\xC3\xA9";  // é, two bytes
    site.route("/long", html(long_body));
    // The rendered text starts with a four-byte character and so has 300,002 scalar values. Cut to
    // 300,000 it keeps that character and 299,999 of the two-byte ones; counting UTF-16 units
    // would keep one fewer, since the first takes two units.
    renderer.answer("/render", ScriptedRenderer::json(
                                   json::to_text(json::Value(json::Object{{"html", json::Value("\xF0\x9F\x98\x80" + long_body)},
                                                                          {"finalUrl", json::Value("https://x.test/")},
                                                                          {"status", json::Value(200)}}))));

    auto page = inspect_local(site.url("/long"), true, std::nullopt, renderer.render_url());
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(text::char_count(page->sourceHtml), 300'000u);
    EXPECT_EQ(page->sourceHtml.size(), 600'000u);
    EXPECT_EQ(text::char_count(page->renderedHtml), 300'000u);
    EXPECT_EQ(page->renderedHtml.substr(0, 4), "\xF0\x9F\x98\x80");
    auto reparsed = json::parse(json::to_text(*page));
    ASSERT_TRUE(reparsed.ok()) << reparsed.message();
    // Equality after writing and parsing shows that the cut fell between characters; half a
    // character would not come back unchanged.
    EXPECT_EQ(reparsed->find("sourceHtml")->as_string(), page->sourceHtml);
}

TEST(UrlHtmlInspector, RendersTheFinalUrlWhenAScriptIsGivenEvenEmpty) {
    ScriptServer site;
    ScriptedRenderer renderer;
    site.route("/a", Reply::redirect(302, "/b"));
    site.route("/b", html("<p>source</p>"));
    renderer.answer("/render", ScriptedRenderer::json(
                                   R"({"html":"<p>rendered</p>","finalUrl":"https://final.test/","status":200,)"
                                   R"("extractionResult":{"n":[1,2]},"extra":true})"));

    // The flag is off and the script is empty but present; its presence alone must start the
    // render.
    auto page = inspect_local(site.url("/a"), false, std::string(), renderer.render_url());
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(page->sourceHtml, "<p>source</p>");
    EXPECT_EQ(page->renderedHtml, "<p>rendered</p>");
    // The renderer's finalUrl replaces the one found by the walk, and the unknown key "extra" in
    // its reply is ignored.
    EXPECT_EQ(page->finalUrl, "https://final.test/");
    EXPECT_EQ(json::to_text(page->extractionResult), R"({"n":[1,2]})");
    auto sent = renderer.requests_to("/render");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The renderer is given /b, where the walk ended, and not the asked /a. The empty script is
    // sent as an empty string, with the keys in alphabetical order.
    EXPECT_EQ(sent[0].body, R"({"extractionScript":"","timeout":30,"url":")" + site.url("/b") +
                                R"(","userAgent":"Larkspan/0.1"})");

    (void)inspect_local(site.url("/b"), true, std::nullopt, renderer.render_url());
    // With the flag on and no script the key is still sent, as null. The 24 characters compared
    // are exactly the opening brace, the key, the colon and "null".
    EXPECT_EQ(renderer.requests_to("/render").back().body.substr(0, 24), R"({"extractionScript":null)");
}

TEST(UrlHtmlInspector, AFailedRenderLeavesTheFetchedAnswerSilently) {
    ScriptServer site;
    site.route("/p", html("<p>source</p>"));
    ScriptedRenderer renderer;
    // A case without a reply leaves the renderer's script alone, as its URL leads to a closed
    // port. The others reuse one renderer, whose answer is replaced before each call.
    struct Case {
        const char* what;
        std::string render_url;
        std::optional<Reply> reply;
    };
    std::vector<Case> cases = {
        {"renderer down", closed_render_url(), std::nullopt},
        {"503", renderer.render_url(), ScriptedRenderer::json(R"({"html":"x","finalUrl":"y","status":200})", 503)},
        {"not JSON", renderer.render_url(), ScriptedRenderer::json("<html>")},
        {"no status", renderer.render_url(), ScriptedRenderer::json(R"({"html":"x","finalUrl":"y"})")},
        {"null screenshot", renderer.render_url(),
         ScriptedRenderer::json(R"({"html":"x","finalUrl":"y","status":200,"screenshotDataUrl":null})")},
    };
    for (const Case& c : cases) {
        if (c.reply) renderer.answer("/render", *c.reply);
        auto page = inspect_local(site.url("/p"), true, std::string("return 1"), c.render_url);
        // The call succeeds although rendering was asked for and failed. The partly usable replies
        // must not leak either: "x" and "y" appear in none of the fields checked below.
        ASSERT_TRUE(page.ok()) << c.what << ": " << page.message();
        EXPECT_EQ(page->renderedHtml, "<p>source</p>") << c.what;
        EXPECT_EQ(page->finalUrl, site.url("/p")) << c.what;
        EXPECT_TRUE(page->extractionResult.is_null()) << c.what;
    }
}

TEST(UrlHtmlInspector, FailsOnBadUrlsAndUnansweredRequests) {
    ScriptServer site;
    // The bracket of the IPv6 host is never closed, so this Location cannot be resolved. That
    // fails the call instead of ending the walk, and with another text than a bad asked URL gets.
    site.route("/broken", Reply::redirect(302, "http://[::1"));
    EXPECT_EQ(inspect_local("not a url", false, std::nullopt).message(), "Invalid URL");
    // Parses, so the client refuses it with its own text.
    auto ftp = inspect_local("ftp://127.0.0.1/file", false, std::nullopt);
    ASSERT_FALSE(ftp.ok());
    EXPECT_NE(ftp.message(), "Invalid URL");
    auto broken = inspect_local(site.url("/broken"), false, std::nullopt);
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.message(), "Invalid URL");
    // Here the closed port is the page itself, so the connection error reaches the caller, unlike
    // the same error from a renderer.
    auto refused = inspect_local(closed_render_url(), false, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "connection refused");
}

}  // namespace
}  // namespace lk::tools

namespace lk::tools {
namespace {

// The project's allowed local site is fetched; another private address, the same host at
// another port and a redirect to one are refused with the text that says where the permission
// is given, and nothing is sent there.
TEST(UrlHtmlInspector, ReachesTheAllowedLocalSiteAndNoOtherPrivateAddress) {
    ScriptServer site;
    ScriptServer other;
    site.route("/", html("<p>home</p>"));
    site.route("/away", Reply::redirect(302, other.url("/")));
    other.route("/", html("<p>other</p>"));
    // Holds the origin of the first server alone. Both servers share the loopback host and differ
    // by port, so a check on the host only would let the second one through.
    const SiteAccess access = allowing(site.url("/"));
    const std::string refusal = std::string(network::kPrivateDestinationText) + std::string(network::kAllowLocalSiteToolHint);

    auto home = inspect_url_html(site.url("/"), false, std::nullopt, kInspectorRenderUrl, access);
    ASSERT_TRUE(home.ok()) << home.message();
    EXPECT_EQ(home->sourceHtml, "<p>home</p>");
    EXPECT_EQ(inspect_url_html(other.url("/"), false, std::nullopt, kInspectorRenderUrl, access).message(), refusal);
    // The asked URL is allowed and gets fetched; the refusal comes from checking the redirect's
    // target, so the permission is applied at every hop and not just at the start.
    EXPECT_EQ(inspect_url_html(site.url("/away"), false, std::nullopt, kInspectorRenderUrl, access).message(), refusal);
    // Without a permission the site itself is refused; a permission text that names no origin
    // allows nothing.
    EXPECT_EQ(inspect_url_html(site.url("/"), false, std::nullopt).message(), refusal);
    // None of these is a bare host and port: the first has no port, the second is a whole URL and
    // the third carries a path. Each names or resembles the site itself, yet must open nothing.
    for (std::string junk : {std::string("localhost"), site.url("/"), std::string("127.0.0.1:") + std::to_string(site.port()) + "/x"}) {
        SiteAccess bad;
        bad.allowed_local_origin = junk;
        EXPECT_EQ(inspect_url_html(site.url("/"), false, std::nullopt, kInspectorRenderUrl, bad).message(), refusal) << junk;
    }
    EXPECT_TRUE(other.log().empty());
    // The two requests are "/" from the first call and "/away" from the third. The refused calls,
    // including those with an unusable permission, sent none.
    EXPECT_EQ(site.log().size(), 2u);
}

// Every request carries the configured User-Agent: the fetch and the render body.
TEST(UrlHtmlInspector, SendsTheConfiguredUserAgent) {
    ScriptServer site;
    ScriptedRenderer renderer;
    site.route("/a", Reply::redirect(302, "/b"));
    site.route("/b", html("<p>b</p>"));
    renderer.answer("/render", ScriptedRenderer::json(R"({"html":"r","finalUrl":"f","status":200})"));

    ASSERT_TRUE(inspect_local(site.url("/a"), false, std::nullopt).ok());
    // The permission is still needed, as the site is on loopback; only the User-Agent is changed
    // from its default.
    SiteAccess custom = allowing(site.url("/a"));
    custom.user_agent = "AcmeAudit/2.0 (+https://acme.test/bot)";
    ASSERT_TRUE(inspect_url_html(site.url("/a"), true, std::nullopt, renderer.render_url(), custom).ok());

    const auto log = site.log();
    // Two walks of two requests each, /a and then /b: entries 0 and 1 belong to the default
    // User-Agent, 2 and 3 to the configured one. Redirected requests must carry it as well.
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(log[i].header("User-Agent"), "Larkspan/0.1") << log[i].target;
    for (size_t i = 2; i < 4; ++i) EXPECT_EQ(log[i].header("User-Agent"), custom.user_agent) << log[i].target;
    // The first call did not ask for a render, so the single request comes from the second.
    ASSERT_EQ(renderer.requests_to("/render").size(), 1u);
    // The raw string needs its own delimiter x, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one early.
    EXPECT_NE(renderer.requests_to("/render")[0].body.find(R"x("userAgent":"AcmeAudit/2.0 (+https://acme.test/bot)")x"),
              std::string::npos);
}

}  // namespace
}  // namespace lk::tools
