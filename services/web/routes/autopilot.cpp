// The autopilot's evidence, the runs the schedule runner reports, and the optimisation queue those
// runs fill: every recommendation waits for a person to approve it, is published only as a draft,
// and is measured twice (14 and 28 days after publishing) before its cycle ends.
#include <cmath>
#include <cstdlib>

#include "platform/json/reader.h"
#include "services/web/providers/clients.h"
#include "services/web/providers/google_account.h"
#include "services/web/routes/alerts.h"
#include "services/web/routes/content.h"
#include "services/web/routes/experiments.h"
#include "services/web/workflows/notices.h"

namespace lk::web::routes {
namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kRecommendations = "autopilot-recommendations";
// The stage of the review document an approval writes into Content.
constexpr const char* kReviewStage = "autopilot review";
constexpr int64_t kMeasureStep = 14 * 86400;
// A run carries at most the candidates one audit proposes.
constexpr size_t kMaxRecommendations = 100;
constexpr size_t kMaxEvidenceLines = 20;

// Seconds of a time this service wrote ("YYYY-MM-DDTHH:MM:SSZ"); nullopt for anything else.
std::optional<int64_t> seconds_of(const Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const std::string& t = v->as_string();
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') {
        return std::nullopt;
    }
    auto num = [&](size_t at, size_t n) { return std::atoi(t.substr(at, n).c_str()); };
    int64_t y = num(0, 4), m = num(5, 2), d = num(8, 2);
    // Days since 1970-01-01 of the civil date (proleptic Gregorian calendar, years from March).
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2);
}

std::string text_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "";
}

Value number_member(const Value& metrics, std::string_view key) {
    const Value* v = metrics.is_object() ? metrics.find(key) : nullptr;
    return v && v->is_number() ? *v : Value(0);
}

// One proposal of a run as a queue item. The runner writes the URLs as targetURL/proposedURL;
// the queue keeps the interface's spelling.
Value queue_item(const Value& proposal, int64_t project, int64_t run) {
    if (!proposal.is_object()) refuse(400, "Each recommendation must be a JSON object");
    std::string kind = required_text(proposal, "kind", 20);
    if (kind != "update" && kind != "create") refuse(400, "A recommendation's `kind` must be \"update\" or \"create\"");
    auto url = [&](std::string_view spelled, std::string_view alt) {
        auto v = text_member(proposal, spelled, false, 2048);
        if (!v) v = text_member(proposal, alt, false, 2048);
        return Value(v.value_or(""));
    };
    Array evidence;
    if (const Value* e = proposal.find("evidence"); e && !e->is_null()) {
        if (!e->is_array() || e->as_array().size() > kMaxEvidenceLines) {
            refuse(400, cat("A recommendation's `evidence` must be a list of at most ", kMaxEvidenceLines, " texts"));
        }
        for (const Value& line : e->as_array()) {
            if (!line.is_string() || char_count(line.as_string()) > 2000) {
                refuse(400, "A recommendation's `evidence` lines must be texts of at most 2000 characters");
            }
            evidence.push_back(line);
        }
    }
    const Value* m = proposal.find("metrics");
    Value metrics(Object{{"clicks", number_member(m ? *m : Value(), "clicks")},
                         {"impressions", number_member(m ? *m : Value(), "impressions")},
                         {"ctr", number_member(m ? *m : Value(), "ctr")},
                         {"position", number_member(m ? *m : Value(), "position")}});
    return Value(Object{
        {"projectId", Value(project)},
        {"runId", Value(run)},
        {"kind", Value(kind)},
        {"family", Value(text_member(proposal, "family", false, 40).value_or(""))},
        {"query", Value(required_text(proposal, "query", 500))},
        {"targetUrl", url("targetURL", "targetUrl")},
        {"proposedUrl", url("proposedURL", "proposedUrl")},
        {"title", Value(required_text(proposal, "title", 500))},
        {"rationale", Value(text_member(proposal, "rationale", false, 2000).value_or(""))},
        {"evidence", Value(std::move(evidence))},
        {"metrics", std::move(metrics)},
        {"draftBody", Value(text_member(proposal, "draftBody", false, 50000).value_or(""))},
        {"status", Value("pending")},
    });
}

// A text of the account's settings ("" when it is not set).
std::string setting(Context& c, std::string_view key) {
    auto stored = c.db().query_text("SELECT data FROM settings WHERE user_id = ?1", {c.user()});
    if (!stored.ok()) return "";
    auto parsed = json::parse(*stored);
    return parsed.ok() && parsed->is_object() ? text_of(*parsed, key) : "";
}

