// Schedules of a project's actions; the interface's schedule runner runs them.
#include "services/web/routes/alerts.h"
#include "services/web/routes/cadence.h"
#include "services/web/workflows/notices.h"

namespace lk::web::routes {
namespace {

using json::Value;

// The step of a schedule a client sends; anything but a known cadence is refused, so a schedule
// never runs at a pace nobody chose.
int64_t requested_interval(const Value& schedule) {
    std::string cadence = required_text(schedule, "cadence", 40);
    auto seconds = cadence_interval(cadence);
    if (!seconds) refuse(400, cat("Unknown cadence `", cadence, "`"));
    return *seconds;
}

// The step of a stored schedule.
int64_t stored_interval(const Value& schedule) {
    const Value* c = schedule.find("cadence");
    return stored_cadence_interval(c && c->is_string() ? c->as_string() : "");
}

Response list(Context& c) { return text_response(200, c.list_records(c.user(), "schedules", std::nullopt)); }

Response create(Context& c) {
    auto body = c.body();
    Value b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "action", 100);
    int64_t interval = requested_interval(b);
    if (!b.find("enabled")) b.set("enabled", Value(true));
    if (!b.find("nextRun")) b.set("nextRun", Value(iso_time(c.now() + interval)));
    return json_response(201, c.insert_record("schedules", project, b));
}

Response get(Context& c) { return json_response(200, c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found")); }

Response update(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found");
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "action", 100);
    requested_interval(b);
    return json_response(200, c.update_record("schedules", c.segment(1), project, b, "Schedule not found"));
}

Response remove(Context& c) {
    c.delete_record("schedules", c.segment(1), "Schedule not found");
    return no_content();
}

// The report id a run names: a positive whole number, or its text.
std::optional<std::string> reported_id(const Value& body) {
    const Value* v = body.find("reportId");
    if (!v || v->is_null()) return std::nullopt;
    std::string id = v->is_number() ? v->as_number().lexeme : v->is_string() ? v->as_string() : "";
    if (!positive_id(id)) refuse(400, "`reportId` must be the id of a report");
    return id;
}

// A completed Autopilot audit is kept as a scheduled-run report, the record the Autopilot's run
// history lists and exports: named "SEO Autopilot cron — <time>" and holding the document of the
// audit's own report (the one the run names, when it is this project's), else no document.
void keep_autopilot_run(Context& c, const Value& schedule, int64_t project, const std::optional<std::string>& report_id, int64_t t) {
    std::string content;
    Value source;
    if (report_id) {
        try {
            Value report = c.get_record(c.user(), "reports", *report_id, "Report not found");
            const Value* owner = report.find("projectId");
            const Value* text = report.find("content");
            if (owner && owner->is_number() && owner->as_number().lexeme == cat(project) && text && text->is_string()) {
                content = text->as_string();
                source = *report.find("id");
            }
        } catch (const Refusal& r) {
            // A report deleted meanwhile leaves the run without a document.
            if (r.status != 404) throw;
        }
    }
    std::string when = iso_time(t);
    Value stored(json::Object{{"projectId", Value(project)},
                              {"name", Value(cat("SEO Autopilot cron — ", when.substr(0, 10), " ", when.substr(11, 5), " UTC"))},
                              {"status", Value("generated")},
                              {"scheduleId", *schedule.find("id")},
                              {"sourceReportId", source},
                              {"content", Value(std::move(content))}});
    c.insert_record("reports", project, stored);
}

// A run the schedule runner reports. A successful one moves the schedule on (an Autopilot audit
// also leaves its scheduled-run report); a failed one (the body carries its `error`) leaves the
// schedule due, so it is tried again, and tells the account through an alert.
Response run(Context& c) {
    Value schedule = c.get_record(c.user(), "schedules", c.segment(1), "Schedule not found");
    auto body = c.body();
    std::optional<std::string> error;
    std::optional<std::string> report_id;
    if (body) {
        error = text_member(object_body(body), "error", false, 2000);
        report_id = reported_id(object_body(body));
    }
    if (error) {
        // The window tries a failing schedule at every tick while it stays due; its failure is
        // told (alert, mail, notification) once for each `nextRun`, which the schedule keeps as
        // `failedNextRun` so the window can hold back its own notice too.
        const Value* next = schedule.find("nextRun");
        Value next_run = next ? *next : Value();
        const Value* told = schedule.find("failedNextRun");
        if (told && *told == next_run) return json_response(200, schedule);
        const Value* name = schedule.find("name");
        std::string title = name && name->is_string() && !name->as_string().empty() ? name->as_string() : "Scheduled run";
        std::string message = trim_ascii_whitespace(*error).empty() ? "the run failed" : *error;
        add_alert(c, c.own_project(schedule.find("projectId")), "schedule-failed", cat(title, " failed: ", message));
        workflows::notify_schedule_run(c, schedule, message);
        schedule.set("failedNextRun", std::move(next_run));
        return json_response(200, c.update_record("schedules", c.segment(1), std::nullopt, schedule, "Schedule not found"));
    }
    int64_t t = c.now();
    const Value* action = schedule.find("action");
    if (action && action->is_string() && action->as_string() == "seo-autopilot") {
        keep_autopilot_run(c, schedule, c.own_project(schedule.find("projectId")), report_id, t);
    }
    schedule.set("lastRun", Value(iso_time(t)));
    schedule.set("nextRun", Value(iso_time(t + stored_interval(schedule))));
    Value updated = c.update_record("schedules", c.segment(1), std::nullopt, schedule, "Schedule not found");
    workflows::notify_schedule_run(c, updated, std::nullopt);
    return json_response(200, updated);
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
