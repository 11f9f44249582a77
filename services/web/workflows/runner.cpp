/*
 * Runs the due schedules of the service's own review workflows, on a background thread or by a
 * direct call of run_due(). A pass lists the due schedules and takes at most one per account. Each
 * run has three steps: gather() reads storage in one transaction, carry_out() works out the result
 * and may call Google, and a second transaction stores the result. The schedule can change between
 * the two transactions, so the second reads it again before writing. A run that cannot be
 * completed keeps its stored time and is held back in memory for a while.
 */
#include "services/web/workflows/runner.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <variant>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "services/web/outbox.h"
#include "services/web/providers/clients.h"
#include "services/web/providers/google_account.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/cadence.h"
#include "services/web/routes/common.h"
#include "services/web/timestamp.h"
#include "services/web/workflows/contents.h"
#include "services/web/workflows/notices.h"

namespace lk::web::workflows {
namespace {

namespace google = providers::google;
using json::Object;
using json::Value;
using routes::Context;
using routes::Refusal;

// The empty request and path segments given to the Contexts built here, since a run starts from
// the clock and not from a request.
const Request kNoRequest{};
const std::vector<std::string> kNoSegments{};

// The same action names stand in the query of run_due(), and carry_out() chooses by them, so a new
// workflow has to be added in all three places.
constexpr struct {
    std::string_view action;
    std::string_view label;
} kWorkflows[] = {
    {"report", "Generate report review"},
    {"performance-review", "GSC/GA4 performance review"},
    {"content-refresh", "Content refresh review"},
    {"publishing-review", "Publishing review"},
};

// A run whose result could not be stored waits this long before its providers are asked again.
constexpr int64_t kHoldBackSeconds = 300;
// Pages named as movers in one alert.
constexpr size_t kMovers = 5;

// Carries a storage error out of callbacks that return no status. run() and run_due() catch it by
// type.
struct StorageFailure {
    std::string message;
};

// A missing member and one that is not a string both give "", so callers only have to test for
// empty text.
std::string text_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "";
}

// An unknown action is its own label. The view then points into the argument and is valid only as
// long as that text is.
std::string_view label_of(std::string_view action) {
    for (const auto& w : kWorkflows) {
        if (w.action == action) return w.label;
    }
    return action;
}

// Seconds of a stored time: "YYYY-MM-DDTHH:MM:SS", then "Z", a fraction and "Z", or nothing
// (all UTC); nullopt for anything else.
std::optional<int64_t> time_of(std::string_view t) {
    // The length test comes first because the fixed positions and the substr() calls below rely on
    // 19 characters being there.
    if (t.size() < 19 || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
    std::string_view rest = t.substr(19);
    if (!rest.empty() && rest[0] == '.') {
        // For the tail ".250Z" the search stops at index 4 and leaves "Z". A tail of digits alone
        // leaves nothing and is accepted as well.
        size_t digits = rest.find_first_not_of("0123456789", 1);
        rest = digits == std::string_view::npos ? std::string_view() : rest.substr(digits);
    }
    if (!rest.empty() && rest != "Z") return std::nullopt;
    auto day = google::day_number(t.substr(0, 10));
    auto h = parse_i64(t.substr(11, 2)), m = parse_i64(t.substr(14, 2)), s = parse_i64(t.substr(17, 2));
    // Second 60 is let through, as a leap second is written that way; it counts as the first
    // second of the next minute. A time of 09:30:00 adds 34200 seconds to the day.
    if (!day || !h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return *day * 86400 + *h * 3600 + *m * 60 + *s;
}

// The next run after `now`: the stored one moved on by whole steps of the cadence, so a schedule
// keeps its time of day and a service that was stopped for days runs once, not once per missed
// step. An unreadable stored time starts again from now.
int64_t next_run(const Value& schedule, int64_t now) {
    // The step divides below, so it must be greater than 0.
    int64_t step = routes::stored_cadence_interval(text_of(schedule, "cadence"));
    auto stored = time_of(text_of(schedule, "nextRun"));
    if (!stored) return now + step;
    if (*stored > now) return *stored + step;
    // The division counts the whole steps already missed and the added 1 takes the result past
    // now. With a step of 86400, a stored time of 1000 and now at 200000, two steps have passed,
    // so three are added and the next run is 260200. When both times are equal, exactly one step
    // is added.
    return *stored + ((now - *stored) / step + 1) * step;
}

bool is_due(const Value& schedule, int64_t now) {
    // Only an explicit false switches a schedule off; a missing or non-boolean member counts as
    // on.
    if (const Value* enabled = schedule.find("enabled"); enabled && enabled->is_bool() && !enabled->as_bool()) return false;
    if (!is_service_workflow(text_of(schedule, "action"))) return false;
    auto at = time_of(text_of(schedule, "nextRun"));
    // An unreadable time counts as due at once. The run then stores a readable one through
    // next_run().
    return !at || *at <= now;
}

// Runs `body` with a context of `user` on the service's writer, in one transaction of its own.
// A refusal inside rolls the transaction back and goes on to the caller.
template <class F>
void with_writer(Service& service, int64_t user, F&& body) {
    // The time is read once, before the writer is asked for, and handed to the inner Context. The
    // outer one has no database and serves only for the clock and the writer.
    Context outer(service, nullptr, kNoRequest, kNoSegments, false, 0);
    int64_t t = outer.now();
    outer.write([&](Store& db) {
        Context c(service, &db, kNoRequest, kNoSegments, true, t);
        c.set_session(routes::Session{0, user, false});
        // The lambda reports success whenever `body` returns, so a failed status here comes from
        // the transaction itself, such as a commit that did not go through. Errors in `body` have
        // to be thrown.
        auto done = db.transaction([&]() -> Status {
            body(c);
            return {};
        });
        if (!done.ok()) throw StorageFailure{done.message()};
    });
}

// Everything a run needs from storage, read before any provider is called.
struct Gathered {
    // Kept as it was read: run() compares its nextRun with the stored one to see whether the
    // schedule was changed during the run.
    Value schedule;
    std::string action;
    std::string title;
    int64_t project = 0;
    std::string project_name;
    std::string email;
    // Empty when no property is selected.
    std::string gsc_property, ga4_property;
    // report
    struct Document {
        std::string name, created_at, content;
    };
    // `previous` is the next older report of the same kind as `newest`, which need not be the
    // second in the list. Either is empty when there is no such report.
    std::optional<Document> newest, previous;
    // content-refresh
    std::vector<Value> experiments;
    // publishing-review
    std::vector<QueueItem> pending, approved;
};

// `failed` is for runs that a provider or the service refused. A review that could not be made
// because Google is not set up is still a completed run whose message says so. `link` is a view,
// so it must point at text that outlives the outcome, as the constants do.
struct Outcome {
    bool failed = false;
    std::string message;
    std::string_view link = kAutomationLink;
};

// A missing row, a failed query and unreadable JSON all give "", so the callers treat each of them
// as a setting not made.
std::string setting(Store& db, int64_t user, std::string_view key) {
    auto stored = db.query_text("SELECT data FROM settings WHERE user_id = ?1", {user});
    if (!stored.ok()) return "";
    auto parsed = json::parse(*stored);
    return parsed.ok() && parsed->is_object() ? text_of(*parsed, key) : "";
}

// Lists names and times first and loads the content of at most two reports, so long histories stay
// cheap. The limit also bounds how far back a matching older report is looked for.
void gather_reports(Context& c, Gathered& g) {
    struct Listed {
        int64_t id;
        std::string name;
        int64_t created;
    };
    // Scheduled-run copies (they carry their schedule's id) repeat a report already listed.
    auto listed = routes::must(c.db().query_rows(
        "SELECT id, json_extract(data, '$.name'), created_at FROM records WHERE user_id = ?1 AND collection = 'reports' "
        "AND project_id = ?2 AND json_extract(data, '$.scheduleId') IS NULL "
        "AND length(coalesce(json_extract(data, '$.content'), '')) > 0 ORDER BY created_at DESC, id DESC LIMIT 500",
        {c.user(), g.project}, [](db::Statement& s) -> Result<Listed> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto name, s.column_optional_text(1));
            TRY(int64_t created, s.column_i64(2));
            return Listed{id, name.value_or(""), created};
        }));
    if (listed.empty()) return;
    auto document = [&](const Listed& l) {
        std::string content = routes::must(
            c.db().query_text("SELECT json_extract(data, '$.content') FROM records WHERE id = ?1 AND user_id = ?2",
                              {l.id, c.user()}));
        return Gathered::Document{l.name, routes::iso_time(l.created), std::move(content)};
    };
    g.newest = document(listed.front());
    std::string kind = report_kind(listed.front().name);
    // The list is newest first, so the first match is the closest older one. With kinds A, B, A
    // the reports at index 0 and 2 are compared; with A, B there is no previous report.
    for (size_t i = 1; i < listed.size(); ++i) {
        if (report_kind(listed[i].name) == kind) {
            g.previous = document(listed[i]);
            break;
        }
    }
}

// Items with a status other than pending or approved are left out, and an unreadable list leaves
// both queues empty.
void gather_queue(Context& c, Gathered& g) {
    auto items = json::parse(c.list_records(c.user(), "autopilot-recommendations", g.project, routes::RecordOrder::oldest_first));
    if (!items.ok() || !items->is_array()) return;
    for (const Value& item : items->as_array()) {
        std::string status = text_of(item, "status");
        QueueItem q{text_of(item, "title"), text_of(item, "query")};
        if (status == "pending") g.pending.push_back(std::move(q));
        else if (status == "approved") g.approved.push_back(std::move(q));
    }
}

void gather_experiments(Context& c, Gathered& g) {
    auto items = json::parse(c.list_records(c.user(), "experiments", g.project, routes::RecordOrder::oldest_first));
    if (!items.ok() || !items->is_array()) return;
    g.experiments = items->as_array();
}

// Reads what the due schedule's run needs; nullopt when it is no longer due (deleted, changed,
// switched off).
std::optional<Gathered> gather(Service& service, int64_t user, int64_t id) {
    std::optional<Gathered> out;
    with_writer(service, user, [&](Context& c) {
        Value schedule;
        try {
            schedule = c.get_record(user, "schedules", cat(id), "Schedule not found");
        } catch (const Refusal& r) {
            // A schedule that is gone is no error: `out` stays empty and run() skips it. Other
            // refusals travel on to run(), which holds the schedule back.
            if (r.status == 404) return;
            throw;
        }
        // Checked again because runs for other accounts may have taken a long time since run_due()
        // made its list.
        if (!is_due(schedule, c.now())) return;
        Gathered g;
        g.schedule = schedule;
        g.action = text_of(schedule, "action");
        g.title = text_of(schedule, "name");
        if (g.title.empty()) g.title = std::string(label_of(g.action));
        const Value* ref = schedule.find("projectId");
        // Outside the handler above, so a refusal over the project, even a 404, reaches run() and
        // holds the schedule back. The project id must be set before the gather functions below,
        // which filter by it.
        g.project = c.own_project(ref);
        Value project = c.get_record(user, "projects", cat(g.project), "Project not found");
        g.project_name = text_of(project, "name");
        if (g.project_name.empty()) g.project_name = text_of(project, "domain");
        g.email = text_of(c.user_json(user), "email");
        g.gsc_property = setting(c.db(), user, "gscProperty");
        g.ga4_property = setting(c.db(), user, "ga4Property");
        if (g.action == "report") gather_reports(c, g);
        if (g.action == "publishing-review") gather_queue(c, g);
        if (g.action == "content-refresh") gather_experiments(c, g);
        out = std::move(g);
    });
    return out;
}

// --- the provider part: no connection of the service is held here ---

// Why Search Console figures cannot be read for the account ("" when they can).
std::string search_console_missing(Context& c, const Gathered& g) {
    // The checks follow the order in which a person sets things up, and the first missing step is
    // the one reported. The text has no full stop, since performance_review_run() adds one.
    if (!providers::load_provider(c, providers::kGoogle)) return providers::not_configured_message(providers::kGoogle);
    auto connection = google::connection(c);
    if (!connection || !connection->gsc) return "Search Console is not connected: connect Google in Settings → Integrations";
    if (g.gsc_property.empty()) return "No Search Console property is selected: select one in Settings first";
    return "";
}

struct Windows {
    Window current, previous;
};
// The cadence's number of days ending with Search Console's newest complete day, and as many
// days before them.
Windows windows_of(const Context& c, const Gathered& g) {
    // Both windows include their first and last day. For a cadence of 7 days and a newest complete
    // day numbered 100, the current window is 94 to 100 and the previous one 87 to 93, so they
    // neither overlap nor leave a gap.
    int64_t days = routes::stored_cadence_interval(text_of(g.schedule, "cadence")) / 86400;
    int64_t end = google::today(c) - google::kDataDelayDays;
    int64_t start = end - days + 1;
    return {{google::date_text(start), google::date_text(end)},
            {google::date_text(start - days), google::date_text(start - 1)}};
}

std::vector<std::pair<std::string, double>> page_clicks(Context& c, const Gathered& g, const Window& w) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& row : google::search_console_rows(c, g.gsc_property, w.start, w.end, {"page"})) {
        // front() needs at least one key, so a row without keys is skipped.
        if (!row.keys.empty()) out.emplace_back(row.keys.front(), row.clicks);
    }
    return out;
}

