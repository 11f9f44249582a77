#pragma once
// Deleting one stored crawl, or everything kept locally for a project. The database work of
// each runs in one transaction on the shared connection, so a failure removes nothing.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// Removes a crawl, its rows, issue groups, recommendations and every derived row keyed by it.
Status delete_crawl(Guarded<db::Connection>& db, int64_t crawl_id);

// Removes the project's crawls (with their rows and derived rows), crawl job and checkpointed
// rows, profiles, schemas, proxy health, segments, configuration profiles, ignored issues,
// monitors and rank trackers with their snapshots, Lighthouse reports and settings; then drops
// the project's in-memory crawl state through the registered remover. The id is trimmed first.
Status delete_project_data(Guarded<db::Connection>& db, std::string_view project_id);

// The crawl engine keeps per-project job state in memory (jobs, progress, live rows) that
// storage cannot see. It registers here how to drop one project's entries; the remover takes
// the engine's locks one at a time and answers the poisoned-lock text when one fails.
// delete_project_data calls it after the commit, with the shared connection released.
using ProjectStateRemover = std::function<Status(const std::string& project_id)>;
void set_project_state_remover(ProjectStateRemover remover);

}  // namespace lk::storage
