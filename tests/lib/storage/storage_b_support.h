#pragma once
// A shared-connection stand-in for the storage commands: an in-memory database with the
// start-up tables (plus the tables other start-up steps create), and small writers that fill
// a crawl's rows and paging index with plain inserts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis/crawl_row.h"
#include "platform/base/guarded.h"
#include "platform/db/connection.h"

namespace lk::storage::test {

class StorageDb {
public:
    StorageDb();

    Guarded<db::Connection>& shared() { return shared_; }
    // Runs a statement (or batch) that must succeed.
    void exec(std::string_view sql);
    int64_t count(std::string_view sql);
    std::string text(std::string_view sql);

    // A crawl row of the project; created_at given explicitly keeps the order deterministic.
    int64_t add_crawl(const std::string& project_id, const std::string& created_at);
    // Stores a whole crawl as a finished crawl job does (rows, groups, facets, indexes,
    // requirement results, recommendations).
    int64_t store(const std::string& project_id, const std::vector<analysis::CrawlRow>& rows);
    // Stores the row JSON at its position and indexes it: tab and label memberships, the
    // built-in segments and the row index with its lower-case search text.
    void add_row(int64_t crawl_id, int64_t position, const analysis::CrawlRow& row);
    // Makes the lock of the shared connection fail from now on.
    void poison();

private:
    Guarded<db::Connection> shared_;
};

analysis::CrawlRow make_row(std::string url, std::vector<std::string> tabs = {},
                            std::map<std::string, std::vector<std::string>> issues = {});

}  // namespace lk::storage::test