SearchTotals totals(Context& c, const Gathered& g, const Window& w) {
    // With no dimensions Search Console answers with a single row for the whole window. No row
    // means no data, and the totals then keep their defaults.
    auto rows = google::search_console_rows(c, g.gsc_property, w.start, w.end, {});
    if (rows.empty()) return {};
    return {rows.front().clicks, rows.front().impressions, rows.front().ctr, rows.front().position};
}

int64_t sessions_of(Context& c, const Gathered& g, const Window& w) {
    int64_t sum = 0;
    for (const auto& day : google::analytics_sessions_by_date(c, g.ga4_property, w.start, w.end)) sum += day.sessions;
    return sum;
}

Outcome performance_review_run(Context& c, const Gathered& g) {
    // A missing setup ends the run as completed, so the account gets the reason as the result and
    // the schedule moves on to its next time.
    if (std::string missing = search_console_missing(c, g); !missing.empty()) {
        return {false, cat("No performance review: ", missing, ".")};
    }
    Windows w = windows_of(c, g);
    PerformanceFigures f;
    f.current = w.current;
    f.previous = w.previous;
    f.now = totals(c, g, w.current);
    f.before = totals(c, g, w.previous);
    f.movers = click_movers(page_clicks(c, g, w.previous), page_clicks(c, g, w.current), kMovers, false);
    auto connection = google::connection(c);
    bool analytics = connection && connection->ga4;
    // Sessions need both the connection and a selected property. When only one of them is there,
    // the note names the other; when neither is, the review leaves Analytics unmentioned.
    if (analytics && !g.ga4_property.empty()) {
        f.sessions = std::make_pair(sessions_of(c, g, w.current), sessions_of(c, g, w.previous));
    } else if (!g.ga4_property.empty()) {
        f.analytics_note = "Analytics sessions: Analytics is not connected (connect Google in Settings → Integrations)";
    } else if (analytics) {
        f.analytics_note = "Analytics sessions: no Analytics property is selected in Settings";
    }
    return {false, performance_review(f)};
}

