/*
 * Runs crawl_site against local servers and compares the rows it returns with what the servers
 * were asked. FixtureSite serves a fixed site through nginx, while ScriptServer lets a test script
 * replies, delays and resets and logs the requests. Some tests also use maps shared between crawls
 * and keyed by project: CRAWL_JOBS to stop or hold a crawl, LIVE_CRAWL_ROWS to resume one,
 * CRAWL_PROGRESS to read its counters. Loopback is refused by default, so tests hold a
 * PrivateOutbound or handle the permission themselves.
 */
#include "lib/crawler/crawl_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/http/fixture_site.h"
#include "fixtures/http/script_server.h"
#include "lib/crawler/analysis_pool.h"
#include "lib/crawler/job_state.h"
#include "crawl_test_support.h"

namespace lk::crawler {
namespace {

using analysis::CrawlRow;
using lk::testing::Reply;
using lk::testing::ScriptServer;

// Runs a crawl without a project or job. A failed crawl is reported here but does not stop the
// test, and gives an empty list, so callers check the size before they index into the rows.
std::vector<CrawlRow> crawl(const std::string& start, uint64_t limit, const std::optional<CrawlOptions>& options = {}) {
    auto rows = crawl_site(start, limit, options, std::nullopt);
    EXPECT_TRUE(rows.ok()) << rows.message();
    return rows.ok() ? std::move(*rows) : std::vector<CrawlRow>{};
}

// The row's URL relative to the site (the path), for readable expectations.
std::string path_of(const std::string& url, const std::string& origin) {
    return url.rfind(origin, 0) == 0 ? url.substr(origin.size()) : url;
}

std::vector<std::string> paths(const std::vector<CrawlRow>& rows, const std::string& origin) {
    std::vector<std::string> out;
    for (const CrawlRow& row : rows) out.push_back(path_of(row.url, origin));
    return out;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in: a helper would return only from itself, and the test would go on without its site.
#define REQUIRE_SITE(site)                                                       \
    if (!lk::testing::FixtureSite::available()) GTEST_SKIP() << "nginx is not installed"; \
    ASSERT_TRUE((site).ready()) << (site).output()

// Rows follow the order in which URLs leave the queue, which runs breadth first. The redirect
// target /new.html joins the back of the queue when /old is fetched, so it comes after the links
// of the start page, and the pages at depth 3 come last.
TEST(CrawlSite, FixtureSiteGivesOneRowPerUrlInCrawlOrder) {
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    REQUIRE_SITE(site);
    const std::string origin = site.url("");
    CrawlOptions options;
    options.maxPageSizeKb = 1;
    std::vector<CrawlRow> rows = crawl(site.url("/"), 0, options);

    EXPECT_EQ(paths(rows, origin),
              (std::vector<std::string>{"/", "/about.html", "/old", "/missing.html", "/latin1.html", "/big.html",
                                        "/img/logo.png", "/links.html", "/new.html", "/l1.html", "/l2.html",
                                        "/l3.html", "/l4.html", "/l5.html"}));
    struct Expected {
        const char* path;
        uint16_t status;
        uint64_t depth;
        uint64_t internal;
        uint64_t external;
        uint64_t inlinks;
        const char* final_path;
        const char* indexability;
    };
    // Two rules explain the less obvious counts. A redirect adds no depth, so /new.html has depth
    // 1 like /old. Inlinks count links only, so a redirect target and an image that no page links
    // to have 0.
    const Expected table[] = {
        {"/", 200, 0, 6, 1, 2, "/", "Indexable"},
        {"/about.html", 200, 1, 2, 0, 2, "/about.html", "Indexable"},
        {"/old", 301, 1, 0, 0, 1, "/new.html", "Non-indexable: redirect"},
        {"/missing.html", 404, 1, 0, 0, 1, "/missing.html", "Non-indexable: response"},
        {"/latin1.html", 200, 1, 0, 0, 1, "/latin1.html", "Indexable"},
        {"/big.html", 200, 1, 0, 0, 1, "/big.html", "Indexable"},
        {"/img/logo.png", 200, 1, 0, 0, 0, "/img/logo.png", "Indexable"},
        {"/new.html", 200, 1, 1, 0, 0, "/new.html", "Indexable"},
        {"/links.html", 200, 2, 5, 0, 1, "/links.html", "Indexable"},
        {"/l5.html", 200, 3, 0, 0, 1, "/l5.html", "Indexable"},
    };
    // The pointer assertion ends the test at the first missing row. The plain dereferences after
    // the loop rely on it, as their paths are all in the table.
    for (const Expected& e : table) {
        const CrawlRow* row = find(rows, origin + e.path);
        ASSERT_NE(row, nullptr) << e.path;
        EXPECT_EQ(row->status, e.status) << e.path;
        EXPECT_EQ(row->depth, e.depth) << e.path;
        EXPECT_EQ(row->internalLinks, e.internal) << e.path;
        EXPECT_EQ(row->externalLinks, e.external) << e.path;
        EXPECT_EQ(row->inlinks, e.inlinks) << e.path;
        EXPECT_EQ(row->finalUrl, origin + e.final_path) << e.path;
        EXPECT_EQ(row->indexability, e.indexability) << e.path;
        EXPECT_FALSE(row->tabs.empty()) << e.path;
    }
    const CrawlRow& home = *find(rows, origin + "/");
    // The list keeps page order and duplicates: /about.html stands twice, which gives the 6
    // internal links of the table but only five pages to queue.
    EXPECT_EQ(home.outgoingUrls,
              (std::vector<std::string>{origin + "/about.html", origin + "/about.html", origin + "/old",
                                        origin + "/missing.html", origin + "/latin1.html", origin + "/big.html"}));
    EXPECT_EQ(home.externalOutgoingUrls, std::vector<std::string>{"http://www.example.invalid/elsewhere"});
    const CrawlRow& moved = *find(rows, origin + "/old");
    EXPECT_EQ(moved.indexability, "Non-indexable: redirect");
    EXPECT_EQ(moved.sizeBytes, 0u);
    EXPECT_TRUE(moved.outgoingUrls.empty());
    // Four latin-1 letters take two bytes each once decoded to UTF-8.
    const CrawlRow& latin1 = *find(rows, origin + "/latin1.html");
    EXPECT_EQ(latin1.contentType, "text/html; charset=iso-8859-1");
    // The title holds one of those letters and the h1 three. sizeBytes counts the decoded text, so
    // 106 bytes served become 110.
    EXPECT_EQ(latin1.sizeBytes, 106u + 4u);
    EXPECT_EQ(latin1.title, "Caf\u00e9");
    EXPECT_EQ(latin1.h1, "Cr\u00e8me br\u00fbl\u00e9e");
    // Over the page-size limit: reported, and analysed all the same.
    const CrawlRow& big = *find(rows, origin + "/big.html");
    EXPECT_EQ(big.audit.crawlLimitIssues,
              std::vector<std::string>{"Page size 2645 bytes exceeds configured limit 1024 bytes"});
    EXPECT_EQ(big.title, "Big");
    EXPECT_TRUE(find(rows, origin + "/missing.html")->audit.crawlLimitIssues.empty());
}

// nofollow keeps links out of the queue but not out of the report: both internal links are listed
// and counted, yet get no rows. The image is not a link to follow and is still fetched.
TEST(CrawlSite, NoindexNofollowPageListsItsLinksAndQueuesOnlyItsImages) {
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    REQUIRE_SITE(site);
    const std::string origin = site.url("");
    std::vector<CrawlRow> rows = crawl(site.url("/noindex.html"), 0);
    EXPECT_EQ(paths(rows, origin), (std::vector<std::string>{"/noindex.html", "/img/logo.png"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].robots, "noindex,nofollow");
    EXPECT_EQ(rows[0].indexability, "Non-indexable: noindex");
    EXPECT_EQ(rows[0].outgoingUrls, (std::vector<std::string>{origin + "/l1.html", origin + "/l2.html"}));
    EXPECT_EQ(rows[0].internalLinks, 2u);
    EXPECT_EQ(rows[0].externalLinks, 1u);
}

// Without a limit this start page leads to 14 rows, so both limits end the crawl while URLs are
// still to come.
TEST(CrawlSite, LimitCountsRowsExactly) {
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    REQUIRE_SITE(site);
    EXPECT_EQ(crawl(site.url("/"), 5).size(), 5u);
    EXPECT_EQ(crawl(site.url("/"), 1).size(), 1u);
}

TEST(CrawlSite, RedirectLimitsAndLoops) {
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    REQUIRE_SITE(site);
    const std::string origin = site.url("");
    CrawlOptions none;
    // Zero is a real limit here and does not mean unlimited: the target is named in finalUrl, but
    // gets no row.
    none.maxRedirects = 0;
    std::vector<CrawlRow> rows = crawl(site.url("/old"), 0, none);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].indexability, "Non-indexable: redirect limit reached");
    EXPECT_EQ(rows[0].audit.crawlLimitIssues,
              std::vector<std::string>{"Redirect chain stopped at configured limit of 0 hops"});
    EXPECT_EQ(rows[0].finalUrl, origin + "/new.html");

    CrawlOptions three;
    // Going from /chain/1 to /chain/4 takes three hops. /chain/4 redirects again, which would be
    // the fourth, so that row carries the limit message and its target gets no row.
    three.maxRedirects = 3;
    rows = crawl(site.url("/chain/1"), 0, three);
    EXPECT_EQ(paths(rows, origin), (std::vector<std::string>{"/chain/1", "/chain/2", "/chain/3", "/chain/4"}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].indexability, "Non-indexable: redirect");
    EXPECT_EQ(rows[3].indexability, "Non-indexable: redirect limit reached");
    EXPECT_EQ(rows[3].audit.crawlLimitIssues,
              std::vector<std::string>{"Redirect chain stopped at configured limit of 3 hops"});

    // A loop ends when its URLs have been seen: two rows, whatever the limit.
    rows = crawl(site.url("/loop/a"), 0);
    EXPECT_EQ(paths(rows, origin), (std::vector<std::string>{"/loop/a", "/loop/b"}));

    // Another host is listed as the target but never queued; a 304 has no target at all.
    rows = crawl(site.url("/elsewhere"), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].finalUrl, "http://localhost.invalid/away.html");
    EXPECT_EQ(rows[0].indexability, "Non-indexable: redirect");
    rows = crawl(site.url("/not-modified"), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, 304);
    EXPECT_EQ(rows[0].finalUrl, "");
}

TEST(CrawlSite, LinksPerPageAndPatterns) {
    PrivateOutbound allow;
    lk::testing::FixtureSite site;
    REQUIRE_SITE(site);
    const std::string origin = site.url("");
    CrawlOptions two;
    // Of the page's five links the first two are processed, and internalLinks counts those two and
    // not the five.
    two.maxLinksPerPage = 2;
    std::vector<CrawlRow> rows = crawl(site.url("/links.html"), 0, two);
    EXPECT_EQ(paths(rows, origin), (std::vector<std::string>{"/links.html", "/l1.html", "/l2.html"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].internalLinks, 2u);
    EXPECT_EQ(rows[0].audit.crawlLimitIssues, std::vector<std::string>{"Processed first 2 of 5 links"});

    // The include pattern never refuses the start URL; the exclude pattern refuses anything.
    CrawlOptions patterns;
    // The include pattern alone would let /l1.html, /l2.html and /l3.html through; the exclude
    // pattern then takes /l2.html away. /links.html matches no include, since its l is followed by
    // a letter, and is crawled only because it is the start.
    patterns.includeRegex = "/l[1-3]";
    patterns.excludeRegex = "l2";
    rows = crawl(site.url("/links.html"), 0, patterns);
    EXPECT_EQ(paths(rows, origin), (std::vector<std::string>{"/links.html", "/l1.html", "/l3.html"}));
    patterns.excludeRegex = "links";
    EXPECT_TRUE(crawl(site.url("/links.html"), 0, patterns).empty());

    CrawlOptions shallow;
    // Depth 0 means the start page alone. Unlike the row limit and maxLinksPerPage, zero is not
    // read as unlimited.
    shallow.maxDepth = 0;
    EXPECT_EQ(crawl(site.url("/links.html"), 0, shallow).size(), 1u);
}

// A request that ends without a response still gives a row, in its place in the order and with its
// depth, and the crawl goes on to /ok. Status 0 stands for no HTTP status at all.
TEST(CrawlSite, TransportFailuresBecomeConnectionErrorRows) {
    PrivateOutbound allow;
    ScriptServer server;
    server.route("/", Reply::text("<a href='/reset'>r</a><a href='/ok'>ok</a>", "text/html"));
    Reply reset;
    reset.reset = true;
    server.route("/reset", reset);
    server.route("/ok", Reply::text("fine", "text/html"));
    std::vector<CrawlRow> rows = crawl(server.url("/"), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].url, server.url("/reset"));
    EXPECT_EQ(rows[1].status, 0);
    EXPECT_EQ(rows[1].indexability, "Connection error");
    EXPECT_EQ(rows[1].depth, 1u);
    EXPECT_EQ(rows[1].contentType, "");
    EXPECT_EQ(rows[2].status, 200);
}

// The three links fit into one batch, as the default concurrency is 4, and rows keep link order.
// /fast comes behind /slow, and would show about 800 ms if its time were taken when the row is
// made and not when its own response ends.
TEST(CrawlSite, FastPageBehindASlowOneKeepsItsOwnResponseTime) {
    PrivateOutbound allow;
    ScriptServer server;
    server.route("/", Reply::text("<a href='/slow'>s</a><a href='/fast'>f</a><a href='/stalled'>b</a>", "text/html"));
    Reply slow = Reply::text("slow", "text/html");
    slow.delay = std::chrono::milliseconds(800);
    server.route("/slow", slow);
    server.route("/fast", Reply::text("fast", "text/html"));
    // The head comes at once and the body only after the stall: the time runs to the body's end.
    Reply stalled = Reply::text("<title>late</title>", "text/html");
    stalled.body_delay = std::chrono::milliseconds(1500);
    server.route("/stalled", stalled);
    std::vector<CrawlRow> rows = crawl(server.url("/"), 0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_GE(rows[1].responseTimeMs, 700u);
    EXPECT_LT(rows[2].responseTimeMs, 500u);
    EXPECT_EQ(rows[3].title, "late");
    EXPECT_GE(rows[3].responseTimeMs, 1500u);
}

// A loopback start URL is refused before any request, and a crawl under way checks each new URL
// again. The test sets and clears the variable itself, because the page handlers have to change it
// in the middle of the crawl.
TEST(CrawlSite, LoopbackPagesAreNeverFetchedWithoutTheOverride) {
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    ScriptServer server;
    server.route("/", Reply::text("<a href='/next'>n</a>", "text/html"));
    auto refused = crawl_site(server.url("/"), 0, std::nullopt, std::nullopt);
    EXPECT_EQ(refused.message(), "Private, local and special-use destinations are not allowed. To crawl a site "
                                 "on your own machine or network, allow it in the crawl options.");
    EXPECT_TRUE(server.log().empty());

    // The start page passes while the override is on; the site then takes it away, so the
    // link and the redirect target it leads to are refused when they are admitted: no row,
    // no request.
    for (const char* start : {"/page", "/moved"}) {
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        ScriptServer site;
        // The handlers run in this process, so clearing the variable here takes effect before the
        // crawl looks at the page's links. That is also why it is set anew for each start page.
        site.route("/page", [](const lk::testing::LoggedRequest&) {
            ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
            return Reply::text("<a href='/next'>n</a>", "text/html");
        });
        site.route("/moved", [](const lk::testing::LoggedRequest&) {
            ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
            return Reply::redirect(302, "/next");
        });
        std::vector<CrawlRow> rows = crawl(site.url(start), 0);
        ASSERT_EQ(rows.size(), 1u) << start;
        // robots.txt and the default sitemap are asked for on the same origin.
        size_t pages_asked = 0;
        for (const auto& r : site.log()) pages_asked += r.target != "/robots.txt" && r.target != "/sitemap.xml";
        EXPECT_EQ(pages_asked, 1u) << start;
        // The refused URL is still reported, as the target of the redirect or as a link of the
        // page; only its own row and request are missing.
        if (std::string(start) == "/moved") {
            EXPECT_EQ(rows[0].indexability, "Non-indexable: redirect");
            EXPECT_EQ(rows[0].finalUrl, site.url("/next"));
        } else {
            EXPECT_EQ(rows[0].outgoingUrls, std::vector<std::string>{site.url("/next")});
        }
    }
}

// Creates or overwrites a project's job entry in the shared map. The lock ends with the function,
// so a running crawl can read the new state right after. ASSERT_TRUE needs a void function, and a
// failure leaves this helper, not the calling test.
void set_job(const std::string& project, const std::string& job_id, const std::string& state) {
    auto jobs = CRAWL_JOBS().lock();
    ASSERT_TRUE(jobs.ok());
    CrawlJobStatus& job = (*jobs)->operator[](project);
    job.jobId = job_id;
    job.projectId = project;
    job.state = state;
}

std::vector<std::string> page_requests(const ScriptServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.log())
        if (r.target != "/robots.txt" && r.target != "/sitemap.xml") out.push_back(r.target);
    return out;
}

// allowedLocalOrigin opens one host and port and nothing else. The variable is cleared first, as
// it would let the other destinations through and hide the difference.
TEST(CrawlSite, AnAllowedLocalSiteIsCrawledAndNoOtherPrivateDestination) {
    ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
    ScriptServer site;
    ScriptServer other;
    const std::string port = std::to_string(site.port());
    // One link stays on the allowed origin and one goes to another port. /moved and /hop are on
    // the origin and get rows, but redirect away from it: to the same port under the name
    // localhost, and to the other port.
    site.route("/", Reply::text("<a href='/a'>a</a><a href='" + other.url("/x") +
                                    "'>o</a><a href='/moved'>m</a><a href='/hop'>h</a>",
                                "text/html"));
    site.route("/a", Reply::text("a", "text/html"));
    site.route("/moved", Reply::redirect(302, "http://localhost:" + port + "/next"));
    site.route("/hop", Reply::redirect(302, other.url("/y")));
    other.route("/x", Reply::text("x", "text/html"));
    other.route("/y", Reply::text("y", "text/html"));

    CrawlOptions options;
    options.allowedLocalOrigin = "127.0.0.1:" + port;
    std::vector<CrawlRow> rows = crawl(site.url("/"), 0, options);
    EXPECT_EQ(paths(rows, site.url("")), (std::vector<std::string>{"/", "/a", "/moved", "/hop"}));
    // The other port of the same host and the other name of the same address are never asked
    // (one batch's requests arrive in any order).
    std::vector<std::string> asked = page_requests(site);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/a", "/hop", "/moved"}));
    EXPECT_TRUE(other.log().empty());

    // A permission for another origin, or none, allows nothing; the refusal names the option.
    const std::string refused = "Private, local and special-use destinations are not allowed. To crawl a site on "
                                "your own machine or network, allow it in the crawl options.";
    // The localhost entry is the closest miss: it has the right port and names the same machine,
    // but the host is compared as written, so it does not stand for 127.0.0.1.
    for (const std::optional<std::string>& allowed :
         {std::optional<std::string>("127.0.0.1:" + std::to_string(other.port())),
          std::optional<std::string>("localhost:" + port), std::optional<std::string>()}) {
        options.allowedLocalOrigin = allowed;
        EXPECT_EQ(crawl_site(site.url("/"), 0, options, std::nullopt).message(), refused) << allowed.value_or("none");
    }
    EXPECT_TRUE(other.log().empty());
}

// The crawl looks at its job entry before it takes a batch, the first one included. With a job id
// it fetches only while the entry carries that id and is running, so the task of a replaced job
// ends by itself.
TEST(CrawlSite, JobStateStopsOrHoldsTheCrawlBetweenBatches) {
    PrivateOutbound allow;
    ScriptServer server;
    server.route("/", Reply::text("<a href='/a'>a</a>", "text/html"));
    server.route("/a", Reply::text("leaf", "text/html"));

    // Stopped, replaced by another job, or gone while this job's task runs: nothing is fetched
    // (robots.txt still is) and the empty result is no error.
    set_job("stopped", "j1", "stopped");
    set_job("replaced", "other", "running");
    for (const char* project : {"stopped", "replaced", "gone"}) {
        auto rows = crawl_site(server.url("/"), 0, std::nullopt, std::string(project), std::string("j1"));
        ASSERT_TRUE(rows.ok()) << rows.message();
        EXPECT_TRUE(rows->empty()) << project;
    }
    EXPECT_TRUE(page_requests(server).empty());
    // Without a job id a project without an entry runs.
    auto free_run = crawl_site(server.url("/"), 0, std::nullopt, std::string("no-entry"));
    ASSERT_TRUE(free_run.ok());
    EXPECT_EQ(free_run->size(), 2u);

    // Paused: held before the first batch until the state changes.
    set_job("held", "j2", "paused");
    std::optional<Result<std::vector<CrawlRow>>> held;
    std::thread crawl_thread([&] { held = crawl_site(server.url("/"), 0, std::nullopt, std::string("held"), std::string("j2")); });
    // Gives the crawl time to reach the pause. before is then 2, the pages of the run without a
    // job id; a crawl that ignored the pause would already have fetched its two pages, and the
    // check for before + 2 would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const size_t before = page_requests(server).size();
    set_job("held", "j2", "running");
    // held is written by the other thread, so it may be read only after the join.
    crawl_thread.join();
    EXPECT_EQ(page_requests(server).size(), before + 2);
    ASSERT_TRUE(held && held->ok());
    EXPECT_EQ((*held)->size(), 2u);
}

// A resumed crawl fills its queue from the links stored in the live rows and does not fetch those
// pages again. New rows go behind the old ones, and inlinks and tabs are worked out for the old
// ones too.
TEST(CrawlSite, ResumeContinuesFromTheProjectsLiveRows) {
    PrivateOutbound allow;
    ScriptServer server;
    server.route("/", Reply::text("<a href='/a'>a</a><a href='/b'>b</a>", "text/html"));
    server.route("/a", Reply::text("<a href='/'>home</a>", "text/html"));
    server.route("/b", Reply::text("leaf", "text/html"));
    CrawlRow home;
    home.url = server.url("/");
    home.status = 200;
    // The links and the stored rows differ in their trailing slashes on purpose. The third link is
    // on another host and must not give a row.
    home.outgoingUrls = {server.url("/a"), server.url("/b/"), "http://elsewhere.test/"};
    CrawlRow a;
    a.url = server.url("/a/");
    a.depth = 1;
    {
        // The block ends the lock before crawl_site needs the same map. The job id stored with the
        // rows is the one the crawl is started with.
        auto live = LIVE_CRAWL_ROWS().lock();
        ASSERT_TRUE(live.ok());
        (*live)->operator[]("resumed").jobId = "j3";
        (*live)->operator[]("resumed").rows = share_rows({home, a});
    }
    set_job("resumed", "j3", "running");
    auto rows = crawl_site(server.url("/"), 0, std::nullopt, std::string("resumed"), std::string("j3"));
    ASSERT_TRUE(rows.ok()) << rows.message();
    // Only /b is new: the start URL and /a (seen through its key) are not fetched again.
    EXPECT_EQ(page_requests(server), std::vector<std::string>{"/b/"});
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[2].url, server.url("/b/"));
    EXPECT_EQ((*rows)[2].depth, 1u);
    EXPECT_EQ((*rows)[1].inlinks, 1u);
    EXPECT_EQ((*rows)[2].inlinks, 1u);
    for (const CrawlRow& row : *rows) EXPECT_FALSE(row.tabs.empty()) << row.url;

