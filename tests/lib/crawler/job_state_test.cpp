/*
 * Seeds the process-wide job, progress and live-row maps with one entry per project, then checks
 * how remove_project_state clears them, both normally and when one map is poisoned. The maps
 * outlive a single test, so tests sharing a process see what earlier ones left. The last test
 * touches no map and compares JSON text.
 */
#include "lib/crawler/job_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/json/record.h"

namespace lk::crawler {
namespace {

// Each statement holds its map's lock only up to the semicolon, so no two locks are held together.
// Assigning through the key replaces an earlier entry.
void put_project(const std::string& id) {
    (**CRAWL_JOBS().lock())[id] = CrawlJobStatus{"crawl-1", id, "https://a.example/", "running", 1, 0, {}, {}};
    (**CRAWL_PROGRESS().lock())[id] = ProgressEntry{"crawl-1", CrawlProgress{3, 2, 500}};
    (**LIVE_CRAWL_ROWS().lock())[id] = LiveRows{"crawl-1", share_rows(std::vector<analysis::CrawlRow>(1))};
}

TEST(JobState, RemovingAProjectDropsItsEntriesFromEveryMapAndNothingElse) {
    put_project("p");
    put_project("p2");
    ASSERT_TRUE(remove_project_state("p").ok());
    // Removing a project that has no entries succeeds too.
    ASSERT_TRUE(remove_project_state("absent").ok());
    EXPECT_EQ((*CRAWL_JOBS().lock())->count("p"), 0u);
    EXPECT_EQ((*CRAWL_PROGRESS().lock())->count("p"), 0u);
    EXPECT_EQ((*LIVE_CRAWL_ROWS().lock())->count("p"), 0u);
    // The second project would vanish if removal cleared whole maps.
    EXPECT_EQ((*CRAWL_JOBS().lock())->count("p2"), 1u);
    EXPECT_EQ((*LIVE_CRAWL_ROWS().lock())->count("p2"), 1u);
}

TEST(JobStateDeathTest, APoisonedMapStopsTheRemovalThereAndKeepsTheLaterMaps) {
    // Poisoning is for the life of the process: run it in a child of its own.
    EXPECT_EXIT(
        {
            put_project("p");
            try {
                // The guard needs a name: a temporary would be released before the throw, and the
                // map would not be poisoned.
                auto held = CRAWL_PROGRESS().lock();
                throw std::runtime_error("task failed");
            } catch (const std::runtime_error&) {
            }
            const Status removed = remove_project_state("p");
            const bool ok = !removed.ok() &&
                            removed.message() == "poisoned lock: another task failed inside" &&
                            (*CRAWL_JOBS().lock())->count("p") == 0 &&
                            (*LIVE_CRAWL_ROWS().lock())->count("p") == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JobState, StatusAndProgressWriteTheirKeysInOrderWithNulls) {
    const CrawlJobStatus status{"crawl-1700000000000", "p", "https://a.example/", "running", 1700000000, 4, {}, {}};
    // The two empty optionals must appear as null, not be left out.
    EXPECT_EQ(json::to_text(status),
              R"({"jobId":"crawl-1700000000000","projectId":"p","startUrl":"https://a.example/",)"
              R"("state":"running","startedAt":1700000000,"urlCount":4,"crawlId":null,"error":null})");
    EXPECT_EQ(json::to_text(CrawlProgress{7, 3, 500}), R"({"discoveredCount":7,"queuedCount":3,"limit":500})");
}

}  // namespace
}  // namespace lk::crawler
