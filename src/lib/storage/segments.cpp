/*
 * Validates, saves, lists and deletes a project's named row filters, kept in the crawl_segments
 * table. A save checks its arguments before it touches the database, then hands one
 * insert-or-update statement to the shared named-record helper. Listing holds the connection's
 * lock while it reads rows in position order, and deletion goes through the same helpers as
 * saving.
 */
#include "lib/storage/segments.h"

#include <array>
#include <utility>

#include "lib/storage/named_records.h"
#include "platform/regex/regex.h"
#include "platform/text/unicode.h"

namespace lk::storage {
namespace {

// Matched exactly, case included, and stored as given: "contentType" passes, "contenttype" is
// refused.
constexpr std::array<std::string_view, 5> kFields = {"url", "title", "status", "contentType",
                                                     "indexability"};
constexpr std::array<std::string_view, 5> kOperators = {"contains", "equals", "startsWith",
                                                        "regex", "range"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& accepted, std::string_view value) {
    for (std::string_view candidate : accepted) {
        if (candidate == value) return true;
    }
    return false;
}

}  // namespace

Result<int64_t> save_crawl_segment(Guarded<db::Connection>& db, const std::string& project_id,
                                   std::string_view name, std::string_view field,
                                   std::string_view op, std::string_view value) {
    const std::string_view trimmed_name = text::trim(name);
    const std::string_view trimmed_value = text::trim(value);
    // The project id is trimmed only for this emptiness test and is bound below as given, while
    // name and value are stored trimmed.
    if (text::trim(project_id).empty() || trimmed_name.empty() || trimmed_value.empty()) {
        return Error("Project, segment name and value are required");
    }
    if (!one_of(kFields, field)) return Error("Unsupported segment field");
    if (!one_of(kOperators, op)) return Error("Unsupported segment operator");
    if (op == "regex") {
        // The interface cannot match with a pattern the core's dialect refuses, so refuse it
        // here, with the library's own description.
        auto compiled = regex::Regex::compile(trimmed_value);
        if (!compiled.ok()) return Error(lk::cat("Invalid segment regex: ", compiled.message()));
    }

    // A new segment gets the highest position plus one: 5 after 0, 1 and 4, or 0 in a project with
    // none. On a repeated name the update leaves id and position out, so an edited segment keeps
    // its place.
    return upsert_named_record(
        db, "crawl_segments",
        "INSERT INTO crawl_segments(project_id,name,field,operator,value,position) "
        "VALUES(?1,?2,?3,?4,?5,COALESCE((SELECT MAX(position)+1 FROM crawl_segments WHERE "
        "project_id=?1),0)) ON CONFLICT(project_id,name) DO UPDATE SET "
        "field=excluded.field,operator=excluded.operator,value=excluded.value",
        {project_id, trimmed_name, field, op, trimmed_value}, project_id, trimmed_name);
}

Result<std::vector<CrawlSegment>> list_crawl_segments(Guarded<db::Connection>& db,
                                                      const std::string& project_id) {
    TRY(auto conn, db.lock());
    // The id settles the order of equal positions. The column numbers below follow this SELECT
    // list, so change both together.
    return conn->query_rows(
        "SELECT id,project_id,name,field,operator,value,position FROM crawl_segments "
        "WHERE project_id=?1 ORDER BY position,id",
        {project_id}, [](db::Statement& row) -> Result<CrawlSegment> {
            CrawlSegment segment;
            TRY(segment.id, row.column_i64(0));
            TRY(segment.projectId, row.column_text(1));
            TRY(segment.name, row.column_text(2));
            TRY(segment.field, row.column_text(3));
            TRY(segment.op, row.column_text(4));
            TRY(segment.value, row.column_text(5));
            TRY(segment.position, row.column_i64(6));
            return segment;
        });
}

Status delete_crawl_segment(Guarded<db::Connection>& db, const std::string& project_id,
                            int64_t segment_id) {
    // Deletion leaves gaps: without 1 of 0, 1, 2 the next segment gets 3, but without 2 it gets 2
    // again.
    return delete_named_record(db, "DELETE FROM crawl_segments WHERE project_id=?1 AND id=?2",
                               {project_id, segment_id});
}

}  // namespace lk::storage