    // Rows that already reach the limit: nothing new is fetched.
    auto full = crawl_site(server.url("/"), 2, std::nullopt, std::string("resumed"), std::string("j3"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(page_requests(server).size(), 1u);
}

TEST(CrawlSite, HostileSitesEndAtTheirLimits) {
    PrivateOutbound allow;
    ScriptServer server;
    // An endless calendar: every page links to the next.
    server.route("/", Reply::text("<a href='/cal/1'>next</a>", "text/html"));
    // Forty pages are more than either crawl below can reach, so the limit ends it and not the
    // site: 20 rows, or the start page and depths 1 to 10, which makes 11.
    for (int i = 1; i <= 40; ++i) {
        server.route("/cal/" + std::to_string(i),
                     Reply::text("<a href='/cal/" + std::to_string(i + 1) + "'>next</a>", "text/html"));
    }
    EXPECT_EQ(crawl(server.url("/"), 20).size(), 20u);
    CrawlOptions shallow;
    shallow.maxDepth = 10;
    EXPECT_EQ(crawl(server.url("/"), 0, shallow).size(), 11u);

    // A million links on one page: all listed, but the queue stays within three times the limit.
    std::string many = "<html><body>";
    for (int i = 0; i < 1'000'000; ++i) many += "<a href=/p" + std::to_string(i) + ">x</a>";
    server.route("/many", Reply::text(many, "text/html"));
    // With a limit of 5 the rows are /many and /p0 to /p3. The cap of 15 waiting URLs restricts
    // the queue only; the counts on the first row still cover all million links.
    std::vector<CrawlRow> rows = crawl(server.url("/many"), 5);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].internalLinks, 1'000'000u);
    EXPECT_EQ(rows[0].outgoingUrls.size(), 1'000'000u);
    EXPECT_EQ(rows[4].url, server.url("/p3"));

