#pragma once
// After single URLs of a crawl were retested, the crawl's issue groups and recommendations are
// rebuilt from its rows as they now stand. Groups the interface synced under the classes
// "Requirements", "Performance" and "Agent Readiness" are kept; every other group is derived
// afresh, "New" or "Persistent" against the project's newest other crawl.

#include <cstdint>
#include <string>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// On a connection the caller holds, outside any transaction. The delete and the rebuild run in
// one transaction, so a failure leaves the groups and recommendations as they were.
Status rebuild_retested_crawl(db::Connection& connection, const std::string& project_id,
                              int64_t crawl_id);
// The command: locks the shared connection for the whole call.
Status finalize_crawl_retest(Guarded<db::Connection>& db, const std::string& project_id,
                             int64_t crawl_id);

}  // namespace lk::storage
