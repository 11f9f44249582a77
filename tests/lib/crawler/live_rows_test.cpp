#include "lib/crawler/live_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "jobs_db_support.h"
#include "lib/analysis/classification.h"
#include "lib/crawler/jobs.h"
#include "lib/storage/crawl_facets.h"

namespace lk::crawler {
namespace {

using testing::JobsDb;
using testing::page_rows;

std::vector<int64_t> range(int64_t from, int64_t to) {
    std::vector<int64_t> out(static_cast<size_t>(to - from));
    std::iota(out.begin(), out.end(), from);
    return out;
}

// A job as start_crawl_job leaves it: map entries and the crawl_jobs row.
void start_job(JobsDb& db, const std::string& project, const std::string& job) {
    (**CRAWL_JOBS().lock())[project] = CrawlJobStatus{job, project, "https://a.test/", "running", 1, 0, {}, {}};
    (**CRAWL_PROGRESS().lock())[project] = ProgressEntry{job, CrawlProgress{0, 0, 500}};
    (**LIVE_CRAWL_ROWS().lock())[project] = LiveRows{job, {}};
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO crawl_jobs(project_id,job_id,start_url,state,started_at) "
                          "VALUES(?1,?2,'https://a.test/','running',1)",
                          {project, job})
                    .ok());
}

// Publishes rows one at a time, the way the crawl grows its list.
void publish(const std::vector<analysis::CrawlRow>& all, size_t from, size_t to,
             std::vector<analysis::CrawlRow>& rows, const std::string& job) {
    for (size_t i = from; i < to; ++i) {
        rows.push_back(all[i]);
        publish_live(std::string("p"), rows, job);
    }
}

TEST(LiveRows, EveryTenthRowCheckpointsTheUnsavedRowsAndTheCloseFlushWritesOnlyTheRest) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    const auto all = page_rows(25);
    std::vector<analysis::CrawlRow> rows;
    publish(all, 0, 9, rows, "crawl-1");
    EXPECT_TRUE(db.positions("crawl-1").empty());
    publish(all, 9, 10, rows, "crawl-1");
    EXPECT_EQ(db.positions("crawl-1"), range(0, 10));
    EXPECT_EQ(db.job_column("p", "url_count"), "10");
    publish(all, 10, 25, rows, "crawl-1");
    EXPECT_EQ(db.positions("crawl-1"), range(0, 20));
    EXPECT_EQ((*CRAWL_JOBS().lock())->at("p").urlCount, 25u);
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 25u);

    // Rows already stored keep the form they were stored in, whatever the caller holds now.
    {
        auto& first = (**LIVE_CRAWL_ROWS().lock())["p"].rows[0];
        analysis::CrawlRow changed = *first;
        changed.title = "changed later";
        first = std::make_shared<const analysis::CrawlRow>(std::move(changed));
    }
    flush_live_crawl_rows();
    EXPECT_EQ(db.positions("crawl-1"), range(0, 25));
    EXPECT_EQ(db.job_column("p", "url_count"), "25");
    db::Connection c = db.open();
    EXPECT_EQ(c.query_i64("SELECT COUNT(*) FROM crawl_job_rows WHERE row_json LIKE '%changed later%'").value(), 0);
    // Nothing left to write: the table does not change, not even url_count's time.
    const std::string updated = db.job_column("p", "updated_at");
    ASSERT_TRUE(c.execute("UPDATE crawl_jobs SET updated_at='x'").ok());
    flush_live_crawl_rows();
    EXPECT_EQ(db.job_column("p", "updated_at"), "x");
}

TEST(LiveRows, AFailedCheckpointIsRetriedFromTheSamePositionAtTheNextTenth) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    const auto all = page_rows(20);
    std::vector<analysis::CrawlRow> rows;
    **LOCAL_DB_PATH().lock() = std::nullopt;
    publish(all, 0, 10, rows, "crawl-1");
    EXPECT_EQ(persist_live_rows("p", rows).message(), "Local database is unavailable");
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 10u);  // still shown
    **LOCAL_DB_PATH().lock() = db.path();
    publish(all, 10, 20, rows, "crawl-1");
    EXPECT_EQ(db.positions("crawl-1"), range(0, 20));
}

