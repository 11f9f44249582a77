// Google: the connection (sign-in with the account's own OAuth client, the callback Google sends
// the browser to, the state of each service, disconnecting) and the Search Console and
// Analytics data the views read.
#include <algorithm>

#include "platform/base/strings.h"
#include "services/web/providers/google_account.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

namespace google = providers::google;
using json::Array;
using json::Object;
using json::Value;

void check_google_service(const std::string& name) {
    if (name != "gsc" && name != "ga4") refuse(400, "`service` must be gsc or ga4");
}

std::string required_query(Context& c, const std::string& key, size_t max = 2000) {
    std::string v = c.query(key).value_or("");
    if (trim_ascii_whitespace(v).empty()) refuse(400, cat("`", key, "` is required"));
    if (v.size() > max) refuse(400, cat("`", key, "` is too long"));
    return v;
}

// This service's own callback, on the address it listens on: a request's Host may name any port
// on this machine, where another program may listen.
std::string callback_address(Context& c) { return cat(c.origin(), kBasePath, "/integrations/google/callback"); }

Response google_status(Context& c) {
    // The window polls this while the consent it started is open in the browser: a parked answer
    // of this session's consent is redeemed here, with the session that started it.
    std::optional<google::Redeemed> redeemed;
    try {
        redeemed = google::redeem_authorization(c);
    } catch (const Refusal& r) {
        redeemed = google::Redeemed{false, "", r.message};
    }
    auto config = providers::load_provider(c, providers::kGoogle);
    bool configured = config && !config->text("clientId").empty() && !config->secret("clientSecret").empty();
    auto connection = google::connection(c);
    bool failing = connection && !connection->failing.empty();
    auto service = [&](bool on) { return Value(Object{{"connected", Value(configured && on && !failing)}}); };
    Object answer{{"gsc", service(connection && connection->gsc)},
                  {"ga4", service(connection && connection->ga4)},
                  {"available", Value(configured)},
                  {"configured", Value(configured)},
                  {"redirectUri", Value(callback_address(c))}};
    if (!configured) answer.emplace_back("message", Value(providers::not_configured_message(providers::kGoogle)));
    if (failing) answer.emplace_back("error", Value(connection->failing));
    // The Google account that was connected, so a wrong one is seen at once.
    if (connection) answer.emplace_back("account", Value(google::account_email(c)));
    if (redeemed) {
        Object consent{{"connected", Value(redeemed->connected)}};
        if (!redeemed->connected) consent.emplace_back("message", Value(redeemed->message));
        answer.emplace_back("consent", Value(std::move(consent)));
    }
    return json_response(200, Value(std::move(answer)));
}

Response google_start(Context& c) {
    std::string service = c.query("service").value_or("google");
    if (service != "google" && service != "gsc" && service != "ga4") refuse(400, "`service` must be google, gsc or ga4");
    return json_response(200, Value(Object{{"url", Value(google::start_authorization(c, callback_address(c)))}}));
}


Response page(int status, std::string_view title, std::string_view message) {
    Response r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = cat("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>", html_escape(title),
                 "</title></head><body style=\"font-family: sans-serif; margin: 3rem\"><h1>", html_escape(title),
                 "</h1><p>", html_escape(message), "</p></body></html>");
    // The page runs nothing and loads nothing.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    return r;
}

// Google sends the browser here, without the interface's session. The answer is only kept under
// its state: the window that started the consent fetches the tokens with its own session.
Response google_callback(Context& c) {
    std::string state = c.query("state").value_or("");
    try {
        if (state.empty() || state.size() > 200) refuse(400, "This Google sign-in is unknown or has expired. Start it again from Larkspan.");
        if (auto error = c.query("error")) {
            // The user declined (access_denied) or Google refused the request.
            std::string reason = error->empty() ? "refused" : error->substr(0, 200);
            google::park_authorization(c, state, "", reason);
            return page(400, "Google access was not granted",
                        cat("Google answered: ", reason, ". Close this window and try again from Larkspan."));
        }
        google::park_authorization(c, state, c.query("code").value_or(""), "");
        return page(200, "Google answered",
                    "Return to Larkspan: it finishes connecting and names the Google account that was connected. You can "
                    "close this window.");
    } catch (const Refusal& r) {
        return page(r.status, "Google sign-in failed", r.message);
    }
}

Response google_properties(Context& c) {
    std::string service = c.query("service").value_or("");
    check_google_service(service);
    if (service == "gsc") return json_response(200, Value(Object{{"siteEntry", google::search_console_sites(c)}}));
    return json_response(200, Value(Object{{"accountSummaries", google::analytics_account_summaries(c)}}));
}

Response google_disconnect(Context& c) {
    check_google_service(c.segment(2));
    google::disconnect(c, c.segment(2));
    return no_content();
}

