// A project's evidence reports (whole HTML documents the interface builds).
#include "services/web/routes/common.h"

#include "platform/json/writer.h"

namespace lk::web::routes {
namespace {

using json::Value;

constexpr std::string_view kMissing = "Report not found";

// The project a list is asked for: none (every project of the account) or one of the account's.
std::optional<int64_t> listed_project(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) return std::nullopt;
    Value v(*ref);
    return c.own_project(&v);
}

// Newest first: the interface shows the latest evidence at the top and polls this list. The
// documents stay out of it (one may be 20 MiB, and the list is polled): `hasContent` says
// whether a report has one, which GET /reports/<id> answers.
Response list(Context& c) {
    auto project = listed_project(c);
    std::string out = "[";
    must(c.db().query_rows(
        "SELECT id, json_remove(data, '$.content'), coalesce(length(json_extract(data, '$.content')), 0) > 0, created_at, updated_at "
        "FROM records WHERE user_id = ?1 AND collection = 'reports' AND (?2 IS NULL OR project_id = ?2) "
        "ORDER BY created_at DESC, id DESC",
        {c.user(), project}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto data, s.column_text(1));
            TRY(int64_t has_content, s.column_i64(2));
            TRY(int64_t created, s.column_i64(3));
            TRY(int64_t updated, s.column_i64(4));
            append_record_json(out, id, data, created, updated, has_content ? "\"hasContent\":true" : "\"hasContent\":false");
            return true;
        }));
    out += ']';
    return text_response(200, std::move(out));
}

// One report with its document.
Response one(Context& c) { return text_response(200, c.record_text(c.user(), "reports", c.segment(1), kMissing)); }

Response create(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    std::string name = required_text(b, "name", 300);
    // The document's size is held by the route's body limit; its characters need no second cap.
    std::string content = required_text(b, "content", kMaxDocumentBodyBytes);
    Value stored(json::Object{{"projectId", Value(project)},
                              {"name", Value(std::move(name))},
                              {"status", Value("generated")},
                              {"content", Value(std::move(content))}});
    return json_response(201, c.insert_record("reports", project, stored));
}

Response remove(Context& c) {
    c.delete_record("reports", c.segment(1), kMissing);
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "reports", Access::session, list},
    {"GET", "reports/*", Access::session, one},
    {"POST", "reports", Access::session, create},
    {"DELETE", "reports/*", Access::session, remove},
};

}  // namespace

std::span<const Route> report_routes() { return kRoutes; }

}  // namespace lk::web::routes
