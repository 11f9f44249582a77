/*
 * Keeps each login profile in two places: the whole profile as JSON in the secret store, and a
 * database row with its name, login URL and store account. The account string links the two.
 * Saving writes the secret before the row; loading and deleting start from the row, which tells
 * them the account to ask the store for. Listing reads the database alone and needs no secret
 * store.
 */
#include "lib/network/auth_profiles.h"

#include <utility>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/text/unicode.h"
#include "platform/url/url.h"

namespace lk::network {

namespace {

constexpr std::string_view kAccountQuery =
    "SELECT keychain_account FROM auth_profiles WHERE project_id=?1 AND name=?2";

// The profile's store account, or the not-found text for no row and for any database error.
Result<std::string> look_up_account(Guarded<db::Connection>& db, const std::string& project_id,
                                    const std::string& name) {
    // A failed lock returns its own error; only a failed query becomes the not-found text. The
    // connection is held just for this function, so callers talk to the store without it and can
    // lock again afterwards.
    TRY(auto connection, db.lock());
    Result<std::string> account = connection->query_text(kAccountQuery, {project_id, name});
    if (!account.ok()) return Error(std::string(kAuthProfileNotFoundText));
    return account;
}

// The store's own failures keep their text; a missing service gets the one that tells the user
// what to start.
Error store_failure(const Error& error) {
    if (secrets::is_unavailable(error)) return Error(std::string(kKeyringUnavailableText));
    return error;
}

}  // namespace

// Trimming matches what the row stores, so " p1 " and "shop " give "p1:shop", the same account as
// the unpadded values.
std::string auth_profile_account(std::string_view project_id, std::string_view name) {
    return cat(text::trim(project_id), ":", text::trim(name));
}

Status save_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store, const AuthProfileInput& profile) {
    if (text::trim(profile.projectId).empty() || text::trim(profile.name).empty()) {
        return Error("Project and profile name are required");
    }
    const std::string_view login_url = text::trim(profile.loginUrl);
    // Either one is enough: a profile with only cookies passes with an empty login URL, which then
    // skips the URL checks below.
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
    const std::string account = auth_profile_account(profile.projectId, profile.name);
    // The secret holds the profile exactly as given, login fields and cookies included, while the
    // row gets only trimmed values and neither of those two.
    const std::string secret = auth_profile_input_to_json(profile);
    // Stored before the row is written: if the store refuses, the function returns here and no new
    // row points to a secret that was never saved.
    Status stored = store.store(account, cat("Larkspan login profile ", account), secret);
    if (!stored.ok()) return store_failure(stored.error());
    TRY(auto connection, db.lock());
    // Saving again under the same project and name updates the existing row instead of adding a
    // second one. "excluded" is the row that would have been inserted, so updated_at takes the new
    // time and the profile moves up in the list.
    TRY_STATUS(connection->execute(
        "INSERT INTO auth_profiles(project_id,name,login_url,keychain_account,updated_at) "
        "VALUES(?1,?2,?3,?4,CURRENT_TIMESTAMP) ON CONFLICT(project_id,name) DO UPDATE SET "
        "login_url=excluded.login_url,keychain_account=excluded.keychain_account,updated_at=excluded.updated_at",
        {std::string(text::trim(profile.projectId)), std::string(text::trim(profile.name)), std::string(login_url),
         account}));
    return ok_status();
}

Result<AuthProfileInput> load_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store,
                                           const std::string& project_id, const std::string& name) {
    TRY(std::string account, look_up_account(db, project_id, name));
    // Three outcomes are kept apart: the store failed, the store answered but has no such item, or
    // the secret's text is there.
    Result<std::optional<std::string>> secret = store.lookup(account);
    if (!secret.ok()) return store_failure(secret.error());
    if (!secret->has_value()) return Error(std::string(kKeyringSecretMissingText));
    // The item may have been edited in the keyring's own manager: anything that is not a
    // profile is answered as missing rather than half-read.
    Result<json::Value> parsed = json::parse(**secret);
    if (!parsed.ok()) return Error(std::string(kKeyringSecretMissingText));
    // All five keys are required, so valid JSON that lacks one, such as "{}", also ends up as a
    // missing secret.
    Result<AuthProfileInput> profile = auth_profile_input_from_value(*parsed);
    if (!profile.ok()) return Error(std::string(kKeyringSecretMissingText));
    return profile;
}

Result<std::vector<AuthProfileSummary>> list_auth_profiles(Guarded<db::Connection>& db,
                                                           const std::string& project_id) {
    TRY(auto connection, db.lock());
    // Latest saved first, with the name deciding between equal times. The columns are read by
    // position, so the SELECT list and the indexes 0 to 2 must change together.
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

Result<std::vector<std::string>> auth_profile_accounts(Guarded<db::Connection>& db, const std::string& project_id) {
    TRY(auto connection, db.lock());
    return connection->query_rows("SELECT keychain_account FROM auth_profiles WHERE project_id=?1", {project_id},
                                  [](db::Statement& row) -> Result<std::string> { return row.column_text(0); });
}

Status delete_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store, const std::string& project_id,
                           const std::string& name) {
    TRY(std::string account, look_up_account(db, project_id, name));
    // The secret goes first because the row is where its account is looked up: if removal fails,
    // the row remains and the delete can be tried again.
    Status removed = store.remove(account);
    if (!removed.ok()) return store_failure(removed.error());
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute("DELETE FROM auth_profiles WHERE project_id=?1 AND name=?2", {project_id, name}));
    return ok_status();
}

}  // namespace lk::network