TEST(LiveRows, ACheckpointThatFailsMidwayLeavesNothing) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    db::Connection c = db.open();
    // Position 5 cannot be written: the whole call is rolled back.
    ASSERT_TRUE(c.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON crawl_job_rows WHEN NEW.position=5 "
                                "BEGIN SELECT RAISE(ABORT,'refused'); END;")
                    .ok());
    EXPECT_EQ(persist_live_rows("p", page_rows(10)).message(), "refused");
    EXPECT_TRUE(db.positions("crawl-1").empty());
    EXPECT_EQ(db.job_column("p", "url_count"), "0");
}

TEST(LiveRows, AStoppedAndReplacedJobsRowsGoNowhere) {
    JobsDb db;
    start_job(db, "p", "crawl-2");
    const auto rows = page_rows(10, "https://old.test/");
    publish_live(std::string("p"), rows, std::string("crawl-1"));
    EXPECT_TRUE(get_live_crawl_rows("p")->empty());
    EXPECT_EQ((*CRAWL_JOBS().lock())->at("p").urlCount, 0u);
    EXPECT_TRUE(db.positions("crawl-1").empty());
    EXPECT_TRUE(db.positions("crawl-2").empty());
    EXPECT_TRUE(persist_live_rows("p", rows, std::string("crawl-1")).ok());
    EXPECT_TRUE(db.positions("crawl-1").empty());
    // A project whose data was deleted meanwhile gets no list back either.
    (*LIVE_CRAWL_ROWS().lock())->clear();
    publish_live(std::string("p"), rows, std::string("crawl-2"));
    EXPECT_EQ((*LIVE_CRAWL_ROWS().lock())->count("p"), 0u);
}

// A new start writes its crawl_jobs row (and clears the earlier job's rows) in one transaction;
// a checkpoint of the earlier job that found the map still naming it, but writes after that
// start, must not bring its rows back.
TEST(LiveRows, ACheckpointAfterTheFileNamesTheNextJobWritesNothing) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute("UPDATE crawl_jobs SET job_id='crawl-2' WHERE project_id='p'").ok());
    EXPECT_TRUE(persist_live_rows("p", page_rows(10, "https://old.test/"), std::string("crawl-1")).ok());
    EXPECT_TRUE(db.positions("crawl-1").empty());
    EXPECT_EQ(db.job_column("p", "url_count"), "0");
}

TEST(LiveRows, WithoutAJobTheRowsAreWrittenUnderTheEmptyJobIdAndNoJobRowChanges) {
    JobsDb db;
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute("INSERT INTO crawl_jobs(project_id,job_id,start_url,state,started_at) "
                          "VALUES('p','crawl-9','https://a.test/','completed',1)")
                    .ok());
    const auto rows = page_rows(10);
    publish_live(std::string("p"), rows);  // a crawl command with a live project and no job
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 1u);
    EXPECT_TRUE(persist_live_rows("p", rows).ok());
    EXPECT_EQ(db.positions(""), range(0, 10));
    EXPECT_EQ(db.job_column("p", "url_count"), "0");
    publish_live(std::nullopt, rows);
    EXPECT_EQ(get_live_crawl_rows("p")->size(), 1u);
}