Outcome content_refresh_run(Context& c, const Gathered& g) {
    RefreshFigures f;
    int64_t today = google::today(c);
    for (const Value& e : g.experiments) {
        auto release = google::day_number(text_of(e, "releaseDate"));
        // Without a readable release date there is nothing to count the measurement days from, so
        // the experiment is skipped.
        if (!release) continue;
        std::string measured = text_of(e, "lastMeasured");
        // An experiment that has not been measured yet is passed on as nullopt and not as an
        // unreadable date.
        auto days = due_measurement(*release, measured.empty() ? std::nullopt : google::day_number(measured), today);
        if (days) f.due.push_back({text_of(e, "url"), text_of(e, "releaseDate"), *days});
    }
    // The experiments above need no Google call, so they are listed even when the page figures
    // cannot be read; the reason then takes the place of the figures.
    f.pages_missing = search_console_missing(c, g);
    if (f.pages_missing.empty()) {
        Windows w = windows_of(c, g);
        f.current = w.current;
        f.previous = w.previous;
        f.fallen = click_movers(page_clicks(c, g, w.previous), page_clicks(c, g, w.current), kMovers, true);
    }
    return {false, content_refresh(f), kExperimentsLink};
}

Outcome report_run(const Gathered& g) {
    // A missing report stays nullopt, so the review can tell "nothing to compare with" from a
    // report without figures.
    auto stored = [](const std::optional<Gathered::Document>& d) -> std::optional<StoredReport> {
        if (!d) return std::nullopt;
        return StoredReport{d->name, d->created_at, headline_figures(d->content)};
    };
    return {false, report_review(stored(g.newest), stored(g.previous))};
}

