// The crawl command through the headless host: the rows of a whole crawl as JSON, the set-up's
// message as the error, and options that do not read refused before anything is fetched.

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures/http/script_server.h"
#include "launched_host.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace {

using namespace lk;
using lk::testing::Reply;
using lk::testing::ScriptServer;

// Each test gets its own host and data directory, and talks to the host over HTTP with its token.
class CrawlHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The host crawls loopback sites.
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        dir = std::make_unique<larkspan_host_test::DataDir>("larkspan-crawl-host-", "<!doctype html>");
        // Launched while the variable is set; it is cleared right after so that it doesn't stay in
        // the test process.
        host = std::make_unique<larkspan_host_test::LaunchedHost>(*dir);
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
        // A fatal failure here keeps the test body from running without a host.
        ASSERT_GT(host->port(), 0) << "the host did not start";
    }

    // Gives the whole envelope, ok with value or message, not the value alone. Without a response
    // the text null is parsed, so the caller gets a null value and a recorded failure.
    json::Value invoke(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", host->port());
        // The host answers only once the command has finished, so the wait must cover a whole
        // crawl.
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + host->token()}};
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        EXPECT_TRUE(response);
        auto answer = json::parse(response ? response->body : std::string("null"));
        EXPECT_TRUE(answer.ok());
        return answer.ok() ? std::move(*answer) : json::Value();
    }

    // Members are destroyed in reverse order, so the host goes before the directory it was given.
    std::unique_ptr<larkspan_host_test::DataDir> dir;
    std::unique_ptr<larkspan_host_test::LaunchedHost> host;
};

std::string quoted(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

TEST_F(CrawlHost, AnswersTheRowsOfAWholeCrawlOrTheSetUpMessage) {
    ScriptServer site;
    site.route("/", Reply::text("<title>Home</title><a href='/a'>a</a>", "text/html"));
    site.route("/a", Reply::text("<title>A</title>", "text/html"));

    json::Value rows = invoke("crawl_site", "{\"startUrl\":" + quoted(site.url("/")) + ",\"limit\":0}");
    ASSERT_TRUE(rows.find("ok") && rows.find("ok")->as_bool()) << json::to_text(rows);
    const json::Value& list = *rows.find("value");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.as_array().size(), 2u);
    EXPECT_EQ(list.as_array()[0].find("url")->as_string(), site.url("/"));
    EXPECT_EQ(list.as_array()[0].find("title")->as_string(), "Home");
    EXPECT_EQ(list.as_array()[1].find("url")->as_string(), site.url("/a"));
    // Only the home page links to /a, hence 1.
    EXPECT_EQ(json::to_text(*list.as_array()[1].find("inlinks")), "1");

    json::Value refused = invoke("crawl_site", R"({"startUrl":"not a url","limit":0})");
    EXPECT_EQ(refused.find("message")->as_string(), "Enter a valid absolute URL");
    // Taken after the first crawl's requests. The start URL is the one that worked above, so the
    // timeout of -1 is what gets refused, and an unchanged log shows nothing was fetched.
    const size_t before = site.log().size();
    json::Value unreadable =
        invoke("crawl_site", "{\"startUrl\":" + quoted(site.url("/")) + ",\"limit\":0,\"options\":{\"timeout\":-1}}");
    EXPECT_FALSE(unreadable.find("ok")->as_bool());
    EXPECT_EQ(site.log().size(), before);
}

}  // namespace
