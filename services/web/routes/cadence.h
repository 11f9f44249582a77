#pragma once
// The cadences a schedule may have, each with the time from one run to the next. A month is
// counted as 30 days, so "monthly" and "30-days" keep the same step.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lk::web::routes {

inline constexpr struct {
    std::string_view cadence;
    int64_t seconds;
} kCadences[] = {
    {"daily", 86400},        {"weekly", 7 * 86400},   {"monthly", 30 * 86400},
    {"7-days", 7 * 86400},   {"30-days", 30 * 86400}, {"90-days", 90 * 86400},
};

inline std::optional<int64_t> cadence_interval(std::string_view cadence) {
    for (const auto& c : kCadences) {
        if (c.cadence == cadence) return c.seconds;
    }
    return std::nullopt;
}

// The step of a stored schedule's cadence. One written before cadences were checked runs daily.
inline int64_t stored_cadence_interval(std::string_view cadence) { return cadence_interval(cadence).value_or(86400); }

}  // namespace lk::web::routes
