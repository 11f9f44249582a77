/*
 * Signs an account in to Google through OAuth and reads its Search Console and Analytics data as
 * JSON. Sign-in runs in a fixed order: make_pkce, authorization_url with the challenge,
 * exchange_code with the matching verifier, then refresh once the access token has lapsed.
 * Requests pass through send(), which turns transport errors, non-2xx statuses and unusable bodies
 * into a thrown Failure, so the code after it deals only with a JSON object. Tokens come in as
 * arguments and go out as results; the one thing shared between calls is the HTTP client.
 */
#include "services/web/providers/google.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/base/strings.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/secrets.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/encoding.h"
#include "services/web/providers/outbound.h"
#include "services/web/outside.h"

namespace lk::web::providers::google {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Built on first use, and the language makes that initialisation run once even when threads race
// for it. If creation fails, the throw leaves the static uninitialised, so the next call tries
// again instead of finding a broken client.
const http::Client& client() {
    static const http::Client instance = [] {
        http::ClientConfig config;
        config.timeout = std::chrono::milliseconds(60'000);
        config.connect_timeout = std::chrono::milliseconds(15'000);
        config.stall_timeout = std::chrono::milliseconds(30'000);
        // A page of 25,000 Search Analytics rows is a few MB; anything far larger is not Google.
        config.body_limit = size_t{64} * 1024 * 1024;
        config.user_agent = "Larkspan web service";
        auto made = http::Client::create(std::move(config));
        if (!made.ok()) throw Failure{0, "client", made.message()};
        return std::move(*made);
    }();
    return instance;
}

std::string encode(std::string_view text) { return url::percent_encode(text, url::EncodeSet::form_urlencoded); }

// The pointer reaches into `v`, so it must not outlive that value. Null covers both a missing
// member and one that is not a string.
const std::string* text_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->is_string() ? &m->as_string() : nullptr;
}

// Accepts a number written as a JSON string too, since Google sends 64-bit integers that way: 12
// and "12" both give 12. A missing member, text that does not start with a number, or an
// out-of-range number gives 0, so callers cannot tell those from a real zero.
double number_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    double out = 0;
    if (m && m->is_number()) {
        const std::string& s = m->as_number().lexeme;
        std::from_chars(s.data(), s.data() + s.size(), out);
    } else if (m && m->is_string()) {
        const std::string& s = m->as_string();
        std::from_chars(s.data(), s.data() + s.size(), out);
    }
    return out;
}

// Google's error body: the OAuth form {"error": "invalid_grant", "error_description": "..."}
// or the API form {"error": {"code", "message", "status", "errors": [{"reason"}]}}.
Failure failure_of(const http::Response& response) {
    // The HTTP status is kept as it came; the Failures built in this file for an answer that never
    // arrived or could not be used carry 0 instead.
    Failure f{response.status, "", "", retry_after_of(response.headers)};
    auto parsed = response.body_readable() ? json::parse(response.body()) : Result<Value>(Error("unreadable"));
    if (parsed.ok() && parsed->is_object()) {
        const Value* error = parsed->find("error");
        if (error && error->is_string()) {
            f.reason = error->as_string();
            if (auto d = text_of(*parsed, "error_description")) f.message = *d;
        } else if (error && error->is_object()) {
            if (auto m = text_of(*error, "message")) f.message = *m;
            if (auto s = text_of(*error, "status")) f.reason = *s;
            // The first entry's reason replaces the status set just above because it is the
            // narrower of the two: "PERMISSION_DENIED" with a reason of "rateLimitExceeded" ends
            // as "rateLimitExceeded".
            const Value* errors = error->find("errors");
            if (errors && errors->is_array() && !errors->as_array().empty()) {
                if (auto r = text_of(errors->as_array().front(), "reason")) f.reason = *r;
            }
        }
    }
    // The message is never left empty: without one it falls back to the reason, and for a body
    // that is not JSON to, say, "HTTP 503".
    if (f.message.empty()) f.message = f.reason.empty() ? cat("HTTP ", response.status) : f.reason;
    return f;
}

// An empty `access_token` sends no Authorization header, which is what the token and revoke posts
// rely on: their credentials travel in the form body.
Value send(http::Request request, std::string_view access_token = {}) {
    if (!access_token.empty()) request.headers.set("Authorization", cat("Bearer ", access_token));
    request.headers.set("Accept", "application/json");
    auto answered = [&] {
        // Lives only as long as the lambda, so it is gone before the answer is checked and parsed.
        OutsideCall outside;
        return client().fetch(std::move(request));
    }();
    // The transport's message may name the address; it never names a token (tokens travel in
    // headers and bodies only).
    if (!answered.ok()) throw Failure{0, "unreachable", cat("Google could not be reached: ", answered.message())};
    const http::Response& response = *answered;
    if (response.status < 200 || response.status > 299) throw failure_of(response);
    if (!response.body_readable()) throw Failure{0, "unreadable", cat("Google's answer could not be read: ", response.body_error())};
    // A 2xx with no body counts as success. Callers then find no members: revoke is content with
    // that, while tokens_of still throws for want of an access token.
    if (response.body().empty()) return Value(Object{});
    auto parsed = json::parse(response.body());
    if (!parsed.ok() || !parsed->is_object()) throw Failure{0, "unreadable", "Google's answer was not a JSON object"};
    return std::move(*parsed);
}

// Members Google left out stay empty, so an empty refresh_token means none was sent, not that the
// earlier one has ended.
Tokens tokens_of(const Value& v) {
    Tokens t;
    if (auto a = text_of(v, "access_token")) t.access_token = *a;
    if (auto r = text_of(v, "refresh_token")) t.refresh_token = *r;
    if (auto s = text_of(v, "scope")) t.scope = *s;
    if (auto i = text_of(v, "id_token")) t.id_token = *i;
    t.expires_in = static_cast<int64_t>(number_of(v, "expires_in"));
    if (t.access_token.empty()) throw Failure{0, "unreadable", "Google's token answer had no access token"};
    // An absent, zero or negative lifetime becomes one hour, so a new token is not treated as
    // already expired.
    if (t.expires_in <= 0) t.expires_in = 3600;
    return t;
}

// "123", " 123 " and "properties/123" all give "properties/123"; "properties/" or "12/x" throws a
// 400 before any request is made.
std::string property_path(std::string_view property) {
    std::string p(trim_ascii_whitespace(property));
    if (!starts_with(p, "properties/")) p = cat("properties/", p);
    // Only digits may follow: the name becomes part of the request path.
    std::string_view id = std::string_view(p).substr(11);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) {
        throw Failure{400, "invalidProperty", "An Analytics property is named properties/<number>"};
    }
    return p;
}

}  // namespace

