#pragma once
// The project selected in the interface, kept under the app_state key "selected_project".

#include <string>

#include "lib/shell/local_db.h"
#include "platform/base/result.h"

namespace lk::shell {

// The stored id, or "" when none is stored or the query fails; only a poisoned lock fails.
Result<std::string> load_selected_project(LocalDb& db);
Status save_selected_project(LocalDb& db, const std::string& project_id);

}  // namespace lk::shell
