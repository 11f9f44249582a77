// Schedules of a project's actions; the interface's schedule runner runs them.
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Value;

int64_t schedule_interval(const Value& schedule) {
    const Value* f = schedule.find("frequency");
    std::string frequency = f && f->is_string() ? ascii_lower(f->as_string()) : "daily";
    if (frequency == "hourly") return 3600;
    if (frequency == "weekly") return 7 * 86400;
    if (frequency == "monthly") return 30 * 86400;
    return 86400;
}

Response list(Context& c) { return text_response(200, c.list_records(c.user(), "schedules", std::nullopt)); }

Response create(Context& c) {
    auto body = c.body();
    Value b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "action", 100);
    if (!b.find("enabled")) b.set("enabled", Value(true));
    if (!b.find("nextRun")) b.set("nextRun", Value(iso_time(c.now() + schedule_interval(b))));
    return json_response(201, c.insert_record("schedules", project, b));
}

Response get(Context& c) { return json_response(200, c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found")); }

Response update(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found");
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "action", 100);
    return json_response(200, c.update_record("schedules", c.segment(1), project, b, "Schedule not found"));
}

Response remove(Context& c) {
    c.delete_record("schedules", c.segment(1), "Schedule not found");
    return no_content();
}

Response run(Context& c) {
    Value schedule = c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found");
    int64_t t = c.now();
    schedule.set("lastRun", Value(iso_time(t)));
    schedule.set("nextRun", Value(iso_time(t + schedule_interval(schedule))));
    return json_response(200, c.update_record("schedules", c.segment(1), std::nullopt, schedule, "Schedule not found"));
}

constexpr Route kRoutes[] = {
    {"GET", "schedules", Access::session, list},
    {"POST", "schedules", Access::session, create},
    {"GET", "schedules/*", Access::session, get},
    {"PUT", "schedules/*", Access::session, update},
    {"DELETE", "schedules/*", Access::session, remove},
    {"POST", "schedules/*/run", Access::session, run},
};

}  // namespace

std::span<const Route> schedule_routes() { return kRoutes; }

}  // namespace lk::web::routes
