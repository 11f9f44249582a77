#pragma once
// Crawl configuration profiles: named snapshots of the interface's crawl settings for a project.
// The settings are an opaque JSON object to the core: its size and shape are checked, the keys
// that carry secrets are refused, and the text is stored exactly as received.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

// The largest configuration text accepted, in characters (Unicode scalar values).
inline constexpr size_t kMaxCrawlConfigChars = 100000;

struct CrawlConfigProfile {
    int64_t id = 0;
    std::string projectId;
    std::string name;
    std::string configJson;  // the stored text, handed back as one JSON string
    std::string updatedAt;

    bool operator==(const CrawlConfigProfile&) const = default;
};

Result<int64_t> save_crawl_config_profile(Guarded<db::Connection>& db,
                                          const std::string& project_id, std::string_view name,
                                          const std::string& config_json);
// The 50 most recently saved profiles of the project, newest first.
Result<std::vector<CrawlConfigProfile>> list_crawl_config_profiles(Guarded<db::Connection>& db,
                                                                   const std::string& project_id);
Status delete_crawl_config_profile(Guarded<db::Connection>& db, const std::string& project_id,
                                   int64_t profile_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlConfigProfile> {
    using P = lk::storage::CrawlConfigProfile;
    static constexpr std::string_view name = "CrawlConfigProfile";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("id", &P::id), lk::json::required("projectId", &P::projectId),
        lk::json::required("name", &P::name), lk::json::required("configJson", &P::configJson),
        lk::json::required("updatedAt", &P::updatedAt));
};
