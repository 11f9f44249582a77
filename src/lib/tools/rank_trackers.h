#pragma once
// Local rank trackers: one domain's search position for one keyword, country and language,
// per project. The interface searches and sends what it found; the core keeps the trackers and
// every observation and lists each tracker with its two newest observations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::tools {

struct LocalRankTracker {
    int64_t id = 0;
    std::string projectId;
    std::string keyword;
    std::string domain;
    std::string country;
    std::string language;
    bool enabled = true;
    std::string createdAt;
    std::optional<int64_t> position;
    std::optional<int64_t> previousPosition;
    std::optional<std::string> rankingUrl;
    std::optional<std::string> checkedAt;
};

// Creating a tracker that exists enables it again and answers its id.
Result<int64_t> create_local_rank_tracker(Guarded<db::Connection>& db, const std::string& project_id,
                                          const std::string& keyword, const std::string& domain,
                                          const std::string& country, const std::string& language);
// Enabled trackers of the project, newest first; with due_only, only those never checked or
// last checked 24 hours ago or longer.
Result<std::vector<LocalRankTracker>> list_local_rank_trackers(Guarded<db::Connection>& db,
                                                               const std::string& project_id, bool due_only);
Status save_local_rank_snapshot(Guarded<db::Connection>& db, int64_t tracker_id, int64_t position,
                                const std::string& ranking_url);
Status delete_local_rank_tracker(Guarded<db::Connection>& db, int64_t tracker_id);

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::LocalRankTracker> {
    using T = lk::tools::LocalRankTracker;
    static constexpr std::string_view name = "LocalRankTracker";
    static constexpr auto fields = std::make_tuple(
        required("id", &T::id), required("projectId", &T::projectId), required("keyword", &T::keyword),
        required("domain", &T::domain), required("country", &T::country), required("language", &T::language),
        required("enabled", &T::enabled), required("createdAt", &T::createdAt), optional("position", &T::position),
        optional("previousPosition", &T::previousPosition), optional("rankingUrl", &T::rankingUrl),
        optional("checkedAt", &T::checkedAt));
};
