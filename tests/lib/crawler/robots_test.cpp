/*
 * Checks how robots.txt text and custom rules become allow or refuse decisions. The first tests
 * work on strings alone: patterns and URL targets are normalised to one encoding, matched, and
 * weighed by pattern length. The later ones drive fetching against scripted local servers, or
 * against a client that refuses every destination, and then ask the resulting CrawlRobots about
 * paths. They share kFetch, whose user agent picks the rule groups and whose header names mark
 * what must not reach another host.
 */
#include "lib/crawler/robots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/http/script_server.h"

namespace lk::crawler {
namespace {

// Its product token is "larkspan", so groups naming that token replace the "*" groups in cases
// that set no other agent.
constexpr const char* kDefaultAgent = "Larkspan/0.1";

// The last two fields have defaults, so a typical row gives three values. Initialisation is by
// position, so a row that sets user_agent must first write {} for custom.
struct AllowCase {
    const char* robots_txt;
    const char* url_path;  // path and query as written in a link; the URL parser encodes it
    bool allowed;
    std::vector<std::string> custom = {};
    const char* user_agent = kDefaultAgent;
};

// Each case goes through the URL parser (as the crawl's frontier entries do), then through the
// plain scan and the prepared sets, which must agree.
TEST(Robots, AllowsTable) {
    // The length that decides is the pattern's own, not that of the text it covers. For
    // "/abcdefgh", "/a*bcdefgh" (10 characters) beats "/ab*c" (5), and for "/ab", "/a*" (3) beats
    // "/a" (2). "/page" and "/pag*" both have 5, which is the tie that Allow wins.
    const std::vector<AllowCase> cases = {
        // Consecutive user-agent lines form one group, blank and unknown lines included; a
        // rule line (even an empty one) ends the run, and rules before any group count for none.
        {"User-agent: *\nUser-agent: othercrawler\nDisallow: /\n", "/x", false},
        {"User-agent: othercrawler\n\nUser-agent: *\nDisallow: /\n", "/x", false},
        {"User-agent: *\nCrawl-delay: 5\nUser-agent: other\nDisallow: /x\n", "/x", false},
        {"User-agent: other\nDisallow: /x\nUser-agent: *\nDisallow: /y\n", "/x", true},
        {"User-agent: *\nDisallow:\nUser-agent: other\nDisallow: /x\n", "/x", true},
        {"Disallow: /\nUser-agent: other\nDisallow: /\n", "/x", true},
        {"User-Agent : *\nDisallow: /\n", "/x", false},
        {"user-agent: *\nDISALLOW : /x # why\n", "/x", false},
        {"User-agent: *\n\nDisallow: /x\n", "/x", false},
        // Groups naming this crawler (velmoraseo, or the User-Agent's product token, any case)
        // replace the "*" groups; several of them are merged.
        {"User-agent: *\nDisallow: /\n\nUser-agent: larkspan\nDisallow: /private\n", "/public", true},
        {"User-agent: *\nDisallow: /\n\nUser-agent: larkspan\nDisallow: /private\n", "/private/a", false},
        {"User-agent: *\nDisallow: /\nUser-agent: VelmoraSEO\nAllow: /\n", "/x", true},
        {"User-agent: *\nDisallow: /\nUser-agent: LARKSPAN/0.1\nAllow: /\n", "/x", true},
        {"User-agent: larkspan\nDisallow: /a\nUser-agent: *\nDisallow: /b\nUser-agent: velmoraseo\nDisallow: /c\n",
         "/c", false},
        {"User-agent: larkspan\nDisallow: /a\nUser-agent: *\nDisallow: /b\nUser-agent: velmoraseo\nDisallow: /c\n",
         "/b", true},
        {"User-agent: *\nDisallow: /\n\nUser-agent: larkspan\n", "/x", true},
        {"User-agent: larkspan-images\nDisallow: /\n", "/x", true},
        {"User-agent: Mozilla larkspan\nDisallow: /\n", "/x", true},
        {"User-agent: mybot\nDisallow: /m\nUser-agent: larkspan\nDisallow: /l\n", "/m", false, {},
         "MyBot/2.0 (+https://example.test/bot)"},
        {"User-agent: mybot\nDisallow: /m\nUser-agent: larkspan\nDisallow: /l\n", "/l", true, {},
         "MyBot/2.0 (+https://example.test/bot)"},
        {"User-agent: *\nDisallow: /\nUser-agent: velmoraseo\nAllow: /\n", "/x", true, {}, "MyBot/2.0"},
        // Patterns match the path and the query.
        {"User-agent: *\nDisallow: /*?sort=\n", "/list?sort=price", false},
        {"User-agent: *\nDisallow: /*?sort=\n", "/list?page=2&sort=price", true},
        {"User-agent: *\nDisallow: /*sort=\n", "/list?page=2&sort=price", false},
        {"User-agent: *\nDisallow: /*?sort=\n", "/list", true},
        {"User-agent: *\nDisallow: /shop\nAllow: /shop?page=\n", "/shop?page=2", true},
        {"User-agent: *\nDisallow: /*.pdf$\n", "/a.pdf", false},
        {"User-agent: *\nDisallow: /*.pdf$\n", "/a.pdf?download=1", true},
        {"User-agent: *\nDisallow: /*.pdf$\n", "/a.pdf/x", true},
        {"User-agent: *\nDisallow: /*.pdf$\n", "/a.PDF", true},
        {"User-agent: *\nDisallow: /a$b\n", "/a$bc", false},
        {"User-agent: *\nDisallow: /x*y*z$\n", "/x1y2z", false},
        {"User-agent: *\nDisallow: /x*y*z$\n", "/x1z2y", true},
        {"User-agent: *\nDisallow: *\n", "/anything", false},
        {"User-agent: *\nDisallow: a\n", "/a", true},
        // Patterns are encoded as the URL parser encodes paths and queries; escapes compare
        // without regard to hex case, and unreserved characters equal their escapes.
        {"User-agent: *\nDisallow: /caf\xc3\xa9\n", "/caf\xc3\xa9", false},
        {"User-agent: *\nDisallow: /caf\xc3\xa9\n", "/caf%c3%a9", false},
        {"User-agent: *\nDisallow: /caf%c3%a9\n", "/caf%C3%A9", false},
        {"User-agent: *\nDisallow: /%7Euser\n", "/~user/page", false},
        {"User-agent: *\nDisallow: /~user\n", "/%7euser", false},
        {"User-agent: *\nDisallow: /a b\n", "/a b", false},
        {"User-agent: *\nDisallow: /*?q=\xc3\xa9\n", "/s?q=\xc3\xa9", false},
        {"User-agent: *\nDisallow: /%2F\n", "//", true},
        // Longest match decides; Allow wins a tie.
        {"User-agent: *\nDisallow: /a\nAllow: /b\n", "/a/x", false},
        {"User-agent: *\nDisallow: /a\nAllow: /a\n", "/a", true},
        {"User-agent: *\nDisallow: /page\nAllow: /pag*\n", "/page", true},
        {"User-agent: *\nDisallow: /a*\nAllow: /a\n", "/ab", false},
        {"User-agent: *\nAllow: /a\nDisallow: /\n", "/a/b", true},
        {"User-agent: *\nAllow: /s*\nDisallow: /shop/*/cart\n", "/shop/x/cart", false},
        {"User-agent: *\nDisallow: /ab*c\nAllow: /a*bcdefgh\n", "/abcdefgh", true},
        {"User-agent: *\nDisallow: /a*\nAllow: /a*$\n", "/a", true},
        // Line ends: LF, CRLF and a lone CR.
        {"User-agent: *\r\nDisallow: /a\r\n", "/a", false},
        {"User-agent: *\rDisallow: /a\r", "/a", false},
        // Custom rules win outright over robots.txt, and are encoded the same way.
        {"User-agent: *\nDisallow: /\n", "/deep/page", true, {"Allow: /"}},
        {"User-agent: *\nAllow: /open/page\n", "/open/page", false, {"Disallow: /open"}},
        {"", "/a", true, {"Disallow: /a", "Allow: /a"}},
        {"", "/b", true, {"Disallow: /a"}},
        {"", "/caf\xc3\xa9?x=1", false, {"Disallow: /caf\xc3\xa9?"}},
    };
    for (const AllowCase& c : cases) {
        // Rows share the same assertions, so the trace is what tells in a failure message which
        // row it came from.
        SCOPED_TRACE(std::string(c.robots_txt) + " | " + c.url_path + " | " + c.user_agent);
        // ASSERT leaves the whole test, so a row whose rules do not parse also stops the rows
        // after it.
        auto custom = parse_custom_robots_rules(c.custom);
        ASSERT_TRUE(custom.ok()) << custom.message();
        // Prefixing a fixed host makes the row's path go through real URL encoding: a raw
        // "/caf\xc3\xa9" arrives as "/caf%C3%A9", the form its pattern has to be brought to as
        // well.
        auto url = url::parse(std::string("http://a.test") + c.url_path);
        ASSERT_TRUE(url.ok());
        const std::string target = robots_target(*url);
        auto robots_rules = parse_robots_txt(c.robots_txt, c.user_agent).rules;
        // Custom rules are passed apart from the robots.txt rules because they are consulted
        // first. Only when none of them matches does the robots.txt list decide.
        EXPECT_EQ(robots_allows(target, *custom, robots_rules), c.allowed);
        // Built from the same two lists as the scan above, so a row that passes there and fails
        // here points at the prepared sets rather than at parsing.
        CrawlRobots prepared{RobotsRuleSet(*custom), RobotsRuleSet(robots_rules), {}};
        EXPECT_EQ(prepared.allows(*url), c.allowed);
    }
}

// Patterns are anchored at the start of the target but not at its end, unless they close with "$".
// This calls the matcher directly, with no normalising in between.
TEST(Robots, PatternMatching) {
    struct Case {
        std::string pattern;
        std::string target;
        bool matches;
    };
    // Many stars over a long target that almost matches: a backtracking matcher would not end.
    std::string stars = "/";
    // Gives "/" followed by 200 copies of "*a". Each star could stop at any of the 20,000 a's in
    // the target, so trying the combinations would be hopeless.
    for (int i = 0; i < 200; ++i) stars += "*a";
    // The closing b is missing from the first long target, so the match fails only at the very
    // end. The second long target supplies it and must succeed.
    stars += "b";
    // An empty pattern matches nothing, and "$" alone fails on "/" because the slash is still left
    // over. In "/a*a*a$" the stars may be empty but three a's are needed, so "/aaa" matches and
    // "/aa" does not.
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
                                           {"/A", "/a", false},
                                           {stars, "/" + std::string(20000, 'a'), false},
                                           {stars + "$", "/" + std::string(20000, 'a') + "b", true}}) {
        // Both strings are cut to 20 characters in the message, since the long targets run past
        // 20,000.
        EXPECT_EQ(robots_pattern_matches(c.target, c.pattern), c.matches) << c.pattern.substr(0, 20) << " "
                                                                          << c.target.substr(0, 20);
    }
}

