// Projects, the account's settings and the extraction schemas of a project.
#include "platform/json/writer.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Value;

// Projects are filed without a project id of their own, hence the `nullopt` here and wherever a
// project is inserted or updated.
Response list_projects(Context& c) { return text_response(200, c.list_records(c.user(), "projects", std::nullopt)); }

Response create_project(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    // Called only for their refusals: the returned texts are dropped and the whole body is stored,
    // including members not checked here.
    required_text(b, "name", 200);
    required_text(b, "domain", 2048);
    return json_response(201, c.insert_record("projects", std::nullopt, b));
}

Response get_project(Context& c) {
    return json_response(200, c.get_record(c.user(), "projects", c.segment(1), "Project not found"));
}

// PUT replaces the project; PATCH sets the members it sends.
Response update_project(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    Value merged = b;
    if (c.method() == "PATCH") {
        // The merge goes one level deep: a nested object in the body replaces the stored one
        // whole. With {"name":"A","domain":"a.example"} stored, a PATCH of {"name":"B"} keeps the
        // domain.
        merged = c.get_record(c.user(), "projects", c.segment(1), "Project not found");
        for (const auto& [key, value] : b.as_object()) merged.set(key, value);
    }
    // The checks run on the merged project, so a PATCH may leave out `name` or `domain` but cannot
    // blank them, while a PUT has to send both.
    required_text(merged, "name", 200);
    required_text(merged, "domain", 2048);
    return json_response(200, c.update_record("projects", c.segment(1), std::nullopt, merged, "Project not found"));
}

Response delete_project(Context& c) {
    // The project's row carries no project id, so the sweep below would not match it and it needs
    // its own delete. The sweep then removes the records of every collection filed under the
    // project, such as its extraction schemas and monitor states.
    c.delete_record("projects", c.segment(1), "Project not found");
    c.mid_change("project-delete");
    must(c.db().execute("DELETE FROM records WHERE user_id = ?1 AND project_id = ?2", {c.user(), *positive_id(c.segment(1))}));
    return no_content();
}

// Account settings, stored as given.
Response get_settings(Context& c) {
    auto text = c.db().query_text("SELECT data FROM settings WHERE user_id = ?1", {c.user()});
    Response r;
    // An account that has saved nothing gets an empty object, so the caller can read the answer
    // the same way in both cases.
    r.body = text.ok() ? *text : "{}";
    return r;
}

Response put_settings(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    // The body is serialised once, and the same text is stored and sent back. It replaces the
    // earlier settings whole; nothing is merged, so a member left out of the PUT is gone.
    std::string text = json::to_text(b);
    must(c.db().execute("INSERT INTO settings(user_id, data) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE SET data = ?2",
                        {c.user(), text}));
    Response r;
    r.body = text;
    return r;
}

Response list_schemas(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) return text_response(200, c.list_records(c.user(), "extraction-schemas", std::nullopt));
    // `own_project` takes a JSON value, as it does for request bodies, so the query text is
    // wrapped in one. Without the parameter the list covers the whole account.
    Value v(*ref);
    return text_response(200, c.list_records(c.user(), "extraction-schemas", c.own_project(&v)));
}

Response create_schema(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "name", 200);
    return json_response(201, c.insert_record("extraction-schemas", project, b));
}

Response update_schema(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    // The record itself is not used; the call is there so that an unknown schema is reported
    // before the body's project and name are checked.
    c.get_record(c.user(), "extraction-schemas", c.segment(1), "Extraction schema not found");
    // The project comes from the body and not from the stored schema, and it is what the update
    // files the schema under.
    int64_t project = c.own_project(b.find("projectId"));
    required_text(b, "name", 200);
    return json_response(200, c.update_record("extraction-schemas", c.segment(1), project, b, "Extraction schema not found"));
}

Response delete_schema(Context& c) {
    c.delete_record("extraction-schemas", c.segment(1), "Extraction schema not found");
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "projects", Access::session, list_projects},
    {"POST", "projects", Access::session, create_project},
    {"GET", "projects/*", Access::session, get_project},
    {"PUT", "projects/*", Access::session, update_project},
    {"PATCH", "projects/*", Access::session, update_project},
    {"DELETE", "projects/*", Access::session, delete_project},
    {"GET", "settings", Access::session, get_settings},
    {"PUT", "settings", Access::session, put_settings},
    {"GET", "extraction-schemas", Access::session, list_schemas},
    {"POST", "extraction-schemas", Access::session, create_schema},
    {"PUT", "extraction-schemas/*", Access::session, update_schema},
    {"DELETE", "extraction-schemas/*", Access::session, delete_schema},
};

}  // namespace

std::span<const Route> project_routes() { return kRoutes; }

}  // namespace lk::web::routes
