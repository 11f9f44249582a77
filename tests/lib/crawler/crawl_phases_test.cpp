// Whole crawls through the robots, sitemap, render and text-check phases, against scripted
// loopback servers and nginx, each on a free port: robots.txt and the default sitemap are asked
// for on the start URL's own origin, port included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures/http/nginx_site.h"
#include "fixtures/http/script_server.h"
#include "fixtures/language_tool/text_checker.h"
#include "fixtures/renderer/scripted_renderer.h"
#include "lib/crawler/crawl_site.h"
#include "crawl_test_support.h"

namespace lk::crawler {
namespace {

using analysis::CrawlRow;
using lk::testing::Reply;
using lk::testing::ScriptServer;

// A failed crawl is recorded as a test failure but still returns an empty list, so callers check
// the row count or the pointer from find before they use a row.
std::vector<CrawlRow> crawl(const std::string& start, uint64_t limit, const CrawlOptions& options) {
    auto rows = crawl_site(start, limit, options, std::nullopt);
    EXPECT_TRUE(rows.ok()) << rows.message();
    return rows.ok() ? std::move(*rows) : std::vector<CrawlRow>{};
}

// The lower-case content type matters to the render test, where a page sent as "TEXT/HTML" is not
// rendered.
Reply html(std::string body) { return Reply::text(std::move(body), "text/html; charset=utf-8"); }

// Counts exact matches of the request target. The log keeps growing while the server lives, so a
// test that crawls several times has to compare with an earlier count.
size_t requests_to(const ScriptServer& server, const std::string& target) {
    size_t count = 0;
    for (const auto& request : server.log()) count += request.target == target;
    return count;
}

TEST(CrawlPhases, RobotsAndSitemapIndexShapeTheCrawl) {
    PrivateOutbound allow;
    auto site = std::make_unique<ScriptServer>();
    ScriptServer other((127u << 24) | 2u, 0);  // another host
    const std::string h = site->url("");
    site->route("/robots.txt", Reply::text("User-agent: *\nDisallow: /private\n"
                                           "Sitemap: " + h + "/index.xml\nSitemap: " + h + "/index.xml\n"
                                           "Sitemap: " + other.url("/remote.xml") + "\n"));
    // With the default sitemap answering 404, pages found only through a sitemap must come from
    // the Sitemap lines in robots.txt.
    Reply missing = Reply::text("not here");
    missing.status = 404;
    site->route("/sitemap.xml", missing);
    site->route("/index.xml", Reply::text("<sitemapindex><sitemap><loc>" + h + "/s1.xml</loc></sitemap>"
                                          "<sitemap><loc>" + h + "/s2.xml</loc></sitemap></sitemapindex>"));
    // Lists the start page a second time and a page that robots.txt disallows: being in a sitemap
    // must neither repeat the one nor open the other.
    site->route("/s1.xml", Reply::text("<urlset><url><loc>" + h + "/</loc></url><url><loc>" + h +
                                       "/private/page</loc></url></urlset>"));
    site->route("/s2.xml", Reply::text("<urlset><url><loc>" + h + "/only-in-sitemap</loc></url></urlset>"));
    other.route("/remote.xml", Reply::text("<urlset><url><loc>" + h + "/from-remote</loc></url></urlset>"));
    site->route("/", html("<a href='/about'>About</a><a href='/private/page'>Private</a>"));
    for (const char* page : {"/about", "/private/page", "/only-in-sitemap", "/from-remote"}) {
        site->route(page, html(std::string("<title>") + page + "</title>"));
    }

    CrawlOptions options;
    options.cookies = "session=s";
    options.customHeaders = std::map<std::string, std::string>{{"X-Team", "seo"}};
    // A limit of 0 sets no small cap and lets sitemaps be read. The four rows are the start page,
    // /about, /only-in-sitemap and /from-remote.
    std::vector<CrawlRow> rows = crawl(h + "/", 0, options);
    EXPECT_NE(find(rows, h + "/only-in-sitemap"), nullptr);
    EXPECT_NE(find(rows, h + "/from-remote"), nullptr);
    EXPECT_NE(find(rows, h + "/about"), nullptr);
    EXPECT_EQ(find(rows, h + "/private/page"), nullptr);
    EXPECT_EQ(rows.size(), 4u);
    // A disallowed page must not even be requested; a missing row alone would not show that.
    EXPECT_EQ(requests_to(*site, "/private/page"), 0u);
    // Duplicate Sitemap lines and the start page listed again are fetched once.
    EXPECT_EQ(requests_to(*site, "/index.xml"), 1u);
    EXPECT_EQ(requests_to(*site, "/"), 1u);
    // The crawl host's sitemaps carry the crawl's Cookie and custom headers, another host's not.
    for (const auto& request : site->log()) {
        // The loop covers the whole log, so robots.txt and the sitemaps are held to the same
        // headers as the pages.
        EXPECT_EQ(request.header("Cookie"), "session=s") << request.target;
        EXPECT_EQ(request.header("X-Team"), "seo") << request.target;
    }
    auto remote = other.log();
    // Exactly one request reaches the other host: its sitemap is read, but its own robots.txt is
    // not asked for.
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].header("Cookie"), "");
    EXPECT_EQ(remote[0].header("X-Team"), "");

