/*
 * Both functions lock the shared connection and keep it until they return. A failed statement is
 * reported when saving but hidden when loading.
 */
#include "lib/shell/selected_project.h"

#include "lib/shell/error_text.h"

namespace lk::shell {

Result<std::string> load_selected_project(LocalDb& db) {
    auto connection = db.connection.lock();
    if (!connection.ok()) return Error(poisoned_lock_text(std::move(connection).error()));
    Result<std::string> value = (*connection)->query_text("SELECT value FROM app_state WHERE key='selected_project'");
    return value.ok() ? std::move(value).value() : std::string();
}

Status save_selected_project(LocalDb& db, const std::string& project_id) {
    auto connection = db.connection.lock();
    if (!connection.ok()) return Error(poisoned_lock_text(std::move(connection).error()));
    // The key is the table's primary key, so one row is kept: saving "a" and then "b" meets the
    // conflict, overwrites value, and the next load gives "b".
    Result<int64_t> written = (*connection)->execute(
        "INSERT INTO app_state(key,value) VALUES('selected_project',?1) ON CONFLICT(key) DO UPDATE SET value=?1",
        {project_id});
    if (!written.ok()) return Error(sql_error_text(std::move(written).error()));
    return ok_status();
}

}  // namespace lk::shell