// Patterns and targets must end up in the same form, because matching compares them character by
// character. The product token is the third input, as it selects the groups.
TEST(Robots, PatternsTargetsAndTokens) {
    // Path and query have different encode sets: "{", "}" and "^" are escaped before the "?" and
    // kept after it, while "'" is escaped in the query. A "%" without two hex digits after it
    // counts as a literal percent, so "/%zz%4" becomes "/%25zz%254". The wildcards "*" and "$"
    // pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> patterns = {
        {"/caf\xc3\xa9", "/caf%C3%A9"},  {"/a b\"<>", "/a%20b%22%3C%3E"}, {"/%7euser", "/~user"},
        {"/%aa%Bb", "/%AA%BB"},          {"/{x}^?{y}^'", "/%7Bx%7D%5E?{y}^%27"},
        {"/100%", "/100%25"},            {"/%zz%4", "/%25zz%254"},          {"/*?$", "/*?$"},
    };
    for (const auto& [pattern, normalised] : patterns) {
        EXPECT_EQ(normalize_robots_pattern(pattern), normalised) << pattern;
        // Normalising twice must change nothing. Otherwise "/100%25" would turn into "/100%2525"
        // and no longer match its URL.
        EXPECT_EQ(normalize_robots_pattern(normalised), normalised) << pattern;
    }
    // Escapes of unreserved characters are undone (%7e to ~, %41 to A), but %2f only gets
    // upper-case digits, because an escaped slash is not a path separator. The fragment is
    // dropped.
    EXPECT_EQ(robots_target(*url::parse("http://a.test/%7ea%2f?%41=%c3%a9&b=%#frag")), "/~a%2F?A=%C3%A9&b=%25");
    EXPECT_EQ(robots_target(*url::parse("http://a.test")), "/");
    // An empty query keeps its "?", so a pattern such as "/p?" still matches this address.
    EXPECT_EQ(robots_target(*url::parse("http://a.test/p?")), "/p?");

    // The token is the leading run of letters, "-" and "_", after any spaces, in lower case. A
    // digit ends it, so "bot2/1" gives "bot", and a value starting with "/" gives an empty token.
    const std::vector<std::pair<std::string, std::string>> agents = {
        {"Larkspan/0.1", "larkspan"}, {" My_Bot-X /2", "my_bot-x"}, {"Mozilla/5.0 (compatible; X)", "mozilla"},
        {"bot2/1", "bot"},            {"/x", ""},                   {"NoSlash", "noslash"},
    };
    for (const auto& [agent, token] : agents) EXPECT_EQ(robots_product_token(agent), token) << agent;
}

