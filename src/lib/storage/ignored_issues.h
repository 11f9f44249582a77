#pragma once
// Issues a project has taken out of its backlog, by issue key; they apply to every crawl of
// the project.

#include <string>

#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

Status ensure_ignored_issues_table(db::Connection& connection);

// Ignores (true) or restores (false) one key of a project, then rebuilds the recommendations
// of the project's newest crawl. Both happen in one transaction: a failure changes nothing.
Status set_issue_ignored(db::Connection& connection, const std::string& project_id,
                         const std::string& issue_id, bool ignored);

}  // namespace lk::storage