    // A start URL of a megabyte is refused by the server, not by the crawl, and still gives a row.
    std::vector<CrawlRow> huge = crawl(server.url("/?q=" + std::string(1 << 20, 'a')), 0);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(crawl_site(std::string(1 << 20, 'a'), 0, std::nullopt, std::nullopt).message(),
              "Enter a valid absolute URL");
}

TEST(CrawlSite, ResponseHeadFactsKeepOnlyValidHeaderText) {
    PrivateOutbound allow;
    ScriptServer server;
    Reply page = Reply::text("<title>t</title><a href='/moved'>m</a>");
    // The charset holds two bytes outside ASCII, which leaves contentType empty and not cut short,
    // and the page is still searched for links. Of the two robots headers the first counts, in
    // lower case.
    page.headers = {{"Content-Type", "text/html; charset=caf\xC3\xA9"}, {"X-Robots-Tag", "NoIndex"},
                    {"x-robots-tag", "second"}, {"CF-Ray", "abc"}};
    server.route("/", page);
    Reply moved = Reply::redirect(302, "/target");
    moved.headers.emplace_back("X-Robots-Tag", "NOFOLLOW");
    server.route("/moved", moved);
    server.route("/target", Reply::text("target", "text/html"));
    std::vector<CrawlRow> rows = crawl(server.url("/"), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].contentType, "");
    EXPECT_EQ(rows[0].xRobotsTag, "noindex");
    EXPECT_EQ(rows[0].indexability, "Non-indexable: noindex");
    EXPECT_EQ(rows[0].cdnProvider, "Cloudflare");
    // The header does not stop discovery; a redirect keeps its head's facts.
    EXPECT_EQ(rows[1].xRobotsTag, "nofollow");
    EXPECT_EQ(rows[1].finalUrl, server.url("/target"));
    EXPECT_EQ(rows[2].url, server.url("/target"));
    EXPECT_EQ(rows[2].depth, 1u);
}

