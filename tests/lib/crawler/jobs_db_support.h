#pragma once
// Shared helpers of the job tests: a database file with the application's tables whose path is
// recorded as the jobs' database, the crawl engine's maps emptied, and small readers.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/db/connection.h"

namespace lk::crawler::testing {

class JobsDb {
public:
    // Makes the file with the start-up schema and records it in LOCAL_DB_PATH.
    JobsDb();
    ~JobsDb();
    const std::filesystem::path& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    db::Connection open() const;

    // The stored positions of a job, in order.
    std::vector<int64_t> positions(const std::string& job_id);
    // One crawl_jobs column of a project, as text ("" when absent, "NULL" for NULL).
    std::string job_column(const std::string& project_id, const std::string& column);

private:
    std::filesystem::path dir_;
    std::string path_;
};

// A plain HTML row, classified so that reading it back does not classify it again.
analysis::CrawlRow page_row(const std::string& url);
std::vector<analysis::CrawlRow> page_rows(size_t count, const std::string& prefix = "https://a.test/p");

}  // namespace lk::crawler::testing
