#pragma once
// Authentication profiles: named per-project login data for crawling sites behind a login.
// A profile's content is a credential and belongs only in the desktop's secret store, under
// the account "<project id>:<name>" (both trimmed); the auth_profiles table is only the
// index (name, login address, account, time of the last change) and never holds secrets.
// On Linux the store is the desktop keyring (the Secret Service), one item per profile whose
// one attribute is the account; where none answers, saving and loading answer
// kKeyringUnavailableText after their checks and nothing is recorded.

#include <string>
#include <string_view>
#include <vector>

#include "lib/network/auth_profile_input.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"
#include "platform/secrets/secret_store.h"

namespace lk::network {

inline constexpr std::string_view kKeyringUnavailableText =
    "Secure authentication profiles need the desktop keyring, and no Secret Service is running: start GNOME "
    "Keyring or KWallet, then try again";
inline constexpr std::string_view kKeyringSecretMissingText =
    "The desktop keyring holds no readable secret for this profile; save it again";
// The Secret Service schema of the profiles' items.
inline constexpr const char* kAuthProfileSchema = "com.velmora.larkspan.AuthProfile";
inline constexpr std::string_view kAuthProfileNotFoundText = "Authentication profile was not found";

struct AuthProfileSummary {
    std::string name;
    std::string loginUrl;
    std::string updatedAt;
};

// The secret-store account of a profile.
std::string auth_profile_account(std::string_view project_id, std::string_view name);

// Checks the profile ("Project and profile name are required", "Add a login URL or a session
// cookie", "Login URL must be absolute", "Login URL must use HTTP(S)"), keeps the whole profile
// as received in the store under its account, and only then records (or refreshes) its index
// row under the trimmed project id and name, so a failed store leaves the table as it was.
Status save_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store, const AuthProfileInput& profile);

// kAuthProfileNotFoundText when the project has no profile of that exact name (or the look-up
// fails); otherwise the profile kept in the store under the row's account, or
// kKeyringSecretMissingText when the store holds nothing readable there.
Result<AuthProfileInput> load_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store,
                                           const std::string& project_id, const std::string& name);

// Newest change first, equal times by name in byte order.
Result<std::vector<AuthProfileSummary>> list_auth_profiles(Guarded<db::Connection>& db,
                                                           const std::string& project_id);

// The store accounts of every profile of the project (for removing their secrets along with the
// project's data).
Result<std::vector<std::string>> auth_profile_accounts(Guarded<db::Connection>& db, const std::string& project_id);

// Removes the profile's secret from the store, then its index row; kAuthProfileNotFoundText
// when there is no row. A store that cannot be reached keeps the row, so the secret is never
// left behind with nothing in the application pointing at it.
Status delete_auth_profile(Guarded<db::Connection>& db, secrets::SecretStore& store, const std::string& project_id,
                           const std::string& name);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::AuthProfileSummary> {
    using P = lk::network::AuthProfileSummary;
    static constexpr std::string_view name = "AuthProfileSummary";
    static constexpr auto fields =
        std::make_tuple(lk::json::required("name", &P::name), lk::json::required("loginUrl", &P::loginUrl),
                        lk::json::required("updatedAt", &P::updatedAt));
};
