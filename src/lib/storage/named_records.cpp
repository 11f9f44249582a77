/*
 * Stores or removes a named record with SQL the caller supplies, each call holding the
 * connection's lock until it returns. An upsert looks up the id under that same lock, so no other
 * user of the guarded connection comes between the two.
 */
#include "lib/storage/named_records.h"

#include "platform/base/strings.h"

namespace lk::storage {

// `table` is joined into the SQL text, since SQLite cannot bind a table name.
Result<int64_t> upsert_named_record(Guarded<db::Connection>& db, std::string_view table,
                                    std::string_view upsert_sql,
                                    std::initializer_list<db::Param> params,
                                    const std::string& project_id, std::string_view name) {
    TRY(auto conn, db.lock());
    TRY_STATUS(conn->execute(upsert_sql, params));
    // The upsert's own rowid is not the record's id when it updated an existing row.
    return conn->query_i64(lk::cat("SELECT id FROM ", table, " WHERE project_id=?1 AND name=?2"),
                           {project_id, name});
}

Status delete_named_record(Guarded<db::Connection>& db, std::string_view delete_sql,
                           std::initializer_list<db::Param> params) {
    TRY(auto conn, db.lock());
    TRY_STATUS(conn->execute(delete_sql, params));
    return ok_status();
}

}  // namespace lk::storage
