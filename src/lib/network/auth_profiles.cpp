#include "lib/network/auth_profiles.h"

#include <utility>

#include "platform/base/strings.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

constexpr std::string_view kAccountQuery =
    "SELECT keychain_account FROM auth_profiles WHERE project_id=?1 AND name=?2";

// The profile's store account, or the not-found text for no row and for any database error.
Result<std::string> look_up_account(Guarded<db::Connection>& db, const std::string& project_id,
                                    const std::string& name) {
    TRY(auto connection, db.lock());
    Result<std::string> account = connection->query_text(kAccountQuery, {project_id, name});
    if (!account.ok()) return Error(std::string(kAuthProfileNotFoundText));
    return account;
}

}  // namespace

std::string auth_profile_account(std::string_view project_id, std::string_view name) {
    return cat(text::trim(project_id), ":", text::trim(name));
}

Status save_auth_profile(const AuthProfileInput& profile) {
    if (text::trim(profile.projectId).empty() || text::trim(profile.name).empty()) {
        return Error("Project and profile name are required");
    }
    const std::string_view login_url = text::trim(profile.loginUrl);
    if (login_url.empty() && text::trim(profile.cookies).empty()) {
        return Error("Add a login URL or a session cookie");
    }
    if (!login_url.empty()) {
        Result<url::Url> parsed = url::parse(login_url);
        if (!parsed.ok()) return Error("Login URL must be absolute");
        if ((parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty()) {
            return Error("Login URL must use HTTP(S)");
        }
    }
    // What a secret store would keep: the whole profile as received, under its account.
    std::string account = auth_profile_account(profile.projectId, profile.name);
    std::string secret = auth_profile_input_to_json(profile);
    (void)account;
    (void)secret;
    return Error(std::string(kSecureStoreText));
}

Result<AuthProfileInput> load_auth_profile(Guarded<db::Connection>& db, const std::string& project_id,
                                           const std::string& name) {
    TRY(std::string account, look_up_account(db, project_id, name));
    (void)account;
    return Error(std::string(kSecureStoreText));
}

Result<std::vector<AuthProfileSummary>> list_auth_profiles(Guarded<db::Connection>& db,
                                                           const std::string& project_id) {
    TRY(auto connection, db.lock());
    return connection->query_rows(
        "SELECT name,login_url,updated_at FROM auth_profiles WHERE project_id=?1 ORDER BY updated_at DESC,name",
        {project_id}, [](db::Statement& row) -> Result<AuthProfileSummary> {
            AuthProfileSummary summary;
            TRY(summary.name, row.column_text(0));
            TRY(summary.loginUrl, row.column_text(1));
            TRY(summary.updatedAt, row.column_text(2));
            return summary;
        });
}

Status delete_auth_profile(Guarded<db::Connection>& db, const std::string& project_id, const std::string& name) {
    TRY(std::string account, look_up_account(db, project_id, name));
    (void)account;  // no secret store holds anything under it on this platform
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute("DELETE FROM auth_profiles WHERE project_id=?1 AND name=?2", {project_id, name}));
    return ok_status();
}

}  // namespace lk::network
