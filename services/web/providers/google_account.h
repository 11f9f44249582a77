#pragma once
// A signed-in account's Google connection: the pending authorisations (state and PKCE
// verifier), the tokens (sealed with the provider key), which services the grant covers, and
// the calls other route groups make for Search Console and Analytics data.
//
// The OAuth client (its id, and its secret as a sealed secret) is the account's "google"
// provider record (settings.h); the tokens live in google_connections, sealed with the same
// key, so editing the client in Settings never touches them.
//
// Calls for other route groups (each refuses the request as the Google routes do: 409 while
// Google is not set up or not connected, 429 for Google's rate limits and quotas with Google's
// reason, 503 when Google fails or cannot be reached, 403 when Google denies the property):
//
//     auto rows = google::search_console_rows(c, site, "2026-01-01", "2026-01-28", {"query", "page"});
//     auto days = google::analytics_sessions_by_date(c, "properties/123", "2026-01-01", "2026-01-28");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/web/providers/google.h"

namespace lk::web::routes {
class Context;
}

namespace lk::web::providers::google {

// The statements that create the tables (run when the service opens its database).
std::string_view schema();

// The endpoints this service uses: Google's, or in test mode the overridden base.
Endpoints endpoints(const routes::Context& c);

// Seconds a pending authorisation stays valid.
inline constexpr int64_t kAuthorizationSeconds = 15 * 60;

struct Connection {
    bool gsc = false;
    bool ga4 = false;
    // Google's message when the last refresh was refused (the connection needs a new consent).
    std::string failing;
};
// The signed-in account's connection, or nullopt when it never connected.
std::optional<Connection> connection(routes::Context& c);

// The consent is bound to the window that started it. The window opens the consent address in
// the system browser, which holds no session of this service, and the address (its state) can
// be read by others on this machine; so the browser's answer only parks the result under its
// state, and the tokens are fetched when the window that started the consent, with its own
// session, asks for the result. A state answered by anyone else gets at most that window's
// attention: it shows the Google account that was connected, or the refusal, and starts again.
//
// The consent address for the signed-in account's session; remembers the state and verifier.
// `redirect_uri` is this service's own callback address.
std::string start_authorization(routes::Context& c, const std::string& redirect_uri);
// The callback (no session): keeps Google's answer (`code`, or `error`) under its state, which
// must be pending, not expired and not answered before; refuses 400 otherwise. Nothing else is
// done or stored.
void park_authorization(routes::Context& c, std::string_view state, std::string_view code, std::string_view error);
struct Redeemed {
    bool connected = false;
    std::string email;    // the connected Google account's address ("" when Google named none)
    std::string message;  // why it did not connect
};
// The signed-in session's newest answered consent, exchanged and stored (the state is spent
// whatever follows); nullopt while none is answered.
std::optional<Redeemed> redeem_authorization(routes::Context& c);
// The e-mail address of the Google account the signed-in account connected ("" when unknown).
std::string account_email(routes::Context& c);
// Drops one service; when neither remains, revokes the grant at Google and forgets the tokens.
void disconnect(routes::Context& c, std::string_view service);

// Refuses the request for a failed Google call (see the top of this file); `what` names the
// service for the message ("Search Console", "Analytics").
[[noreturn]] void refuse_failure(const Failure& failure, std::string_view what);

// --- data for other route groups ---

// Search Analytics rows of the signed-in account for a site and dates (YYYY-MM-DD, inclusive),
// every page. Empty dimensions give the one totals row.
SearchAnswer search_console_answer(routes::Context& c, std::string_view site_url, std::string_view start_date,
                                   std::string_view end_date, const std::vector<std::string>& dimensions);
std::vector<SearchRow> search_console_rows(routes::Context& c, std::string_view site_url, std::string_view start_date,
                                           std::string_view end_date, const std::vector<std::string>& dimensions);

struct SessionsDay {
    std::string date;  // YYYY-MM-DD
    int64_t sessions = 0;
    int64_t engaged_sessions = 0;
};
// Organic sessions and engaged sessions by date of an Analytics property, oldest first.
std::vector<SessionsDay> analytics_sessions_by_date(routes::Context& c, std::string_view property,
                                                    std::string_view start_date, std::string_view end_date);
// runReport for the signed-in account (the answer as Google sends it, every page).
json::Value analytics_report(routes::Context& c, const ReportQuery& query);
// sites.list and accountSummaries.list for the signed-in account.
json::Value search_console_sites(routes::Context& c);
json::Value analytics_account_summaries(routes::Context& c);

// --- dates (UTC) ---

// Days since 1970-01-01 of "YYYY-MM-DD..." (a longer time text is read by its date), or nullopt.
std::optional<int64_t> day_number(std::string_view date);
std::string date_text(int64_t day);
// Today's day number by the service clock.
int64_t today(const routes::Context& c);
// Search Console's data lags: its newest complete day is two days ago.
inline constexpr int64_t kDataDelayDays = 2;

}  // namespace lk::web::providers::google