    // Same site and options, but with robots.txt ignored /private/page becomes the fifth row.
    options.respectRobots = false;
    rows = crawl(h + "/", 0, options);
    EXPECT_NE(find(rows, h + "/private/page"), nullptr);
    EXPECT_EQ(rows.size(), 5u);

    // Up to a limit of 100 no sitemap is read: only what links reach.
    const size_t index_fetches = requests_to(*site, "/index.xml");
    // The log already holds the index fetches of the two crawls above, so the count taken just
    // before this one is the baseline, not zero.
    rows = crawl(h + "/", 100, options);
    EXPECT_EQ(find(rows, h + "/only-in-sitemap"), nullptr);
    EXPECT_EQ(requests_to(*site, "/index.xml"), index_fetches);
}

// Cuts the origin off by length and keeps the row order, so a result can be compared with a plain
// list. Each URL has to start with the given origin.
std::vector<std::string> paths_of(const std::vector<CrawlRow>& rows, const std::string& origin) {
    std::vector<std::string> out;
    for (const CrawlRow& row : rows) out.push_back(row.url.substr(origin.size()));
    return out;
}

// A staging site on a port of its own, served by nginx: its own robots.txt and default sitemap
// shape the crawl. The group naming the crawl's User-Agent replaces the "*" group, and its
// patterns see the query.
TEST(CrawlPhases, RobotsAndSitemapOfTheStartUrlsOwnPort) {
    if (!lk::testing::NginxSite::available(false)) GTEST_SKIP() << "nginx is not installed";
    PrivateOutbound allow;
    // The types block makes nginx send .html files as text/html, so that they are treated as
    // pages.
    lk::testing::NginxSite site({.server_config = "types { text/html html; text/xml xml; text/plain txt; }"});
    ASSERT_TRUE(site.ready()) << site.output();
    const std::string h = site.url("");
    // /private.html falls under "Disallow: /private". /private-open.html matches that too, but the
    // Allow line is longer and wins. "/list.html?sort=price" is caught by the wildcard pattern,
    // "/list.html?page=2" is not.
    site.add_page("robots.txt",
                  "User-agent: *\nDisallow: /\n\n"
                  "User-agent: Larkspan\nDisallow: /private\nAllow: /private-open.html\nDisallow: /*?sort=\n");
    site.add_page("sitemap.xml", "<urlset><url><loc>" + h + "/only-in-sitemap.html</loc></url></urlset>");
    site.add_page("index.html",
                  "<a href='/private.html'>p</a><a href='/private-open.html'>o</a>"
                  "<a href='/list.html?sort=price'>s</a><a href='/list.html?page=2'>n</a>");
    // One list.html serves both query variants, since nginx finds the file by path alone; to the
    // crawl they are two pages.
    for (const char* page : {"private.html", "private-open.html", "list.html", "only-in-sitemap.html"}) {
        site.add_page(page, std::string("<title>") + page + "</title>");
    }

    std::vector<CrawlRow> rows = crawl(h + "/", 0, CrawlOptions{});
    // The order is part of the check: the start page, then the sitemap's page, then the links in
    // page order.
    EXPECT_EQ(paths_of(rows, h),
              (std::vector<std::string>{"/", "/only-in-sitemap.html", "/private-open.html", "/list.html?page=2"}));
    for (const CrawlRow& row : rows) EXPECT_EQ(row.indexability, "Indexable") << row.url;

    CrawlOptions ignore;
    ignore.respectRobots = false;
    // The four pages above plus /private.html and "/list.html?sort=price".
    EXPECT_EQ(crawl(h + "/", 0, ignore).size(), 6u);

    // Another crawler's name leaves it the "*" group, which refuses everything.
    CrawlOptions other_agent;
    other_agent.userAgent = "OtherBot/1.0";
    // The start URL is under the robots rules as well, so the result has no rows at all, not even
    // one for the start page.
    EXPECT_TRUE(crawl(h + "/", 0, other_agent).empty());
}