// Sitemap lines belong to no group: they count before any User-agent line and inside a group for
// another crawler. An empty value is kept as an empty string, so users of the list must cope with
// one.
TEST(Robots, SitemapLines) {
    RobotsTxt robots = parse_robots_txt(
        "Sitemap: https://a.test/one.xml\n"
        "sitemap:https://a.test/two.xml # comment\n"
        "SITEMAP: https://a.test/caps.xml\n"
        "Sitemap : https://a.test/space.xml\n"
        "User-agent: other\n"
        "Sitemap:\n"
        "  Sitemap: https://a.test/indented.xml\n"
        "Site-map: https://a.test/not.xml\n",
        kDefaultAgent);
    EXPECT_EQ(robots.sitemaps,
              (std::vector<std::string>{"https://a.test/one.xml", "https://a.test/two.xml", "https://a.test/caps.xml",
                                        "https://a.test/space.xml", "", "https://a.test/indented.xml"}));
    // The only group names another crawler, so no rule applies even though the sitemaps do.
    EXPECT_TRUE(robots.rules.empty());
}

// Only the first 500 KiB are read, and a line cut there is left out rather than read short.
TEST(Robots, ParseLimit) {
    std::string text = "User-agent: *\nDisallow: /early\n";
    // Pads with one long comment line up to ten bytes before the limit. The newline added next
    // takes one of them and "Disallow:" the other nine, so the limit falls right after the colon.
    text.resize(kRobotsParseLimit - 10, '#');
    text += "\nDisallow: /cut-line-that-is-long\nDisallow: /late\nSitemap: /late.xml\n";
    RobotsTxt robots = parse_robots_txt(text, kDefaultAgent);
    // The false marks a Disallow rule. Had the cut line been read short, it would have counted as
    // a Disallow with no path.
    EXPECT_EQ(robots.rules, (std::vector<CrawlRobotsRule>{{"/early", false}}));
    EXPECT_TRUE(robots.sitemaps.empty());
    // A file of exactly the limit, ending in a line end, is read whole.
    std::string exact = "User-agent: *\n";
    // The 13 bytes left free are exactly the line appended next: a newline, the 11 characters of
    // "Disallow:/z" and the closing newline.
    exact.resize(kRobotsParseLimit - 13, '#');
    exact += "\nDisallow:/z\n";
    ASSERT_EQ(exact.size(), kRobotsParseLimit);
    // The extra text lies past the limit, yet the rule before it survives because the cut falls
    // just after its line end.
    EXPECT_EQ(parse_robots_txt(exact + "more", kDefaultAgent).rules, (std::vector<CrawlRobotsRule>{{"/z", false}}));
}

