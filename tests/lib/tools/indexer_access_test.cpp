#include "lib/tools/indexer_access.h"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/http/script_server.h"
#include "platform/json/record.h"

namespace lk::tools {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptServer;

// The crawlers shut out, in judging order.
std::vector<std::string> blocked(const IndexerAccess& access) {
    std::vector<std::string> names;
    for (std::string_view name : kIndexerNames)
        if (!access.botAccess.at(std::string(name))) names.emplace_back(name);
    return names;
}

const std::vector<std::string> kAll(kIndexerNames.begin(), kIndexerNames.end());

TEST(IndexerAccess, OnlyAFullSiteDisallowInAnApplyingGroupBlocks) {
    struct Case {
        const char* robots;
        std::vector<std::string> blocked;
    };
    const std::vector<Case> cases = {
        {"User-agent: *\nDisallow: /\n", kAll},
        {"user-agent: gptbot\ndisallow: /", {"GPTBot"}},
        // Only the last of several User-agent lines governs the rules after it.
        {"User-agent: Googlebot\nUser-agent: Bingbot\nDisallow: /\n", {"Bingbot"}},
        // A "*" group applies even when a named group exists; Allow never unblocks.
        {"User-agent: *\nDisallow: /\n\nUser-agent: Googlebot\nAllow: /\n", kAll},
        {"User-agent: *\r\nDisallow: / # everything\r\n", kAll},
        {"User-agent: *\nDisallow: /private\nDisallow: /*\nDisallow:\nDisallow: / x\n", {}},
        {"Disallow: /\nUser-agent: *\n", {}},
        {"User-agent: Googlebot-Image\nDisallow: /\nUser-agent: Google\nDisallow: /\n", {}},
        {"User-agent: Google-Extended\nDisallow: /\n", {"Google-Extended"}},
        // A commented-out rule and a line without a colon change nothing.
        {"User-agent: *\n# Disallow: /\nDisallow /\n", {}},
        {"User-agent: ClaudeBot # anthropic\n  DISALLOW :  /  \n", {"ClaudeBot"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        IndexerAccess access = judge_indexer_access(c.robots);
        EXPECT_EQ(access.botAccess.size(), 7u) << c.robots;
        EXPECT_EQ(blocked(access), c.blocked) << c.robots;
    }
}

TEST(IndexerAccess, ReadsSitemapLinesAndTheIndexNowHint) {
    IndexerAccess access = judge_indexer_access(
        "Sitemap: https://example.com/sitemap.xml\n"
        "SITEMAP:\n"
        "  sitemap  :  /relative.xml # kept\n"
        "Sitemap: https://example.com/sitemap.xml\n"
        "Sitemaps: https://example.com/no.xml\n"
        "# Keys for IndexNow live at /key.txt\n");
    EXPECT_EQ(access.sitemaps, (std::vector<std::string>{"https://example.com/sitemap.xml", "",
                                                         "/relative.xml # kept", "https://example.com/sitemap.xml"}));
    EXPECT_TRUE(access.indexnowHint);
    EXPECT_FALSE(judge_indexer_access("index now\nINDEXNO").indexnowHint);
    EXPECT_TRUE(judge_indexer_access("x-INDEXNOW").indexnowHint);
}

TEST(IndexerAccess, RobotsUrlIsOnTheStartUrlsOrigin) {
    EXPECT_EQ(*indexer_robots_url("https://User:pw@Example.COM:8443/a/b?q=1#f"), "https://example.com:8443/robots.txt");
    EXPECT_EQ(*indexer_robots_url("http://[::1]:9/x"), "http://[::1]:9/robots.txt");
    EXPECT_EQ(*indexer_robots_url("https://example.com:443/x"), "https://example.com/robots.txt");
    EXPECT_EQ(indexer_robots_url("example.com").message(), "Invalid project URL");
    EXPECT_EQ(indexer_robots_url("mailto:someone@example.com").message(), "URL has no host");
}

TEST(IndexerAccess, AsksTheStartUrlsOriginAndJudgesWhateverTheStatus) {
    auto site = std::make_unique<ScriptServer>();
    std::string host = site->url("/").substr(7);
    host = host.substr(0, host.find('/'));  // with the server's port

    site->route("/robots.txt", Reply::redirect(301, "/real-robots.txt"));
    site->route("/real-robots.txt",
                Reply::text("User-agent: GPTBot\nDisallow: /\nSitemap: http://" + host + "/s.xml\n"));
    auto access = inspect_indexer_access("http://" + host + "/shop/?page=2");
    ASSERT_TRUE(access.ok()) << access.message();
    EXPECT_EQ(access->robotsUrl, "http://" + host + "/robots.txt");
    EXPECT_EQ(access->robotsStatus, 200);
    EXPECT_EQ(blocked(*access), std::vector<std::string>{"GPTBot"});
    EXPECT_EQ(access->sitemaps, std::vector<std::string>{"http://" + host + "/s.xml"});
    EXPECT_EQ(json::to_text(*access).substr(0, 14), R"({"robotsUrl":")");

    Reply missing = Reply::text("<html><body>Not found: Disallow: /</body></html>", "text/html");
    missing.status = 404;
    site->route("/robots.txt", missing);
    access = inspect_indexer_access("http://" + host + "/");
    ASSERT_TRUE(access.ok()) << access.message();
    EXPECT_EQ(access->robotsStatus, 404);
    EXPECT_EQ(blocked(*access), std::vector<std::string>{});
    EXPECT_TRUE(access->sitemaps.empty());
    EXPECT_FALSE(access->indexnowHint);

    site->route("/robots.txt", Reply::redirect(302, "/robots.txt"));
    EXPECT_FALSE(inspect_indexer_access("http://" + host + "/").ok());
}

}  // namespace
}  // namespace lk::tools