// A URL refused for its depth must not be remembered as seen. /x first comes up at depth 3, beyond
// the limit of 2, and is dropped; /r3, still at depth 1 after two redirects, then links to it at
// depth 2. Marking it at first sight would leave six rows, not seven.
TEST(CrawlSite, ADeepFirstSightDoesNotHideAShallowerOne) {
    PrivateOutbound allow;
    ScriptServer server;
    // Redirect targets keep their depth and go to the back of the queue, so /x is taken at
    // depth 3 (through /a and /b) before the redirect chain reaches it at depth 2.
    server.route("/", Reply::text("<a href='/a'>a</a><a href='/r'>r</a>", "text/html"));
    server.route("/a", Reply::text("<a href='/b'>b</a>", "text/html"));
    server.route("/b", Reply::text("<a href='/x'>x</a>", "text/html"));
    server.route("/r", Reply::redirect(302, "/r2"));
    server.route("/r2", Reply::redirect(302, "/r3"));
    server.route("/r3", Reply::text("<a href='/x'>x</a>", "text/html"));
    server.route("/x", Reply::text("x", "text/html"));
    CrawlOptions o;
    o.maxDepth = 2;
    o.concurrency = 1;
    std::vector<CrawlRow> rows = crawl(server.url("/"), 0, o);
    EXPECT_EQ(paths(rows, server.url("")), (std::vector<std::string>{"/", "/a", "/r", "/b", "/r2", "/r3", "/x"}));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[6].depth, 2u);
}

