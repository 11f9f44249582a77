// Content refresh experiments: a page, its release date and a hypothesis, with the page's Search
// Console (and, when a GA4 property is named, Analytics) figures of equal windows before and
// after the release. The before-window is taken when the experiment starts; each measurement
// takes both again, the before-window as long as the after-window has become, so the two always
// cover the same number of days.
#include <cmath>
#include <cstdio>

#include "services/web/providers/google_account.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/experiments.h"
#include "services/web/workflows/notices.h"

namespace lk::web::routes {
namespace {

namespace google = providers::google;

using json::Object;
using json::Value;

constexpr std::string_view kExperiments = "experiments";
constexpr std::string_view kMissing = "Experiment not found";
// Length of the baseline taken at the start, and the most days a measurement's after-window can
// grow to.
constexpr int64_t kWindowDays = 28;
// Search Console's latest two days are still filling in.
constexpr int64_t kIncompleteDays = 2;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Rounds down to the 400-year cycle for negative years too: 0000-01-01 arrives here as year -1
    // and must give era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, with March as month 0. For 1 April the month term is (153 * 1 +
    // 2) / 5 = 31, the days of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A cycle has 146097 days, and 719468 is the distance from 0000-03-01 to the epoch. 1970-01-01
    // gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The cycle's last day, 146096, becomes 145999
    // and gives year 399; a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of days_from_civil: day 31 gives (155 + 2) / 153 = 1, which is
    // April, and the next line makes it the 1st.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    char out[48];
    // January and February go back to their calendar year. The zero padding matters to parse_day,
    // which compares this text with its input.
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u", static_cast<long long>(y + (m <= 2)), m, d);
    return out;
}

// A real calendar date written YYYY-MM-DD, as days since the epoch.
std::optional<int64_t> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    int64_t y = std::stoll(std::string(text.substr(0, 4)));
    unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
    unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    int64_t days = days_from_civil(y, m, d);
    // The range check lets any day up to 31 through, and the conversion rolls a day that doesn't
    // exist into the next month: 2023-02-29 comes back as 2023-03-01 and so differs from the
    // input.
    if (civil_from_days(days) != text) return std::nullopt;  // 31 April, 29 February of a common year
    return days;
}

// Days since the epoch with both ends included, so a window holds end - start + 1 days.
struct Window {
    int64_t start = 0;
    int64_t end = 0;
    Value json() const {
        return Value(Object{{"start", Value(civil_from_days(start))}, {"end", Value(civil_from_days(end))}});
    }
};

// Clicks, impressions and sessions are whole numbers, written as such.
Value count(double n) { return Value(static_cast<int64_t>(std::llround(n))); }

// The zero defaults do double duty: they are the answer for a page without a row, and the `latest`
// of an experiment not measured yet.
struct SearchFigures {
    double clicks = 0, impressions = 0, ctr = 0, position = 0;
    Value json() const {
        return Value(Object{{"clicks", count(clicks)}, {"impressions", count(impressions)}, {"position", Value(position)}, {"ctr", Value(ctr)}});
    }
};

struct AnalyticsFigures {
    double sessions = 0, engaged_sessions = 0, conversions = 0;
    Value json() const {
        return Value(Object{{"sessions", count(sessions)}, {"engagedSessions", count(engaged_sessions)}, {"conversions", count(conversions)}});
    }
};

// The page's figures from the account's Google connection.
class PageFigures {
public:
    // Asks for the Google provider once, before any figures are read. The context is kept by
    // reference and must outlive this object.
    explicit PageFigures(Context& c) : c_(c) { providers::require(c, providers::kGoogle); }

    // The page's own row of the property's pages (no row: the page had no impressions).
    SearchFigures search_console(const std::string& property, const std::string& url, const Window& w) {
        auto rows = google::search_console_rows(c_, property, civil_from_days(w.start), civil_from_days(w.end), {"page"});
        for (const auto& row : rows) {
            // The address must match exactly, so a differing trailing slash or scheme finds no row
            // and reads as zeros.
            if (!row.keys.empty() && row.keys.front() == url) return {row.clicks, row.impressions, row.ctr, row.position};
        }
        return {};
    }

