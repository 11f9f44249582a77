#pragma once
// The per-project records kept under a unique name (crawl segments, crawl configuration
// profiles, extraction schemas) share one way of being stored: an upsert on (project_id,name),
// the id found again by project and name, and removal by project and id.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::storage {

// Runs `upsert_sql` with `params` and answers the id of the row of `table` that now holds
// `name` for the project.
Result<int64_t> upsert_named_record(Guarded<db::Connection>& db, std::string_view table,
                                    std::string_view upsert_sql,
                                    std::initializer_list<db::Param> params,
                                    const std::string& project_id, std::string_view name);

// Runs the statement that removes one record; removing a record that is not there is no
// failure.
Status delete_named_record(Guarded<db::Connection>& db, std::string_view delete_sql,
                           std::initializer_list<db::Param> params);

}  // namespace lk::storage
