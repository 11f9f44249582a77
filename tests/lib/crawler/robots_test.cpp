#include "lib/crawler/robots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/http/script_server.h"

namespace lk::crawler {
namespace {

std::vector<CrawlRobotsRule> rules_of(std::string_view robots_txt) { return parse_robots_txt(robots_txt).rules; }

struct AllowCase {
    const char* robots_txt;
    std::vector<std::string> custom;
    const char* path;
    bool allowed;
};

// Each case is checked through the plain scan and through the prepared sets, which must agree.
TEST(Robots, AllowsTable) {
    const std::vector<AllowCase> cases = {
        // Longest match decides; Allow wins a tie.
        {"User-agent: *\nDisallow: /a\nAllow: /b\n", {}, "/a/x", false},
        {"User-agent: *\nDisallow: /a\nAllow: /a\n", {}, "/a", true},
        {"User-agent: *\nDisallow: /page\nAllow: /pag*\n", {}, "/page", true},
        {"User-agent: *\nDisallow: /a*\nAllow: /a\n", {}, "/ab", false},
        {"User-agent: *\nAllow: /a\nDisallow: /\n", {}, "/a/b", true},
        {"User-agent: *\nDisallow: /private\n", {}, "/public", true},
        // "*" and "$" byte-exact on the path.
        {"User-agent: *\nDisallow: /*.pdf$\n", {}, "/a.pdf", false},
        {"User-agent: *\nDisallow: /*.pdf$\n", {}, "/a.pdf/x", true},
        {"User-agent: *\nDisallow: /*.pdf$\n", {}, "/a.PDF", true},
        {"User-agent: *\nDisallow: /a$b\n", {}, "/a$bc", false},
        {"User-agent: *\nDisallow: /*?q=\n", {}, "/x", true},
        {"User-agent: *\nDisallow: /caf\xc3\xa9\n", {}, "/caf%C3%A9", true},
        {"User-agent: *\nDisallow: /caf%C3%A9\n", {}, "/caf%C3%A9", false},
        {"User-agent: *\nDisallow: /x*y*z$\n", {}, "/x1y2z", false},
        {"User-agent: *\nDisallow: /x*y*z$\n", {}, "/x1z2y", true},
        {"User-agent: *\nDisallow: *\n", {}, "/anything", false},
        // Wildcards of different heads are weighed together.
        {"User-agent: *\nAllow: /s*\nDisallow: /shop/*/cart\n", {}, "/shop/x/cart", false},
        {"User-agent: *\nDisallow: /ab*c\nAllow: /a*bcdefgh\n", {}, "/abcdefgh", true},
        {"User-agent: *\nAllow: /ab*\nDisallow: /a*b\n", {}, "/ab", true},
        {"User-agent: *\nDisallow: /a*\nAllow: /a*$\n", {}, "/a", true},
        {"User-agent: *\nDisallow: a\n", {}, "/a", true},
        // Groups: only the last of consecutive user-agent lines counts; the token in any case.
        {"User-agent: *\nUser-agent: othercrawler\nDisallow: /\n", {}, "/x", true},
        {"User-agent: othercrawler\nUser-agent: *\nDisallow: /\n", {}, "/x", false},
        {"User-agent: Mozilla VELMORASEO/2\nDisallow: /\n", {}, "/x", false},
        {"User-agent: velmora\nDisallow: /\n", {}, "/x", true},
        {"User-Agent : *\nDisallow: /\n", {}, "/x", true},
        {"Disallow: /\nUser-agent: other\nDisallow: /\n", {}, "/x", true},
        {"user-agent: *\nDISALLOW : /x # why\n", {}, "/x", false},
        {"User-agent: *\nDisallow:\n", {}, "/x", true},
        {"User-agent: *\n\nDisallow: /x\n", {}, "/x", false},
        // Both the "*" group and the token's group are weighed together.
        {"User-agent: *\nDisallow: /shop\nUser-agent: velmoraseo\nAllow: /shop/cart\n", {}, "/shop/cart", true},
        {"User-agent: *\nDisallow: /shop\nUser-agent: velmoraseo\nAllow: /shop/cart\n", {}, "/shop/x", false},
        // Line ends: CRLF ends a line, a lone CR does not.
        {"User-agent: *\r\nDisallow: /a\r\n", {}, "/a", false},
        {"User-agent: *\rDisallow: /a\n", {}, "/a", true},
        // Custom rules win outright over robots.txt.
        {"User-agent: *\nDisallow: /\n", {"Allow: /"}, "/deep/page", true},
        {"User-agent: *\nAllow: /open/page\n", {"Disallow: /open"}, "/open/page", false},
        {"", {"Disallow: /a", "Allow: /a"}, "/a", true},
        {"", {"Disallow: /a"}, "/b", true},
    };
    for (const AllowCase& c : cases) {
        SCOPED_TRACE(std::string(c.robots_txt) + " | " + c.path);
        auto custom = parse_custom_robots_rules(c.custom);
        ASSERT_TRUE(custom.ok()) << custom.message();
        auto robots_rules = rules_of(c.robots_txt);
        EXPECT_EQ(robots_allows(c.path, *custom, robots_rules), c.allowed);
        std::vector<std::string> sitemaps;
        CrawlRobots prepared{RobotsRuleSet(*custom), RobotsRuleSet::from_robots_txt(c.robots_txt, sitemaps), {}};
        EXPECT_EQ(prepared.allows(c.path), c.allowed);
    }
}

TEST(Robots, PatternMatching) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"", "/", false},
                                           {"/", "/", true},
                                           {"/a$", "/a", true},
                                           {"/a$$", "/a", true},
                                           {"/a$", "/ab", false},
                                           {"$", "/", false},
                                           {"/*", "/", true},
                                           {"/**b", "/b", true},
                                           {"/a*a*a$", "/aaa", true},
                                           {"/a*a*a$", "/aa", false},
                                           {"/a*b", "/xab", false},
                                           {"/A", "/a", false}}) {
        EXPECT_EQ(robots_pattern_matches(c.path, c.pattern), c.matches) << c.pattern << " " << c.path;
    }
}

