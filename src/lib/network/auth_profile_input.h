#pragma once
// AuthProfileInput: a named login profile as the interface sends it (all five keys required).

#include <map>
#include <string>

#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::network {

struct AuthProfileInput {
    std::string projectId;
    std::string name;
    std::string loginUrl;
    std::map<std::string, std::string> loginFields;
    std::string cookies;

    bool operator==(const AuthProfileInput&) const = default;
};

Result<AuthProfileInput> auth_profile_input_from_value(const json::Value& value);
// Compact JSON, keys in field order.
std::string auth_profile_input_to_json(const AuthProfileInput& profile);

}  // namespace lk::network

template <>
struct lk::json::Record<lk::network::AuthProfileInput> {
    using P = lk::network::AuthProfileInput;
    static constexpr std::string_view name = "AuthProfileInput";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("projectId", &P::projectId), lk::json::required("name", &P::name),
        lk::json::required("loginUrl", &P::loginUrl),
        lk::json::required("loginFields", &P::loginFields),
        lk::json::required("cookies", &P::cookies));
};
