#pragma once
// Crawl segments: named row filters of a project (one field, one operator, one value). The core
// only keeps them; the interface applies a chosen one to the rows it shows. A project's segments
// are unique by trimmed name and ordered by position, which is never renumbered.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::storage {

struct CrawlSegment {
    int64_t id = 0;
    std::string projectId;
    std::string name;
    std::string field;
    std::string op;  // "operator" in JSON
    std::string value;
    int64_t position = 0;

    bool operator==(const CrawlSegment&) const = default;
};

// Checks the arguments before the lock is taken, then upserts by (project, trimmed name) and
// answers the segment's id. A new segment goes after the project's highest position.
Result<int64_t> save_crawl_segment(Guarded<db::Connection>& db, const std::string& project_id,
                                   std::string_view name, std::string_view field,
                                   std::string_view op, std::string_view value);
Result<std::vector<CrawlSegment>> list_crawl_segments(Guarded<db::Connection>& db,
                                                      const std::string& project_id);
// Deletes only a segment of that project; an unknown id is not an error.
Status delete_crawl_segment(Guarded<db::Connection>& db, const std::string& project_id,
                            int64_t segment_id);

}  // namespace lk::storage

template <>
struct lk::json::Record<lk::storage::CrawlSegment> {
    using S = lk::storage::CrawlSegment;
    static constexpr std::string_view name = "CrawlSegment";
    static constexpr auto fields = std::make_tuple(
        lk::json::required("id", &S::id), lk::json::required("projectId", &S::projectId),
        lk::json::required("name", &S::name), lk::json::required("field", &S::field),
        lk::json::required("operator", &S::op), lk::json::required("value", &S::value),
        lk::json::required("position", &S::position));
};
