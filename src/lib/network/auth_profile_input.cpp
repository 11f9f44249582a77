/*
 * Converts login profiles to and from JSON, with the Record field table driving both directions.
 */
#include "lib/network/auth_profile_input.h"

namespace lk::network {

Result<AuthProfileInput> auth_profile_input_from_value(const json::Value& value) {
    return json::from_value<AuthProfileInput>(value);
}

std::string auth_profile_input_to_json(const AuthProfileInput& profile) { return json::to_text(profile); }

}  // namespace lk::network
