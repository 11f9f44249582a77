#include "lib/crawler/retest.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/http/script_server.h"
#include "jobs_db_support.h"
#include "lib/network/public_destination.h"
#include "lib/storage/store_crawl.h"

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

struct RetestTest : ::testing::Test {
    JobsDb files;
    Guarded<db::Connection> db{std::in_place, files.open()};
    ScriptServer server;
    RetestTest() { setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1); }
    ~RetestTest() override { unsetenv("ALLOW_PRIVATE_OUTBOUND"); }

    // A stored crawl of project p whose rows are the pages at `paths`, as the crawl left them.
    int64_t store(const std::vector<std::string>& paths) {
        std::vector<analysis::CrawlRow> rows;
        for (const std::string& path : paths) {
            analysis::CrawlRow row = page_row(server.url(path));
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
    EXPECT_EQ(row->url, server.url("/b/"));
    EXPECT_EQ(row->title, "New title");
    EXPECT_EQ(row->h1, "Head");
    EXPECT_EQ(row->robots, "noindex");
    EXPECT_EQ(row->indexability, "Non-indexable: noindex");
    EXPECT_EQ(row->canonical, server.url("/canon#x"));
    EXPECT_EQ(row->finalUrl, server.url("/b//"));
    EXPECT_EQ(row->contentType, "text/html");
    EXPECT_EQ(row->structuredDataCount, 2u);
    EXPECT_EQ(row->audit.structuredDataIssues,
              (std::vector<std::string>{"Invalid JSON-LD syntax", "Invalid JSON-LD syntax"}));
    EXPECT_TRUE(row->audit.hreflangIssues.empty());
    EXPECT_EQ(row->contentHash, "hash-at-crawl");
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

TEST_F(RetestTest, LookupFailuresAnswerTheirMessagesAndFetchNothing) {
    const int64_t crawl = store({"/Page"});
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/page")).message(), kRetestUrlMissingText);
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/Page?x")).message(), kRetestUrlMissingText);
    EXPECT_EQ(retest_crawl_url(db, "other", crawl, server.url("/Page")).message(),
              "The selected crawl is no longer available: Query returned no rows");
    EXPECT_EQ(retest_crawl_url(db, "p", crawl + 1, server.url("/Page")).message(),
              "The selected crawl is no longer available: Query returned no rows");
    ASSERT_TRUE((*db.lock())->execute("UPDATE crawl_rows SET row_json='{' WHERE crawl_id=?1", {crawl}).ok());
    EXPECT_FALSE(retest_crawl_url(db, "p", crawl, server.url("/Page")).ok());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(RetestTest, RedirectsTimeOutsAndRefusedDestinationsLeaveTheRightTrace) {
    const int64_t crawl = store({"/r0", "/stall", "/gone"});
    for (int i = 0; i < 11; ++i) server.route("/r" + std::to_string(i), Reply::redirect(307, "/r" + std::to_string(i + 1)));
    auto chain = retest_crawl_url(db, "p", crawl, server.url("/r0"));
    ASSERT_TRUE(chain.ok()) << chain.message();
    EXPECT_EQ(chain->status, 307);
    EXPECT_EQ(chain->finalUrl, server.url("/r10"));
    EXPECT_EQ(chain->canonical, "");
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
    stall.delay = std::chrono::milliseconds(15000);
    server.route("/stall", stall);
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/stall")).message(), kRetestTimedOutText);
    EXPECT_EQ(stored_json(crawl, 1), before);

    // The answer goes into a stored crawl: private destinations are refused without the override.
    unsetenv("ALLOW_PRIVATE_OUTBOUND");
    server.route("/gone", html("<title>Back</title>"));
    EXPECT_EQ(retest_crawl_url(db, "p", crawl, server.url("/gone")).message(),
              std::string(network::kPrivateDestinationText));
}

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

    ASSERT_EQ(retest_crawl_url(db, "p", crawl, server.url("/p1"))->title, "Fresh");
    EXPECT_EQ(counted(), 3);
    ASSERT_TRUE(retest_crawl_url(db, "p", crawl, server.url("/p1")).ok());
    EXPECT_EQ(counted(), 3);
}

}  // namespace
}  // namespace lk::crawler
