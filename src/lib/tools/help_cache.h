#pragma once
// The help-centre content the interface fetched last, kept in the local database with the time
// it was stored, so the Help Center opens at once and works while the service is away.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace lk::tools {

inline constexpr std::string_view kInvalidHelpCacheEntryText = "Invalid Help Center cache entry";
inline constexpr int64_t kHelpCacheFreshSeconds = 604'800;

struct HelpCenterCacheEntry {
    json::Value content;
    int64_t fetchedAt = 0;
    int64_t expiresAt = 0;
    bool isFresh = false;
};

// Whole seconds since 1970-01-01T00:00:00Z, or the clock's complaint when it is set earlier.
Result<int64_t> unix_timestamp_seconds();

// The entry as read at `now`: expiry saturates at the largest 64-bit value.
HelpCenterCacheEntry help_center_entry(json::Value content, int64_t fetched_at, int64_t now);

// Compact JSON with every object's members in byte order of their names, at every depth.
std::string sorted_compact_json(const json::Value& value);

Status save_help_center_cache(Guarded<db::Connection>& db, const std::string& cache_key, const json::Value& content);
// Nothing when no row is stored or the stored text is not JSON.
Result<std::optional<HelpCenterCacheEntry>> load_help_center_cache(Guarded<db::Connection>& db,
                                                                   const std::string& cache_key);

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::HelpCenterCacheEntry> {
    using T = lk::tools::HelpCenterCacheEntry;
    static constexpr std::string_view name = "HelpCenterCacheEntry";
    static constexpr auto fields = std::make_tuple(required("content", &T::content),
                                                   required("fetchedAt", &T::fetchedAt),
                                                   required("expiresAt", &T::expiresAt), required("isFresh", &T::isFresh));
};
