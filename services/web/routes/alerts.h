#pragma once
// Alerts the service writes for an account when something it keeps needs a person: a scheduled
// run that failed, an experiment that was measured.

#include <optional>
#include <string>

#include "services/web/routes/common.h"

namespace lk::web::routes {

// Adds an alert for the signed-in account, unless an unread one with the same kind and message
// is already there: a schedule that keeps failing the same way is retried every half minute and
// would otherwise bury every other alert.
void add_alert(Context& c, std::optional<int64_t> project, const std::string& kind, const std::string& message);

}  // namespace lk::web::routes