TEST(Robots, SitemapLines) {
    RobotsTxt robots = parse_robots_txt(
        "Sitemap: https://a.test/one.xml\n"
        "sitemap:https://a.test/two.xml # comment\n"
        "SITEMAP: https://a.test/caps.xml\n"
        "Sitemap : https://a.test/space.xml\n"
        "User-agent: other\n"
        "Sitemap:\n"
        "  Sitemap: https://a.test/indented.xml\n");
    EXPECT_EQ(robots.sitemaps,
              (std::vector<std::string>{"https://a.test/one.xml", "https://a.test/two.xml", "", "https://a.test/indented.xml"}));
    EXPECT_TRUE(robots.rules.empty());
}

TEST(Robots, CustomRuleMessages) {
    struct Case {
        std::vector<std::string> entries;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"  ", "Disallow /x"}, "Invalid custom robots rule (expected Allow: or Disallow:): Disallow /x"},
             {{"Allow: /ok", " Noindex : /x"}, "Unsupported custom robots directive:  Noindex "},
             {{"Disallow:   "}, "Custom robots path must start with /: "},
             {{"Disallow:  private "}, "Custom robots path must start with /: private"},
         }) {
        auto rules = parse_custom_robots_rules(c.entries);
        ASSERT_FALSE(rules.ok());
        EXPECT_EQ(rules.message(), c.message);
    }
    auto rules = parse_custom_robots_rules(std::vector<std::string>{" ALLOW : /a ", "disallow:/b:c", ""});
    ASSERT_TRUE(rules.ok());
    EXPECT_EQ(*rules, (std::vector<CrawlRobotsRule>{{"/a", true}, {"/b:c", false}}));
    EXPECT_TRUE(parse_custom_robots_rules(std::nullopt)->empty());
}

http::Client plain_client() {
    http::ClientConfig config;
    config.timeout = std::chrono::seconds(5);
    return std::move(http::Client::create(std::move(config))).value();
}

