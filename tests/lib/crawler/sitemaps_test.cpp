/*
 * Checks how page addresses are gathered from sitemaps, first by extracting loc values from text
 * and then by running the whole phase against a scripted server. The fixture's run() hands
 * candidate addresses to run_sitemap_phase and collects the pages passed to its callback. The
 * server's log then shows which documents were requested, in what order and with which headers.
 * Replies must be routed before run() is called, since it fetches at once.
 */
#include "lib/crawler/sitemaps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixtures/http/script_server.h"
#include "platform/base/strings.h"

namespace lk::crawler {
namespace {

TEST(Sitemaps, ExtractLocs) {
    // A value ends at the next opening or closing loc tag, so an unclosed one does not swallow its
    // neighbour. Values are trimmed and "&amp;" is decoded, but "&lt;" and CDATA marks stay as
    // written. Upper-case tags are not recognised.
    EXPECT_EQ(extract_sitemap_locs("<urlset><url><loc> https://a.test/x?a=1&amp;b=2&lt; </loc></url>"
                                   "<loc>https://a.test/unclosed<loc></loc><LOC>https://a.test/caps</LOC>"
                                   "<loc><![CDATA[https://a.test/c]]></loc>"),
              (std::vector<std::string>{"https://a.test/x?a=1&b=2&lt;", "https://a.test/unclosed", "",
                                        "<![CDATA[https://a.test/c]]>"}));
    // A closing tag with no opening one is passed over, and a value still open at the end of the
    // text is taken up to there.
    EXPECT_EQ(extract_sitemap_locs("before</loc><loc>tail"), std::vector<std::string>{"tail"});
    EXPECT_TRUE(extract_sitemap_locs("no locations").empty());
}

TEST(Sitemaps, PhaseRunsOnlyWithoutLimitOrAboveOneHundred) {
    // Zero stands for no limit, so it runs the phase, while a limit of 1 to 100 does not.
    EXPECT_TRUE(sitemap_phase_runs(0));
    EXPECT_FALSE(sitemap_phase_runs(1));
    EXPECT_FALSE(sitemap_phase_runs(100));
    EXPECT_TRUE(sitemap_phase_runs(101));
}

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh server and
// an empty request log.
class SitemapPhase : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    void TearDown() override { ::unsetenv("ALLOW_PRIVATE_OUTBOUND"); }

    // The bound is the request's whole time; the 45 MB sitemap of the hostile test needs more than
    // the usual ten seconds on a loaded machine.
    http::Client crawl_client(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        http::ClientConfig config;
        config.timeout = timeout;
        config.user_agent = "Larkspan/0.1";
        // These two defaults are the headers that run() names as private, so requests to the crawl
        // host carry them and those to other hosts must not.
        config.default_headers.set("X-Custom", "1");
        config.default_headers.set("Cookie", "session=s");
        return std::move(http::Client::create(std::move(config))).value();
    }

    // Runs the phase from the given candidates and answers the page URLs queued.
    std::vector<std::string> run(std::vector<std::string> candidates, uint64_t limit = 0) {
        // The host is given without scheme or port, and pages are compared with it in that form.
        SitemapPhaseInput input{std::move(candidates), "127.0.0.1", limit, {"X-Custom", "Cookie"}};
        std::vector<std::string> pages;
        run_sitemap_phase(input, crawl_client(), [&](url::Url page) { pages.emplace_back(page.href()); });
        return pages;
    }

    // Keeps the order of arrival, so tests can check the order of the queue as well as its
    // contents.
    std::vector<std::string> fetched_targets() const {
        std::vector<std::string> targets;
        for (const auto& request : server.log()) targets.push_back(request.target);
        return targets;
    }

