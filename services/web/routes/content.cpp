// Content drafts kept as numbered versions, their hand-off to the CMS, and each project's brand
// voice profile.
#include "services/web/routes/content.h"

#include "services/web/providers/clients.h"
#include "services/web/providers/settings.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

namespace pv = lk::web::providers;

constexpr std::string_view kMissing = "Content not found";

// A document may belong to no project (drafted before one was chosen); a given project must be
// one of the account's.
std::optional<int64_t> document_project(Context& c, const Value& body) {
    const Value* ref = body.find("projectId");
    if (!ref || ref->is_null()) return std::nullopt;
    return c.own_project(ref);
}

Response list(Context& c) {
    return text_response(200, c.list_records(c.user(), "content", std::nullopt, RecordOrder::newest_first));
}

// Each save is a new version of the document with that title in that project: the versions stay
// side by side, so an earlier one can be reopened after a bad rewrite.
Response save(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    auto project = document_project(c, b);
    std::string title = required_text(b, "title", 300);
    std::string stage = required_text(b, "stage", 200);
    std::string text = required_text(b, "body", kMaxDocumentBodyBytes);
    std::string prompt = text_member(b, "prompt", false, 2000).value_or("");
    return json_response(201, save_content_version(c, project, title, stage, text, prompt));
}


// The stored text goes to the CMS as paragraphs of escaped text: a draft is reviewed in the CMS
// before anything is published, and nothing in it (generated text included) becomes markup there.
std::string draft_html(std::string_view body) {
    std::string out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find("\n\n", start);
        std::string_view paragraph = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        paragraph = trim_ascii_whitespace(paragraph);
        if (!paragraph.empty()) {
            std::string html = html_escape(paragraph);
            std::string lines;
            for (char ch : html) lines += ch == '\n' ? std::string("<br>") : std::string(1, ch);
            out += cat("<p>", lines, "</p>\n");
        }
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

// Sends the stored document to the account's CMS as a draft (409 naming the setting until one
// is set up) and records where it went.
Response publish(Context& c) {
    Value document = c.get_record(c.user(), "content", c.segment(1), kMissing);
    auto text_of = [&](std::string_view key) {
        const Value* v = document.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
    };
    pv::Draft draft{text_of("title"), draft_html(text_of("body")), ""};
    auto created = pv::create_draft(c, draft);
    if (auto* f = std::get_if<pv::Failure>(&created)) {
        if (f->status == 409) refuse(409, f->message);
        Response r = pv::provider_failure(c, "wordpress", f->status, f->message);
        if (!f->retry_after.empty()) r.headers.emplace_back("Retry-After", f->retry_after);
        return r;
    }
    const auto& done = std::get<pv::CreatedDraft>(created);
    // The CMS was called with no transaction open: the document is read again, so an edit
    // saved meanwhile is kept (and a document deleted meanwhile stays deleted).
    document = c.get_record(c.user(), "content", c.segment(1), kMissing);
    Object data;
    for (const auto& [key, value] : document.as_object()) {
        if (key != "cmsDraft") data.emplace_back(key, value);
    }
    data.emplace_back("cmsDraft", Value(Object{{"id", Value(done.id)}, {"link", Value(done.link)}, {"editLink", Value(done.edit_link)}}));
    const Value* project = document.find("projectId");
    std::optional<int64_t> project_id;
    if (project && project->is_number() && project->as_number().is_integer()) project_id = std::stoll(project->as_number().lexeme);
    return json_response(200, c.update_record("content", c.segment(1), project_id, Value(std::move(data)), kMissing));
}

int64_t voice_project(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) refuse(400, "`projectId` is required");
    Value v(*ref);
    return c.own_project(&v);
}

std::optional<int64_t> voice_record(Context& c, int64_t project) {
    auto id = must(c.db().query_i64(
        "SELECT coalesce(max(id), 0) FROM records WHERE user_id = ?1 AND collection = 'brand-voice' AND project_id = ?2",
        {c.user(), project}));
    if (id == 0) return std::nullopt;
    return id;
}

// A project without a saved profile answers only its id: the interface lays it over its defaults.
Response get_voice(Context& c) {
    int64_t project = voice_project(c);
    auto id = voice_record(c, project);
    if (!id) return json_response(200, Value(Object{{"projectId", Value(project)}}));
    return json_response(200, c.get_record(c.user(), "brand-voice", cat(*id), "Brand voice not found"));
}

// The profile is stored as given (further keys are kept for the interface), its known texts
// checked, and always under the project of the query.
Response put_voice(Context& c) {
    int64_t project = voice_project(c);
    auto body = c.body();
    const Value& b = object_body(body);
    text_member(b, "tone", false, 500);
    text_member(b, "audience", false, 500);
    text_member(b, "requiredTerms", false, 10000);
    text_member(b, "forbiddenClaims", false, 10000);
    text_member(b, "examples", false, 100000);
    Object data;
    for (const auto& [key, value] : b.as_object()) {
        if (key != "projectId") data.emplace_back(key, value);
    }
    data.emplace_back("projectId", Value(project));
    Value stored(std::move(data));
    auto id = voice_record(c, project);
    if (!id) return json_response(200, c.insert_record("brand-voice", project, stored));
    return json_response(200, c.update_record("brand-voice", cat(*id), project, stored, "Brand voice not found"));
}

constexpr Route kRoutes[] = {
    {"GET", "content", Access::session, list},
    {"POST", "content", Access::session, save},
    {"POST", "content/*/publish", Access::session, publish},
    {"GET", "brand-voice", Access::session, get_voice},
    {"PUT", "brand-voice", Access::session, put_voice},
};

}  // namespace

Value save_content_version(Context& c, std::optional<int64_t> project, const std::string& title, const std::string& stage,
                           const std::string& body, const std::string& prompt) {
    int64_t earlier = must(c.db().query_i64(
        "SELECT count(*) FROM records WHERE user_id = ?1 AND collection = 'content' AND project_id IS ?2 "
        "AND json_extract(data, '$.title') = ?3",
        {c.user(), project, title}));
    Value stored(Object{{"projectId", project ? Value(*project) : Value()},
                        {"title", Value(title)},
                        {"stage", Value(stage)},
                        {"version", Value(earlier + 1)},
                        {"prompt", Value(prompt)},
                        {"body", Value(body)}});
    return c.insert_record("content", project, stored);
}

std::optional<Value> latest_content_version(Context& c, std::optional<int64_t> project, const std::string& title, int64_t from) {
    int64_t id = must(c.db().query_i64(
        "SELECT coalesce(max(id), 0) FROM records WHERE user_id = ?1 AND collection = 'content' AND project_id IS ?2 "
        "AND json_extract(data, '$.title') = ?3 AND id >= ?4",
        {c.user(), project, title, from}));
    if (id == 0) return std::nullopt;
    return c.get_record(c.user(), "content", cat(id), kMissing);
}

std::span<const Route> content_routes() { return kRoutes; }

}  // namespace lk::web::routes