    // Organic sessions that began on the page, by its path as Analytics records landing pages.
    AnalyticsFigures analytics(const std::string& property, const std::string& url, const Window& w) {
        // The order of the metrics fixes the cell indexes 0, 1 and 2 read below; `keyEvents` ends
        // up as conversions. The last argument limits the report to organic traffic.
        google::ReportQuery q{property, civil_from_days(w.start), civil_from_days(w.end), {"landingPage"},
                              {"sessions", "engagedSessions", "keyEvents"}, true};
        Value report = google::analytics_report(c_, q);
        std::string path = path_of(url);
        AnalyticsFigures out;
        const Value* rows = report.find("rows");
        if (!rows || !rows->is_array()) return out;
        for (const Value& row : rows->as_array()) {
            // A row without a readable dimension gives "", which can't match because path_of
            // returns at least "/". Matching rows are added up rather than the first one taken.
            if (cell(row, "dimensionValues", 0) != path) continue;
            out.sessions += number_of(cell(row, "metricValues", 0));
            out.engaged_sessions += number_of(cell(row, "metricValues", 1));
            out.conversions += number_of(cell(row, "metricValues", 2));
        }
        return out;
    }

private:
    // Any missing level, short list or non-string value gives "", which number_of then counts as
    // 0, so an incomplete row doesn't fail the measurement.
    static std::string cell(const Value& row, std::string_view key, size_t i) {
        const Value* list = row.find(key);
        if (!list || !list->is_array() || i >= list->as_array().size()) return "";
        const Value* v = list->as_array()[i].find("value");
        return v && v->is_string() ? v->as_string() : "";
    }
    static double number_of(const std::string& text) {
        auto n = parse_i64(text);
        return n ? static_cast<double>(*n) : 0;
    }
    // "https://site.example/guide?x=1#top" gives "/guide".
    static std::string path_of(const std::string& url) {
        size_t host = url.find("://");
        size_t slash = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
        if (slash == std::string::npos) return "/";
        return url.substr(slash, url.find_first_of("?#", slash) - slash);
    }

    Context& c_;
};

int64_t today(Context& c) {
    int64_t now = c.now();
    // Division rounds toward zero, so a time before the epoch is shifted first: -1 second belongs
    // to day -1, not day 0.
    return (now >= 0 ? now : now - 86399) / 86400;
}

