// Analyses of the account's Search Console and Analytics data: the scored ranking
// opportunities of the research view, and the impact of a ranking update on a property.
#include "services/web/routes/research.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/base/strings.h"
#include "services/web/providers/google_account.h"
#include "platform/json/reader.h"
#include "services/web/providers/clients.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {

namespace google = providers::google;
using json::Array;
using json::Object;
using json::Value;

namespace {

double round_to(double v, double step) { return std::round(v / step) * step; }

}  // namespace

// The click-through rate a result commonly gets at a position (a planning benchmark, not a
// measurement): the CTR gap compares a row's observed rate with it.
double expected_ctr(double position) {
    static constexpr double kByRank[] = {0.28, 0.15, 0.10, 0.07, 0.05, 0.04, 0.03, 0.025, 0.02, 0.018};
    if (!(position >= 1)) return kByRank[0];
    if (position < 11) return kByRank[static_cast<int>(position) - 1];
    if (position < 21) return 0.01;
    return 0.005;
}

std::string intent_of(std::string_view query) {
    std::string q = ascii_lower(query);
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words)
            if (contains(q, w)) return true;
        return false;
    };
    if (any({"buy", "price", "pricing", "cost", "order", "discount", "coupon", "cheap", "kup", "cena"})) return "Transactional";
    if (any({"calculator", "checker", "generator", "tool", "kalkulator"})) return "Tool";
    if (any({"best", "review", "vs", "compare", "alternative", "top ", "ranking", "opinie"})) return "Commercial";
    if (any({"login", "log in", "sign in", "contact", "account"})) return "Navigational";
    return "Informational";
}

std::string action_for(double position, double ctr_gap, int64_t impressions) {
    if (position <= 3) return "Protect the ranking: keep the page fresh and the snippet accurate";
    if (position <= 10) {
        return ctr_gap > 0 && impressions >= 50 ? "Rewrite the title and description to lift CTR"
                                                 : "Strengthen intent coverage to reach the top 3";
    }
    if (position <= 20) return "Expand the content and add internal links to reach page one";
    if (position <= 50) return "Check the intent match before a substantial rewrite";
    return "Review whether this page should target the query";
}

// 0 to 100: impressions (demand, on a log scale against the property's largest row), the
// position band (rows on pages one and two move most for the effort), the CTR gap and
// conversions.
int64_t opportunity_score(double impressions, double max_impressions, double position, double ctr_gap,
                          double conversions) {
    double demand = max_impressions > 0 ? std::log10(impressions + 1) / std::log10(max_impressions + 1) : 0;
    double band = position < 4 ? 0.2 : position <= 20 ? 1.0 : position <= 50 ? 0.5 : 0.1;
    double gap = std::clamp(ctr_gap / 10.0, 0.0, 1.0);
    double value = conversions > 0 ? std::min(1.0, std::log10(conversions + 1) / 2) : 0;
    return std::clamp<int64_t>(std::lround(40 * demand + 30 * band + 20 * gap + 10 * value), 0, 100);
}

// The path of a URL ("/a/b" of "https://x.test/a/b?c"), as Analytics names landing pages.
std::string path_of(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url.substr(0, url.find_first_of("?#")));
    auto slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return "/";
    std::string_view path = url.substr(slash);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