TEST(CrawlPhases, HostileRobotsAndSitemapsLeaveTheCrawlGoing) {
    PrivateOutbound allow;
    auto site = std::make_unique<ScriptServer>();
    const std::string h = site->url("");
    // 64 MiB of robots.txt: its sitemap lines first, then millions of rules for other paths, of
    // which only the first 500 KiB are read.
    std::string robots = "Sitemap: " + h + "/self.xml\nSitemap: " + h + "/garbage.xml.gz\nSitemap: " + h +
                         "/big.xml\nUser-agent: *\n";
    const size_t target = size_t{64} * 1024 * 1024;
    robots.reserve(target);
    // Stops 40 bytes short of the target so that another whole line still fits. Every fourth rule
    // has a wildcard, so both kinds of pattern occur in large numbers.
    for (size_t i = 0; robots.size() + 40 < target; ++i) {
        robots += (i % 4 == 0 ? "Disallow: /*x" : "Disallow: /blocked");
        robots += std::to_string(i);
        robots += '\n';
    }
    // Fills the rest up to exactly 64 MiB with '#', which starts a comment in robots.txt, so the
    // padding adds no rule.
    robots.resize(target, '#');
    site->route("/robots.txt", Reply::text(robots));
    robots.clear();
    // clear() alone keeps the capacity; this asks for the 64 MiB to be given back before the next
    // large bodies are built.
    robots.shrink_to_fit();
    // A sitemap index that names itself. It may be fetched only once, or the crawl would go round
    // in circles.
    site->route("/self.xml", Reply::text("<sitemapindex><loc>" + h + "/self.xml</loc></sitemapindex>"));
    std::string garbage(1 << 20, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (char& c : garbage) c = static_cast<char>(random());
    site->route("/garbage.xml.gz", Reply::text(garbage, "application/x-gzip"));
    std::string big = "<urlset>";
    const std::string prefix = "<url><loc>" + h + "/p";
    // An entry adds at most 6 digits and the 12 characters of "</loc></url>" to the prefix, 18 in
    // all, so 20 per entry spares the loop any reallocation.
    big.reserve(1'000'000 * (prefix.size() + 20));
    for (int i = 0; i < 1'000'000; ++i) big.append(prefix).append(std::to_string(i)).append("</loc></url>");
    site->route("/big.xml", Reply::text(big + "</urlset>"));
    big.clear();
    big.shrink_to_fit();
    site->route("/", html("<title>Home</title>"));
    // Only the first 200 of the million listed pages exist, which is enough because the crawl
    // stops at 101 rows.
    for (int i = 0; i < 200; ++i) site->route("/p" + std::to_string(i), html("<p>page</p>"));

    // The longest request bound: 64 MiB of robots.txt and a 45 MB sitemap take more than the
    // default 20 seconds to move on a loaded machine, and a timed-out sitemap yields no pages.
    CrawlOptions options;
    options.timeout = 120;
    // Sitemaps are skipped up to a limit of 100, so 101 is the smallest limit that reads them: the
    // start page and then /p0 to /p99 in the sitemap's order.
    std::vector<CrawlRow> rows = crawl(h + "/", 101, options);
    // Fatal on a mismatch, since the lines below read rows up to index 100.
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows[0].url, h + "/");
    EXPECT_EQ(rows[1].url, h + "/p0");
    EXPECT_EQ(rows[100].url, h + "/p99");
    EXPECT_EQ(requests_to(*site, "/self.xml"), 1u);
    EXPECT_EQ(requests_to(*site, "/garbage.xml.gz"), 1u);
}

