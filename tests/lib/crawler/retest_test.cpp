/*
 * Checks the retest of one URL of a stored crawl: its row is looked up, the page is fetched again,
 * and the row is rewritten with what the new answer tells. Each test stores a crawl, scripts the
 * pages on a local server, calls retest_crawl_url, and compares the returned row, the JSON kept in
 * crawl_rows and the server's log. The crawl has to be stored before the call, because project,
 * crawl id and URL must all match a stored row before anything is fetched.
 */
#include "lib/crawler/retest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fixtures/http/script_server.h"
#include "jobs_db_support.h"
#include "lib/network/public_destination.h"
#include "lib/analysis/duplicates.h"
#include "lib/crawler/crawl_site.h"
#include "lib/storage/store_crawl.h"
#include "lib/tools/url_html_inspector.h"
#include "platform/text/utf8.h"

namespace lk::crawler {
namespace {

using lk::testing::Reply;
using lk::testing::ScriptServer;
using testing::JobsDb;
using testing::page_row;

Reply html(std::string body, int status = 200) {
    Reply reply = Reply::text(std::move(body), "text/html");
    reply.status = status;
    return reply;
}

// The override lets the tests fetch from the local server, whose address is otherwise refused. It
// is process-wide, so the destructor removes it again after each test.
struct RetestTest : ::testing::Test {
    JobsDb files;
    // Opened from files, so it must be declared after it; members are destroyed in reverse order,
    // which closes the connection first.
    Guarded<db::Connection> db{std::in_place, files.open()};
    ScriptServer server;
    RetestTest() { setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~RetestTest() override { unsetenv("ALLOW_PRIVATE_OUTBOUND"); }

    // A stored crawl of project p whose rows are the pages at `paths`, as the crawl left them.
    int64_t store(const std::vector<std::string>& paths) {
        std::vector<analysis::CrawlRow> rows;
        for (const std::string& path : paths) {
            analysis::CrawlRow row = page_row(server.url(path));
            // Values that show what a retest replaces: title, hash and hreflang finding must give
            // way to the new page's, while the inlinks count must survive.
            row.title = "Old";
            row.contentHash = "hash-at-crawl";
            row.audit.hreflangIssues = {"Missing return link"};
            row.inlinks = 4;
            rows.push_back(row);
        }
        auto id = storage::store_crawl(**db.lock(), "p", server.url("/"), rows);
        EXPECT_TRUE(id.ok()) << id.message();
        return *id;
    }
    // Positions count from 0 in the order the rows were stored. The raw text is returned, so a
    // comparison notices any change to the row.
    std::string stored_json(int64_t crawl_id, int64_t position) {
        return (*db.lock())->query_text("SELECT row_json FROM crawl_rows WHERE crawl_id=?1 AND position=?2",
                                        {crawl_id, position}).value();
    }
};

TEST_F(RetestTest, AChangedPageRewritesOnlyWhatOneFetchCanTell) {
    const int64_t crawl = store({"/a", "/b/"});
    server.route("/b//", html("<html><head><title>New title</title><meta name=robots content='NOINDEX'>"
                             "<link rel=canonical href='/canon#x'></head><body><h1>Head</h1><p>three words here</p>"
                             "<script type='application/ld+json'>{bad</script>"
                             "<script type='application/ld+json'>[1,</script></body></html>"));
    const std::string before_a = stored_json(crawl, 0);
    // The argument differs from the stored URL by trailing slashes only, and is fetched as given.
    auto row = retest_crawl_url(db, "p", crawl, server.url("/b//"));
    ASSERT_TRUE(row.ok()) << row.message();
    EXPECT_EQ(server.log().at(0).target, "/b//");
    // The row keeps the URL it was stored under; only finalUrl records the address that was really
    // fetched.
    EXPECT_EQ(row->url, server.url("/b/"));
    EXPECT_EQ(row->title, "New title");
    EXPECT_EQ(row->h1, "Head");
    EXPECT_EQ(row->robots, "noindex");
    EXPECT_EQ(row->indexability, "Non-indexable: noindex");
    // The relative link is resolved against the page's address, and its fragment is kept.
    EXPECT_EQ(row->canonical, server.url("/canon#x"));
    EXPECT_EQ(row->finalUrl, server.url("/b//"));
    EXPECT_EQ(row->contentType, "text/html");
    // Blocks that do not parse are counted too, and each adds its own finding, so the same text is
    // listed twice.
    EXPECT_EQ(row->structuredDataCount, 2u);
    EXPECT_EQ(row->audit.structuredDataIssues,
              (std::vector<std::string>{"Invalid JSON-LD syntax", "Invalid JSON-LD syntax"}));
    EXPECT_TRUE(row->audit.hreflangIssues.empty());
    EXPECT_NE(row->contentHash, "hash-at-crawl");
    // Links from other pages cannot be seen in one fetch, so the stored 4 is carried over.
    EXPECT_EQ(row->inlinks, 4u);
    EXPECT_EQ(stored_json(crawl, 1), *analysis::crawl_row_to_json(*row));
    EXPECT_EQ(stored_json(crawl, 0), before_a);

    // No canonical link: no canonical, so the page is listed as missing one.
    server.route("/a", html("<title>A</title><h1>One</h1><h1>Two</h1>"));
    auto plain = retest_crawl_url(db, "p", crawl, server.url("/a"));
    ASSERT_TRUE(plain.ok()) << plain.message();
    EXPECT_EQ(plain->canonical, "");
    EXPECT_EQ(plain->h1Count, 2u);
    EXPECT_EQ(plain->issues.at("Canonicals"), std::vector<std::string>{"Missing canonical"});
    EXPECT_EQ(plain->issues.at("H1"), std::vector<std::string>{"Multiple H1"});
}

// A crawl of a large page and a small one with the same title, made final and stored as a job's
// end stores it, with its options kept in the job's record.
TEST_F(RetestTest, AnUnchangedPageGivesItsStoredRowBack) {
    std::string big = "<!DOCTYPE html><html lang=en><head><title>The project manual on one page for reading</title>"
                      "<meta name=viewport content='width=device-width'></head><body><nav>menu</nav><main>";
    while (big.size() < 2'500'000) big += "<p>Words of a long page, <a href='/small'>the small one</a> too.</p>\n";
    big += "</main><a href='https://elsewhere.test/'>elsewhere</a><img src=i.png></body></html>";
    server.route("/", html(big));
    server.route("/small", html("<title>The project manual on one page for reading</title><main>other words</main><a href='/'>home</a>"));
    CrawlOptions options;
    // Leaves the nav text outside the content area. The retest gets the same word count only if it
    // applies this option again.
    options.contentAreaSelector = "main";
    options.maxPageSizeKb = 1024;
    auto rows = crawl_site(server.url("/"), 10, options, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    analysis::materialize_cross_row_issues(*rows);
    auto crawl = storage::store_crawl(**db.lock(), "p", server.url("/"), *rows);
    ASSERT_TRUE(crawl.ok()) << crawl.message();
    // The retest call takes no options; this job record ties them to the crawl through crawl_id.
    ASSERT_TRUE((*db.lock())->execute("INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at,crawl_id,"
                                      "options_json) VALUES('p','crawl-1',?1,'completed',1,?2,?3)",
                                      {server.url("/"), *crawl, crawl_options_to_json(options)}).ok());

    // The checks on the stored row make sure the findings exist in the first place; without them
    // the comparison below could pass on two rows that both lack them.
    analysis::CrawlRow stored = rows->at(0);
    ASSERT_GT(stored.sizeBytes, 2'500'000u);
    ASSERT_FALSE(stored.audit.crawlLimitIssues.empty());
    ASSERT_EQ(stored.issues.at("Page Titles"), std::vector<std::string>{"Duplicate title"});
    ASSERT_EQ(stored.issues.at("Delivery"), std::vector<std::string>{"Large response"});
    auto again = retest_crawl_url(db, "p", *crawl, server.url("/"));
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->wordCount, stored.wordCount);
    EXPECT_EQ(again->sizeBytes, stored.sizeBytes);
    // This includes "Duplicate title", which takes two rows to find: with the title unchanged, the
    // stored mark has to be kept.
    EXPECT_EQ(again->issues, stored.issues);
    analysis::CrawlRow fresh = *again;
    // The response time differs from fetch to fetch, so it is evened out before the rows are
    // compared whole.
    fresh.responseTimeMs = stored.responseTimeMs;
    // Compared whole, but not printed: the row lists thousands of links.
    EXPECT_TRUE(*analysis::crawl_row_to_json(fresh) == *analysis::crawl_row_to_json(stored));

    // What the inspector hands to the interface is still cut.
    auto inspected = tools::inspect_url_html(server.url("/"), false, std::nullopt);
    ASSERT_TRUE(inspected.ok()) << inspected.message();
    EXPECT_EQ(text::char_count(inspected->sourceHtml), network::kPageSourceCharLimit);

    // A changed page loses the mark its old title had; what one fetch cannot know stays.
    server.route("/small", html("<title>Its own</title><main>other words</main><a href='/'>home</a>"));
    auto small = retest_crawl_url(db, "p", *crawl, server.url("/small"));
    ASSERT_TRUE(small.ok()) << small.message();
    // Indexing with [] gives an empty list if the tab is gone, so the count is 0 in either case.
    const std::vector<std::string> title_issues = small->issues["Page Titles"];
    EXPECT_EQ(std::count(title_issues.begin(), title_issues.end(), "Duplicate title"), 0);
    EXPECT_EQ(small->inlinks, rows->at(1).inlinks);
    EXPECT_EQ(small->depth, 1u);
}

// A path in other letter case, an added query, another project and an unknown crawl id each fail
// the lookup. The empty log at the end shows that this happens before any request.
TEST_F(RetestTest, LookupFailuresAnswerTheirMessagesAndFetchNothing) {
    const int64_t crawl = store({"/Page"});
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/page")).message(), kRetestUrlMissingText);
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/Page?x")).message(), kRetestUrlMissingText);
    EXPECT_EQ(retest_crawl_url(db, "other", crawl, server.url("/Page")).message(),
              "The selected crawl is no longer available: Query returned no rows");
    EXPECT_EQ(retest_crawl_url(db, "p", crawl + 1, server.url("/Page")).message(),
              "The selected crawl is no longer available: Query returned no rows");
    // A lone brace is no valid JSON, so the row is found but cannot be read, and this too ends
    // before the fetch.
    ASSERT_TRUE((*db.lock())->execute("UPDATE crawl_rows SET row_json='{' WHERE crawl_id=?1", {crawl}).ok());
    EXPECT_FALSE(retest_crawl_url(db, "p", crawl, server.url("/Page")).ok());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(RetestTest, RedirectsTimeOutsAndRefusedDestinationsLeaveTheRightTrace) {
    const int64_t crawl = store({"/r0", "/stall", "/gone"});
    // Eleven redirects, /r0 to /r10, each pointing to the next. Ten are followed, so the chain
    // stops at /r10 and its 307 becomes the result; /r11 is never reached.
    for (int i = 0; i < 11; ++i) server.route("/r" + std::to_string(i), Reply::redirect(307, "/r" + std::to_string(i + 1)));
    auto chain = retest_crawl_url(db, "p", crawl, server.url("/r0"));
    ASSERT_TRUE(chain.ok()) << chain.message();
    EXPECT_EQ(chain->status, 307);
    EXPECT_EQ(chain->finalUrl, server.url("/r10"));
    EXPECT_EQ(chain->canonical, "");
    // The stored title "Old" is cleared rather than kept, since a redirect has no page to read it
    // from.
    EXPECT_EQ(chain->title, "");
    EXPECT_EQ(chain->wordCount, 0u);
    EXPECT_EQ(chain->sizeBytes, 0u);
    EXPECT_EQ(chain->indexability, "Non-indexable: response");
    EXPECT_EQ(chain->issues.count("Page Titles"), 0u);

    server.route("/gone", html("<title>Gone</title>", 404));
    auto gone = retest_crawl_url(db, "p", crawl, server.url("/gone"));
    ASSERT_TRUE(gone.ok()) << gone.message();
    EXPECT_EQ(gone->indexability, "Non-indexable: response");
    // An error page is no page to judge: its response code is its finding.
    EXPECT_EQ(gone->issues.count("Page Titles"), 0u);
    EXPECT_EQ(gone->issues.count("Canonicals"), 0u);
    EXPECT_EQ(gone->issues.at("Response Codes"), std::vector<std::string>{"4xx client error"});

    const std::string before = stored_json(crawl, 1);
    Reply stall = html("<title>late</title>");
    // Longer than the retest waits, so the call ends with the time-out message and the stored row
    // stays as it was.
    stall.delay = std::chrono::milliseconds(15000);
    server.route("/stall", stall);
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/stall")).message(), kRetestTimedOutText);
    EXPECT_EQ(stored_json(crawl, 1), before);

    // The answer goes into a stored crawl: private destinations are refused without the override.
    unsetenv("ALLOW_PRIVATE_OUTBOUND");
    // The page would now answer normally and its row is in the crawl, so the message below can
    // only come from the refused destination.
    server.route("/gone", html("<title>Back</title>"));
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/gone")).message(),
              std::string(network::kPrivateDestinationText));
}

// A legacy crawl keeps all its rows as one JSON array in results_json and has none in crawl_rows.
// The first retest copies them over before it rewrites the one it was asked for.
TEST_F(RetestTest, ALegacyCrawlIsCopiedIntoRowsOnceAndAllOrNothing) {
    std::string results = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) results += ",";
        results += *analysis::crawl_row_to_json(page_row(server.url("/p" + std::to_string(i))));
    }
    results += "]";
    auto& c = **db.lock();
    ASSERT_TRUE(c.execute("INSERT INTO crawls(project_id,start_url,url_count,results_json) VALUES('p','u',3,?1)",
                          {results}).ok());
    const int64_t crawl = c.last_insert_rowid();
    server.route("/p1", html("<title>Fresh</title>"));
    auto counted = [&] { return (*db.lock())->query_i64("SELECT COUNT(*) FROM crawl_rows WHERE crawl_id=?1", {crawl}).value(); };

    // A copy that fails part-way leaves nothing behind.
    ASSERT_TRUE((*db.lock())->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON crawl_rows WHEN NEW.position=2 "
                                            "BEGIN SELECT RAISE(ABORT,'refused'); END;").ok());
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/p1")).message(), "refused");
    EXPECT_EQ(counted(), 0);
    ASSERT_TRUE((*db.lock())->execute("DROP TRIGGER refuse").ok());

    // The failed try left the legacy crawl usable: the same call now copies all three rows and
    // updates /p1.
    ASSERT_EQ(retest_crawl_url(db, "p", crawl, server.url("/p1"))->title, "Fresh");
    EXPECT_EQ(counted(), 3);
    // The rows are there now, so a second retest copies nothing and the count stays 3.
    ASSERT_TRUE(retest_crawl_url(db, "p", crawl, server.url("/p1")).ok());
    EXPECT_EQ(counted(), 3);
}

}  // namespace
}  // namespace lk::crawler