Outcome carry_out(Service& service, OutsideCalls& calls, const Gathered& g, int64_t user) {
    // These two actions work from gathered data alone and return before an account context for
    // outside calls is set up.
    if (g.action == "report") return report_run(g);
    if (g.action == "publishing-review") return {false, publishing_review(g.pending, g.approved), kAutopilotLink};
    // The Google calls read the tokens and store a refreshed one as a request's do; the reader is
    // given back while Google answers.
    Outcome out;
    service.run_as(user, calls, [&](Context& c) {
        try {
            // is_due() admits only the listed actions and two have returned above, so what is left
            // besides "performance-review" is "content-refresh".
            out = g.action == "performance-review" ? performance_review_run(c, g) : content_refresh_run(c, g);
        } catch (const Refusal& r) {
            // A refusal becomes a stored result that the account sees, and the schedule moves on.
            // Other exceptions pass through to run(), which stores nothing and holds the schedule
            // back.
            out = {true, r.message};
        }
    });
    return out;
}

// Keeps a log entry or a mail subject on one line when the text in it has line breaks. Each
// character is replaced by itself, so "\r\n" becomes two spaces.
std::string one_line(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    return text;
}

}  // namespace

bool is_service_workflow(std::string_view action) {
    return std::any_of(std::begin(kWorkflows), std::end(kWorkflows), [&](const auto& w) { return w.action == action; });
}

