#pragma once
// The Google client of the web service: OAuth 2.0 for installed applications (authorisation
// code with PKCE S256 and a loopback redirect to the service's own callback), and the three
// read-only APIs it reads: Search Console (sites.list, searchAnalytics.query), Analytics Admin
// (accountSummaries.list) and Analytics Data (runReport).
//
// This layer knows no storage and no account: it sends one call with the tokens it is given and
// answers Google's JSON, or throws a Failure carrying Google's status, reason and message.
// google_account.h keeps the tokens of each account and refreshes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/value.h"

namespace lk::web::providers::google {

// Google's addresses. A normal start always uses the defaults; only test mode may put every
// endpoint below one loopback base (the fake Google of the tests).
struct Endpoints {
    std::string auth = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token = "https://oauth2.googleapis.com/token";
    std::string revoke = "https://oauth2.googleapis.com/revoke";
    std::string search_console = "https://www.googleapis.com/webmasters/v3";
    std::string analytics_admin = "https://analyticsadmin.googleapis.com/v1beta";
    std::string analytics_data = "https://analyticsdata.googleapis.com/v1beta";
    std::string userinfo = "https://openidconnect.googleapis.com/v1/userinfo";

    // Every endpoint below `base` (no trailing slash): /o/oauth2/v2/auth, /token, /revoke,
    // /webmasters/v3, /analyticsadmin/v1beta, /analyticsdata/v1beta, /v1/userinfo.
    static Endpoints below(std::string_view base);
};

// Read-only access to Search Console and Analytics, and the Google account's e-mail address
// (OpenID Connect), so the window names the account that was connected.
inline constexpr std::string_view kScopes =
    "openid email https://www.googleapis.com/auth/webmasters.readonly https://www.googleapis.com/auth/analytics.readonly";

// A failed call. `status` is Google's HTTP status (0 when Google could not be reached or its
// answer could not be read); `reason` its error code ("invalid_grant", "rateLimitExceeded",
// "RESOURCE_EXHAUSTED", ...); `message` its human text. None of them ever holds a token.
struct Failure {
    int status = 0;
    std::string reason;
    std::string message;
    // Google's Retry-After on a rate limit, as sent ("" when there was none).
    std::string retry_after = {};
};

// PKCE: a random verifier (43 URL-safe characters) and its S256 challenge.
struct Pkce {
    std::string verifier;
    std::string challenge;
};
Result<Pkce> make_pkce();
// BASE64URL(SHA-256(verifier)) without padding.
std::string s256_challenge(std::string_view verifier);

// The consent address the user opens: authorisation code, offline access (a refresh token),
// consent asked every time (so a reconnect gets a new refresh token), both read-only scopes.
std::string authorization_url(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view challenge);

struct Tokens {
    std::string access_token;
    std::string refresh_token;  // empty when Google sent none (a refresh keeps the old one)
    int64_t expires_in = 0;     // seconds
    std::string scope;
    std::string id_token;  // OpenID Connect's identity, when the scopes asked for it
};

struct ClientCredentials {
    std::string client_id;
    std::string client_secret;
};

// The token endpoint: the code of the callback, or a refresh. Throws Failure.
Tokens exchange_code(const Endpoints& endpoints, const ClientCredentials& client, std::string_view code,
                     std::string_view redirect_uri, std::string_view verifier);
Tokens refresh(const Endpoints& endpoints, const ClientCredentials& client, std::string_view refresh_token);
// The e-mail address of the Google account the tokens belong to: the ID token's `email` (it came
// straight from Google's token endpoint over TLS, so its signature need not be checked; its
// audience must be this client), else the userinfo endpoint's. "" when neither names one.
std::string account_email(const Endpoints& endpoints, const ClientCredentials& client, const Tokens& tokens);
// Revokes the grant (best effort: a failure is thrown, the caller decides).
void revoke(const Endpoints& endpoints, std::string_view token);

// One row of Search Analytics.
struct SearchRow {
    std::vector<std::string> keys;
    double clicks = 0;
    double impressions = 0;
    double ctr = 0;
    double position = 0;
};

// The API's largest page, and the most rows one answer gathers (memory stays bounded whatever a
// property holds).
inline constexpr int64_t kSearchPageRows = 25000;
inline constexpr size_t kMaxSearchRows = 100000;

struct SearchQuery {
    std::string site_url;
    std::string start_date;  // YYYY-MM-DD
    std::string end_date;
    std::vector<std::string> dimensions;  // "query", "page", "date", ...; empty: the totals row
};
struct SearchAnswer {
    std::vector<SearchRow> rows;
    // True when the property had more rows than kMaxSearchRows.
    bool truncated = false;
};

// sites.list: the answer's `siteEntry` list as Google sent it.
json::Value list_sites(const Endpoints& endpoints, std::string_view access_token);
// searchAnalytics.query, paged with startRow/rowLimit until a page comes back short.
SearchAnswer search_analytics(const Endpoints& endpoints, std::string_view access_token, const SearchQuery& query);
// accountSummaries.list, every page: the `accountSummaries` of all pages.
json::Value account_summaries(const Endpoints& endpoints, std::string_view access_token);

struct ReportQuery {
    std::string property;  // "properties/123" or "123"
    std::string start_date;
    std::string end_date;
    std::vector<std::string> dimensions;
    std::vector<std::string> metrics;
    // Only sessions whose default channel group is "Organic Search".
    bool organic_only = true;
};
// runReport, every page: {dimensionHeaders, metricHeaders, rows, rowCount} as Google sends them.
// A report with the "date" dimension asks for date order (the API promises no order without
// `orderBys`).
json::Value run_report(const Endpoints& endpoints, std::string_view access_token, const ReportQuery& query);

}  // namespace lk::web::providers::google