TEST(Robots, CustomRuleMessages) {
    struct Case {
        std::vector<std::string> entries;
        std::string message;
    };
    // Blank entries are skipped, so the first case reports its second entry. The directive is
    // quoted with its spaces as written, whereas the path is trimmed before it is checked and
    // quoted.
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
    // Only the first colon separates directive from path, so "/b:c" stays whole. Order is kept and
    // the empty entry yields no rule.
    auto rules = parse_custom_robots_rules(std::vector<std::string>{" ALLOW : /a ", "disallow:/b:c", ""});
    ASSERT_TRUE(rules.ok());
    EXPECT_EQ(*rules, (std::vector<CrawlRobotsRule>{{"/a", true}, {"/b:c", false}}));
    // Having no custom rules at all is a success with an empty list, not an error.
    EXPECT_TRUE(parse_custom_robots_rules(std::nullopt)->empty());
}

// The given defaults go out with the client's requests, which lets a test see whether a redirect
// to another host drops them.
http::Client plain_client(http::Headers defaults = {}) {
    http::ClientConfig config;
    // Long enough for the 64 MiB body below on a busy machine.
    config.timeout = std::chrono::seconds(60);
    config.default_headers = std::move(defaults);
    return std::move(http::Client::create(std::move(config))).value();
}