TEST(LiveRows, LiveFacetsCountThePublishedRowsAsTheStoredCrawlsFacetsDo) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    // Rows of several kinds (a page, a redirect, a missing page, a page without title), each
    // classified as the crawl publishes it.
    std::vector<analysis::CrawlRow> all;
    for (size_t i = 0; i < 12; ++i) {
        analysis::CrawlRow row = testing::page_row("https://a.test/" + std::to_string(i));
        row.status = std::vector<uint16_t>{200, 301, 404, 200}[i % 4];
        if (i % 4 == 3) row.title.clear();
        all.push_back(analysis::classify_crawl_row(std::move(row)));
    }
    auto stored_view = [](const std::vector<analysis::CrawlRow>& rows) {
        return storage::view_facets_of(storage::build_crawl_facets(rows));
    };
    std::vector<analysis::CrawlRow> rows;
    publish(all, 0, 5, rows, "crawl-1");
    EXPECT_EQ(*get_live_crawl_facets("p"), stored_view(rows));
    publish(all, 5, 12, rows, "crawl-1");
    const storage::CrawlViewFacets facets = *get_live_crawl_facets("p");
    EXPECT_EQ(facets, stored_view(all));
    EXPECT_EQ(facets.successCount, 6u);
    EXPECT_EQ(facets.redirectCount, 3u);
    // A list restored at start-up counts the rows it comes back with.
    (**LIVE_CRAWL_ROWS().lock())["q"] = live_rows_of("crawl-2", share_rows(all));
    EXPECT_EQ(*get_live_crawl_facets("q"), facets);
    EXPECT_EQ(*get_live_crawl_facets("none"), storage::CrawlViewFacets{});
    (*LIVE_CRAWL_ROWS().lock())->erase("q");
}

TEST(LiveRows, PagesAreBoundedAndOffsetsBeyondTheEndGiveNoRows) {
    JobsDb db;
    (**LIVE_CRAWL_ROWS().lock())["p"] = LiveRows{"crawl-1", share_rows(page_rows(600))};
    struct Case {
        uint64_t offset, limit;
        size_t rows;
        std::string first;
    };
    for (const Case& c : {Case{0, 0, 1, "https://a.test/p0"}, Case{0, 1000, 500, "https://a.test/p0"},
                          Case{590, 20, 10, "https://a.test/p590"}, Case{700, 5, 0, ""}}) {
        auto page = get_live_crawl_page("p", c.offset, c.limit);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->total, 600) << c.offset;
        ASSERT_EQ(page->rows.size(), c.rows) << c.offset << " " << c.limit;
        if (c.rows) {
            EXPECT_EQ(page->rows[0].url, c.first);
        }
    }
    EXPECT_EQ(get_live_crawl_rows_since("p", 598)->size(), 2u);
    EXPECT_TRUE(get_live_crawl_rows_since("p", UINT64_MAX)->empty());
    auto none = get_live_crawl_page("other", 0, 10);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->total, 0);
    EXPECT_TRUE(get_live_crawl_rows("other")->empty());
    EXPECT_TRUE(get_live_crawl_rows_since("other", 3)->empty());
}

TEST(LiveRows, CheckpointedRowsLeaveTheListAsTheyAreWrittenAndAreReadBackAsPublished) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    std::vector<SharedRow> rows;
    uint64_t checkpointed = 0;
    for (analysis::CrawlRow row : page_rows(25)) {
        row.outgoingUrls = {row.url + "/a", row.url + "/b"};
        row.carbonEstimateGrams = 0.1 + 1e-9 * static_cast<double>(rows.size());
        row.responseTimeMs = (analysis::Uint128{1} << 100) + rows.size();
        rows.push_back(std::make_shared<const analysis::CrawlRow>(std::move(row)));
        checkpointed = publish_live(std::string("p"), rows, std::string("crawl-1"));
        EXPECT_EQ(checkpointed, rows.size() / 10 * 10);
    }
    std::vector<analysis::CrawlRow> published;
    for (const SharedRow& row : rows) published.push_back(*row);
    auto slice = [&](size_t from, size_t to) {
        return std::vector<analysis::CrawlRow>(published.begin() + static_cast<ptrdiff_t>(from),
                                               published.begin() + static_cast<ptrdiff_t>(to));
    };
    auto list_rows = [] { return (**LIVE_CRAWL_ROWS().lock())["p"].rows; };
    const std::vector<SharedRow> list = list_rows();
    EXPECT_EQ(std::count(list.begin(), list.end(), nullptr), 20);  // the two checkpoints
    EXPECT_EQ(list[20], rows[20]);
    // Another job's crawl answers nothing checkpointed and takes nothing out of the list.
    EXPECT_EQ(publish_live(std::string("p"), rows, std::string("crawl-2")), 0u);
    release_checkpointed_live_rows("p", "crawl-2", rows);
    release_checkpointed_live_rows("p", "crawl-1", rows);  // nothing left to give up
    EXPECT_EQ(list_rows(), list);
    EXPECT_EQ(*get_live_crawl_rows("p"), published);
    EXPECT_EQ(get_live_crawl_rows_since("p", 18).value(), slice(18, 25));
    auto page = get_live_crawl_page("p", 5, 10);
    EXPECT_EQ(page->rows, slice(5, 15));
    EXPECT_EQ(page->total, 25);
    EXPECT_EQ(live_rows_for_resume("p", std::string("crawl-1")), published);
    flush_live_crawl_rows();  // only the rows still in memory are written
    EXPECT_EQ(db.positions("crawl-1"), range(0, 25));
    EXPECT_EQ(*get_live_crawl_rows("p"), published);

    // Checkpoints gone from under the list: a clear message, never other rows.
    db::Connection c = db.open();
    ASSERT_TRUE(c.execute("DELETE FROM crawl_job_rows WHERE position=3").ok());
    EXPECT_EQ(get_live_crawl_rows("p").message(), kLiveRowsUnreadableText);
    EXPECT_EQ(get_live_crawl_rows_since("p", 20).value(), slice(20, 25));
}

