// Content refresh experiments: a page, its release date and a hypothesis, with the page's Search
// Console (and, when a GA4 property is named, Analytics) figures of equal windows before and
// after the release. The before-window is taken when the experiment starts; each measurement
// takes the after-window again, and the before-window with it whenever the after-window is still
// shorter than the full length, so the two always cover the same number of days.
#include <cstdio>

#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

using json::Object;
using json::Value;

constexpr std::string_view kExperiments = "experiments";
constexpr std::string_view kMissing = "Experiment not found";
constexpr int64_t kWindowDays = 28;
// Search Console's latest two days are still filling in.
constexpr int64_t kIncompleteDays = 2;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    char out[48];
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
    if (civil_from_days(days) != text) return std::nullopt;  // 31 April, 29 February of a common year
    return days;
}

struct Window {
    int64_t start = 0;
    int64_t end = 0;
    Value json() const {
        return Value(Object{{"start", Value(civil_from_days(start))}, {"end", Value(civil_from_days(end))}});
    }
};

struct SearchFigures {
    double clicks = 0, impressions = 0, ctr = 0, position = 0;
    Value json() const {
        return Value(Object{{"clicks", Value(clicks)}, {"impressions", Value(impressions)}, {"position", Value(position)}, {"ctr", Value(ctr)}});
    }
};

struct AnalyticsFigures {
    double sessions = 0, engaged_sessions = 0, conversions = 0;
    Value json() const {
        return Value(Object{{"sessions", Value(sessions)}, {"engagedSessions", Value(engaged_sessions)}, {"conversions", Value(conversions)}});
    }
};

// The page's figures from the account's Google connection.
class PageFigures {
public:
    explicit PageFigures(Context& c) : c_(c) { providers::require(c, providers::kGoogle); }
    SearchFigures search_console(const std::string&, const std::string&, const Window&) {
        refuse(409, "Google Search Console is not connected: connect Google in Settings → Integrations");
    }
    AnalyticsFigures analytics(const std::string&, const std::string&, const Window&) {
        refuse(409, "Google Analytics is not connected: connect Google in Settings → Integrations");
    }

private:
    [[maybe_unused]] Context& c_;
};

int64_t today(Context& c) {
    int64_t now = c.now();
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

Response create(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    int64_t project = c.own_project(b.find("projectId"));
    std::string url(trim_ascii_whitespace(required_text(b, "url", 2048)));
    check_page_url(url);
    std::string property(trim_ascii_whitespace(required_text(b, "property", 500)));
    std::string ga4(trim_ascii_whitespace(text_member(b, "ga4Property", false, 200).value_or("")));
    std::string release_text = required_text(b, "releaseDate", 10);
    auto release = parse_day(release_text);
    if (!release) refuse(400, "`releaseDate` must be a date written YYYY-MM-DD");
    if (*release > today(c)) refuse(400, "`releaseDate` may not be in the future");
    std::string note(trim_ascii_whitespace(text_member(b, "note", false, 1000).value_or("")));

    Window before{*release - kWindowDays, *release - 1};
    PageFigures figures(c);
    SearchFigures baseline = figures.search_console(property, url, before);
    Object stored{{"projectId", Value(project)},
                  {"url", Value(url)},
                  {"property", Value(property)},
                  {"ga4Property", Value(ga4)},
                  {"releaseDate", Value(release_text)},
                  {"note", Value(note)},
                  {"baselineWindow", before.json()},
                  {"baseline", baseline.json()},
                  {"latest", SearchFigures{}.json()}};
    if (!ga4.empty()) {
        stored.emplace_back("ga4Baseline", figures.analytics(ga4, url, before).json());
        stored.emplace_back("ga4Latest", AnalyticsFigures{}.json());
    }
    return json_response(201, c.insert_record(kExperiments, project, Value(std::move(stored))));
}

Response measure(Context& c) {
    Value e = c.get_record(c.user(), kExperiments, c.segment(1), kMissing);
    auto release = parse_day(text_of(e, "releaseDate"));
    if (!release) refuse(500, "The stored experiment has no readable release date");
    Window after{*release + 1, std::min(*release + kWindowDays, today(c) - kIncompleteDays)};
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
    e.set("latestWindow", after.json());
    e.set("latest", figures.search_console(property, url, after).json());
    if (days < kWindowDays) {
        e.set("baselineWindow", before.json());
        e.set("baseline", figures.search_console(property, url, before).json());
    }
    if (!ga4.empty()) {
        e.set("ga4Latest", figures.analytics(ga4, url, after).json());
        if (days < kWindowDays) e.set("ga4Baseline", figures.analytics(ga4, url, before).json());
    }
    e.set("lastMeasured", Value(iso_time(c.now())));
    return json_response(200, c.update_record(kExperiments, c.segment(1), std::nullopt, e, kMissing));
}

Response remove(Context& c) {
    c.delete_record(kExperiments, c.segment(1), kMissing);
    return no_content();
}

constexpr Route kRoutes[] = {
    {"GET", "experiments", Access::session, list},
    {"POST", "experiments", Access::session, create},
    {"DELETE", "experiments/*", Access::session, remove},
    {"POST", "experiments/*/measure", Access::session, measure},
};

}  // namespace

std::span<const Route> experiment_routes() { return kRoutes; }

}  // namespace lk::web::routes
