#include "lib/tools/indexer_access.h"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/http/script_server.h"
#include "lib/crawler/robots.h"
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

// robots.txt is read as the crawl reads it (RFC 9309): consecutive user-agent lines form one
// group, a group naming the crawler's product token replaces the "*" groups, and a crawler is
// shut out when a rule refuses every URL and no Allow rule can win anywhere.
TEST(IndexerAccess, ACrawlerIsShutOutOnlyWhenTheCrawlsReadingRefusesTheWholeSite) {
    struct Case {
        const char* robots;
        std::vector<std::string> blocked;
    };
    const std::vector<Case> cases = {
        {"User-agent: *\nDisallow: /\n", kAll},
        {"user-agent: gptbot\ndisallow: /", {"GPTBot"}},
        // One group for both lines, as the crawl reads it.
        {"User-agent: Googlebot\nUser-agent: Bingbot\nDisallow: /\n", {"Googlebot", "Bingbot"}},
        // A group naming the crawler replaces the "*" groups for it.
        {"User-agent: *\nDisallow: /\n\nUser-agent: Googlebot\nAllow: /\n",
         {"Bingbot", "OAI-SearchBot", "GPTBot", "ClaudeBot", "PerplexityBot", "Google-Extended"}},
        {"User-agent: *\r\nDisallow: / # everything\r\n", kAll},
        {"User-agent: *\nDisallow: /private\nDisallow: /*\nDisallow:\n", kAll},
        // An Allow that wins somewhere lets the crawler in; a shorter one never wins.
        {"User-agent: *\nDisallow: /\nAllow: /public\n", {}},
        {"User-agent: *\nDisallow: /*\nAllow: /\n", kAll},
        // Only the home page, or only a part of the site, is not the whole site.
        {"User-agent: *\nDisallow: /$\nDisallow: /private\n", {}},
        {"Disallow: /\nUser-agent: *\n", {}},
        {"User-agent: Googlebot-Image\nDisallow: /\nUser-agent: Google\nDisallow: /\n", {}},
        {"User-agent: Google-Extended\nDisallow: /\n", {"Google-Extended"}},
        {"User-agent: GPTBot/1.1\nDisallow: /\n", {"GPTBot"}},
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

// The same file gives the crawl and the inspector the same verdict for the crawl's own token.
TEST(IndexerAccess, AgreesWithTheCrawlsReadingOfTheSameFile) {
    const std::string robots = "User-agent: GPTBot\nUser-agent: Larkspan\nDisallow: /\n\nUser-agent: *\nAllow: /\n";
    const crawler::RobotsTxt crawl = crawler::parse_robots_txt(robots, "Larkspan/0.1");
    EXPECT_FALSE(crawler::robots_allows("/", {}, crawl.rules));
    EXPECT_EQ(blocked(judge_indexer_access(robots)), std::vector<std::string>{"GPTBot"});
}

TEST(IndexerAccess, ReadsSitemapLinesAndTheIndexNowHint) {
    IndexerAccess access = judge_indexer_access(
        "Sitemap: https://example.com/sitemap.xml\n"
        "SITEMAP:\n"
        "  sitemap  :  /relative.xml # a comment\n"
        "Sitemap: https://example.com/sitemap.xml\n"
        "Sitemaps: https://example.com/no.xml\n"
        "# Keys for IndexNow live at /key.txt\n");
    EXPECT_EQ(access.sitemaps, (std::vector<std::string>{"https://example.com/sitemap.xml", "", "/relative.xml",
                                                         "https://example.com/sitemap.xml"}));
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

TEST(IndexerAccess, AsksTheStartUrlsOriginAndReadsOnlyA2xxAnswer) {
    auto site = std::make_unique<ScriptServer>();
    std::string host = site->url("/").substr(7);
    host = host.substr(0, host.find('/'));  // with the server's port
    SiteAccess access_to_site;
    access_to_site.allowed_local_origin = host;

    site->route("/robots.txt", Reply::redirect(301, "/real-robots.txt"));
    site->route("/real-robots.txt",
                Reply::text("User-agent: GPTBot\nDisallow: /\nSitemap: http://" + host + "/s.xml\n"));
    auto access = inspect_indexer_access("http://" + host + "/shop/?page=2", access_to_site);
    ASSERT_TRUE(access.ok()) << access.message();
    EXPECT_EQ(access->robotsUrl, "http://" + host + "/robots.txt");
    EXPECT_EQ(access->robotsStatus, 200);
    EXPECT_EQ(blocked(*access), std::vector<std::string>{"GPTBot"});
    EXPECT_EQ(access->sitemaps, std::vector<std::string>{"http://" + host + "/s.xml"});
    EXPECT_EQ(json::to_text(*access).substr(0, 14), R"({"robotsUrl":")");
    // Both requests carry the application's User-Agent.
    for (const auto& request : site->log()) EXPECT_EQ(request.header("User-Agent"), "Larkspan/0.1") << request.target;

    // As for the crawl, an error answer sets no rules, whatever its body says.
    for (int status : {404, 500}) {
        Reply missing = Reply::text("User-agent: *\nDisallow: /\n", "text/plain");
        missing.status = status;
        site->route("/robots.txt", missing);
        access = inspect_indexer_access("http://" + host + "/", access_to_site);
        ASSERT_TRUE(access.ok()) << access.message();
        EXPECT_EQ(access->robotsStatus, status);
        EXPECT_EQ(blocked(*access), std::vector<std::string>{});
        EXPECT_TRUE(access->sitemaps.empty());
    }

    site->route("/robots.txt", Reply::redirect(302, "/robots.txt"));
    EXPECT_FALSE(inspect_indexer_access("http://" + host + "/", access_to_site).ok());
}

// Only the project's allowed local site passes: without the permission, or for another private
// address (a redirect to one included), the check is refused and nothing is sent there.
TEST(IndexerAccess, ReachesTheAllowedLocalSiteAndNoOtherPrivateAddress) {
    ScriptServer site;
    ScriptServer other;
    other.route("/robots.txt", Reply::text("User-agent: *\nDisallow: /\n"));
    SiteAccess access;
    access.allowed_local_origin = "127.0.0.1:" + std::to_string(site.port());
    access.user_agent = "AcmeAudit/2.0";
    const std::string refusal = std::string(network::kPrivateDestinationText) + std::string(network::kAllowLocalSiteToolHint);

    site.route("/robots.txt", Reply::redirect(302, other.url("/robots.txt")));
    EXPECT_EQ(inspect_indexer_access(site.url("/"), access).message(), refusal);
    EXPECT_EQ(inspect_indexer_access(other.url("/"), access).message(), refusal);
    EXPECT_EQ(inspect_indexer_access(site.url("/")).message(), refusal);
    EXPECT_TRUE(other.log().empty());
    ASSERT_EQ(site.log().size(), 1u);
    EXPECT_EQ(site.log()[0].header("User-Agent"), "AcmeAudit/2.0");
}

}  // namespace
}  // namespace lk::tools