TEST(CrawlPhases, RenderedPagesReachTheRows) {
    PrivateOutbound allow;
    ScriptServer site;
    lk::testing::ScriptedRenderer renderer;
    site.route("/", html("<title>Fetched</title><a href='/upper'>u</a><a href='/broken'>b</a>"));
    site.route("/upper", Reply::text("<title>Upper</title>", "TEXT/HTML"));
    site.route("/broken", html("<title>Fetched broken</title>"));
    // Tells the pages apart by the address in the request body. The handler refers to site, which
    // is declared before the renderer and so outlives it.
    renderer.answer("/render", ScriptServer::Handler([&](const lk::testing::LoggedRequest& request) {
        if (request.body.find("/broken") != std::string::npos) {
            // The body is well-formed JSON that even claims status 200; the HTTP status 500 is
            // what makes this a failure.
            return lk::testing::ScriptedRenderer::json(R"({"html":"","finalUrl":"","status":200})", 500);
        }
        return lk::testing::ScriptedRenderer::json(
            R"({"html":"<title>Rendered</title><a href='/upper'>u</a><a href='/broken'>b</a>",)"
            R"("finalUrl":")" + site.url("/after-script") + R"(","status":200,)"
            R"("accessibilityIssues":["Contrast too low"],"javascriptErrors":["ReferenceError: x is not defined"],)"
            R"("extractionResult":{"price":"10","count":3,"tags":["a","b"]}})");
    }));

    CrawlOptions options;
    options.renderJavascript = true;
    options.rendererUrl = renderer.render_url();
    std::vector<CrawlRow> rows = crawl(site.url("/"), 0, options);
    // /after-script is only where the home page ended up, so it gets no row of its own and the
    // home row is still found under the requested URL.
    ASSERT_EQ(rows.size(), 3u);
    const CrawlRow& home = *find(rows, site.url("/"));
    EXPECT_EQ(home.title, "Rendered");
    EXPECT_EQ(home.finalUrl, site.url("/after-script"));
    EXPECT_EQ(home.javascriptErrors, std::vector<std::string>{"ReferenceError: x is not defined"});
    // Text values are taken as they are, while numbers and arrays become their JSON text: 3 turns
    // into "3" and the list into ["a","b"].
    EXPECT_EQ(home.customExtractions, (std::map<std::string, std::string>{
                                          {"price", "10"}, {"count", "3"}, {"tags", R"(["a","b"])"}}));
    ASSERT_FALSE(home.audit.accessibilityIssues.empty());
    EXPECT_EQ(home.audit.accessibilityIssues.front(), "Contrast too low");
    // The size is that of the rendered HTML, not of the shorter fetched page.
    EXPECT_EQ(home.sizeBytes, std::string("<title>Rendered</title><a href='/upper'>u</a><a href='/broken'>b</a>").size());

    // A renderer failure leaves the row exactly as an unrendered one.
    const CrawlRow& broken = *find(rows, site.url("/broken"));
    EXPECT_EQ(broken.title, "Fetched broken");
    EXPECT_EQ(broken.finalUrl, site.url("/broken"));
    EXPECT_TRUE(broken.javascriptErrors.empty());
    EXPECT_TRUE(broken.customExtractions.empty());
    // An upper-case content type is not rendered at all.
    EXPECT_EQ(find(rows, site.url("/upper"))->title, "Upper");
    auto renders = renderer.requests_to("/render");
    // One request each for the home page and /broken, so a failed render is not tried again.
    EXPECT_EQ(renders.size(), 2u);
    for (const auto& request : renders) EXPECT_EQ(request.body.find("/upper"), std::string::npos);
}

