// The autopilot's evidence and the runs the schedule runner reports, kept with their project.
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

Response autopilot_measurements(Context& c) {
    Value v(c.query("projectId").value_or(""));
    c.own_project(&v);
    return json_response(200, Value(Object{{"configured", Value(false)}, {"evidence", Value()}}));
}

Response list_autopilot_runs(Context& c) {
    auto ref = c.query("projectId");
    std::optional<int64_t> project;
    if (ref) {
        Value v(*ref);
        project = c.own_project(&v);
    }
    return text_response(200, c.list_records(c.user(), "autopilot-runs", project));
}

Response add_autopilot_run(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    return json_response(201, c.insert_record("autopilot-runs", project, b));
}

constexpr Route kRoutes[] = {
    {"GET", "autopilot/measurements", Access::session, autopilot_measurements},
    {"GET", "autopilot/runs", Access::session, list_autopilot_runs},
    {"POST", "autopilot/runs", Access::session, add_autopilot_run},
};

}  // namespace

std::span<const Route> autopilot_routes() { return kRoutes; }

}  // namespace lk::web::routes
