#include "lib/crawler/jobs.h"

#include <gtest/gtest.h>

#include "jobs_db_support.h"

namespace lk::crawler {
namespace {

using testing::JobsDb;

CrawlProgress progress_of(const std::string& project) {
    auto held = CRAWL_PROGRESS().lock();
    auto found = (*held)->find(project);
    return found == (*held)->end() ? CrawlProgress{} : found->second.progress;
}

TEST(UpdateQueue, DiscoveredIsDoneplusQueuedAndOnlyTheOwningJobsCountersMove) {
    JobsDb db;
    (**CRAWL_PROGRESS().lock())["p"] = ProgressEntry{"crawl-1", CrawlProgress{0, 0, 500}};
    update_queue(std::string("p"), 5, 10, std::string("crawl-1"));
    EXPECT_EQ(progress_of("p"), (CrawlProgress{15, 10, 500}));
    update_queue(std::string("p"), 900, 900, std::string("crawl-0"));  // a replaced job
    update_queue(std::nullopt, 1, 1);                                  // not a job
    EXPECT_EQ(progress_of("p"), (CrawlProgress{15, 10, 500}));
    update_queue(std::string("gone"), 1, 1, std::string("crawl-1"));   // deleted meanwhile
    EXPECT_EQ((*CRAWL_PROGRESS().lock())->count("gone"), 0u);
    update_queue(std::string("q"), 2, 3);  // a crawl command with a live project
    EXPECT_EQ(progress_of("q"), (CrawlProgress{5, 3, 0}));
}

TEST(CrawlJobState, AJobsCrawlReadsStoppedOnceItsProjectHasAnotherJobOrNone) {
    JobsDb db;
    (**CRAWL_JOBS().lock())["p"] = CrawlJobStatus{"crawl-2", "p", "https://a.test/", "paused", 1, 0, {}, {}};
    EXPECT_EQ(crawl_job_state("p", std::string("crawl-2")), "paused");
    EXPECT_EQ(crawl_job_state("p", std::string("crawl-1")), "stopped");
    EXPECT_EQ(crawl_job_state("p"), "paused");
    EXPECT_EQ(crawl_job_state("none", std::string("crawl-1")), "stopped");
    EXPECT_EQ(crawl_job_state("none"), "running");
}

}  // namespace
}  // namespace lk::crawler
