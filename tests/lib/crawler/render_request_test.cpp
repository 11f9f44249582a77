/*
 * Checks which responses go to the renderer, what request is sent for them and how the answer is
 * read back. The first test runs a table of cases through should_render with no server involved.
 * The others share a fixture that holds a scripted renderer: a test scripts the answer for /render
 * first, then sends one request through a client built from the same settings, and compares the
 * parsed page or the logged request.
 */
#include "lib/crawler/render_request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixtures/renderer/scripted_renderer.h"

namespace lk::crawler {
namespace {

TEST(RenderRequest, WhichPagesAreRendered) {
    RenderSettings rendering;
    rendering.render_javascript = true;
    RenderSettings extracting;
    // An extraction script alone is enough for a page to be rendered; render_javascript keeps its
    // default here.
    extracting.extraction_script = "return {}";
    RenderSettings neither;
    struct Case {
        const RenderSettings* settings;
        const char* content_type;
        bool rendered;
    };
    // The type may carry parameters, as in "text/html; charset=utf-8", but the match is
    // case-sensitive: "TEXT/HTML" is not rendered, and neither is XHTML or an empty type.
    for (const Case& c : std::vector<Case>{{&rendering, "text/html", true},
                                           {&rendering, "text/html; charset=utf-8", true},
                                           {&rendering, "application/xhtml+xml", false},
                                           {&rendering, "TEXT/HTML", false},
                                           {&rendering, "", false},
                                           {&extracting, "text/html", true},
                                           {&neither, "text/html", false}}) {
        EXPECT_EQ(should_render(*c.settings, c.content_type), c.rendered) << c.content_type;
    }
}

class RenderRequestExchange : public ::testing::Test {
protected:
    RenderSettings settings() const {
        RenderSettings s;
        s.render_javascript = true;
        s.renderer_url = renderer.render_url();
        // A blank user agent is passed on untrimmed; the expected body below holds the same two
        // spaces.
        s.user_agent = "  ";
        s.timeout_seconds = 7;
        s.custom_headers = {{"X-Team", "seo"}};
        return s;
    }
    std::optional<RenderedPage> render(const RenderSettings& s) {
        auto client = make_renderer_client(std::chrono::seconds(s.timeout_seconds));
        EXPECT_TRUE(client.ok());
        return request_render(s, *client, "https://example.com/page");
    }
    lk::testing::ScriptedRenderer renderer;
};

TEST_F(RenderRequestExchange, SendsTheCrawlBodyAndReadsTheAnswer) {
    // The 203 here is a field of the JSON and does not make the answer fail; the HTTP status of
    // the renderer's own reply is a separate argument of json().
    renderer.answer("/render", lk::testing::ScriptedRenderer::json(
        R"({"html":"<p>built</p>","finalUrl":"https://example.com/after","status":203,)"
        R"("accessibilityIssues":["Low contrast"],"javascriptErrors":["TypeError: x"],"screenshotDataUrl":"",)"
        R"("extractionResult":{"price":"10","count":3,"tags":["a","b"],"none":null,"flag":true}})"));
    RenderSettings s = settings();
    s.extraction_script = "script text";
    auto page = render(s);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->html, "<p>built</p>");
    EXPECT_EQ(page->final_url, "https://example.com/after");
    EXPECT_EQ(page->accessibility_issues, std::vector<std::string>{"Low contrast"});
    EXPECT_EQ(page->javascript_errors, std::vector<std::string>{"TypeError: x"});
    // Strings arrive bare, every other value as its compact JSON text: "10" gives 10, the number 3
    // gives 3, and null gives the word null rather than a missing key.
    EXPECT_EQ(page->custom_extractions, (std::map<std::string, std::string>{
                                            {"price", "10"}, {"count", "3"}, {"tags", R"(["a","b"])"},
                                            {"none", "null"}, {"flag", "true"}}));

    auto log = renderer.requests_to("/render");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // Compared as text, so key order and spacing count: the keys are in alphabetical order.
    EXPECT_EQ(log[0].body, R"({"extractionScript":"script text","headers":{"X-Team":"seo"},"timeout":7,)"
                           R"("url":"https://example.com/page","userAgent":"  "})");
    // The custom headers travel in the body only.
    EXPECT_EQ(log[0].header("X-Team"), "");
    EXPECT_EQ(log[0].header("Cookie"), "");
}

// A result that is no object costs only the map; the page itself is still returned.
TEST_F(RenderRequestExchange, ExtractionResultsOtherThanObjectsGiveNoMap) {
    for (const char* result : {"null", R"("text")", "[1]"}) {
        renderer.answer("/render", lk::testing::ScriptedRenderer::json(
            std::string(R"({"html":"h","finalUrl":"f","status":200,"extractionResult":)") + result + "}"));
        auto page = render(settings());
        ASSERT_TRUE(page.has_value());
        EXPECT_TRUE(page->custom_extractions.empty()) << result;
    }
}

TEST_F(RenderRequestExchange, FailuresAreSilent) {
    renderer.answer("/render", lk::testing::ScriptedRenderer::json(R"({"html":"h","finalUrl":"f","status":200})", 500));
    EXPECT_FALSE(render(settings()).has_value());
    // With the status field left out, the answer is refused as a whole, though html and finalUrl
    // are there.
    renderer.answer("/render", lk::testing::ScriptedRenderer::json(R"({"html":"h","finalUrl":"f"})"));
    EXPECT_FALSE(render(settings()).has_value());
    renderer.answer("/render", lk::testing::Reply::text("plain text"));
    EXPECT_FALSE(render(settings()).has_value());
    RenderSettings unreachable = settings();
    unreachable.renderer_url = "";
    EXPECT_FALSE(render(unreachable).has_value());
}

}  // namespace
}  // namespace lk::crawler