namespace {

struct PageMetrics {
    double sessions = 0;
    double engaged = 0;
    double conversions = 0;
};

double metric_at(const Value& row, size_t i) {
    const Value* list = row.find("metricValues");
    if (!list || !list->is_array() || i >= list->as_array().size()) return 0;
    const Value* v = list->as_array()[i].find("value");
    if (!v || !v->is_string()) return 0;
    return std::strtod(v->as_string().c_str(), nullptr);
}

std::string dimension_at(const Value& row, size_t i) {
    const Value* list = row.find("dimensionValues");
    if (!list || !list->is_array() || i >= list->as_array().size()) return "";
    const Value* v = list->as_array()[i].find("value");
    return v && v->is_string() ? v->as_string() : "";
}

constexpr int64_t kOpportunityDays = 28;

Response research_opportunities(Context& c) {
    std::string property = c.query("property").value_or("");
    if (trim_ascii_whitespace(property).empty()) refuse(400, "`property` is required");
    std::string ga4_property = c.query("ga4Property").value_or("");
    int64_t last = google::today(c) - google::kDataDelayDays;
    int64_t first = last - kOpportunityDays + 1;
    std::string start = google::date_text(first), end = google::date_text(last);
    auto rows = google::search_console_rows(c, property, start, end, {"query", "page"});

    // Analytics is optional here: without it (not connected, no property, or a failure) the
    // rows carry no landing-page metrics and ga4Available says so.
    std::map<std::string, PageMetrics> by_path;
    bool ga4_available = false;
    if (!ga4_property.empty()) {
        auto conn = google::connection(c);
        if (conn && conn->ga4 && conn->failing.empty()) {
            try {
                Value report = google::analytics_report(
                    c, {ga4_property, start, end, {"landingPage"}, {"sessions", "engagedSessions", "keyEvents"}, true});
                if (const Value* list = report.find("rows"); list && list->is_array()) {
                    for (const Value& r : list->as_array()) {
                        auto& m = by_path[path_of(dimension_at(r, 0))];
                        m.sessions += metric_at(r, 0);
                        m.engaged += metric_at(r, 1);
                        m.conversions += metric_at(r, 2);
                    }
                }
                ga4_available = true;
            } catch (const Refusal&) {
            }
        }
    }

    double max_impressions = 0;
    for (const auto& r : rows) max_impressions = std::max(max_impressions, r.impressions);
    Array gsc_rows, scored;
    int64_t top10 = 0, quick = 0, build = 0, low_ctr = 0;
    std::set<std::string> queries;
    struct Group {
        std::vector<std::pair<double, std::string>> pages;  // impressions, page
        double impressions = 0, clicks = 0, best = 1e9;
    };
    std::map<std::string, Group> by_query;
    for (const auto& r : rows) {
        std::string query = r.keys.size() > 0 ? r.keys[0] : "";
        std::string page = r.keys.size() > 1 ? r.keys[1] : "";
        Array keys{Value(query), Value(page)};
        gsc_rows.emplace_back(Object{{"keys", Value(keys)},
                                     {"clicks", Value(r.clicks)},
                                     {"impressions", Value(r.impressions)},
                                     {"ctr", Value(r.ctr)},
                                     {"position", Value(r.position)}});
        double gap = round_to((expected_ctr(r.position) - r.ctr) * 100, 0.1);
        int64_t impressions = std::llround(r.impressions);
        if (r.position >= 4 && r.position <= 10) ++top10;
        if (r.position > 10 && r.position <= 20) ++quick;
        if (r.position > 20 && r.position <= 50) ++build;
        if (impressions >= 50 && gap > 0) ++low_ctr;
        queries.insert(query);
        Object metric;
        double conversions = 0;
        if (ga4_available) {
            auto found = by_path.find(path_of(page));
            if (found != by_path.end()) {
                metric = Object{{"sessions", Value(found->second.sessions)},
                                {"engagedSessions", Value(found->second.engaged)},
                                {"conversions", Value(found->second.conversions)}};
                conversions = found->second.conversions;
            }
        }
        scored.emplace_back(Object{{"query", Value(query)},
                                   {"page", Value(page)},
                                   {"intent", Value(intent_of(query))},
                                   {"clicks", Value(r.clicks)},
                                   {"impressions", Value(r.impressions)},
                                   {"ctr", Value(r.ctr)},
                                   {"position", Value(round_to(r.position, 0.1))},
                                   {"ctrGap", Value(gap)},
                                   {"metric", Value(std::move(metric))},
                                   {"score", Value(opportunity_score(r.impressions, max_impressions, r.position, gap, conversions))},
                                   {"action", Value(action_for(r.position, gap, impressions))}});
        Group& g = by_query[query];
        g.pages.emplace_back(r.impressions, page);
        g.impressions += r.impressions;
        g.clicks += r.clicks;
        g.best = std::min(g.best, r.position);
    }
    Array cannibalization;
    for (auto& [query, g] : by_query) {
        std::set<std::string> distinct;
        for (const auto& p : g.pages) distinct.insert(p.second);
        if (distinct.size() < 2) continue;
        std::stable_sort(g.pages.begin(), g.pages.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        Array pages;
        std::set<std::string> seen;
        for (const auto& p : g.pages)
            if (seen.insert(p.second).second) pages.emplace_back(p.second);
        cannibalization.emplace_back(Object{
            {"query", Value(query)},
            {"pages", Value(std::move(pages))},
            {"impressions", Value(g.impressions)},
            {"clicks", Value(g.clicks)},
            {"bestPosition", Value(round_to(g.best, 0.1))},
            {"recommendation", Value(cat("Check whether the ", distinct.size(),
                                         " pages serve the same intent; strengthen the best one and differentiate or "
                                         "consolidate the others"))}});
    }
    return json_response(200, Value(Object{{"gscRows", Value(std::move(gsc_rows))},
                                           {"rows", Value(std::move(scored))},
                                           {"segments", Value(Object{{"top10", Value(top10)},
                                                                     {"quickWins", Value(quick)},
                                                                     {"build", Value(build)},
                                                                     {"lowCtr", Value(low_ctr)}})},
                                           {"trackedKeywordCount", Value(static_cast<int64_t>(queries.size()))},
                                           {"cannibalizationRows", Value(std::move(cannibalization))},
                                           {"ga4Available", Value(ga4_available)},
                                           {"startDate", Value(start)},
                                           {"endDate", Value(end)}}));
}

}  // namespace

Value update_impact(Context& c, const std::string& property, int64_t begin_day, std::optional<int64_t> end_day) {
    int64_t latest = google::today(c) - google::kDataDelayDays;
    if (begin_day > latest) {
        refuse(409, "Search Console has no data for this update yet: its data arrives about two days late");
    }
    // The during window runs from the update's first day to its last (or to the newest data
    // while it rolls out); the before window is as long and ends the day before it began.
    int64_t during_end = std::min(end_day.value_or(latest), latest);
    during_end = std::max(during_end, begin_day);
    int64_t days = during_end - begin_day + 1;
    int64_t before_end = begin_day - 1;
    int64_t before_start = before_end - days + 1;
    auto text = [](int64_t d) { return google::date_text(d); };
    auto before = google::search_console_rows(c, property, text(before_start), text(before_end), {"page"});
    auto during = google::search_console_rows(c, property, text(begin_day), text(during_end), {"page"});
    struct Page {
        double clicks_before = 0, clicks_during = 0, impressions_before = 0, impressions_during = 0;
        std::optional<double> position_before, position_during;
    };
    std::map<std::string, Page> pages;
    double cb = 0, ib = 0, cd = 0, id = 0;
    for (const auto& r : before) {
        auto& p = pages[r.keys.empty() ? "" : r.keys[0]];
        p.clicks_before = r.clicks;
        p.impressions_before = r.impressions;
        p.position_before = r.position;
        cb += r.clicks;
        ib += r.impressions;
    }
    for (const auto& r : during) {
        auto& p = pages[r.keys.empty() ? "" : r.keys[0]];
        p.clicks_during = r.clicks;
        p.impressions_during = r.impressions;
        p.position_during = r.position;
        cd += r.clicks;
        id += r.impressions;
    }
    auto change = [](double a, double b) -> Value {
        if (a == 0) return Value();  // no change can be stated against nothing
        return Value(round_to((b - a) / a * 100, 0.1));
    };
    struct Affected {
        std::string page;
        Page p;
        double delta;
    };
    std::vector<Affected> affected;
    for (auto& [url, p] : pages) affected.push_back({url, p, p.clicks_during - p.clicks_before});
    std::stable_sort(affected.begin(), affected.end(), [](const Affected& a, const Affected& b) { return a.delta < b.delta; });
    constexpr size_t kMaxPages = 500;
    Array list;
    for (size_t i = 0; i < affected.size() && i < kMaxPages; ++i) {
        const auto& a = affected[i];
        Object row{{"page", Value(a.page)},
                   {"clicksBefore", Value(a.p.clicks_before)},
                   {"clicksDuring", Value(a.p.clicks_during)},
                   {"clickDelta", Value(a.delta)}};
        if (a.p.position_before) row.emplace_back("positionBefore", Value(round_to(*a.p.position_before, 0.1)));
        if (a.p.position_during) row.emplace_back("positionDuring", Value(round_to(*a.p.position_during, 0.1)));
        list.emplace_back(std::move(row));
    }
    double pct = cb > 0 ? (cd - cb) / cb * 100 : 0;
    std::string risk = cb == 0 ? "Unknown" : pct <= -20 ? "High" : pct <= -5 ? "Medium" : "Low";
    // Few clicks or a short window make any change weak evidence; a rollout still running is
    // never more than medium.
    std::string confidence = cb >= 500 && days >= 7 ? "High" : cb >= 100 && days >= 3 ? "Medium" : "Low";
    if (!end_day && confidence == "High") confidence = "Medium";
    Array actions;
    if (risk == "High" || risk == "Medium") {
        actions.emplace_back("Start with the pages that lost the most clicks and compare them with the results now ranking above them.");
        actions.emplace_back("Check those pages for thin, outdated or duplicated content and for the intent the query now rewards.");
        actions.emplace_back("Wait for the rollout to end before large changes, then compare equal windows again.");
    } else {
        actions.emplace_back("No broad loss in these windows: keep monitoring the pages with the largest drops.");
        actions.emplace_back("Compare equal windows again once the rollout has ended.");
    }
    return Value(Object{
        {"risk", Value(risk)},
        {"confidence", Value(confidence)},
        {"clickChangePct", change(cb, cd)},
        {"impressionChangePct", change(ib, id)},
        {"before", Value(Object{{"clicks", Value(cb)}, {"impressions", Value(ib)}, {"start", Value(text(before_start))},
                                {"end", Value(text(before_end))}})},
        {"during", Value(Object{{"clicks", Value(cd)}, {"impressions", Value(id)}, {"start", Value(text(begin_day))},
                                {"end", Value(text(during_end))}})},
        {"affectedPages", Value(std::move(list))},
        {"actions", Value(std::move(actions))},
        {"disclaimer", Value("Search Console figures of equal windows before and during the update. A change in the same "
                             "period does not prove that the update caused it.")}});
}

namespace {

Response algorithm_impact(Context& c) {
    std::string property = c.query("property").value_or("");
    if (trim_ascii_whitespace(property).empty()) refuse(400, "`property` is required");
    std::string incident = c.query("incident").value_or("");
    if (trim_ascii_whitespace(incident).empty()) refuse(400, "`incident` is required");
    auto found = find_update(c, incident);
    if (!found) refuse(404, "No ranking update with this id in the feed");
    auto begin = google::day_number(found->begin);
    if (!begin) refuse(502, "The feed gives this update no start date");
    std::optional<int64_t> end;
    if (!found->end.empty()) end = google::day_number(found->end);
    return json_response(200, update_impact(c, property, *begin, end));
}

constexpr Route kRoutes[] = {
    {"GET", "research/opportunities", Access::session, research_opportunities},
    {"GET", "algorithm/impact", Access::session, algorithm_impact},
};

}  // namespace

std::span<const Route> research_routes() { return kRoutes; }

}  // namespace lk::web::routes

