// The outcomes of local monitor checks. The monitors and their history are the core's, on the
// person's machine; the window reports every check here, whoever ran it (the due-check runner,
// Monitoring's own pass or its button, the first check of a new monitor), so that the state a
// monitor was last told in is kept in one place and a change is told once.
#include "services/web/routes/common.h"
#include "services/web/workflows/notices.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

constexpr std::string_view kCollection = "monitor-states";

bool flag(const Value& body, std::string_view key) {
    const Value* v = body.find(key);
    if (!v || v->is_null()) return false;
    if (!v->is_bool()) refuse(400, cat("`", key, "` must be true or false"));
    return v->as_bool();
}

std::string whole_member(const Value& body, std::string_view key, bool required) {
    const Value* v = body.find(key);
    if ((!v || v->is_null()) && !required) return "";
    if (!v || !v->is_number() || !v->as_number().is_integer() || v->as_number().lexeme.front() == '-') {
        refuse(400, cat("`", key, "` must be a whole number"));
    }
    return v->as_number().lexeme;
}

bool tells_in_app(const Value& body) {
    const Value* channels = body.find("alertChannels");
    if (!channels || channels->is_null()) return false;
    if (!channels->is_array()) refuse(400, "`alertChannels` must be a list of channel names");
    for (const Value& channel : channels->as_array()) {
        if (channel.is_string() && channel.as_string() == "in-app") return true;
    }
    return false;
}

// What the bell says of a monitor that moved into an incident or out of one.
std::pair<std::string, std::string> notice_text(const Value& body, bool healthy) {
    std::string name = text_member(body, "name", false, 300).value_or("");
    std::string url = required_text(body, "url", 2000);
    if (name.empty()) name = url;
    std::string status = whole_member(body, "status", false);
    if (healthy) return {cat(name, " is healthy again"), cat(url, " answered ", status, " as expected.")};
    std::string error = text_member(body, "error", false, 2000).value_or("");
    std::string expected = whole_member(body, "expectedStatus", false);
    std::string what = !error.empty()          ? cat("could not be checked: ", error)
                       : flag(body, "noindex") ? cat("answered ", status, " but asks not to be indexed (noindex)")
                       : expected.empty()      ? cat("answered ", status)
                                               : cat("answered ", status, " where ", expected, " is expected");
    return {cat(name, " needs attention"), cat(url, " ", what, ".")};
}

// POST /monitor-checks {projectId, monitorId, monitorCreatedAt, name, url, alertChannels,
// healthy, status, expectedStatus, error, noindex}: one check's outcome. The core reuses the id
// of a deleted monitor, so a monitor is known by its id and its creation time; one never told
// counts as healthy. Answers the state now kept and whether the bell was told.
Response report(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    auto monitor = positive_id(whole_member(b, "monitorId", true));
    if (!monitor) refuse(400, "`monitorId` must be the id of a monitor");
    std::string created = text_member(b, "monitorCreatedAt", false, 40).value_or("");
    const Value* healthy_member = b.find("healthy");
    if (!healthy_member || !healthy_member->is_bool()) refuse(400, "`healthy` must be true or false");
    bool healthy = healthy_member->as_bool();
    std::string state = healthy ? "healthy" : "incident";
    bool in_app = tells_in_app(b);
    auto [title, message] = notice_text(b, healthy);

    std::optional<int64_t> record;
    std::string told = "healthy";
    must(c.db().query_rows(
        "SELECT id, json_extract(data, '$.state') FROM records WHERE user_id = ?1 AND collection = ?2 AND project_id = ?3 "
        "AND json_extract(data, '$.monitorId') = ?4 AND json_extract(data, '$.monitorCreatedAt') = ?5 ORDER BY id LIMIT 1",
        {c.user(), kCollection, project, *monitor, created}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto state_text, s.column_text(1));
            record = id;
            told = std::string(state_text);
            return false;
        }));
    bool changed = told != state;
    if (changed) {
        Value data(Object{{"monitorId", Value(*monitor)},
                          {"monitorCreatedAt", Value(created)},
                          {"state", Value(state)}});
        if (record) c.update_record(kCollection, cat(*record), project, data, "Monitor state not found");
        else c.insert_record(kCollection, project, data);
        if (in_app) {
            must(c.insert_notification(c.user(), healthy ? "monitor-recovered" : "monitor-incident", title, message,
                                       std::string(workflows::kMonitoringLink)));
        }
    }
    return json_response(200, Value(Object{{"state", Value(state)}, {"notified", Value(changed && in_app)}}));
}

constexpr Route kRoutes[] = {
    {"POST", "monitor-checks", Access::session, report},
};

}  // namespace

std::span<const Route> monitor_routes() { return kRoutes; }

}  // namespace lk::web::routes
