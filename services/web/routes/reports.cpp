// A project's evidence reports (whole HTML documents the interface builds).
#include "services/web/routes/common.h"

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

// Newest first: the interface shows the latest evidence at the top and polls this list.
Response list(Context& c) {
    auto project = listed_project(c);
    return text_response(200, c.list_records(c.user(), "reports", project, RecordOrder::newest_first));
}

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
    {"POST", "reports", Access::session, create},
    {"DELETE", "reports/*", Access::session, remove},
};

}  // namespace

std::span<const Route> report_routes() { return kRoutes; }

}  // namespace lk::web::routes