// The account's Analytics property, from its settings ("" when none is chosen).
std::string analytics_property(Context& c) { return setting(c, "ga4Property"); }

double metric_at(const Value& row, size_t i) {
    const Value* list = row.find("metricValues");
    if (!list || !list->is_array() || i >= list->as_array().size()) return 0;
    const Value* v = list->as_array()[i].find("value");
    return v && v->is_string() ? std::strtod(v->as_string().c_str(), nullptr) : 0;
}

// A window day given as YYYY-MM-DD, or the default.
int64_t window_day(Context& c, const std::string& key, int64_t fallback) {
    auto given = c.query(key);
    if (!given) return fallback;
    auto day = given->size() == 10 ? providers::google::day_number(*given) : std::nullopt;
    if (!day) refuse(400, cat("`", key, "` must be a date written YYYY-MM-DD"));
    return *day;
}

// First-party evidence for the drafts: the organic sessions and conversions (key events) of the
// account's Analytics property over the window, by landing page. Not configured until Analytics
// is connected and a property is chosen; Google's own failures are answered as such.
Response autopilot_measurements(Context& c) {
    Value v(c.query("projectId").value_or(""));
    c.own_project(&v);
    const Value unconfigured(Object{{"configured", Value(false)}, {"evidence", Value()}});
    auto connection = providers::google::connection(c);
    std::string property = analytics_property(c);
    if (!connection || !connection->ga4 || property.empty()) return json_response(200, unconfigured);

    int64_t last = window_day(c, "windowEnd", providers::google::today(c) - providers::google::kDataDelayDays);
    int64_t first = window_day(c, "windowStart", last - 89);
    if (first > last || last - first > 366) refuse(400, "The window must run forwards and cover at most a year");
    std::string start = providers::google::date_text(first), end = providers::google::date_text(last);
    Value report = providers::google::analytics_report(c, {property, start, end, {"landingPage"}, {"sessions", "keyEvents"}, true});
    double sessions = 0, conversions = 0;
    int64_t pages = 0;
    if (const Value* rows = report.find("rows"); rows && rows->is_array()) {
        for (const Value& row : rows->as_array()) {
            sessions += metric_at(row, 0);
            conversions += metric_at(row, 1);
            ++pages;
        }
    }
    // Analytics counts whole sessions and events; its texts are read as numbers above.
    int64_t session_count = std::llround(sessions), conversion_count = std::llround(conversions);
    Value evidence(Object{
        {"source", Value("Google Analytics 4 organic landing pages")},
        {"sampleSize", Value(session_count)},
        {"periodStart", Value(start)},
        {"periodEnd", Value(end)},
        {"metrics", Value(Object{{"sessions", Value(session_count)}, {"conversions", Value(conversion_count)}, {"landingPages", Value(pages)}})},
    });
    return json_response(200, Value(Object{{"configured", Value(true)}, {"evidence", std::move(evidence)}}));
}

std::optional<int64_t> project_of_query(Context& c) {
    auto ref = c.query("projectId");
    if (!ref) return std::nullopt;
    Value v(*ref);
    return c.own_project(&v);
}

Response list_autopilot_runs(Context& c) {
    return text_response(200, c.list_records(c.user(), "autopilot-runs", project_of_query(c)));
}

// Stores the run and queues each of its recommendations as a pending item of its own. Every
// proposal is checked before anything is written, so a bad one leaves no half-stored run.
Response add_autopilot_run(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    const Value* recs = b.find("recommendations");
    if (recs && !recs->is_null() && (!recs->is_array() || recs->as_array().size() > kMaxRecommendations)) {
        refuse(400, cat("`recommendations` must be a list of at most ", kMaxRecommendations, " items"));
    }
    const Array none;
    const Array& proposals = recs && recs->is_array() ? recs->as_array() : none;
    Array items;
    for (const Value& p : proposals) items.push_back(queue_item(p, project, 0));

    Object run;
    for (const auto& [key, value] : b.as_object()) {
        if (key != "recommendations") run.emplace_back(key, value);
    }
    run.emplace_back("recommendationCount", Value(static_cast<int64_t>(items.size())));
    Value stored = c.insert_record("autopilot-runs", project, Value(std::move(run)));
    Value run_id = *stored.find("id");
    for (Value& item : items) {
        item.set("runId", run_id);
        c.insert_record(kRecommendations, project, item);
    }
    workflows::notify_recommendations_waiting(c, project, items.size());
    return json_response(201, stored);
}