std::string text_of(const Value& r, std::string_view key) {
    const Value* v = r.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

void check_page_url(const std::string& url) {
    auto lower = ascii_lower(url);
    bool web = starts_with(lower, "https://") || starts_with(lower, "http://");
    if (!web || url.find_first_of(" \t\r\n") != std::string::npos || lower.find("://") + 3 >= lower.size()) {
        refuse(400, "`url` must be an http or https address");
    }
}

Response list(Context& c) {
    auto ref = c.query("projectId");
    std::optional<int64_t> project;
    if (ref) {
        Value v(*ref);
        project = c.own_project(&v);
    }
    return text_response(200, c.list_records(c.user(), kExperiments, project, RecordOrder::newest_first));
}

// Only reads and trims the fields; the address and date rules are in start_experiment, so other
// callers get the same ones. The date isn't trimmed, and a space around it makes it invalid.
Response create(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    ExperimentStart start;
    start.project = c.own_project(b.find("projectId"));
    start.url = std::string(trim_ascii_whitespace(required_text(b, "url", 2048)));
    start.property = std::string(trim_ascii_whitespace(required_text(b, "property", 500)));
    start.ga4_property = std::string(trim_ascii_whitespace(text_member(b, "ga4Property", false, 200).value_or("")));
    start.release_date = required_text(b, "releaseDate", 10);
    start.note = std::string(trim_ascii_whitespace(text_member(b, "note", false, 1000).value_or("")));
    return json_response(201, start_experiment(c, start));
}

// Works on a local copy of the record and stores it after the last Google call, so a refusal on
// the way leaves the earlier figures untouched. The baseline from the start is replaced, not kept
// beside the new one.
Response measure(Context& c) {
    Value e = c.get_record(c.user(), kExperiments, c.segment(1), kMissing);
    auto release = parse_day(text_of(e, "releaseDate"));
    if (!release) refuse(500, "The stored experiment has no readable release date");
    // The release day is in neither window. With release on day 100 and today 110, after is 101 to
    // 108 and before is 92 to 99, eight days each; from day 130 on, after stays at 101 to 128.
    Window after{*release + 1, std::min(*release + kWindowDays, today(c) - kIncompleteDays)};
    // With release on day 100 and today 102, the window would end on day 100, before its start at
    // 101. The first day that works is 103, the date the message names.
    if (after.end < after.start) {
        refuse(400, cat("No complete post-release day yet: measure on or after ",
                        civil_from_days(after.start + kIncompleteDays)));
    }
    int64_t days = after.end - after.start + 1;
    Window before{*release - days, *release - 1};
    std::string property = text_of(e, "property");
    std::string ga4 = text_of(e, "ga4Property");
    std::string url = text_of(e, "url");

    PageFigures figures(c);
    e.set("baselineWindow", before.json());
    e.set("baseline", figures.search_console(property, url, before).json());
    e.set("latestWindow", after.json());
    e.set("latest", figures.search_console(property, url, after).json());
    if (!ga4.empty()) {
        e.set("ga4Baseline", figures.analytics(ga4, url, before).json());
        e.set("ga4Latest", figures.analytics(ga4, url, after).json());
    }
    e.set("lastMeasured", Value(iso_time(c.now())));
    Value measured = c.update_record(kExperiments, c.segment(1), std::nullopt, e, kMissing);
    // Comes after the update, so the notice is given the record as stored.
    workflows::notify_experiment_measured(c, measured);
    return json_response(200, measured);
}

Response remove(Context& c) {
    c.delete_record(kExperiments, c.segment(1), kMissing);
    return no_content();
}

// The `*` is the experiment's id, which the handlers read as segment 1.
constexpr Route kRoutes[] = {
    {"GET", "experiments", Access::session, list},
    {"POST", "experiments", Access::session, create},
    {"DELETE", "experiments/*", Access::session, remove},
    {"POST", "experiments/*/measure", Access::session, measure},
};

}  // namespace

// The address and date are checked before Google is called, and the record is inserted last, so a
// refused call stores nothing. The project is stored as passed: callers resolve it first, as
// create does with own_project.
Value start_experiment(Context& c, const ExperimentStart& start) {
    check_page_url(start.url);
    auto release = parse_day(start.release_date);
    if (!release) refuse(400, "`releaseDate` must be a date written YYYY-MM-DD");
    if (*release > today(c)) refuse(400, "`releaseDate` may not be in the future");

    // Ends the day before the release: for 2024-03-01 it runs from 2024-02-02 to 2024-02-29.
    Window before{*release - kWindowDays, *release - 1};
    PageFigures figures(c);
    SearchFigures baseline = figures.search_console(start.property, start.url, before);
    // `latest` starts as zeros, but `latestWindow` and `lastMeasured` are absent until the first
    // measurement, which tells the two states apart.
    Object stored{{"projectId", Value(start.project)},
                  {"url", Value(start.url)},
                  {"property", Value(start.property)},
                  {"ga4Property", Value(start.ga4_property)},
                  {"releaseDate", Value(start.release_date)},
                  {"note", Value(start.note)},
                  {"baselineWindow", before.json()},
                  {"baseline", baseline.json()},
                  {"latest", SearchFigures{}.json()}};
    // The Analytics keys exist only when a property was named; measure makes the same test on the
    // stored text.
    if (!start.ga4_property.empty()) {
        stored.emplace_back("ga4Baseline", figures.analytics(start.ga4_property, start.url, before).json());
        stored.emplace_back("ga4Latest", AnalyticsFigures{}.json());
    }
    return c.insert_record(kExperiments, start.project, Value(std::move(stored)));
}

// Uses the same clock and day count as the check against future releases, so a date taken from
// here is accepted as a release date.
std::string experiment_today(Context& c) { return civil_from_days(today(c)); }

std::span<const Route> experiment_routes() { return kRoutes; }

}  // namespace lk::web::routes
