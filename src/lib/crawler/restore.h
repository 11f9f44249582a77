#pragma once
// Bringing the crawl jobs of the previous run back at start-up: every stored job returns to
// CRAWL_JOBS and CRAWL_PROGRESS, running and paused ones get their checkpointed rows back and
// their tasks started again (last, once every entry is in place). On the way the two late
// crawl_jobs columns are added to older files and crawls without issue groups get them.

#include <string>

#include "lib/crawler/jobs.h"
#include "platform/base/result.h"

namespace lk::crawler {

// On one connection of its own on `db_path`. A stored job row that cannot be read is skipped
// and left as it is, and so is a crawl whose rows cannot be read: bad stored data never keeps
// the application from starting.
Status restore_crawl_jobs(JobHost& host, const std::string& db_path);

}  // namespace lk::crawler
