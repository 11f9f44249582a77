#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_test_support.h"

namespace lk::shell {
namespace {

using testing::Harness;

CommandReply failed(const std::string& message) { return CommandReply::failure(message); }

// The inspector, screenshot and Lighthouse commands reach their operations: each answers the
// operation's own first message for a request that fails before any network exchange.
TEST(ToolCommands, InspectorScreenshotAndLighthouseCommandsRunTheirOperations) {
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    Harness h;
    struct Case {
        const char* command;
        const char* payload;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"inspect_url_html", R"({"url":"/relative","renderJavascript":true,"extractionScript":null})", "Invalid URL"},
        {"inspect_indexer_access", R"({"startUrl":"example.com"})", "Invalid project URL"},
        {"capture_url_screenshot", R"({"url":"ftp://example.com/"})", "Only HTTP(S) URLs are allowed"},
        {"capture_url_screenshot", R"({"url":"http://127.0.0.1/"})",
         "Private, local and special-use destinations are not allowed. To use a site on your own machine or "
         "network, allow it for this project in Site Crawl's crawl options."},
        // The project's permission reaches the operation: only its own host and port pass, so
        // the request is made (and finds nothing listening) where another port is refused.
        {"inspect_indexer_access", R"({"startUrl":"http://127.0.0.1:9/","allowedLocalOrigin":"127.0.0.1:9"})",
         "connection refused"},
        {"inspect_indexer_access", R"({"startUrl":"http://127.0.0.1:10/","allowedLocalOrigin":"127.0.0.1:9"})",
         "Private, local and special-use destinations are not allowed. To use a site on your own machine or "
         "network, allow it for this project in Site Crawl's crawl options."},
        {"run_local_lighthouse", R"({"projectId":"  ","url":"https://example.com/","force":false})",
         "Select a project before running Lighthouse"},
        {"run_local_lighthouse", R"({"projectId":"p","url":"ftp://example.com/","force":true})",
         "Lighthouse accepts only HTTP(S) URLs"},
        // No audit has run, so the table does not exist yet: loading never creates it.
        {"load_local_lighthouse_report", R"({"reportId":1})", "no such table: local_lighthouse_reports"},
    };
    for (const Case& c : cases) EXPECT_EQ(h.call(c.command, c.payload), failed(c.message)) << c.command;
}

}  // namespace
}  // namespace lk::shell
