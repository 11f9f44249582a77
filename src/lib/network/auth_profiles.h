#pragma once
// Authentication profiles: named per-project login data for crawling sites behind a login.
// A profile's content is a credential and belongs only in the desktop's secret store, under
// the account "<project id>:<name>" (both trimmed); the auth_profiles table is only the
// index (name, login address, account, time of the last change) and never holds secrets.
// This platform offers no secret store, so saving and loading answer kSecureStoreText after
// their checks and store nothing; listing and deleting work on the index.

#include <string>
#include <string_view>
#include <vector>

#include "lib/network/auth_profile_input.h"
#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::network {

inline constexpr std::string_view kSecureStoreText = "Secure authentication profiles currently require macOS Keychain";
inline constexpr std::string_view kAuthProfileNotFoundText = "Authentication profile was not found";

struct AuthProfileSummary {
    std::string name;
    std::string loginUrl;
    std::string updatedAt;
};

// The secret-store account of a profile.
std::string auth_profile_account(std::string_view project_id, std::string_view name);

// Checks the profile ("Project and profile name are required", "Add a login URL or a session
// cookie", "Login URL must be absolute", "Login URL must use HTTP(S)"); a profile that passes
// is answered kSecureStoreText. Never touches the database.
Status save_auth_profile(const AuthProfileInput& profile);

// kAuthProfileNotFoundText when the project has no profile of that exact name (or the look-up
// fails), kSecureStoreText when it has one.
Result<AuthProfileInput> load_auth_profile(Guarded<db::Connection>& db, const std::string& project_id,
                                           const std::string& name);

// Newest change first, equal times by name in byte order.
Result<std::vector<AuthProfileSummary>> list_auth_profiles(Guarded<db::Connection>& db,
                                                           const std::string& project_id);

// Removes the profile's index row; kAuthProfileNotFoundText when there is none.
Status delete_auth_profile(Guarded<db::Connection>& db, const std::string& project_id, const std::string& name);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::AuthProfileSummary> {
    using P = lk::network::AuthProfileSummary;
    static constexpr std::string_view name = "AuthProfileSummary";
    static constexpr auto fields =
        std::make_tuple(lk::json::required("name", &P::name), lk::json::required("loginUrl", &P::loginUrl),
                        lk::json::required("updatedAt", &P::updatedAt));
};