// The crawl's checkpoints written beside it: once drained, the file and the list are what the
// crawl's own writes give, a failed write included (retried at the next tenth), and the rows
// the list released are read back as published.
TEST(LiveRows, TheCheckpointWriterLeavesWhatTheCrawlsOwnWritesLeave) {
    JobsDb db;
    start_job(db, "p", "crawl-1");
    std::vector<SharedRow> rows;
    std::vector<analysis::CrawlRow> published;
    {
        CheckpointWriter writer("p", "crawl-1", 0);
        for (analysis::CrawlRow row : page_rows(35)) {
            row.outgoingUrls = {row.url + "/a"};
            published.push_back(row);
            rows.push_back(std::make_shared<const analysis::CrawlRow>(std::move(row)));
            if (rows.size() == 11) {
                writer.drain();
                EXPECT_EQ(db.positions("crawl-1"), range(0, 10));
                // The list counts the first checkpoint: the next publish answers it.
                EXPECT_EQ(publish_live(std::string("p"), rows, std::string("crawl-1"), writer), 10u);
                **LOCAL_DB_PATH().lock() = std::nullopt;  // the second tenth's write fails
                continue;
            }
            if (rows.size() == 21) {
                writer.drain();
                EXPECT_EQ(db.positions("crawl-1"), range(0, 10));
                **LOCAL_DB_PATH().lock() = db.path();
            }
            publish_live(std::string("p"), rows, std::string("crawl-1"), writer);
        }
        writer.drain();
        EXPECT_EQ(db.positions("crawl-1"), range(0, 30));
    }
    EXPECT_EQ(db.job_column("p", "url_count"), "30");
    const std::vector<SharedRow> list = (**LIVE_CRAWL_ROWS().lock())["p"].rows;
    EXPECT_EQ(std::count(list.begin(), list.end(), nullptr), 30);
    EXPECT_EQ((**LIVE_CRAWL_ROWS().lock())["p"].checkpointed, 30u);
    EXPECT_EQ(*get_live_crawl_rows("p"), published);
}

TEST(LiveRowsDeathTest, APoisonedListFailsTheReadersButStillCheckpoints) {
    EXPECT_EXIT(
        {
            JobsDb db;
            start_job(db, "p", "crawl-1");
            try {
                auto held = LIVE_CRAWL_ROWS().lock();
                throw std::runtime_error("task failed");
            } catch (const std::runtime_error&) {
            }
            publish_live(std::string("p"), page_rows(10), std::string("crawl-1"));
            const bool ok = get_live_crawl_rows("p").message() == kPoisonedLockText &&
                            get_live_crawl_page("p", 0, 1).message() == kPoisonedLockText &&
                            get_live_crawl_rows_since("p", 0).message() == kPoisonedLockText &&
                            db.positions("crawl-1").size() == 10 &&
                            (*CRAWL_JOBS().lock())->at("p").urlCount == 10;
            flush_live_crawl_rows();  // writes nothing, does not fail
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lk::crawler
