/*
 * Reads and writes small text values in the app_state table, one key per setting and project. The
 * Google functions hold the connection lock across both of their statements. The export functions
 * split the work: the folder goes through load_export_directory and save_export_directory, while
 * the flag is read and written here. A save overwrites the row that has the same key.
 */
#include "lib/tools/project_settings.h"

#include "lib/tools/exports.h"

namespace lk::tools {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO app_state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

// For project p1 and suffix gsc this gives google_property:p1:gsc. Load and save both build their
// keys here, so they meet on the same row.
std::string google_key(const std::string& project_id, std::string_view suffix) {
    std::string key = "google_property:";
    key += project_id;
    key += ':';
    key += suffix;
    return key;
}

// A missing row is an empty property; any other failure is the database's.
Result<std::string> stored_or_empty(db::Connection& connection, const std::string& key) {
    Result<std::string> value = connection.query_text("SELECT value FROM app_state WHERE key=?1", {key});
    if (!value.ok() && db::is_no_rows(value.error())) return std::string();
    return value;
}

}  // namespace

Result<ProjectGoogleProperties> load_project_google_properties(Guarded<db::Connection>& db,
                                                               const std::string& project_id) {
    TRY(auto connection, db.lock());
    ProjectGoogleProperties properties;
    TRY(properties.gscProperty, stored_or_empty(*connection, google_key(project_id, "gsc")));
    TRY(properties.ga4Property, stored_or_empty(*connection, google_key(project_id, "ga4")));
    return properties;
}

Status save_project_google_properties(Guarded<db::Connection>& db, const std::string& project_id,
                                      const std::string& gsc_property, const std::string& ga4_property) {
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(kUpsert, {google_key(project_id, "gsc"), gsc_property}));
    TRY_STATUS(connection->execute(kUpsert, {google_key(project_id, "ga4"), ga4_property}));
    return ok_status();
}

Result<ProjectExportSettings> load_project_export_settings(Guarded<db::Connection>& db,
                                                           const std::string& project_id) {
    ProjectExportSettings settings;
    TRY(settings.directory, load_export_directory(db, project_id));
    TRY(auto connection, db.lock());
    Result<std::string> flag =
        connection->query_text("SELECT value FROM app_state WHERE key=?1", {"export_to_directory:" + project_id});
    // Only the exact text true counts; a missing row and a failed read both leave the flag false
    // instead of failing the load.
    settings.saveToDirectory = flag.ok() && *flag == "true";
    return settings;
}

Status save_project_export_settings(Guarded<db::Connection>& db, const std::string& project_id,
                                    bool save_to_directory, std::string_view directory) {
    // The folder is stored before the flag, so a refused folder returns here and the flag keeps
    // its earlier value.
    if (save_to_directory) TRY_STATUS(save_export_directory(db, project_id, directory));
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(kUpsert, {"export_to_directory:" + project_id, save_to_directory ? "true" : "false"}));
    return ok_status();
}

}  // namespace lk::tools
