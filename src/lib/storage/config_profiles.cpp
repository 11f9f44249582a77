/*
 * Stores, lists and deletes a project's named settings texts through one guarded connection. A
 * save runs its checks first, so a refused text leaves the table untouched, and then writes with a
 * single upsert in which project and name together identify a profile. Listing and deleting go
 * straight to SQL, both limited to the given project.
 */
#include "lib/storage/config_profiles.h"

#include <array>
#include <utility>

#include "lib/storage/named_records.h"
#include "platform/json/reader.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace lk::storage {
namespace {

// Settings that hold credentials or session state never go into a saved profile; the first
// one found in this order is named.
constexpr std::array<std::string_view, 4> kSecretKeys = {"cookies", "loginFields",
                                                         "customHeaders", "proxyUrl"};

Status check_config(const std::string& config_json) {
    // The size test comes before parsing, so an oversized text is never parsed. Exactly
    // kMaxCrawlConfigChars still passes; the message spells the limit out, so the two must change
    // together.
    if (text::char_count(config_json) > kMaxCrawlConfigChars) {
        return Error("Crawl configuration exceeds 100,000 characters");
    }
    auto parsed = json::parse(config_json);
    if (!parsed.ok()) return Error(lk::cat("Invalid crawl configuration JSON: ", parsed.message()));
    if (!parsed->is_object()) return Error("Crawl configuration must be a JSON object");
    for (std::string_view key : kSecretKeys) {
        // The key's presence is enough to refuse the text; its value is not looked at.
        if (parsed->find(key) != nullptr) {
            return Error(lk::cat("Crawl profiles must not contain secret field ", key));
        }
    }
    return ok_status();
}

}  // namespace

Result<int64_t> save_crawl_config_profile(Guarded<db::Connection>& db,
                                          const std::string& project_id, std::string_view name,
                                          const std::string& config_json) {
    const std::string_view trimmed_name = text::trim(name);
    // The project id is trimmed only for this blank test and is stored as given, while the name is
    // stored trimmed, so " Daily " and "Daily" are one profile.
    if (text::trim(project_id).empty() || trimmed_name.empty()) {
        return Error("Project and profile name are required");
    }
    TRY_STATUS(check_config(config_json));

    // Saving under an existing name updates that row and keeps its id; the new updated_at moves it
    // to the front of the list.
    return upsert_named_record(
        db, "crawl_config_profiles",
        "INSERT INTO crawl_config_profiles(project_id,name,config_json) VALUES(?1,?2,?3) "
        "ON CONFLICT(project_id,name) DO UPDATE SET "
        "config_json=excluded.config_json,updated_at=CURRENT_TIMESTAMP",
        {project_id, trimmed_name, config_json}, project_id, trimmed_name);
}

Result<std::vector<CrawlConfigProfile>> list_crawl_config_profiles(Guarded<db::Connection>& db,
                                                                   const std::string& project_id) {
    TRY(auto conn, db.lock());
    // CURRENT_TIMESTAMP counts whole seconds, so id decides between profiles saved within the same
    // second.
    return conn->query_rows(
        "SELECT id,project_id,name,config_json,updated_at FROM crawl_config_profiles "
        "WHERE project_id=?1 ORDER BY updated_at DESC,id DESC LIMIT 50",
        {project_id}, [](db::Statement& row) -> Result<CrawlConfigProfile> {
            CrawlConfigProfile profile;
            TRY(profile.id, row.column_i64(0));
            TRY(profile.projectId, row.column_text(1));
            TRY(profile.name, row.column_text(2));
            TRY(profile.configJson, row.column_text(3));
            TRY(profile.updatedAt, row.column_text(4));
            return profile;
        });
}

Status delete_crawl_config_profile(Guarded<db::Connection>& db, const std::string& project_id,
                                   int64_t profile_id) {
    return delete_named_record(db,
                               "DELETE FROM crawl_config_profiles WHERE project_id=?1 AND id=?2",
                               {project_id, profile_id});
}

}  // namespace lk::storage