// The days of a window ending two days ago (Search Console's delay): `days` of them (90 when
// absent), or with period=previous the as many days before those.
struct Window {
    int64_t first;
    int64_t last;
};
Window window_of(Context& c, int64_t fallback_days) {
    int64_t days = fallback_days;
    if (auto text = c.query("days")) {
        auto n = parse_u64(*text);
        // Search Console keeps 16 months of data.
        if (!n || *n < 1 || *n > 486) refuse(400, "`days` must be a whole number from 1 to 486");
        days = static_cast<int64_t>(*n);
    }
    int64_t last = google::today(c) - google::kDataDelayDays;
    std::string period = c.query("period").value_or("current");
    if (period == "previous") {
        last -= days;
    } else if (period != "current") {
        refuse(400, "`period` must be current or previous");
    }
    return {last - days + 1, last};
}

Value search_rows_json(const std::vector<providers::google::SearchRow>& rows) {
    Array out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        Array keys;
        for (const auto& k : r.keys) keys.emplace_back(k);
        out.emplace_back(Object{{"keys", Value(std::move(keys))},
                                {"clicks", Value(r.clicks)},
                                {"impressions", Value(r.impressions)},
                                {"ctr", Value(r.ctr)},
                                {"position", Value(r.position)}});
    }
    return Value(std::move(out));
}

Response search_answer(Context& c, const std::string& property, Window w, const std::vector<std::string>& dimensions) {
    auto answer = google::search_console_answer(c, property, google::date_text(w.first), google::date_text(w.last), dimensions);
    // Search Analytics sends rows by clicks, not by day; the trend charts draw them in order, so
    // a day series goes out oldest first (dates are YYYY-MM-DD).
    if (dimensions.size() == 1 && dimensions[0] == "date") {
        std::stable_sort(answer.rows.begin(), answer.rows.end(), [](const auto& a, const auto& b) {
            return (a.keys.empty() ? std::string() : a.keys[0]) < (b.keys.empty() ? std::string() : b.keys[0]);
        });
    }
    return json_response(200, Value(Object{{"rows", search_rows_json(answer.rows)},
                                           {"startDate", Value(google::date_text(w.first))},
                                           {"endDate", Value(google::date_text(w.last))},
                                           {"truncated", Value(answer.truncated)}}));
}

Response search_console_keywords(Context& c) {
    std::string property = required_query(c, "property");
    return search_answer(c, property, window_of(c, 90), {"query", "page"});
}

Response google_data(Context& c) {
    std::string service = c.query("service").value_or("");
    check_google_service(service);
    std::string property = required_query(c, "property");
    std::string dimension = c.query("dimension").value_or("date");
    Window w = window_of(c, 90);
    if (service == "gsc") {
        if (dimension != "date" && dimension != "query" && dimension != "page" && dimension != "country" &&
            dimension != "device") {
            refuse(400, "`dimension` must be date, query, page, country or device");
        }
        return search_answer(c, property, w, {dimension});
    }
    if (dimension != "date" && dimension != "landingPage") refuse(400, "`dimension` must be date or landingPage");
    std::string organic = c.query("organic").value_or("true");
    if (organic != "true" && organic != "false") refuse(400, "`organic` must be true or false");
    google::ReportQuery q{property, google::date_text(w.first), google::date_text(w.last), {dimension},
                          {"sessions", "engagedSessions", "keyEvents"}, organic == "true"};
    Value report = google::analytics_report(c, q);
    // Asked in date order; sorted here too, since a day series drawn out of order runs back and
    // forth in time whatever the server sent.
    if (dimension == "date") {
        if (const Value* rows = report.find("rows"); rows && rows->is_array()) {
            auto day = [](const Value& row) -> std::string {
                const Value* values = row.find("dimensionValues");
                if (!values || !values->is_array() || values->as_array().empty()) return {};
                const Value* v = values->as_array()[0].find("value");
                return v && v->is_string() ? v->as_string() : std::string();
            };
            Array list = rows->as_array();
            std::stable_sort(list.begin(), list.end(), [&](const Value& a, const Value& b) { return day(a) < day(b); });
            report.set("rows", Value(std::move(list)));
        }
    }
    report.set("startDate", Value(google::date_text(w.first)));
    report.set("endDate", Value(google::date_text(w.last)));
    return json_response(200, report);
}

constexpr Route kRoutes[] = {
    {"GET", "integrations/google/callback", Access::open, google_callback},
    {"GET", "integrations/google/status", Access::session, google_status},
    {"GET", "integrations/google/start", Access::session, google_start},
    {"GET", "integrations/google/properties", Access::session, google_properties},
    {"GET", "integrations/google/data", Access::session, google_data},
    {"DELETE", "integrations/google/*", Access::session, google_disconnect},
    {"GET", "keywords/gsc", Access::session, search_console_keywords},
};

}  // namespace

std::span<const Route> integration_routes() { return kRoutes; }

}  // namespace lk::web::routes
