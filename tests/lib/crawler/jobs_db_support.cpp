/*
 * Gives a test its own SQLite file in a fresh temporary folder, points the process-wide
 * LOCAL_DB_PATH at it and empties the crawl maps. Since that state is shared, a second JobsDb
 * alive at the same time would take over the path. The readers open a new connection per call, so
 * they see only committed data.
 */
#include "jobs_db_support.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/crawler/job_state.h"
#include "lib/shell/schema_batch.h"

namespace lk::crawler::testing {

JobsDb::JobsDb() {
    std::random_device device;
    dir_ = std::filesystem::temp_directory_path() /
           ("larkspan-jobs-" + std::to_string(device()) + std::to_string(device()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quillfen.sqlite3").string();
    auto connection = db::Connection::open(path_);
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE(connection->execute_batch(shell::kSchemaBatch).ok());
    **LOCAL_DB_PATH().lock() = path_;
    (*CRAWL_JOBS().lock())->clear();
    (*CRAWL_PROGRESS().lock())->clear();
    (*LIVE_CRAWL_ROWS().lock())->clear();
}

JobsDb::~JobsDb() {
    // The path is cleared before the folder goes, so later lookups are not sent to a deleted file.
    if (auto path = LOCAL_DB_PATH().lock(); path.ok()) **path = std::nullopt;
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

db::Connection JobsDb::open() const {
    auto connection = db::Connection::open(path_);
    EXPECT_TRUE(connection.ok());
    return std::move(connection).value();
}

std::vector<int64_t> JobsDb::positions(const std::string& job_id) {
    db::Connection connection = open();
    auto rows = connection.query_rows("SELECT position FROM crawl_job_rows WHERE job_id=?1 ORDER BY position",
                                      {job_id}, [](db::Statement& s) { return s.column_i64(0); });
    EXPECT_TRUE(rows.ok()) << rows.message();
    return rows.ok() ? *rows : std::vector<int64_t>{};
}

std::string JobsDb::job_column(const std::string& project_id, const std::string& column) {
    db::Connection connection = open();
    // SQL cannot bind a column name, so it is pasted in and must be a plain name chosen by the
    // test. The cast turns a stored 13 into "13".
    auto value = connection.query_text("SELECT ifnull(CAST(" + column + " AS TEXT),'NULL') FROM crawl_jobs WHERE project_id=?1",
                                       {project_id});
    return value.ok() ? *value : "";
}

analysis::CrawlRow page_row(const std::string& url) {
    analysis::CrawlRow row;
    row.url = url;
    row.finalUrl = url;
    row.status = 200;
    row.contentType = "text/html";
    row.indexability = "Indexable";
    row.tabs = {"Internal"};
    return row;
}

std::vector<analysis::CrawlRow> page_rows(size_t count, const std::string& prefix) {
    std::vector<analysis::CrawlRow> rows;
    // Numbering starts at 0: a count of 3 gives URLs ending in 0, 1 and 2.
    for (size_t i = 0; i < count; ++i) rows.push_back(page_row(prefix + std::to_string(i)));
    return rows;
}

}  // namespace lk::crawler::testing