// The start page has 8 links and each of the others 12, yet they name only four URLs. Counting
// links as waiting would push the progress far beyond the size of the site.
TEST(CrawlSite, ProgressCountsDistinctUrlsWaitingNotEveryLinkSeen) {
    PrivateOutbound allow;
    ScriptServer server;
    const std::string all = "<a href='/'>h</a><a href='/a'>a</a><a href='/b'>b</a><a href='/c'>c</a>";
    server.route("/", Reply::text(all + all, "text/html"));
    for (const char* page : {"/a", "/b", "/c"}) server.route(page, Reply::text(all + all + all, "text/html"));
    CrawlOptions options;
    options.concurrency = 1;
    auto rows = crawl_site(server.url("/"), 0, options, std::string("distinct"));
    ASSERT_TRUE(rows.ok()) << rows.message();
    EXPECT_EQ(rows->size(), 4u);
    // The counters as they stood before the last batch (/c): three rows made and one URL left,
    // however many links to seen pages wait behind it.
    auto map = CRAWL_PROGRESS().lock();
    ASSERT_TRUE(map.ok());
    EXPECT_EQ((*map)->at("distinct").progress, (CrawlProgress{4, 1, 0}));
    (*map)->erase("distinct");
    (**LIVE_CRAWL_ROWS().lock()).erase("distinct");
}