Response list_recommendations(Context& c) {
    return text_response(200, c.list_records(c.user(), kRecommendations, project_of_query(c), RecordOrder::newest_first));
}

Value recommendation(Context& c) {
    return c.get_record(c.user(), kRecommendations, c.segment(2), "Recommendation not found");
}

[[noreturn]] void refuse_transition(const Value& rec, std::string_view action) {
    refuse(409, cat("A recommendation that is ", text_of(rec, "status"), " cannot be ", action));
}

Value save(Context& c, const Value& rec) {
    return c.update_record(kRecommendations, c.segment(2), std::nullopt, rec, "Recommendation not found");
}

Response review(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    std::string decision = required_text(b, "decision", 20);
    if (decision != "approve" && decision != "reject") refuse(400, "`decision` must be \"approve\" or \"reject\"");
    auto note = text_member(b, "note", false, 2000);
    Value rec = recommendation(c);
    if (text_of(rec, "status") != "pending") refuse_transition(rec, "reviewed again");
    rec.set("status", Value(decision == "approve" ? "approved" : "rejected"));
    rec.set("reviewNote", Value(note.value_or("")));
    rec.set("reviewedAt", Value(iso_time(c.now())));
    if (decision == "approve") {
        // The draft becomes a document of Content, named by its query as Content names a
        // document by its topic, so the reviewer edits it there before it is published.
        std::string query = text_of(rec, "query");
        std::string draft = text_of(rec, "draftBody");
        if (draft.empty()) draft = cat("# ", query);
        Value document = save_content_version(c, c.own_project(rec.find("projectId")), query, kReviewStage, draft,
                                              cat(kReviewStage, ": ", query));
        rec.set("contentId", *document.find("id"));
    }
    return json_response(200, save(c, rec));
}


// The Markdown draft as the HTML a CMS post holds: headings, quotes, list items and paragraphs,
// every text escaped.
std::string draft_html(const std::string& markdown) {
    std::string out;
    bool in_list = false;
    for (const std::string& line : split(markdown, '\n')) {
        bool item = starts_with(line, "- ");
        if (in_list && !item) out += "</ul>\n";
        if (item && !in_list) out += "<ul>\n";
        in_list = item;
        if (item) out += cat("<li>", html_escape(line.substr(2)), "</li>\n");
        else if (starts_with(line, "## ")) out += cat("<h2>", html_escape(line.substr(3)), "</h2>\n");
        else if (starts_with(line, "# ")) out += cat("<h1>", html_escape(line.substr(2)), "</h1>\n");
        else if (starts_with(line, "> ")) out += cat("<blockquote>", html_escape(line.substr(2)), "</blockquote>\n");
        else if (!trim_ascii_whitespace(line).empty()) out += cat("<p>", html_escape(line), "</p>\n");
    }
    if (in_list) out += "</ul>\n";
    return out;
}

int64_t id_of(const Value* v) {
    return v && v->is_number() && v->as_number().is_integer() ? std::stoll(v->as_number().lexeme) : 0;
}

// What is published: the newest version of the review document (the reviewer's edits in
// Content), else the draft as proposed.
std::string reviewed_draft(Context& c, const Value& rec, int64_t project) {
    int64_t document = id_of(rec.find("contentId"));
    if (document > 0) {
        if (auto latest = latest_content_version(c, project, text_of(rec, "query"), document)) return text_of(*latest, "body");
    }
    return text_of(rec, "draftBody");
}

struct ExperimentLink {
    Value id;            // the experiment's id, or null
    std::string reason;  // why none was started
};