TEST(RobotsPhase, ParsesTheBodyWhateverTheStatus) {
    testing::ScriptServer server;
    testing::Reply not_found;
    not_found.status = 404;
    not_found.body = "User-agent: *\nDisallow: /private\nSitemap: /s.xml\n";
    server.route("/robots.txt", not_found);
    testing::Reply redirect = testing::Reply::redirect(301, "/elsewhere");
    redirect.body = "User-agent: *\nDisallow: /moved\n";
    server.route("/redirected.txt", redirect);
    testing::Reply html = testing::Reply::text("<html><body>Not found</body></html>", "text/html");
    html.status = 404;
    server.route("/html.txt", html);

    CrawlRobots robots;
    ASSERT_TRUE(fetch_robots_txt(server.url("/robots.txt"), plain_client(), robots));
    EXPECT_FALSE(robots.allows("/private"));
    EXPECT_EQ(robots.sitemap_candidates, std::vector<std::string>{"/s.xml"});
    CrawlRobots moved;
    ASSERT_TRUE(fetch_robots_txt(server.url("/redirected.txt"), plain_client(), moved));
    EXPECT_FALSE(moved.allows("/moved"));
    CrawlRobots page;
    ASSERT_TRUE(fetch_robots_txt(server.url("/html.txt"), plain_client(), page));
    EXPECT_EQ(page.robots_rules.size(), 0u);
    EXPECT_TRUE(page.sitemap_candidates.empty());
    CrawlRobots unreachable;
    EXPECT_FALSE(fetch_robots_txt("http://127.0.0.1:1/robots.txt", plain_client(), unreachable));
}

TEST(RobotsPhase, AsksTheDefaultPortAndKeepsTheDefaultSitemapFirst) {
    auto start = url::parse("http://127.0.0.1:1/start");
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(robots_origin(*start), "http://127.0.0.1");
    EXPECT_EQ(robots_origin(*url::parse("https://[::1]:8443/x")), "https://[::1]");
    // A client that refuses every destination: robots.txt is unreachable and leaves no rules.
    http::ClientConfig config;
    std::vector<std::string> asked;
    config.destination_guard = [&](const std::string& url) -> Result<std::vector<std::string>> {
        asked.push_back(url);
        return Error("refused");
    };
    auto refusing = http::Client::create(std::move(config));
    ASSERT_TRUE(refusing.ok());
    auto robots = run_robots_phase(*start, std::vector<std::string>{"Disallow: /mine"}, *refusing);
    ASSERT_TRUE(robots.ok());
    EXPECT_FALSE(robots->allows("/mine/x"));
    EXPECT_TRUE(robots->allows("/other"));
    EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1/robots.txt"});
    EXPECT_EQ(robots->sitemap_candidates, std::vector<std::string>{"http://127.0.0.1/sitemap.xml"});
}

TEST(RobotsPhase, BadCustomRuleStopsBeforeAnyRequest) {
    auto start = url::parse("http://127.0.0.1:1/");
    auto robots = run_robots_phase(*start, std::vector<std::string>{"Crawl-delay: 5"}, plain_client());
    ASSERT_FALSE(robots.ok());
    EXPECT_EQ(robots.message(), "Unsupported custom robots directive: Crawl-delay");
}

// A 64 MiB robots.txt of distinct rules is read in one pass and tested without trying every
// rule for every path.
TEST(RobotsPhase, HostileRobotsTxtStaysBounded) {
    const size_t target = size_t{64} * 1024 * 1024;
    std::string body = "User-agent: *\n";
    body.reserve(target);
    for (size_t i = 0; body.size() + 40 < target; ++i) {
        body += (i % 8 == 0 ? "Allow: /w*" : "Disallow: /d");
        body += std::to_string(i);
        body += '\n';
    }
    body.resize(target, '#');
    testing::ScriptServer server;
    server.route("/robots.txt", testing::Reply::text(body));
    CrawlRobots robots;
    ASSERT_TRUE(fetch_robots_txt(server.url("/robots.txt"), plain_client(), robots));
    EXPECT_GT(robots.robots_rules.size(), 3'000'000u);
    EXPECT_FALSE(robots.allows("/d1"));
    EXPECT_TRUE(robots.allows("/w8x"));
    EXPECT_TRUE(robots.allows("/elsewhere"));
    // One byte over the cap makes the body unreadable: no rules at all.
    body.push_back('#');
    server.route("/big.txt", testing::Reply::text(body));
    CrawlRobots too_big;
    EXPECT_FALSE(fetch_robots_txt(server.url("/big.txt"), plain_client(), too_big));
}

}  // namespace
}  // namespace lk::crawler