// Ties the environment variable to a scope, so it is removed even when an ASSERT leaves the test
// early.
struct PrivateOutbound {
    PrivateOutbound() { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~PrivateOutbound() { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }
};

// The second member names the headers that are private to the crawled host. Cookie is listed
// because the redirect test sends one.
const RobotsFetch kFetch{kDefaultAgent, {"Cookie"}};

// A 2xx body is read; 4xx and 5xx answers leave no rules whatever their body holds; redirects
// are followed up to five times, to another host without the crawl's private headers.
TEST(RobotsPhase, StatusesAndRedirects) {
    // Declared first so that it is destroyed last, after the servers and the client.
    PrivateOutbound allow;
    lk::testing::ScriptServer server;
    lk::testing::ScriptServer other((127u << 24) | 2u, 0);
    const std::string rules = "User-agent: *\nDisallow: /private\nSitemap: /s.xml\n";
    server.route("/robots.txt", lk::testing::Reply::text(rules));
    // These replies carry the same valid rules as the good one, so an empty result can only come
    // from the status.
    for (int status : {404, 410, 500, 503}) {
        lk::testing::Reply reply = lk::testing::Reply::text(rules);
        reply.status = status;
        server.route("/" + std::to_string(status) + ".txt", reply);
    }
    // This path takes two hops. The second Location is relative, so it must be resolved against
    // the other server and not the first, and its fragment must not be sent.
    server.route("/moved.txt", lk::testing::Reply::redirect(301, other.url("/robots.txt")));
    other.route("/robots.txt", lk::testing::Reply::redirect(302, "/final.txt#x"));
    other.route("/final.txt", lk::testing::Reply::text("User-agent: *\nDisallow: /moved\n"));
    // Builds /chain0 to /chain5, each pointing to the next, with the rules at /chain6. Starting at
    // /chain0 takes six redirects, one too many, while /chain1 takes exactly the five allowed.
    for (int hop = 0; hop < 6; ++hop) {
        server.route("/chain" + std::to_string(hop), lk::testing::Reply::redirect(307, "/chain" + std::to_string(hop + 1)));
    }
    server.route("/chain6", lk::testing::Reply::text(rules));
    server.route("/nowhere.txt", lk::testing::Reply::redirect(301, "ftp://a.test/robots.txt"));

    http::Headers cookie;
    cookie.set("Cookie", "session=s");
    const http::Client client = plain_client(cookie);
    CrawlRobots robots;
    ASSERT_TRUE(fetch_robots_txt(server.url("/robots.txt"), kFetch, client, robots));
    EXPECT_FALSE(robots.allows("/private"));
    // The sitemap value stays relative, as written in the file. Fetching does not resolve it.
    EXPECT_EQ(robots.sitemap_candidates, std::vector<std::string>{"/s.xml"});
    for (const char* path : {"/404.txt", "/410.txt", "/500.txt", "/503.txt", "/chain0", "/nowhere.txt"}) {
        CrawlRobots none;
        EXPECT_FALSE(fetch_robots_txt(server.url(path), kFetch, client, none)) << path;
        EXPECT_EQ(none.robots_rules.size(), 0u) << path;
        EXPECT_TRUE(none.sitemap_candidates.empty()) << path;
    }
    CrawlRobots five;
    ASSERT_TRUE(fetch_robots_txt(server.url("/chain1"), kFetch, client, five));
    EXPECT_FALSE(five.allows("/private"));

    CrawlRobots moved;
    ASSERT_TRUE(fetch_robots_txt(server.url("/moved.txt"), kFetch, client, moved));
    EXPECT_FALSE(moved.allows("/moved"));
    // /private is refused by the first server's own robots.txt, so this shows that the rules came
    // from the end of the redirects.
    EXPECT_TRUE(moved.allows("/private"));
    const auto remote = other.log();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[1].target, "/final.txt");
    for (const auto& request : remote) EXPECT_EQ(request.header("Cookie"), "") << request.target;
    // The first server did receive the cookie. Without this check, the empty values above could
    // just mean that the client never sends one.
    EXPECT_EQ(server.log().front().header("Cookie"), "session=s");