// The experiment that measures a published draft: the page's Search Console figures from the
// day of publishing on, against the 28 days before. It needs the page, the account's Search
// Console property and a Google connection; without them (or when Google refuses) the draft is
// still published and the reason is kept, so no baseline is ever made up.
ExperimentLink link_experiment(Context& c, const Value& rec, int64_t project) {
    std::string page = text_of(rec, "targetUrl");
    if (page.empty()) page = text_of(rec, "proposedUrl");
    if (page.empty()) return {Value(), "the recommendation names no page to measure"};
    std::string property = setting(c, "gscProperty");
    if (property.empty()) return {Value(), "no Search Console property is chosen in Settings"};
    auto connection = providers::google::connection(c);
    if (!connection || !connection->gsc) return {Value(), "Search Console is not connected"};
    ExperimentStart start;
    start.project = project;
    start.url = page;
    start.property = property;
    if (connection->ga4) start.ga4_property = analytics_property(c);
    start.release_date = experiment_today(c);
    start.note = cat("SEO Autopilot draft: ", text_of(rec, "title"));
    try {
        Value experiment = start_experiment(c, start);
        return {*experiment.find("id"), ""};
    } catch (const Refusal& r) {
        // A storage failure fails the request; anything else only leaves the draft unmeasured.
        if (r.status == 500) throw;
        return {Value(), r.message};
    }
}

Response publish(Context& c) {
    Value rec = recommendation(c);
    if (text_of(rec, "status") != "approved") refuse_transition(rec, "published");
    int64_t project = c.own_project(rec.find("projectId"));
    // Only ever a draft: a person publishes it in the CMS.
    auto created = providers::create_draft(
        c, providers::Draft{text_of(rec, "title"), draft_html(reviewed_draft(c, rec, project)), text_of(rec, "rationale")});
    if (auto* failure = std::get_if<providers::Failure>(&created)) {
        Response r = error_response(failure->status, failure->message);
        if (!failure->retry_after.empty()) r.headers.emplace_back("Retry-After", failure->retry_after);
        return r;
    }
    const auto& draft = std::get<providers::CreatedDraft>(created);
    // WordPress was called with no transaction open: read the recommendation again, so one
    // deleted or published meanwhile is not written over.
    rec = recommendation(c);
    if (text_of(rec, "status") != "approved") refuse_transition(rec, "published");
    int64_t t = c.now();
    rec.set("status", Value("published-draft"));
    rec.set("draftId", Value(draft.id));
    rec.set("draftLink", Value(draft.link));
    rec.set("draftEditLink", Value(draft.edit_link));
    rec.set("publishedAt", Value(iso_time(t)));
    rec.set("followUpAt", Value(iso_time(t + kMeasureStep)));
    ExperimentLink experiment = link_experiment(c, rec, project);
    rec.set("experimentId", experiment.id);
    rec.set("experimentError", experiment.reason.empty() ? Value() : Value(cat("No experiment was started: ", experiment.reason)));
    return json_response(200, save(c, rec));
}

// The first outcome is the 14-day one and schedules the final measurement 14 days later; the
// second is the 28-day one and ends the cycle.
Response measure(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    const Value* outcome = b.find("outcome");
    if (!outcome || !outcome->is_object()) refuse(400, "`outcome` must be a JSON object");
    Value rec = recommendation(c);
    if (text_of(rec, "status") != "published-draft") refuse_transition(rec, "measured");
    const Value* earlier = rec.find("outcome");
    bool first = !earlier || earlier->is_null();
    std::string title = text_of(rec, "title");
    if (first) {
        int64_t from = seconds_of(rec.find("publishedAt")).value_or(c.now());
        rec.set("followUpAt", Value(iso_time(from + 2 * kMeasureStep)));
    } else {
        rec.set("interimOutcome", *earlier);
        rec.set("status", Value("measured"));
        // The cycle is over: no measurement is due any more.
        rec.set("followUpAt", Value());
    }
    rec.set("outcome", *outcome);
    rec.set("measuredAt", Value(iso_time(c.now())));
    Value saved = save(c, rec);
    add_alert(c, c.own_project(rec.find("projectId")), "experiment-measured",
              cat(first ? "14-day" : "28-day", " outcome measured for ", title.empty() ? "a recommendation" : title));
    return json_response(200, saved);
}

constexpr Route kRoutes[] = {
    {"GET", "autopilot/measurements", Access::session, autopilot_measurements},
    {"GET", "autopilot/runs", Access::session, list_autopilot_runs},
    {"POST", "autopilot/runs", Access::session, add_autopilot_run},
    {"GET", "autopilot/recommendations", Access::session, list_recommendations},
    {"POST", "autopilot/recommendations/*/review", Access::session, review},
    {"POST", "autopilot/recommendations/*/publish", Access::session, publish},
    {"POST", "autopilot/recommendations/*/measure", Access::session, measure},
};

}  // namespace

std::span<const Route> autopilot_routes() { return kRoutes; }

}  // namespace lk::web::routes
