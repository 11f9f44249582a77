#include "lib/storage/deletion.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/strings.h"
#include "platform/text/unicode.h"

namespace lk::storage {
namespace {

struct RemoverSlot {
    std::mutex mutex;
    ProjectStateRemover remover;
};

// Never destroyed, like the engine's maps it stands for.
RemoverSlot& remover_slot() {
    static auto* slot = new RemoverSlot();
    return *slot;
}

// Tables that hold rows derived from a crawl and keyed by its id alone. They are created
// lazily, so a database may lack some of them.
constexpr std::array<std::string_view, 5> kLazyCrawlTables = {
    "crawl_requirement_cache", "crawl_recommendations", "crawl_stops", "crawl_derived_versions",
    "crawl_affected_urls"};
// Tables keyed by crawl id whose rows go with the project's crawls. The derived ones (from
// crawl_facets on) would otherwise stay behind, keyed by ids no crawl has any more.
constexpr std::array<std::string_view, 11> kProjectCrawlTables = {
    "crawl_recommendations", "crawl_issue_groups", "crawl_rows",
    "crawl_facets", "crawl_view_facets", "crawl_row_facets", "crawl_row_index",
    "crawl_requirement_cache", "crawl_stops", "crawl_derived_versions", "crawl_affected_urls"};

// Rows that belong to the project through its jobs, monitors and trackers.
struct OwnedRows {
    std::string_view table;
    std::string_view delete_sql;
};
constexpr std::array<OwnedRows, 3> kRowsOwnedThroughParents = {{
    {"crawl_job_rows",
     "DELETE FROM crawl_job_rows WHERE job_id IN (SELECT job_id FROM crawl_jobs WHERE project_id=?1)"},
    {"local_monitor_snapshots",
     "DELETE FROM local_monitor_snapshots WHERE monitor_id IN (SELECT id FROM local_monitor_rules "
     "WHERE project_id=?1)"},
    {"local_rank_snapshots",
     "DELETE FROM local_rank_snapshots WHERE tracker_id IN (SELECT id FROM local_rank_trackers "
     "WHERE project_id=?1)"},
}};

Result<bool> table_exists(db::Connection& connection, std::string_view table) {
    return connection.query_row(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", {table},
        [](db::Statement& row) -> Result<bool> {
            TRY(int64_t exists, row.column_i64(0));
            return exists != 0;
        });
}

// Runs the statement only when its table exists; a missing table is skipped silently.
Status delete_if_table(db::Connection& connection, std::string_view table, std::string_view sql,
                       std::initializer_list<db::Param> params) {
    TRY(bool exists, table_exists(connection, table));
    if (!exists) return ok_status();
    TRY_STATUS(connection.execute(sql, params));
    return ok_status();
}

Status delete_project_rows(db::Connection& connection, const std::string& id) {
    // These select through crawls, crawl_jobs and the monitor and tracker tables, so they run
    // before those are emptied.
    // A crawl that a job of the project is storing in parts has rows but no crawls row yet: they
    // go with its mark, and the store, finding the mark gone, stores nothing.
    TRY(bool storing, table_exists(connection, "crawl_job_stores"));
    if (storing) {
        for (std::string_view table : {std::string_view("crawl_rows"), std::string_view("crawl_row_index")})
            TRY_STATUS(delete_if_table(
                connection, table,
                lk::cat("DELETE FROM ", table, " WHERE crawl_id IN (SELECT crawl_id FROM crawl_job_stores WHERE project_id=?1)"),
                {id}));
        TRY_STATUS(connection.execute("DELETE FROM crawl_job_stores WHERE project_id=?1", {id}));
    }
    for (std::string_view table : kProjectCrawlTables) {
        TRY_STATUS(delete_if_table(
            connection, table,
            lk::cat("DELETE FROM ", table, " WHERE crawl_id IN (SELECT id FROM crawls WHERE project_id=?1)"),
            {id}));
    }
    for (const OwnedRows& owned : kRowsOwnedThroughParents) {
        TRY_STATUS(delete_if_table(connection, owned.table, owned.delete_sql, {id}));
    }
    constexpr std::array<std::string_view, 11> kProjectTables = {
        "crawls",           "crawl_jobs",         "auth_profiles",
        "extraction_schemas", "proxy_health",     "crawl_segments",
        "crawl_config_profiles", "ignored_issue_groups", "local_monitor_rules",
        "local_rank_trackers", "local_lighthouse_reports"};
    for (std::string_view table : kProjectTables) {
        TRY_STATUS(delete_if_table(connection, table,
                                   lk::cat("DELETE FROM ", table, " WHERE project_id=?1"), {id}));
    }
    TRY_STATUS(connection.execute(
        "DELETE FROM app_state WHERE key IN (?1,?2,?3,?4) OR (key='selected_project' AND value=?5)",
        {lk::cat("export_directory:", id), lk::cat("google_property:", id, ":gsc"),
         lk::cat("google_property:", id, ":ga4"), lk::cat("export_to_directory:", id), id}));
    return ok_status();
}

Status read_profile_accounts(db::Connection& connection, const std::string& id) {
    TRY(db::Statement accounts,
        connection.prepare("SELECT keychain_account FROM auth_profiles WHERE project_id=?1"));
    TRY_STATUS(accounts.bind_all({id}));
    for (;;) {
        TRY(bool has_row, accounts.step());
        if (!has_row) return ok_status();
    }
}

}  // namespace

Status delete_crawl(Guarded<db::Connection>& db, int64_t crawl_id) {
    TRY(auto connection, db.lock());
    return connection->transaction([&]() -> Status {
        constexpr std::array<std::string_view, 6> kByCrawl = {
            "DELETE FROM crawl_row_index WHERE crawl_id=?1",
            "DELETE FROM crawl_row_facets WHERE crawl_id=?1",
            "DELETE FROM crawl_view_facets WHERE crawl_id=?1",
            "DELETE FROM crawl_facets WHERE crawl_id=?1",
            "DELETE FROM crawl_issue_groups WHERE crawl_id=?1",
            "DELETE FROM crawl_rows WHERE crawl_id=?1"};
        for (std::string_view sql : kByCrawl) TRY_STATUS(connection->execute(sql, {crawl_id}));
        // The requirement cache, the recommendations and the derived-version mark are kept by
        // crawl id as well; left in place they would outlive the crawl.
        for (std::string_view table : kLazyCrawlTables) {
            TRY_STATUS(delete_if_table(*connection, table,
                                       lk::cat("DELETE FROM ", table, " WHERE crawl_id=?1"), {crawl_id}));
        }
        TRY_STATUS(connection->execute("DELETE FROM crawls WHERE id=?1", {crawl_id}));
        return ok_status();
    });
}

Status delete_project_data(Guarded<db::Connection>& db, std::string_view project_id) {
    const std::string id(text::trim(project_id));
    if (id.empty()) return Error("Project ID is required");
    {
        TRY(auto connection, db.lock());
        // The secret-store accounts of the project's authentication profiles. This platform has
        // no secret store and keeps no secret for a profile, so there is nothing to remove; a
        // failure to read them still stops the deletion before anything is removed.
        TRY_STATUS(read_profile_accounts(*connection, id));
        TRY_STATUS(connection->transaction([&]() -> Status { return delete_project_rows(*connection, id); }));
    }
    ProjectStateRemover remover;
    {
        RemoverSlot& slot = remover_slot();
        std::lock_guard<std::mutex> hold(slot.mutex);
        remover = slot.remover;
    }
    if (remover) TRY_STATUS(remover(id));
    return ok_status();
}

void set_project_state_remover(ProjectStateRemover remover) {
    RemoverSlot& slot = remover_slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.remover = std::move(remover);
}

}  // namespace lk::storage
