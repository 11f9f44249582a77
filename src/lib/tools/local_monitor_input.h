/*
 * Defines the input for creating a monitor and ties its members to JSON keys, which
 * local_monitor_input_from_value uses to fill it.
 */
#pragma once
// LocalMonitorInput: a new local page monitor as the interface sends it (all six keys required).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::tools {

struct LocalMonitorInput {
    std::string projectId;
    std::string name;
    std::string url;
    uint16_t expectedStatus = 0;
    // Values below 1 are accepted here; create_local_monitor raises them to 1 when it stores the
    // monitor.
    int64_t intervalMinutes = 0;
    std::vector<std::string> alertChannels;

    bool operator==(const LocalMonitorInput&) const = default;
};

Result<LocalMonitorInput> local_monitor_input_from_value(const json::Value& value);

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::LocalMonitorInput> {
    using M = lk::tools::LocalMonitorInput;
    static constexpr std::string_view name = "LocalMonitorInput";
    // Each string is the key in the JSON, so renaming a member leaves the format alone while
    // editing a string changes it.
    static constexpr auto fields = std::make_tuple(
        lk::json::required("projectId", &M::projectId), lk::json::required("name", &M::name),
        lk::json::required("url", &M::url), lk::json::required("expectedStatus", &M::expectedStatus),
        lk::json::required("intervalMinutes", &M::intervalMinutes),
        lk::json::required("alertChannels", &M::alertChannels));
};
