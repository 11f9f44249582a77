#pragma once
// Recommendations: the repair task derived from each issue group of a crawl that its project
// does not ignore, stored as rows of their own and rebuilt whole whenever their inputs change.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

Status ensure_recommendations_table(db::Connection& connection);

// Replaces every recommendation of the crawl (one delete, one insert-select). Opens no
// transaction of its own.
Status materialize_recommendations(db::Connection& connection, int64_t crawl_id);

struct StoredRecommendation {
    int64_t id = 0;
    int64_t crawlId = 0;
    std::string sourceIssueId;
    std::string issueClass;
    std::string issueType;
    std::string title;
    std::string action;
    std::string rationale;
    uint64_t affectedCount = 0;
    std::vector<std::string> urls;
    uint64_t priority = 0;
    std::string status;
    std::string createdAt;

    bool operator==(const StoredRecommendation&) const = default;
};

// The recommendations of the project's newest crawl, highest priority first; built first when
// that crawl has none. A project without crawls answers an empty list.
Result<std::vector<StoredRecommendation>> list_recommendations(db::Connection& connection,
                                                               const std::string& project_id);

// The same list with every `urls` left empty (`affectedCount` says how many there are), for
// readers that show or count recommendations without their URLs.
Result<std::vector<StoredRecommendation>> list_recommendation_summaries(db::Connection& connection,
                                                                        const std::string& project_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::StoredRecommendation> {
    using F = lk::storage::StoredRecommendation;
    static constexpr std::string_view name = "StoredRecommendation";
    static constexpr auto fields = std::make_tuple(
        required("id", &F::id), required("crawlId", &F::crawlId),
        required("sourceIssueId", &F::sourceIssueId), required("issueClass", &F::issueClass),
        required("issueType", &F::issueType), required("title", &F::title),
        required("action", &F::action), required("rationale", &F::rationale),
        required("affectedCount", &F::affectedCount), required("urls", &F::urls),
        required("priority", &F::priority), required("status", &F::status),
        required("createdAt", &F::createdAt));
};