    lk::testing::ScriptServer server;
};

TEST_F(SitemapPhase, FollowsIndexesOnceAndQueuesPagesOfTheCrawlHost) {
    const std::string base = server.url("");
    // The index lists itself as its third entry, which would loop without a record of the
    // addresses already seen.
    server.route("/sitemap.xml", lk::testing::Reply::text(
        "<?xml version=\"1.0\"?><sitemapindex><sitemap><loc>" + base + "/a.xml</loc></sitemap>"
        "<sitemap><loc>" + base + "/b.xml.gz</loc></sitemap><sitemap><loc>" + base + "/sitemap.xml</loc></sitemap>"
        "</sitemapindex>", "application/xml"));
    // Only the host has to match, so a page with another scheme and port is queued while the
    // subdomain is not. Inside a urlset, an address ending in .XML is fetched as a further
    // sitemap, but one ending in .xml.gz is queued as a page.
    server.route("/a.xml", lk::testing::Reply::text(
        "<urlset><url><loc>" + base + "/only-in-sitemap#top</loc></url>"
        "<url><loc>" + base + "/q?x=1&amp;y=2</loc></url>"
        "<url><loc>" + base + "/nested.XML</loc></url>"
        "<url><loc>" + base + "/file.xml.gz</loc></url>"
        "<url><loc>https://127.0.0.1/other-scheme-and-port</loc></url>"
        "<url><loc>http://sub.127.0.0.1/x</loc></url><url><loc>http://elsewhere.test/x</loc></url>"
        "<url><loc>not a url</loc></url></urlset>"));
    // The body is plain text despite the name, so whether to decompress cannot rest on the .gz
    // ending.
    server.route("/b.xml.gz", lk::testing::Reply::text("<urlset><loc>" + base + "/from-gz-name</loc></urlset>"));
    server.route("/nested.XML", lk::testing::Reply::text("<urlset><loc>" + base + "/nested-page</loc></urlset>"));
    lk::testing::Reply missing = lk::testing::Reply::text("<html>gone</html>", "text/html");
    missing.status = 404;
    server.route("/missing.xml", missing);

    // The empty and the relative candidate lead to no request, and the 404 yields no pages. None
    // of them stops the others.
    std::vector<std::string> pages = run({base + "/sitemap.xml", base + "/a.xml", base + "/missing.xml", "", "relative.xml"});
    EXPECT_EQ(pages, (std::vector<std::string>{base + "/only-in-sitemap", base + "/q?x=1&y=2", base + "/file.xml.gz",
                                               "https://127.0.0.1/other-scheme-and-port", base + "/from-gz-name",
                                               base + "/nested-page"}));
    // FIFO, every address once: the index's own entry and the duplicate candidate are not
    // fetched again.
    EXPECT_EQ(fetched_targets(), (std::vector<std::string>{"/sitemap.xml", "/a.xml", "/missing.xml", "/b.xml.gz",
                                                           "/nested.XML"}));
}

TEST_F(SitemapPhase, NothingIsFetchedUpToALimitOfOneHundred) {
    server.route("/sitemap.xml", lk::testing::Reply::text("<loc>" + server.url("/p") + "</loc>"));
    EXPECT_TRUE(run({server.url("/sitemap.xml")}, 100).empty());
    // This must come before the second run, which uses the same server and adds to its log.
    EXPECT_TRUE(server.log().empty());
    EXPECT_EQ(run({server.url("/sitemap.xml")}, 101), std::vector<std::string>{server.url("/p")});
}

TEST_F(SitemapPhase, AttemptsStopAtOneHundred) {
    std::string index = "<sitemapindex>";
    for (int i = 0; i < 150; ++i) index += "<loc>" + server.url("/s" + std::to_string(i) + ".xml") + "</loc>";
    server.route("/index.xml", lk::testing::Reply::text(index + "</sitemapindex>"));
    // Every listed sitemap but s0 fails to answer usefully; failures count as attempts too.
    server.route("/s0.xml", lk::testing::Reply::text("<loc>" + server.url("/page") + "</loc>"));
    EXPECT_EQ(run({server.url("/index.xml")}), std::vector<std::string>{server.url("/page")});
    // The index itself is one attempt, which leaves 99 for its entries. Those are s0 to s98, so
    // s98 is the last one asked for.
    EXPECT_EQ(server.log().size(), 100u);
    EXPECT_EQ(server.log().back().target, "/s98.xml");
}

TEST_F(SitemapPhase, OtherHostsGetNoCookieOrCustomHeaders) {
    // localhost reaches the same server under another host name.
    const std::string other = "http://localhost:" + std::to_string(server.port());
    // A sitemap may live on another host and is still followed. Only the pages it lists are held
    // to the crawl host.
    server.route("/sitemap.xml", lk::testing::Reply::text("<loc>" + other + "/remote.xml</loc>"));
    server.route("/remote.xml", lk::testing::Reply::text("<loc>" + server.url("/page") + "</loc>"));
    EXPECT_EQ(run({server.url("/sitemap.xml")}), std::vector<std::string>{server.url("/page")});
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Cookie"), "session=s");
    EXPECT_EQ(log[0].header("X-Custom"), "1");
    EXPECT_EQ(log[1].target, "/remote.xml");
    EXPECT_EQ(log[1].header("Cookie"), "");
    EXPECT_EQ(log[1].header("X-Custom"), "");
    // The user agent is not among the private names, so it still goes to the other host.
    EXPECT_EQ(log[1].header("User-Agent"), "Larkspan/0.1");
}

TEST_F(SitemapPhase, HostileDocumentsCostOnePassEach) {
    // A million locations, an index that lists itself, and compressed garbage.
    std::string big = "<urlset>";
    const std::string prefix = "<url><loc>" + server.url("/p");
    // The 20 spare bytes per entry cover up to six digits and the 12 characters of the closing
    // tags, so the string never has to grow.
    big.reserve(1'000'000 * (prefix.size() + 20));
    for (int i = 0; i < 1'000'000; ++i) big.append(prefix).append(std::to_string(i)).append("</loc></url>");
    server.route("/big.xml", lk::testing::Reply::text(big + "</urlset>"));
    server.route("/self.xml", lk::testing::Reply::text("<sitemapindex><loc>" + server.url("/self.xml") + "</loc></sitemapindex>"));
    std::string garbage(1 << 20, '\0');
    // The fixed seed gives the same bytes in each run.
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    // The first two bytes are the gzip signature, so the body looks compressed while the rest is
    // noise.
    garbage[0] = '\x1f';
    garbage[1] = '\x8b';
    lk::testing::Reply gzip = lk::testing::Reply::text(garbage, "application/x-gzip");
    server.route("/garbage.xml.gz", gzip);

    size_t pages = 0;
    std::string last;
    // The large sitemap comes last, so its pages are reached only if the self-listing index and
    // the garbage end cleanly.
    SitemapPhaseInput input{{server.url("/self.xml"), server.url("/garbage.xml.gz"), server.url("/big.xml")},
                            "127.0.0.1", 0, {}};
    run_sitemap_phase(input, crawl_client(std::chrono::seconds(120)), [&](url::Url page) {
        ++pages;
        last = std::string(page.href());
    });
    EXPECT_EQ(pages, 1'000'000u);
    EXPECT_EQ(last, server.url("/p999999"));
    // One request per document: the index's entry for itself is not fetched again.
    EXPECT_EQ(server.log().size(), 3u);
}

}  // namespace
}  // namespace lk::crawler