// What a crawl's rows show, one line a row, for comparing two crawls.
std::vector<std::string> row_lines(const std::vector<CrawlRow>& rows) {
    std::vector<std::string> out;
    for (const CrawlRow& r : rows) {
        // Response time is left out, as it differs between two runs of the same crawl.
        std::string line = r.url + " " + std::to_string(r.depth) + " " + std::to_string(r.status) + " " +
                           std::to_string(r.inlinks) + " " + r.indexability + " " + r.finalUrl + " " + r.title;
        for (const std::string& link : r.outgoingUrls) line += " " + link;
        out.push_back(std::move(line));
    }
    return out;
}

TEST(CrawlSite, OverlappedBatchesGiveTheRowsOfOneBatchAfterTheOther) {
    PrivateOutbound allow;
    ScriptServer server;
    // 150 pages whose links mostly repeat what is seen already (so the frontier is mostly
    // entries that are refused when taken), a few redirects and missing pages, and a start page
    // with two links, so the first batches run dry before they are full.
    uint64_t state = 7;
    // A number generator with a fixed start value, so the links are the same in each run of the
    // test. Unsigned arithmetic wraps by definition. The shift takes upper bits, as the lowest
    // bits of such a generator repeat after few steps.
    auto next = [&](uint64_t n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % n;
    };
    server.route("/", Reply::text("<title>home</title><a href='/p/0'>a</a><a href='/p/1'>b</a>", "text/html"));
    for (int i = 0; i < 150; ++i) {
        std::string body = "<title>p" + std::to_string(i) + "</title>";
        for (int k = 0; k < 4; ++k) body += "<a href='/'>home</a><a href='/p/0'>first</a>";
        for (int k = 0; k < 3; ++k) body += "<a href='/p/" + std::to_string(next(150)) + "'>x</a>";
        if (i % 10 == 3) body += "<a href='/r/" + std::to_string(i) + "'>moved</a><a href='/gone'>gone</a>";
        // Linking each page to the next makes all of them reachable whatever the random links are.
        // Page 149 links to /p/150, which has no route and still gives a row.
        body += "<a href='/p/" + std::to_string(i + 1) + "'>next</a><img src='/p/" + std::to_string(next(150)) + "'>";
        server.route("/p/" + std::to_string(i), Reply::text(body, "text/html"));
        server.route("/r/" + std::to_string(i), Reply::redirect(301, "/p/" + std::to_string(next(150))));
    }
    // One at a time is the reference; the queue cap (three times the limit) binds for limit 30.
    struct Case {
        uint64_t limit;
        uint64_t concurrency;
    };
    // The last case analyses its pages within a budget of two pages (most are 400 to 500
    // bytes), so pages wait for each other at every batch: still the same rows.
    struct Budgeted {
        Case c;
        size_t budget;
    };
    for (const Budgeted b : {Budgeted{{0, 4}, kAnalysisByteBudget}, Budgeted{{30, 3}, kAnalysisByteBudget},
                             Budgeted{{45, 8}, kAnalysisByteBudget}, Budgeted{{7, 5}, kAnalysisByteBudget},
                             Budgeted{{0, 8}, 1000}}) {
        const Case c = b.c;
        set_analysis_byte_budget(b.budget);
        CrawlOptions options;
        options.concurrency = c.concurrency;
        std::vector<std::string> lines[2];
        CrawlProgress progress[2];
        // Pass 0 is the reference and pass 1 the overlapped run. Limit, concurrency and budget are
        // the same for both, so a difference can come only from the overlap.
        for (int overlapped = 0; overlapped < 2; ++overlapped) {
            set_crawl_overlap(overlapped == 1);
            const std::string project = "overlap-" + std::to_string(overlapped);
            auto rows = crawl_site(server.url("/"), c.limit, options, project);
            ASSERT_TRUE(rows.ok()) << rows.message();
            lines[overlapped] = row_lines(*rows);
            // This lock and the one on the live rows end with the pass of the loop, before the
            // next crawl needs the maps.
            auto map = CRAWL_PROGRESS().lock();
            ASSERT_TRUE(map.ok());
            progress[overlapped] = (*map)->at(project).progress;
            (*map)->erase(project);
            auto live = LIVE_CRAWL_ROWS().lock();
            ASSERT_TRUE(live.ok());
            (*live)->erase(project);
        }
        // Overlap and budget are not part of the crawl options and would stay in force for later
        // tests, so both are set back.
        set_crawl_overlap(true);
        set_analysis_byte_budget(kAnalysisByteBudget);
        EXPECT_EQ(lines[1], lines[0]) << "limit " << c.limit;
        EXPECT_EQ(progress[1], progress[0]) << "limit " << c.limit;
        // Unlimited, the count is the start page, /p/0 to /p/150, /gone and the 15 redirects that
        // are linked (from pages 3, 13 and so on to 143): 1 + 151 + 1 + 15 = 168.
        EXPECT_EQ(lines[0].size(), c.limit == 0 ? 168u : c.limit);
    }
}

}  // namespace
}  // namespace lk::crawler
