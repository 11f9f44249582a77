// The renderer-facing tools against the real renderer service, started on a free port with
// Debian's chromium. Skipped where the browser or the service's packages are missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "fixtures/http/child_process.h"
#include "fixtures/http/script_server.h"
#include "lib/tools/lighthouse.h"
#include "lib/tools/screenshot.h"
#include "lib/tools/url_html_inspector.h"
#include "lib/network/renderer_protocol.h"
#include "platform/json/writer.h"

namespace lk::tools {
namespace {

using lk::testing::ChildProcess;
using lk::testing::Reply;
using lk::testing::ScriptServer;
using lk::testing::TempDir;

// Handed to the service at start and set on the client side only in the last test, which also
// searches the service's output for this text.
constexpr const char* kToken = "e2e-token-41";

const std::filesystem::path kServiceDir = std::filesystem::path(LARKSPAN_FIXTURES) / ".." / ".." / "services" / "renderer";

// Replaces the whole header list, so the content type with its charset is the only header set
// here.
Reply html(std::string body) {
    Reply reply = Reply::text(std::move(body));
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
}

// Starting the service is slow, so one process is shared by all tests of the suite through static
// members. The site serving the pages is rebuilt for each test.
class RendererServiceEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string node = lk::testing::find_program("node");
        const std::string chromium = lk::testing::find_program("chromium");
        // Returning early leaves service null, which SetUp turns into a skip of every test.
        if (node.empty() || chromium.empty() || !std::filesystem::exists(kServiceDir / "node_modules")) return;
        dir = new TempDir();
        // The port is chosen before the start because both the child's environment and base() need
        // it.
        port = lk::testing::free_loopback_port();
        // Started through env so that the token and the other settings exist only in the child.
        // The test process stays without a token, which the 401 check relies on.
        service = new ChildProcess({"/usr/bin/env", "RENDERER_PORT=" + std::to_string(port),
                                    std::string("RENDERER_API_TOKEN=") + kToken, "CHROMIUM_PATH=" + chromium, node,
                                    (kServiceDir / "src" / "main.mjs").string()},
                                   dir->path() + "/renderer.log", port, std::chrono::seconds(60));
    }
    static void TearDownTestSuite() {
        // The service goes first because its log file lies in the temporary directory. Deleting
        // null pointers is harmless when the suite was skipped.
        delete service;
        service = nullptr;
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (service == nullptr) GTEST_SKIP() << "node, chromium or the renderer service's packages are missing";
        ASSERT_TRUE(service->ready()) << service->output();
        // On a busy machine the browser may take a while to start; /health answers once it can.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // One probe may take 20 seconds and the whole wait 90. The deadline is tested only after a
        // failed probe, so the wait can overrun by about one probe. A failed assertion in SetUp
        // keeps the test body from running.
        while (!network::check_renderer_health(base() + "/render", std::chrono::seconds(20)).ok()) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no usable browser\n" << service->output();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        // The script rewrites title and heading, so "Hi" marks the HTML as served and "Built by
        // script" the page after rendering.
        site.route("/", html("<!doctype html><html lang=\"en\"><head><title>Static</title>"
                             "<meta name=\"viewport\" content=\"width=device-width\"></head><body><main><h1>Hi</h1>"
                             "<script>document.title = 'Built'; document.querySelector('h1').textContent = "
                             "'Built by script';</script></main></body></html>"));
        site.route("/old", Reply::redirect(301, "/"));
    }
    void TearDown() override {
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
        ::unsetenv(kRendererTokenVariable);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    static inline TempDir* dir = nullptr;
    static inline ChildProcess* service = nullptr;
    static inline uint16_t port = 0;
    ScriptServer site;
};

TEST_F(RendererServiceEndToEnd, InspectorRendersTheFinalUrlAndRunsTheScript) {
    auto page = inspect_url_html(site.url("/old"), true, std::string("return document.title"), base() + "/render");
    ASSERT_TRUE(page.ok()) << page.message();
    // Two entries for one redirect: the chain holds /old as well as the page it leads to.
    ASSERT_EQ(page->redirectChain.size(), 2u);
    EXPECT_NE(page->sourceHtml.find("<h1>Hi</h1>"), std::string::npos);
    EXPECT_NE(page->renderedHtml.find("Built by script"), std::string::npos) << service->output();
    EXPECT_EQ(page->finalUrl, site.url("/"));
    // The extraction script's return value arrives as JSON, hence the quotes around the text.
    // Built instead of Static shows that it ran after the page's own script.
    EXPECT_EQ(json::to_text(page->extractionResult), "\"Built\"");
}

TEST_F(RendererServiceEndToEnd, ScreenshotIsAPngDataUrl) {
    auto shot = capture_url_screenshot(site.url("/"), base() + "/render");
    ASSERT_TRUE(shot.ok()) << shot.message() << service->output();
    EXPECT_TRUE(shot->starts_with("data:image/png;base64,")) << shot->substr(0, 40);
    // The prefix alone has 22 characters, so this rules out an answer with little or no image
    // data.
    EXPECT_GT(shot->size(), 1000u);
}

TEST_F(RendererServiceEndToEnd, LighthouseAuditIsStoredAndThenAnsweredFromTheTable) {
    auto opened = db::Connection::open(":memory:");
    ASSERT_TRUE(opened.ok());
    Guarded<db::Connection> db(std::in_place, std::move(opened).value());
    const std::string lighthouse = base() + "/lighthouse";

    auto refused = run_local_lighthouse(db, "p", site.url("/"), false, lighthouse);
    // 46 characters reach just to the end of "Unauthorized", leaving out the response body, whose
    // wording belongs to the service.
    EXPECT_EQ(refused.message().substr(0, 46), "Local Lighthouse test failed (401 Unauthorized");

    ::setenv(kRendererTokenVariable, kToken, 1);
    // The same call without force: the refused run stored nothing that could answer it, and the
    // token is picked up without restarting anything.
    auto fresh = run_local_lighthouse(db, "p", site.url("/"), false, lighthouse);
    ASSERT_TRUE(fresh.ok()) << fresh.message().substr(0, 500) << service->output();
    EXPECT_EQ(*fresh->find("cached"), json::Value(false));
    EXPECT_EQ(fresh->find("reportHtml"), nullptr);
    const json::Value* settings = fresh->find("lighthouseResult")->find("configSettings");
    // Asserted because the pointer is dereferenced on the next line.
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(*settings->find("formFactor"), json::Value("mobile"));
    // The first successful audit in this new database has id 1. The HTML missing from the answer
    // above must be found here.
    auto report = load_local_lighthouse_report(db, 1);
    ASSERT_TRUE(report.ok());
    EXPECT_NE(report->find("</html>"), std::string::npos);

    auto cached = run_local_lighthouse(db, "p", site.url("/"), false, lighthouse);
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached->find("cached"), json::Value(true));
    // The service must not write the token to its log, even after one refused and one accepted
    // request.
    EXPECT_EQ(service->output().find(kToken), std::string::npos);
}

}  // namespace
}  // namespace lk::tools
