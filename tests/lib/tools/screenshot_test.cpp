/*
 * Checks capture_url_screenshot against a scripted renderer, so no page is loaded and only the
 * request body and the handling of the reply are tested. Where an answer is expected, a test
 * scripts the /render reply, makes the call and then reads what the renderer was sent. The page
 * URLs are on loopback, so the fixture allows private addresses through an environment variable;
 * tests of the address policy unset it themselves to get the strict rule back.
 */
#include "lib/tools/screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/renderer/scripted_renderer.h"
#include "lib/network/public_destination.h"

namespace lk::tools {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptedRenderer;

// GoogleTest builds a new fixture object for each test, so the renderer's log starts empty and the
// counts read from it cover one test. The variable belongs to the whole process, which is why
// TearDown removes it.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    void TearDown() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
    ScriptedRenderer renderer;
};

TEST_F(Screenshot, AnswersTheDataUrlAndSendsTheParsedUrl) {
    renderer.answer("/render", ScriptedRenderer::json(
                                   R"({"html":"","finalUrl":"","status":0,"screenshotDataUrl":"data:image/png;base64,QUJD"})"));
    auto shot = capture_url_screenshot("HTTP://127.0.0.1:9", renderer.render_url());
    ASSERT_TRUE(shot.ok()) << shot.message();
    EXPECT_EQ(*shot, "data:image/png;base64,QUJD");
    auto sent = renderer.requests_to("/render");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"screenshot":true,"timeout":30,"url":"http://127.0.0.1:9/","userAgent":"Larkspan/0.1"})");
    EXPECT_EQ(sent[0].header("Authorization"), "");
}

TEST_F(Screenshot, EachFailureHasItsOwnMessage) {
    std::string closed;
    {
        // The renderer is destroyed at the end of this block, so its address stays well formed
        // while nothing listens there any more.
        ScriptedRenderer gone;
        closed = gone.render_url();
    }
    const std::string page = "http://127.0.0.1:9/";
    EXPECT_EQ(capture_url_screenshot(page, closed).message(), "Renderer unavailable: connection refused");

    renderer.answer("/render", ScriptedRenderer::json("{}", 503));
    EXPECT_EQ(capture_url_screenshot(page, renderer.render_url()).message(), "Renderer returned HTTP 503");

    struct Case {
        const char* answer;
        const char* message;
    };
    // An absent and an empty screenshot share one message, but a null one makes the whole reply
    // malformed. Column 57 is the closing brace of that 57-character reply, where the parser can
    // first tell that `html` is missing.
    const std::vector<Case> cases = {
        {R"({"html":"","finalUrl":"","status":200})", "Renderer did not return a screenshot"},
        {R"({"html":"","finalUrl":"","status":200,"screenshotDataUrl":""})", "Renderer did not return a screenshot"},
        {R"({"finalUrl":"","status":200,"screenshotDataUrl":"data:x"})", "missing field `html` at line 1 column 57"},
        {R"({"html":"","finalUrl":"","status":200,"screenshotDataUrl":null})", nullptr},
        {"not json", nullptr},
    };
    for (const Case& c : cases) {
        renderer.answer("/render", ScriptedRenderer::json(c.answer));
        auto shot = capture_url_screenshot(page, renderer.render_url());
        ASSERT_FALSE(shot.ok()) << c.answer;
        if (c.message) {
            EXPECT_EQ(shot.message(), c.message) << c.answer;
        } else {
            // For a null message the parser's wording is left open; it just must not look like one
            // of the "Renderer ..." messages above.
            EXPECT_FALSE(shot.message().starts_with("Renderer")) << shot.message();
        }
    }
}

TEST_F(Screenshot, RefusesWhatThePolicyRefusesBeforeAskingTheRenderer) {
    EXPECT_EQ(capture_url_screenshot("ftp://127.0.0.1/a.png", renderer.render_url()).message(),
              network::kOnlyHttpUrlsText);
    EXPECT_EQ(capture_url_screenshot("file:///etc/passwd", renderer.render_url()).message(),
              network::kOnlyHttpUrlsText);
    EXPECT_EQ(capture_url_screenshot("no url", renderer.render_url()).message(), "Invalid URL");
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    EXPECT_EQ(capture_url_screenshot("http://127.0.0.1/", renderer.render_url()).message(),
              std::string(network::kPrivateDestinationText) + std::string(network::kAllowLocalSiteToolHint));
    // One check covers the four calls above: a refused URL must not reach the renderer at all.
    EXPECT_TRUE(renderer.log().empty());
}

// The project's allowed local site is shot with the configured User-Agent in the render body;
// another port of the same host is not.
TEST_F(Screenshot, ShootsTheAllowedLocalSiteOnly) {
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    renderer.answer("/render", ScriptedRenderer::json(R"({"html":"","finalUrl":"f","status":200,"screenshotDataUrl":"data:x"})"));
    SiteAccess access;
    access.allowed_local_origin = "127.0.0.1:8080";
    access.user_agent = "AcmeAudit/2.0";
    auto shot = capture_url_screenshot("http://127.0.0.1:8080/", renderer.render_url(), access);
    ASSERT_TRUE(shot.ok()) << shot.message();
    EXPECT_EQ(*shot, "data:x");
    EXPECT_NE(renderer.log().at(0).body.find(R"("userAgent":"AcmeAudit/2.0")"), std::string::npos);
    // Only the port differs from the allowed origin, and the log staying at one entry shows that
    // the refusal came before the render request.
    EXPECT_FALSE(capture_url_screenshot("http://127.0.0.1:8081/", renderer.render_url(), access).ok());
    EXPECT_EQ(renderer.log().size(), 1u);
}

}  // namespace
}  // namespace lk::tools