    CrawlRobots unreachable;
    // Nothing is expected to listen on port 1. A failed connection must come back as false, like
    // an error status.
    EXPECT_FALSE(fetch_robots_txt("http://127.0.0.1:1/robots.txt", kFetch, client, unreachable));
}

TEST(RobotsPhase, AsksTheStartUrlsOwnOriginAndKeepsTheDefaultSitemapFirst) {
    auto start = url::parse("http://127.0.0.1:1/start");
    ASSERT_TRUE(start.ok());
    // A port is kept unless it is the scheme's default, as the last of these checks shows with
    // 443. User info, path, query and fragment are left out.
    EXPECT_EQ(robots_origin(*start), "http://127.0.0.1:1");
    EXPECT_EQ(robots_origin(*url::parse("https://[::1]:8443/x")), "https://[::1]:8443");
    EXPECT_EQ(robots_origin(*url::parse("https://User:pw@Example.COM:443/a?q#f")), "https://example.com");
    // A client that refuses every destination: robots.txt is unreachable and leaves no rules.
    http::ClientConfig config;
    std::vector<std::string> asked;
    // The guard writes to asked by reference, so asked must outlive the client. It is declared
    // first for that reason.
    config.destination_guard = [&](const std::string& url) -> Result<std::vector<std::string>> {
        asked.push_back(url);
        return Error("refused");
    };
    auto refusing = http::Client::create(std::move(config));
    ASSERT_TRUE(refusing.ok());
    auto robots = run_robots_phase(*start, std::vector<std::string>{"Disallow: /mine"}, kFetch, *refusing);
    // An unreachable robots.txt is no failure of the phase: the custom rules still hold and
    // everything else is allowed.
    ASSERT_TRUE(robots.ok());
    EXPECT_FALSE(robots->allows(*url::parse("http://127.0.0.1:1/mine/x")));
    EXPECT_TRUE(robots->allows(*url::parse("http://127.0.0.1:1/other")));
    // The request goes to the root of the origin although the crawl starts at /start, and it is
    // made once.
    EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1:1/robots.txt"});
    EXPECT_EQ(robots->sitemap_candidates, std::vector<std::string>{"http://127.0.0.1:1/sitemap.xml"});
}