Endpoints Endpoints::below(std::string_view base) {
    std::string b(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    Endpoints e;
    e.auth = cat(b, "/o/oauth2/v2/auth");
    e.token = cat(b, "/token");
    e.revoke = cat(b, "/revoke");
    e.search_console = cat(b, "/webmasters/v3");
    e.analytics_admin = cat(b, "/analyticsadmin/v1beta");
    e.analytics_data = cat(b, "/analyticsdata/v1beta");
    e.userinfo = cat(b, "/v1/userinfo");
    return e;
}


// The challenge covers the digest's raw bytes, not its hex text, so the 64 hex digits are turned
// back into 32 bytes pair by pair ("ff" becomes the byte 255) before encoding. Encoding the hex
// directly would give a challenge Google cannot match to the verifier.
std::string s256_challenge(std::string_view verifier) {
    std::string hex = crypto::sha256_hex(verifier);
    std::string raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return crypto::base64url_encode(raw);
}

// The caller has to hold on to the verifier until exchange_code; only the challenge goes into the
// browser's address. A failure to get random bytes is returned as the Result's error, not thrown.
Result<Pkce> make_pkce() {
    TRY(auto random, crypto::random_bytes(32));
    Pkce p;
    p.verifier = crypto::base64url_encode(random);  // 43 characters of the unreserved set
    p.challenge = s256_challenge(p.verifier);
    return p;
}

// Offline access asks for a refresh token, and prompt=consent makes Google issue one again when
// the account has connected before; without it a reconnect may bring only an access token.
std::string authorization_url(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view challenge) {
    return cat(endpoints.auth, "?client_id=", encode(client_id), "&redirect_uri=", encode(redirect_uri),
               "&response_type=code&scope=", encode(kScopes), "&state=", encode(state),
               "&code_challenge=", encode(challenge), "&code_challenge_method=S256",
               "&access_type=offline&prompt=consent&include_granted_scopes=true");
}

// `redirect_uri` must equal the one given to authorization_url, and `verifier` must be the one its
// challenge was made from, or Google refuses the exchange. A code works once, so repeating a call
// that succeeded fails.
Tokens exchange_code(const Endpoints& endpoints, const ClientCredentials& client, std::string_view code,
                     std::string_view redirect_uri, std::string_view verifier) {
    return tokens_of(send(http::Request::form_post(endpoints.token, {{"code", std::string(code)},
                                                                     {"client_id", client.client_id},
                                                                     {"client_secret", client.client_secret},
                                                                     {"redirect_uri", std::string(redirect_uri)},
                                                                     {"grant_type", "authorization_code"},
                                                                     {"code_verifier", std::string(verifier)}})));
}

// Google usually answers without a new refresh token, so the caller should keep the old one when
// the result's is empty. A withdrawn grant arrives as a Failure with the reason "invalid_grant".
Tokens refresh(const Endpoints& endpoints, const ClientCredentials& client, std::string_view refresh_token) {
    return tokens_of(send(http::Request::form_post(endpoints.token, {{"client_id", client.client_id},
                                                                     {"client_secret", client.client_secret},
                                                                     {"refresh_token", std::string(refresh_token)},
                                                                     {"grant_type", "refresh_token"}})));
}

namespace {

// The ID token's claims (the JWT's middle part), when it is for `audience`.
std::optional<Value> id_claims(std::string_view id_token, std::string_view audience) {
    // For "h.p.s" the dots are at 1 and 3, so the part taken is "p". With no first dot the second
    // search is skipped, because npos + 1 would wrap to 0 and start over. An empty token, as a
    // refresh may leave, ends here as nullopt.
    size_t first = id_token.find('.');
    size_t second = first == std::string_view::npos ? first : id_token.find('.', first + 1);
    if (second == std::string_view::npos || id_token.size() > 16 * 1024) return std::nullopt;
    std::string part(id_token.substr(first + 1, second - first - 1));
    // JWT parts use the URL alphabet without padding, so they are mapped to standard base64 and
    // filled up to a multiple of four: a 6-character part gains two '='.
    std::replace(part.begin(), part.end(), '-', '+');
    std::replace(part.begin(), part.end(), '_', '/');
    while (part.size() % 4) part.push_back('=');
    auto decoded = crypto::base64_decode(part);
    if (!decoded.ok()) return std::nullopt;
    auto claims = json::parse(*decoded);
    if (!claims.ok() || !claims->is_object()) return std::nullopt;
    // `aud` is this client's id, or a list holding it.
    const Value* aud = claims->find("aud");
    bool ours = aud && aud->is_string() && aud->as_string() == audience;
    if (aud && aud->is_array()) {
        for (const Value& a : aud->as_array()) ours = ours || (a.is_string() && a.as_string() == audience);
    }
    if (!ours) return std::nullopt;
    return std::move(*claims);
}

}  // namespace

// Reads the address from the ID token first, which saves a request, and asks the userinfo endpoint
// only when the claims are unusable or hold no address. An empty result means unknown; a Failure
// from that request does not reach the caller.
std::string account_email(const Endpoints& endpoints, const ClientCredentials& client, const Tokens& tokens) {
    if (auto claims = id_claims(tokens.id_token, client.client_id)) {
        if (auto email = text_of(*claims, "email"); email && !email->empty()) return *email;
    }
    try {
        Value info = send(http::Request::get(endpoints.userinfo), tokens.access_token);
        if (auto email = text_of(info, "email")) return *email;
    } catch (const Failure&) {
        // The connection stands without the address; the window says it could not be read.
    }
    return "";
}

// The answer's content is ignored, but a refusal still throws, for instance for a token that is no
// longer valid; a caller that is disconnecting anyway must be ready to catch it.
void revoke(const Endpoints& endpoints, std::string_view token) {
    send(http::Request::form_post(endpoints.revoke, {{"token", std::string(token)}}));
}

// A missing list becomes an empty array, so an account without sites looks the same to callers as
// an empty list.
json::Value list_sites(const Endpoints& endpoints, std::string_view access_token) {
    Value answer = send(http::Request::get(cat(endpoints.search_console, "/sites")), access_token);
    const Value* entries = answer.find("siteEntry");
    return entries && entries->is_array() ? *entries : Value(Array{});
}

// Walks the result by start row until a page comes back short. When the total is an exact multiple
// of the page size, one more request returns no rows and ends the loop. A Failure on a later page
// discards the rows already gathered.
SearchAnswer search_analytics(const Endpoints& endpoints, std::string_view access_token, const SearchQuery& query) {
    std::string url = cat(endpoints.search_console, "/sites/", encode(query.site_url), "/searchAnalytics/query");
    SearchAnswer out;
    for (int64_t start = 0;; start += kSearchPageRows) {
        Array dimensions;
        for (const auto& d : query.dimensions) dimensions.emplace_back(d);
        Object body{{"startDate", Value(query.start_date)},
                    {"endDate", Value(query.end_date)},
                    {"dimensions", Value(std::move(dimensions))},
                    {"rowLimit", Value(kSearchPageRows)},
                    {"startRow", Value(start)}};
        Value page = send(http::Request::json_post(url, json::to_text(Value(std::move(body)))), access_token);
        const Value* rows = page.find("rows");
        size_t count = rows && rows->is_array() ? rows->as_array().size() : 0;
        for (size_t i = 0; i < count; ++i) {
            // Checked only when another row is in hand, so a result of exactly kMaxSearchRows rows
            // is returned whole and not marked truncated.
            if (out.rows.size() == kMaxSearchRows) {
                out.truncated = true;
                return out;
            }
            const Value& r = rows->as_array()[i];
            SearchRow row;
            if (const Value* keys = r.find("keys"); keys && keys->is_array()) {
                // A key that is not a string is stored as "" rather than skipped, which keeps the
                // keys lined up with query.dimensions.
                for (const Value& k : keys->as_array()) row.keys.push_back(k.is_string() ? k.as_string() : "");
            }
            row.clicks = number_of(r, "clicks");
            row.impressions = number_of(r, "impressions");
            row.ctr = number_of(r, "ctr");
            row.position = number_of(r, "position");
            out.rows.push_back(std::move(row));
        }
        if (static_cast<int64_t>(count) < kSearchPageRows) return out;
    }
}

// Joins the pages into one array. After 100 pages, up to 20,000 accounts, the loop ends and
// returns what it has.
json::Value account_summaries(const Endpoints& endpoints, std::string_view access_token) {
    Array all;
    std::string token;
    // A page holds up to 200 accounts; the bound stops a server that never ends its pages.
    for (int page = 0; page < 100; ++page) {
        std::string url = cat(endpoints.analytics_admin, "/accountSummaries?pageSize=200");
        if (!token.empty()) url += cat("&pageToken=", encode(token));
        Value answer = send(http::Request::get(url), access_token);
        if (const Value* list = answer.find("accountSummaries"); list && list->is_array()) {
            for (const Value& s : list->as_array()) all.push_back(s);
        }
        // Points into `answer`, which dies with this pass, so the text is copied into `token` for
        // the next request.
        const std::string* next = text_of(answer, "nextPageToken");
        if (!next || next->empty()) break;
        token = *next;
    }
    return Value(std::move(all));
}

// Merges the pages into one report with the headers, rows and rowCount. The property is checked
// before the first request, since it goes into the address.
json::Value run_report(const Endpoints& endpoints, std::string_view access_token, const ReportQuery& query) {
    std::string url = cat(endpoints.analytics_data, "/", property_path(query.property), ":runReport");
    constexpr int64_t kPage = 10000;
    Value out(Object{});
    Array rows;
    int64_t total = 0;
    // At most ten pages (100,000 rows): a day-by-day report is a few hundred rows, and a
    // landing-page report beyond that would only cost memory.
    for (int64_t offset = 0; offset < 10 * kPage; offset += kPage) {
        // Rebuilt on each pass because the arrays are moved into the body below.
        Array dimensions, metrics;
        for (const auto& d : query.dimensions) dimensions.emplace_back(Object{{"name", Value(d)}});
        for (const auto& m : query.metrics) metrics.emplace_back(Object{{"name", Value(m)}});
        Object body{{"dateRanges", Value(Array{Value(Object{{"startDate", Value(query.start_date)},
                                                            {"endDate", Value(query.end_date)}})})},
                    {"dimensions", Value(std::move(dimensions))},
                    {"metrics", Value(std::move(metrics))},
                    {"limit", Value(kPage)},
                    {"offset", Value(offset)}};
        if (std::find(query.dimensions.begin(), query.dimensions.end(), "date") != query.dimensions.end()) {
            // Dates are YYYYMMDD, so their alphanumeric order is the calendar's.
            body.emplace_back("orderBys", Value(Array{Value(Object{
                                              {"dimension", Value(Object{{"dimensionName", Value("date")},
                                                                         {"orderType", Value("ALPHANUMERIC")}})},
                                              {"desc", Value(false)}})}));
        }
        // A filter rather than an added dimension, so the rows keep the columns the caller asked
        // for.
        if (query.organic_only) {
            body.emplace_back("dimensionFilter",
                              Value(Object{{"filter", Value(Object{{"fieldName", Value("sessionDefaultChannelGroup")},
                                                                   {"stringFilter", Value(Object{{"matchType", Value("EXACT")},
                                                                                                 {"value", Value("Organic Search")}})}})}}));
        }
        Value page = send(http::Request::json_post(url, json::to_text(Value(std::move(body)))), access_token);
        // Headers are taken from the first page only; a missing one becomes an empty array.
        if (offset == 0) {
            for (std::string_view key : {"dimensionHeaders", "metricHeaders"}) {
                const Value* h = page.find(key);
                out.set(std::string(key), h ? *h : Value(Array{}));
            }
        }
        // Google counts all matching rows here, whatever the limit and offset. With 250,000
        // matches the report holds 100,000 rows and a rowCount of 250,000, which shows the caller
        // that it was cut.
        total = static_cast<int64_t>(number_of(page, "rowCount"));
        const Value* list = page.find("rows");
        size_t count = list && list->is_array() ? list->as_array().size() : 0;
        for (size_t i = 0; i < count; ++i) rows.push_back(list->as_array()[i]);
        // With 25,000 rows the offsets 0, 10,000 and 20,000 are requested, and the third page
        // brings the total to 25,000. An empty page ends the loop even if rowCount promises more,
        // and a missing rowCount reads as 0 and stops after the first page.
        if (count == 0 || static_cast<int64_t>(rows.size()) >= total) break;
    }
    out.set("rows", Value(std::move(rows)));
    out.set("rowCount", Value(total));
    return out;
}

}  // namespace lk::web::providers::google