Runner::Runner(Service& service, RunnerOptions options) : service_(service), options_(std::move(options)) {}

// The thread uses this object and a std::thread must not be destroyed while joinable, so it is
// joined first.
Runner::~Runner() { stop(); }

void Runner::start() {
    std::lock_guard lock(mutex_);
    // A second start() does nothing while the thread exists, and a stopped runner cannot be
    // started again because stopping_ is not reset.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

void Runner::stop() {
    {
        // The flag is set under the mutex so that loop() cannot miss it between its test and its
        // wait. The lock must end before join(), since loop() takes the mutex again on its way
        // out. A run in progress is finished first.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Runner::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // run_due() takes mutex_ itself, and stop() needs it to set the flag, so it is not held
        // during a pass.
        lock.unlock();
        run_due();
        lock.lock();
        // Skips the wait when accounts still have due schedules; the loop condition tests
        // stopping_ again first.
        if (more_due_) continue;
        wake_.wait_for(lock, options_.poll, [&] { return stopping_; });
    }
}

size_t Runner::run_due() {
    // Held for the whole pass, so overlapping calls go one after another and the second lists the
    // schedules afresh instead of running the same ones twice.
    std::lock_guard pass(pass_);
    Context clock(service_, nullptr, kNoRequest, kNoSegments, false, 0);
    int64_t now = clock.now();
    struct Found {
        Due due;
        int64_t at;
    };
    std::vector<Found> found;
    try {
        clock.write([&](Store& db) {
            auto rows = db.query_rows(
                "SELECT id, user_id, data FROM records WHERE collection = 'schedules' AND json_extract(data, '$.action') "
                "IN ('report', 'performance-review', 'content-refresh', 'publishing-review')",
                {}, [](db::Statement& s) -> Result<std::pair<Due, std::string>> {
                    TRY(int64_t id, s.column_i64(0));
                    TRY(int64_t user, s.column_i64(1));
                    TRY(auto data, s.column_text(2));
                    return std::make_pair(Due{id, user}, std::move(data));
                });
            if (!rows.ok()) throw StorageFailure{rows.message()};
            for (auto& [due, data] : *rows) {
                auto schedule = json::parse(data);
                if (!schedule.ok() || !is_due(*schedule, now)) continue;
                // A schedule with an unreadable time sorts as if due just now, behind those that
                // have waited longer.
                found.push_back({due, time_of(text_of(*schedule, "nextRun")).value_or(now)});
            }
        });
    } catch (const StorageFailure& f) {
        if (options_.log) options_.log(cat("the schedules cannot be read: ", one_line(f.message)));
        return 0;
    }
    // The longest-waiting first, and one run per account in each pass: an account with many
    // due schedules (or slow providers) has its next run after every other account's, in the
    // next pass, which starts at once.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    size_t ran = 0;
    std::set<int64_t> served;
    bool more = false;
    for (const auto& f : found) {
        {
            std::lock_guard lock(mutex_);
            // Stopping takes effect between runs, so the schedules left over stay due in storage.
            if (stopping_) break;
        }
        auto held = held_back_.find(f.due.id);
        if (held != held_back_.end()) {
            // Comes before the account is marked as served, so a held-back schedule does not use
            // up the turn of another one in the same account.
            if (now < held->second) continue;
            held_back_.erase(held);
        }
        // If account A is due at 10 and 30 and account B at 20, this pass runs A's first and then
        // B's, and A's second sets `more` for the next pass.
        if (!served.insert(f.due.user).second) {
            more = true;
            continue;
        }
        if (run(f.due)) ++ran;
    }
    // Another pass follows at once only if this one stored a result. Otherwise the loop waits for
    // the poll interval, which keeps repeated failures from turning into a busy loop.
    more_due_ = more && ran > 0;
    return ran;
}

// Returns true only when a result was committed, which is what run_due() counts.
bool Runner::run(const Due& due) {
    auto hold_back = [&](std::string_view why) {
        Context clock(service_, nullptr, kNoRequest, kNoSegments, false, 0);
        // The clock is read again because the providers may have taken long. The entry lives in
        // memory only: after a restart the schedule is simply due again, as its stored nextRun has
        // not moved.
        held_back_[due.id] = clock.now() + kHoldBackSeconds;
        if (options_.log) options_.log(cat("schedule ", due.id, " could not run: ", one_line(std::string(why))));
    };
    try {
        auto gathered = gather(service_, due.user, due.id);
        if (!gathered) return false;
        Gathered& g = *gathered;
        Outcome outcome = carry_out(service_, calls_, g, due.user);

        // The result, in a transaction of its own, onto the schedule as it is now.
        std::string message;
        std::string next_text;
        // Tells a committed result from the early returns below, which also end the transaction
        // without an error.
        bool stored = false;
        with_writer(service_, due.user, [&](Context& c) {
            Value schedule;
            try {
                schedule = c.get_record(due.user, "schedules", cat(due.id), "Schedule not found");
            } catch (const Refusal& r) {
                // Deleted meanwhile (with its project, or by itself): its result has no place.
                if (r.status == 404) return;
                throw;
            }
            // The result belongs to the action that was gathered, so it is dropped when the
            // schedule now names another one.
            if (text_of(schedule, "action") != g.action) return;
            int64_t now = c.now();
            // A schedule changed meanwhile keeps the next run it was given.
            if (text_of(schedule, "nextRun") == text_of(g.schedule, "nextRun")) {
                schedule.set("nextRun", Value(routes::iso_time(next_run(g.schedule, now))));
            }
            // lastRun moves only after a completed run, while nextRun above moves after a failed
            // one too, so a refusal is not repeated in each pass.
            if (!outcome.failed) schedule.set("lastRun", Value(routes::iso_time(now)));
            next_text = readable_time_text(text_of(schedule, "nextRun"));
            message = outcome.failed ? cat(g.project_name, ": ", g.title, " failed: ", outcome.message, ". It runs again ",
                                           next_text, ".")
                                     : cat(g.project_name, ": ", outcome.message);
            std::string kind = outcome.failed ? "schedule-failed" : g.action;
            // The alert, the notification, the schedule's new time and the queued mail share one
            // transaction. If one of them fails, all are undone, and the later retry does not
            // leave duplicates.
            c.insert_record("alerts", g.project,
                            Value(Object{{"kind", Value(kind)}, {"message", Value(message)}, {"read", Value(false)}}));
            routes::must(c.insert_notification(due.user, kind, outcome.failed ? cat(g.title, " failed") : g.title, message,
                                               std::string(outcome.failed ? kAutomationLink : outcome.link)));
            c.update_record("schedules", cat(due.id), std::nullopt, schedule, "Schedule not found");
            // The alert by mail, through the account's own settings only, queued with the alert
            // itself: the outbox sends it after this commit (and after a restart, if the
            // service is stopped first), so no mail server holds the runner.
            bool mail_set_up = routes::must(c.db().query_i64(
                                   "SELECT count(*) FROM provider_settings WHERE user_id = ?1 AND provider = ?2",
                                   {due.user, providers::kSmtp})) > 0;
            // Mail is queued only if the account has its own SMTP settings row and an address;
            // otherwise the alert and the notification are all it gets.
            if (mail_set_up && !g.email.empty()) {
                providers::Mail mail;
                mail.to = g.email;
                // The title may hold line breaks, and a subject is a single header line.
                mail.subject = one_line(cat("Larkspan: ", outcome.failed ? cat(g.title, " failed") : g.title));
                mail.text = cat(message, "\n\nProject: ", g.project_name, "\nWorkflow: ", label_of(g.action), ", ",
                                text_of(g.schedule, "cadence"), "\nNext run: ", next_text,
                                "\n\nEvery alert is listed in Larkspan under Automation (Schedules & Alerts).\n");
                (void)routes::must(c.outbox().post(c.db(), due.user, mail, now, now + Outbox::kMaxAgeSeconds));
            }
            stored = true;
        });
        // The schedule was deleted or given another action meanwhile. It is not held back, since
        // nothing went wrong.
        if (!stored) return false;
        return true;
    } catch (const StorageFailure& f) {
        // StorageFailure does not derive from std::exception, so it needs a handler of its own. An
        // exception that left the thread's function would end the whole process.
        hold_back(f.message);
    } catch (const Refusal& r) {
        hold_back(r.message);
    } catch (const std::exception& e) {
        hold_back(e.what());
    }
    return false;
}

}  // namespace lk::web::workflows