TEST(CrawlPhases, GrammarIssuesAndCheckerFailures) {
    PrivateOutbound allow;
    ScriptServer site;
    lk::testing::TextChecker checker;
    lk::testing::CheckerMatch match;
    // The issue text expected below is put together from these fields: rule id, colon, message,
    // then the replacement in brackets.
    match.rule_id = "MORFOLOGIK_RULE_EN_US";
    match.message = "Possible spelling mistake found.";
    match.replacements = {"the"};
    checker.matches({match});
    site.route("/", html("<body><p>teh page</p><a href='/blank'>next</a></body>"));
    // Holds only spaces, so there is nothing to check and the checker should not be called for it.
    site.route("/blank", html("<body>   </body>"));

    CrawlOptions options;
    options.languageToolEnabled = true;
    options.languageToolUrl = checker.check_url();
    std::vector<CrawlRow> rows = crawl(site.url("/"), 0, options);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].audit.grammarIssues,
              std::vector<std::string>{"MORFOLOGIK_RULE_EN_US: Possible spelling mistake found. (suggest: the)"});
    EXPECT_EQ(rows[0].audit.grammarError, "");
    // The page without text sent nothing.
    EXPECT_EQ(checker.log().size(), 1u);

    // With the checker gone the crawl completes and each checked page keeps the message.
    options.languageToolUrl = "http://127.0.0.1:1/v2/check";
    // The new address has no checker behind it, so the request fails at connection time and the
    // crawl has to carry on without it.
    rows = crawl(site.url("/"), 0, options);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].audit.grammarIssues.empty());
    // Only the prefix is compared, as the rest of the message depends on how the connection
    // failed.
    EXPECT_EQ(rows[0].audit.grammarError.rfind("LanguageTool request failed: ", 0), 0u) << rows[0].audit.grammarError;
    // The blank page was not sent to the checker, so it has no failure to report either.
    EXPECT_EQ(rows[1].audit.grammarError, "");
}

// The response facts the fetch reads (headers, status) and the crawl's settings reach the
// analysis of each page.
TEST(CrawlPhases, ResponseFactsAndSettingsReachTheAnalysis) {
    PrivateOutbound allow;
    ScriptServer site;
    // Each part feeds one check below: a relative canonical link, JSON-LD that is cut off after
    // its first brace, and text both inside and outside main.
    Reply home = html("<html lang=en><head><title>Home</title><link rel=canonical href='/canonical'>"
                      "<script type='application/ld+json'>{</script></head>"
                      "<body><main>Two words</main><nav>menu</nav><a href='/tagged'>t</a><a href='/gone'>g</a>"
                      "</body></html>");
    // Only the home page sends this header, which is why "Missing CSP" shows up for /tagged but
    // not here.
    home.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
    site.route("/", home);
    Reply tagged = html("<body>tagged</body>");
    // The mixed-case value is expected back in lower case and must still count as noindex.
    tagged.headers.emplace_back("X-Robots-Tag", "NoIndex");
    site.route("/tagged", tagged);
    Reply gone = html("<body></body>");
    gone.status = 410;
    site.route("/gone", gone);

    CrawlOptions options;
    options.contentAreaSelector = "main";
    options.maxPageSizeKb = 1;
    std::vector<CrawlRow> rows = crawl(site.url("/"), 0, options);
    ASSERT_EQ(rows.size(), 3u);
    const CrawlRow& first = rows[0];
    EXPECT_EQ(first.canonical, site.url("/canonical"));
    // Only main is counted: "Two words" makes 2, while the menu and the link texts are left out.
    EXPECT_EQ(first.wordCount, 2u);
    EXPECT_EQ(first.securityIssues, std::vector<std::string>{"Insecure HTTP"});
    EXPECT_EQ(first.audit.structuredDataIssues, std::vector<std::string>{"Invalid JSON-LD syntax"});
    // The page is well below the 1 KB limit set above, so no size issue is raised.
    EXPECT_TRUE(first.audit.crawlLimitIssues.empty());
    EXPECT_EQ(first.indexability, "Indexable");
    const CrawlRow& noindex = *find(rows, site.url("/tagged"));
    EXPECT_EQ(noindex.xRobotsTag, "noindex");
    EXPECT_EQ(noindex.indexability, "Non-indexable: noindex");
    EXPECT_EQ(noindex.securityIssues, (std::vector<std::string>{"Insecure HTTP", "Missing CSP"}));
    const CrawlRow& empty = *find(rows, site.url("/gone"));
    // The page carries no noindex; its 410 status alone makes it non-indexable.
    EXPECT_EQ(empty.indexability, "Non-indexable: response");
    // A page without any text still gets a content hash, and this fixed value would show a change
    // in how it is computed.
    EXPECT_EQ(empty.contentHash, "30406ea523c53def");
    EXPECT_EQ(empty.wordCount, 0u);
}

}  // namespace
}  // namespace lk::crawler