namespace lk::web::routes {

// The update in the account's feed: the copy /algorithm/updates keeps (the view reads the feed
// before it asks for an impact), else the feed fetched now.
std::optional<UpdateDates> find_update(Context& c, const std::string& id) {
    providers::ProviderConfig config = providers::require(c, providers::kFeed);
    Value list;
    auto rows = must(c.db().query_rows("SELECT body FROM provider_cache WHERE user_id = ?1 AND provider = ?2 AND cache_key = ?3",
                                       {c.user(), providers::kFeed, config.text("url")},
                                       [](db::Statement& s) { return s.column_text(0); }));
    if (!rows.empty()) {
        auto parsed = json::parse(rows.front());
        if (parsed.ok()) list = std::move(*parsed);
    }
    if (!list.is_array()) {
        auto fetched = providers::fetch_incidents(config, providers::outbound_for(c, config));
        if (auto* f = std::get_if<providers::Failure>(&fetched)) refuse(f->status, f->message);
        list = std::move(std::get<Value>(fetched));
    }
    if (!list.is_array()) return std::nullopt;
    for (const Value& update : list.as_array()) {
        const Value* uid = update.find("id");
        if (!uid || !((uid->is_string() && uid->as_string() == id) || (uid->is_number() && uid->as_number().lexeme == id))) continue;
        auto text_of = [&](std::string_view key) {
            const Value* v = update.find(key);
            return v && v->is_string() ? v->as_string() : std::string();
        };
        return UpdateDates{text_of("begin"), text_of("end")};
    }
    return std::nullopt;
}

}  // namespace lk::web::routes