TEST(RobotsPhase, BadCustomRuleStopsBeforeAnyRequest) {
    auto start = url::parse("http://127.0.0.1:1/");
    // An unreachable robots.txt does not make the phase fail, so the error here must come from the
    // custom rule.
    auto robots = run_robots_phase(*start, std::vector<std::string>{"Crawl-delay: 5"}, kFetch, plain_client());
    ASSERT_FALSE(robots.ok());
    EXPECT_EQ(robots.message(), "Unsupported custom robots directive: Crawl-delay");
}

// A robots.txt up to the client's 64 MiB cap is fetched, but only its first 500 KiB are read:
// rules past them are not kept, and those kept are tested without trying every rule for every
// path. Wildcard rules with many stars cost no more than their length.
TEST(RobotsPhase, HostileRobotsTxtStaysBounded) {
    const size_t target = size_t{64} * 1024 * 1024;
    // The 2,000 stars followed by "z$" refuse any path ending in z, which makes this rule match or
    // fail only at the path's last character.
    std::string body = "User-agent: *\nDisallow: /" + std::string(2000, '*') + "z$\n";
    body.reserve(target);
    // The 40 spare bytes leave room for the last generated line and the /late rule. The later
    // resize therefore pads with a comment and cuts nothing off.
    for (size_t i = 0; body.size() + 40 < target; ++i) {
        // Every eighth rule is an Allow with a wildcard, so i = 8 gives "Allow: /w*8" and i = 1
        // gives "Disallow: /d1".
        body += (i % 8 == 0 ? "Allow: /w*" : "Disallow: /d");
        body += std::to_string(i);
        body += '\n';
    }
    body += "Disallow: /late\n";
    body.resize(target, '#');
    lk::testing::ScriptServer server;
    server.route("/robots.txt", lk::testing::Reply::text(body));
    CrawlRobots robots;
    ASSERT_TRUE(fetch_robots_txt(server.url("/robots.txt"), kFetch, plain_client(), robots));
    // Lines average just under 18 bytes, so 500 KiB hold roughly 29,000 of them. The whole body
    // would give millions, far above the upper bound.
    EXPECT_GT(robots.robots_rules.size(), 20'000u);
    EXPECT_LT(robots.robots_rules.size(), 60'000u);
    EXPECT_FALSE(robots.allows("/d1"));
    EXPECT_TRUE(robots.allows("/w8x"));
    EXPECT_TRUE(robots.allows("/late"));
    EXPECT_TRUE(robots.allows("/elsewhere"));
    EXPECT_TRUE(robots.allows("/" + std::string(100000, 'y')));
    // The same long path with a z at the end falls under the rule of many stars, while without it
    // no rule matches.
    EXPECT_FALSE(robots.allows("/" + std::string(100000, 'y') + "z"));
    // One byte over the cap makes the body unreadable: no rules at all.
    body.push_back('#');
    server.route("/big.txt", lk::testing::Reply::text(body));
    CrawlRobots too_big;
    EXPECT_FALSE(fetch_robots_txt(server.url("/big.txt"), kFetch, plain_client(), too_big));
}

}  // namespace
}  // namespace lk::crawler
