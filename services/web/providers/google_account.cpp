/*
 * Keeps one Google grant for each user and lends its access token to Search Console and Analytics
 * calls. Consent runs in three steps: start_authorization stores a pending row and returns the
 * consent address, park_authorization records Google's answer on that row, and
 * redeem_authorization, called from the session that started it, trades the code for tokens. From
 * then on the reading functions go through with_token, which takes a token from access_token and
 * turns an API Failure into a refusal. Tokens, codes and verifiers are sealed before they reach
 * the database, and the sealed refresh token also tells one grant from another when writes
 * overlap.
 */
#include "services/web/providers/google_account.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/secrets.h"
#include "services/web/providers/settings.h"
#include "services/web/routes/common.h"
#include "services/web/timestamp.h"

namespace lk::web::providers::google {
namespace {

using json::Value;
using routes::Context;
using routes::must;
using routes::refuse;

// A pending consent is keyed by the hash of its state, so a user may have several open at once,
// whereas connections and identities have user_id as their key and so hold one row per user. The
// NOT NULL columns matter to the readers below, which dereference the column values without
// checking them.
constexpr std::string_view kSchema = R"sql(
DROP TABLE IF EXISTS google_authorizations;
CREATE TABLE IF NOT EXISTS google_consents (
  state_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id INTEGER NOT NULL,
  verifier_sealed TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  answered_at INTEGER NOT NULL DEFAULT 0,
  code_sealed TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS google_identities (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS google_connections (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  refresh_sealed TEXT NOT NULL,
  access_sealed TEXT NOT NULL DEFAULT '',
  access_expires_at INTEGER NOT NULL DEFAULT 0,
  gsc INTEGER NOT NULL DEFAULT 0,
  ga4 INTEGER NOT NULL DEFAULT 0,
  failing TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL
);
)sql";

// An access token is refreshed this long before Google's expiry, so a call never starts with a
// token that lapses on the way.
constexpr int64_t kRefreshMargin = 120;

constexpr std::string_view kSetUp = "Settings → Integrations";

// Sealed text: hex of a random nonce followed by the AES-256-GCM ciphertext and tag.
std::string seal(const Context& c, std::string_view plaintext) {
    // GCM must not reuse a nonce under the same key, so a new one is drawn for each sealing. As a
    // result, sealing the same token twice gives two different texts, which the conditional
    // updates of google_connections rely on.
    auto nonce_bytes = crypto::random_bytes(crypto::kGcmNonceSize);
    if (!nonce_bytes.ok()) refuse(500, cat("Cannot seal the Google tokens: ", nonce_bytes.message()));
    crypto::GcmNonce nonce{};
    std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
    auto sealed = crypto::aes256_gcm_seal(c.provider_key(), nonce, plaintext);
    if (!sealed.ok()) refuse(500, cat("Cannot seal the Google tokens: ", sealed.message()));
    // The nonce goes in front so that unseal can find it by its fixed length, without a column of
    // its own.
    return crypto::to_hex(*nonce_bytes + *sealed);
}

// Reverses seal. Malformed hex, text too short for a nonce and a tag, another key or altered bytes
// all give nullopt rather than a refusal, so each caller decides whether to refresh, refuse or ask
// for a new consent.
std::optional<std::string> unseal(const Context& c, std::string_view hex) {
    // Two hex characters stand for one byte, hence the doubled minimum. A cleared column fails
    // here, before the fixed-length nonce copy below could read past the end.
    if (hex.size() % 2 || hex.size() < 2 * (crypto::kGcmNonceSize + crypto::kGcmTagSize)) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char ch) -> int {
            if (ch >= '0' && ch <= '9') return ch - '0';
            // Lower case is enough, as the text being read was written by seal through to_hex; an
            // upper-case digit makes the whole text unreadable.
            if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
            return -1;
        };
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit fills the high four bits: "4f" gives 4 << 4 | 15, which is 79.
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    crypto::GcmNonce nonce{};
    std::copy_n(bytes.begin(), crypto::kGcmNonceSize, nonce.begin());
    auto opened = crypto::aes256_gcm_open(c.provider_key(), nonce, std::string_view(bytes).substr(crypto::kGcmNonceSize));
    if (!opened.ok()) return std::nullopt;
    return std::move(*opened);
}

// Loads the user's own OAuth client or refuses. Settings that cannot be read, settings that were
// not saved, and settings lacking the id or the secret are all refused here, so callers get a
// client with both parts filled in.
ClientCredentials client_of(Context& c, int64_t user) {
    auto loaded = providers::load_provider(c.db(), c.provider_key(), user, kGoogle);
    if (!loaded.ok()) refuse(409, cat("The Google client settings cannot be read; enter them again in ", kSetUp));
    if (!*loaded) providers::refuse_not_configured(kGoogle);
    ClientCredentials client{(*loaded)->text("clientId"), (*loaded)->secret("clientSecret")};
    if (client.client_id.empty() || client.client_secret.empty()) providers::refuse_not_configured(kGoogle);
    return client;
}

// One google_connections row as read at one moment. The tokens stay sealed here, because
// refresh_sealed serves both as the token to open and as the value later updates compare to see
// whether the grant is still the same.
struct Stored {
    std::string refresh_sealed;
    std::string access_sealed;
    int64_t expires_at = 0;
    Connection connection;
};

std::optional<Stored> stored(Context& c, int64_t user) {
    auto rows = must(c.db().query_rows(
        "SELECT refresh_sealed, access_sealed, access_expires_at, gsc, ga4, failing FROM google_connections "
        "WHERE user_id = ?1",
        {user}, [](db::Statement& s) -> Result<Stored> {
            Stored out;
            out.refresh_sealed = *s.column_text(0);
            out.access_sealed = *s.column_text(1);
            out.expires_at = *s.column_i64(2);
            out.connection.gsc = *s.column_i64(3) != 0;
            out.connection.ga4 = *s.column_i64(4) != 0;
            out.connection.failing = *s.column_text(5);
            return out;
        }));
    // No row means the user has no grant. user_id is the primary key, so there cannot be more than
    // one.
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::string_view service_name(std::string_view service) {
    return service == "ga4" ? "Google Analytics" : "Google Search Console";
}

// Marks the connection failing with Google's message and refuses: only a new consent helps.
// `used` is the sealed refresh token Google refused: a consent given again while Google was
// answering holds another one and is not marked.
[[noreturn]] void refuse_refused_grant(Context& c, const Failure& f, const std::string& used) {
    // The message is stored in the failing column, where a non-empty text is what blocks later
    // calls, so Google's reason code stands in when it sent no message.
    std::string message = f.message.empty() ? f.reason : f.message;
    int64_t user = c.user();
    int64_t now = c.now();
    // The WHERE clause compares sealed texts. If a new consent has replaced the grant, no row
    // matches, marked is 0 and the provider's failure record is left alone too; the request itself
    // is still refused below.
    c.write([&](Store& db) {
        int64_t marked = must(db.execute(
            "UPDATE google_connections SET failing = ?2, access_sealed = '', updated_at = ?3 WHERE user_id = ?1 "
            "AND refresh_sealed = ?4",
            {user, message, now, used}));
        if (marked > 0) {
            must(providers::record_failure(db, user, kGoogle, cat("Google refused the stored authorisation: ", message), now));
        }
    });
    refuse(409, cat("Google refused the stored authorisation (", message, "). Connect Google again in ", kSetUp, "."));
}

// A fresh access token for the signed-in account's `service`, refreshed when it is about to
// lapse (or when `force`, after Google refused the current one).
std::string access_token(Context& c, std::string_view service, bool force) {
    auto s = stored(c, c.user());
    bool on = s && (service == "gsc" ? s->connection.gsc : s->connection.ga4);
    if (!on) refuse(409, cat(service_name(service), " is not connected: connect Google in ", kSetUp));
    // A grant already marked failing is refused without asking Google again. The mark is cleared
    // when redeem_authorization stores a new consent.
    if (!s->connection.failing.empty()) {
        refuse(409, cat("Google refused the stored authorisation (", s->connection.failing, "). Connect Google again in ",
                        kSetUp, "."));
    }
    // With an expiry at 1000 and a margin of 120, the stored token is used while the clock is at
    // 879 or earlier; at 880 it is refreshed. A stored token that cannot be unsealed falls through
    // to the refresh instead of failing.
    if (!force && s->expires_at - kRefreshMargin > c.now()) {
        if (auto token = unseal(c, s->access_sealed)) return *token;
    }
    auto refresh_token = unseal(c, s->refresh_sealed);
    if (!refresh_token) refuse(409, cat("The stored Google authorisation cannot be read; connect Google again in ", kSetUp));
    ClientCredentials client = client_of(c, c.user());
    Tokens fresh;
    try {
        fresh = refresh(endpoints(c), client, *refresh_token);
    } catch (const Failure& f) {
        // The token endpoint answers 400 invalid_grant for a revoked or expired grant and 401
        // invalid_client for a deleted client: both need the user.
        if (f.status == 400 || f.status == 401) refuse_refused_grant(c, f, s->refresh_sealed);
        // Other failures, such as Google being unreachable, say nothing against the grant, so the
        // connection is not marked failing and a later request can try again.
        refuse_failure(f, "sign-in");
    }
    int64_t user = c.user();
    int64_t expires = c.now() + fresh.expires_in;
    std::string access = seal(c, fresh.access_token);
    // When Google sends no new refresh token, the old sealed text is kept as it is rather than
    // sealed again. Sealing again would change the text and make an overlapping update take the
    // same grant for another one.
    std::string refresh_sealed = fresh.refresh_token.empty() ? s->refresh_sealed : seal(c, fresh.refresh_token);
    int64_t now = c.now();
    // The refresh ran with no connection held: only onto the grant it refreshed (a consent given
    // again or a disconnection meanwhile wins; this call still uses the token it got).
    c.write([&](Store& db) {
        must(db.execute("UPDATE google_connections SET access_sealed = ?2, access_expires_at = ?3, refresh_sealed = ?4, "
                        "updated_at = ?5 WHERE user_id = ?1 AND refresh_sealed = ?6",
                        {user, access, expires, refresh_sealed, now, s->refresh_sealed}));
    });
    // The plain token is returned even when the update above matched no row, so this request can
    // finish with what Google just issued.
    return fresh.access_token;
}

// Clears both the token and its expiry, so the next access_token call finds nothing to reuse. The
// refresh token and the service flags stay, and the connection remains usable.
void forget_access_token(Context& c) {
    int64_t user = c.user();
    int64_t now = c.now();
    c.write([&](Store& db) {
        must(db.execute("UPDATE google_connections SET access_sealed = '', access_expires_at = 0, updated_at = ?2 "
                        "WHERE user_id = ?1",
                        {user, now}));
    });
}

// Runs `call` with the account's token; a 401 from the API (a token revoked early, a clock
// off) gets one refresh and one more try.
template <class F>
auto with_token(Context& c, std::string_view service, std::string_view what, F&& call) {
    // Stands outside the try block because access_token already reports its problems as refusals.
    // `call` may run twice, so it must be repeatable; the calls passed in here are read-only
    // queries.
    std::string token = access_token(c, service, false);
    try {
        return call(token);
    } catch (const Failure& f) {
        // Anything but a 401 ends here with a refusal, so the lines after this block run for a
        // refused token alone.
        if (f.status != 401) refuse_failure(f, what);
    }
    // Google refused this token: it is forgotten before the refresh, so a refresh that fails
    // now leaves nothing to send again, and the next request refreshes first.
    forget_access_token(c);
    token = access_token(c, service, true);
    try {
        return call(token);
    } catch (const Failure& f) {
        // There is no third try. A second 401 comes out of refuse_failure as a 409 asking the user
        // to connect again.
        refuse_failure(f, what);
    }
}

// Google's APIs can report an exhausted quota with status 403 as well as 429, so the reason has to
// be looked at too. The comparison is exact and case-sensitive.
bool is_quota_reason(std::string_view reason) {
    for (std::string_view r : {"rateLimitExceeded", "userRateLimitExceeded", "quotaExceeded", "dailyLimitExceeded",
                               "RESOURCE_EXHAUSTED", "RATE_LIMIT_EXCEEDED"}) {
        if (reason == r) return true;
    }
    return false;
}

// The connection test of Settings → Integrations: a saved client cannot be checked without a
// grant, so until Google is connected the test only says what comes next.
TesterRegistration google_test(kGoogle, [](Context& c, const ProviderConfig&) -> Result<std::string> {
    // With both services connected, Search Console alone is queried; Analytics is tried when it is
    // the one service that is on.
    auto conn = connection(c);
    if (!conn || (!conn->gsc && !conn->ga4)) return std::string("Saved. Connect Google to check the client");
    try {
        if (conn->gsc) {
            Value sites = search_console_sites(c);
            return cat("Connected: ", sites.as_array().size(), " Search Console properties");
        }
        Value accounts = analytics_account_summaries(c);
        return cat("Connected: ", accounts.as_array().size(), " Analytics accounts");
    } catch (const routes::Refusal& r) {
        // with_token has already turned Google's failures into refusals, so catching Refusal is
        // enough to show them as the test's result instead of ending the request.
        return Error(r.message);
    }
});

}  // namespace

std::string_view schema() { return kSchema; }

Endpoints endpoints(const Context& c) {
    // The override exists only in test mode; a normal start cannot set it.
    if (c.options().test_routes && !c.options().google_base.empty()) return Endpoints::below(c.options().google_base);
    return Endpoints{};
}

// Maps Google's failure to this service's own status and does not return. The order matters: a 403
// with the reason rateLimitExceeded must become a 429 with Google's wait before the plain 403
// check sees it. The text reads like "Google Search Console: Quota exceeded (rateLimitExceeded)".
void refuse_failure(const Failure& f, std::string_view what) {
    std::string reason = f.reason.empty() ? "" : cat(" (", f.reason, ")");
    std::string text = cat("Google ", what, ": ", f.message, reason);
    // Google's own wait is passed on; without one the answer names none.
    if (f.status == 429 || is_quota_reason(f.reason)) throw routes::Refusal{429, text, f.retry_after};
    if (f.status == 403) refuse(403, text);
    if (f.status == 400 || f.status == 404) refuse(f.status, text);
    // 401 after a fresh token: Google no longer accepts the grant for this call.
    if (f.status == 401) refuse(409, cat(text, ". Connect Google again in ", kSetUp, "."));
    // What is left includes status 0, when Google could not be reached or read, and its 5xx
    // answers: the service is unavailable for now.
    refuse(503, text);
}

// Gives callers the service flags and the failing text without the sealed tokens. A present value
// does not mean the grant works: `failing` may be set.
std::optional<Connection> connection(Context& c) {
    auto s = stored(c, c.user());
    if (!s) return std::nullopt;
    return s->connection;
}

std::string start_authorization(Context& c, const std::string& redirect_uri) {
    // Loaded first, so a missing client is refused before a pending row is written.
    ClientCredentials client = client_of(c, c.user());
    auto pkce = make_pkce();
    auto state_bytes = crypto::random_bytes(32);
    if (!pkce.ok() || !state_bytes.ok()) refuse(500, "Cannot make a random sign-in state");
    std::string state = crypto::base64url_encode(*state_bytes);
    std::string verifier = seal(c, pkce->verifier);
    int64_t user = c.user();
    int64_t session = c.session().id;
    int64_t now = c.now();
    c.write([&](Store& db) {
        must(db.execute("DELETE FROM google_consents WHERE created_at < ?1", {now - kAuthorizationSeconds}));
        // The state itself leaves in the address and is kept here just as a hash, while the
        // verifier is sealed because the exchange needs its plain text back. The redirect address
        // is stored since OAuth requires the exchange to repeat the one used in the consent
        // request.
        must(db.execute("INSERT INTO google_consents(state_hash, user_id, session_id, verifier_sealed, redirect_uri, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        {crypto::sha256_hex(state), user, session, verifier, redirect_uri, now}));
    });
    return authorization_url(endpoints(c), client.client_id, redirect_uri, state, pkce->challenge);
}

// Stores the answer without redeeming it. The row is found by the state alone, as the browser that
// returns from Google need not carry the session that began the sign-in; the exchange waits for
// redeem_authorization in that session.
void park_authorization(Context& c, std::string_view state, std::string_view code, std::string_view error) {
    std::string hash = crypto::sha256_hex(state);
    struct Pending {
        int64_t created_at, answered_at;
    };
    auto rows = must(c.db().query_rows("SELECT created_at, answered_at FROM google_consents WHERE state_hash = ?1", {hash},
                                       [](db::Statement& s) -> Result<Pending> {
                                           return Pending{*s.column_i64(0), *s.column_i64(1)};
                                       }));
    if (rows.empty() || rows.front().created_at + kAuthorizationSeconds < c.now()) {
        refuse(400, "This Google sign-in is unknown or has expired. Start it again from Larkspan.");
    }
    // The first answer is kept; another browser's cannot replace it.
    if (rows.front().answered_at != 0) {
        refuse(400, "This Google sign-in was already answered in a browser. If that was not you, start it again from "
                    "Larkspan and check the Google account it names.");
    }
    std::string sealed = code.empty() ? std::string() : seal(c, code);
    std::string refusal(error.substr(0, 200));
    // An answer with neither code nor error still gets an error text, so redeem_authorization
    // reports a refusal instead of trying to open a code that was not stored.
    if (code.empty() && refusal.empty()) refusal = "no authorisation code";
    int64_t now = c.now();
    c.write([&](Store& db) {
        // answered_at = 0 is tested again because another answer may have landed since the row was
        // read. The first write wins and the later one changes nothing.
        must(db.execute("UPDATE google_consents SET answered_at = ?2, code_sealed = ?3, error = ?4 "
                        "WHERE state_hash = ?1 AND answered_at = 0",
                        {hash, now, sealed, refusal}));
    });
}

// Finishes the sign-in for this user and session, taking the latest answered consent. nullopt
// means no answer is waiting; a Redeemed with false carries the text for the user, and one with
// true the account's e-mail address.
std::optional<Redeemed> redeem_authorization(Context& c) {
    struct Pending {
        std::string hash, verifier_sealed, redirect_uri, code_sealed, error;
        int64_t created_at;
    };
    int64_t user = c.user();
    auto rows = must(c.db().query_rows(
        "SELECT state_hash, verifier_sealed, redirect_uri, code_sealed, error, created_at FROM google_consents "
        "WHERE user_id = ?1 AND session_id = ?2 AND answered_at > 0 ORDER BY answered_at DESC LIMIT 1",
        {user, c.session().id}, [](db::Statement& s) -> Result<Pending> {
            return Pending{*s.column_text(0), *s.column_text(1), *s.column_text(2),
                           *s.column_text(3), *s.column_text(4), *s.column_i64(5)};
        }));
    if (rows.empty()) return std::nullopt;
    Pending row = std::move(rows.front());
    // A state is redeemed once: whatever follows, it is gone.
    c.write([&](Store& db) { must(db.execute("DELETE FROM google_consents WHERE state_hash = ?1", {row.hash})); });
    // Checked before unsealing, since a refused consent has no sealed code and would otherwise be
    // reported as unreadable.
    if (!row.error.empty()) {
        return Redeemed{false, "", cat("Google access was not granted (", row.error, "). Connect again to try once more.")};
    }
    if (row.created_at + kAuthorizationSeconds < c.now()) {
        return Redeemed{false, "", "This Google sign-in has expired. Connect again."};
    }
    auto verifier = unseal(c, row.verifier_sealed);
    auto code = unseal(c, row.code_sealed);
    if (!verifier || !code) return Redeemed{false, "", "This Google sign-in cannot be read. Connect again."};
    ClientCredentials client = client_of(c, user);
    Tokens tokens;
    try {
        tokens = exchange_code(endpoints(c), client, *code, row.redirect_uri, *verifier);
    } catch (const Failure& f) {
        return Redeemed{false, "",
                        cat("Google did not accept the sign-in: ", f.message, f.reason.empty() ? "" : cat(" (", f.reason, ")"))};
    }
    // Read before the new tokens are stored: when Google sends no refresh token, the existing one
    // is carried over, and without either there would be nothing to refresh with once the access
    // token lapses.
    auto previous = stored(c, user);
    if (tokens.refresh_token.empty() && !previous) {
        return Redeemed{false, "",
                        "Google sent no refresh token. Remove Larkspan's access in your Google account and connect again."};
    }
    std::string email = account_email(endpoints(c), client, tokens);
    // The consent screen lets the user leave a scope out: each service is on only when granted.
    bool gsc = contains(tokens.scope, "webmasters");
    // A substring is enough: the scope list holds full addresses such as the one ending in
    // auth/analytics.readonly.
    bool ga4 = contains(tokens.scope, "analytics");
    // OAuth lets the server leave the scope out when it granted exactly what was asked, so an
    // empty list turns both services on.
    if (tokens.scope.empty()) gsc = ga4 = true;
    // `previous` is set whenever the refresh token is empty, because the check above has already
    // returned otherwise.
    std::string refresh_sealed = tokens.refresh_token.empty() ? previous->refresh_sealed : seal(c, tokens.refresh_token);
    std::string access = seal(c, tokens.access_token);
    int64_t now = c.now();
    int64_t expires = now + tokens.expires_in;
    // A first consent inserts the row and a repeated one replaces its tokens and flags. Clearing
    // `failing` is what lets access_token serve the connection again after Google refused the old
    // grant.
    c.write([&](Store& db) {
        must(db.execute("INSERT INTO google_connections(user_id, refresh_sealed, access_sealed, access_expires_at, gsc, "
                        "ga4, failing, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7) "
                        "ON CONFLICT(user_id) DO UPDATE SET refresh_sealed = excluded.refresh_sealed, "
                        "access_sealed = excluded.access_sealed, access_expires_at = excluded.access_expires_at, "
                        "gsc = excluded.gsc, ga4 = excluded.ga4, failing = '', updated_at = excluded.updated_at",
                        {user, refresh_sealed, access, expires, int64_t{gsc}, int64_t{ga4}, now}));
        must(db.execute("INSERT INTO google_identities(user_id, email) VALUES (?1, ?2) "
                        "ON CONFLICT(user_id) DO UPDATE SET email = excluded.email",
                        {user, email}));
        must(providers::record_success(db, user, kGoogle, now));
    });
    return Redeemed{true, email, ""};
}

// Reads the address saved at the last consent, without asking Google. An empty result means that
// no identity is stored or that Google named no address.
std::string account_email(Context& c) {
    auto rows = must(c.db().query_rows("SELECT email FROM google_identities WHERE user_id = ?1", {c.user()},
                                       [](db::Statement& s) { return s.column_text(0); }));
    return rows.empty() ? std::string() : rows.front();
}

// Turns one service off and keeps the shared grant while the other still needs it. With both on,
// "gsc" leaves ga4 set and just updates the flags; a following "ga4" leaves neither, so the grant
// is revoked and both rows are deleted.
void disconnect(Context& c, std::string_view service) {
    auto s = stored(c, c.user());
    if (!s) return;
    bool gsc = s->connection.gsc && service != "gsc";
    bool ga4 = s->connection.ga4 && service != "ga4";
    if (gsc || ga4) {
        must(c.db().execute("UPDATE google_connections SET gsc = ?2, ga4 = ?3, updated_at = ?4 WHERE user_id = ?1",
                            {c.user(), int64_t{gsc}, int64_t{ga4}, c.now()}));
        return;
    }
    // Neither service remains: the grant is revoked at Google. The tokens are forgotten either
    // way; a revocation Google cannot take now leaves a grant the user can remove in their
    // Google account.
    if (auto refresh_token = unseal(c, s->refresh_sealed)) {
        try {
            revoke(endpoints(c), *refresh_token);
        } catch (const Failure&) {
        }
    }
    must(c.db().execute("DELETE FROM google_connections WHERE user_id = ?1", {c.user()}));
    must(c.db().execute("DELETE FROM google_identities WHERE user_id = ?1", {c.user()}));
}

SearchAnswer search_console_answer(Context& c, std::string_view site_url, std::string_view start_date,
                                   std::string_view end_date, const std::vector<std::string>& dimensions) {
    SearchQuery q{std::string(site_url), std::string(start_date), std::string(end_date), dimensions};
    return with_token(c, "gsc", "Search Console",
                      [&](const std::string& token) { return search_analytics(endpoints(c), token, q); });
}

// Drops the truncated flag, so a caller that must know whether rows are missing should use
// search_console_answer.
std::vector<SearchRow> search_console_rows(Context& c, std::string_view site_url, std::string_view start_date,
                                           std::string_view end_date, const std::vector<std::string>& dimensions) {
    return search_console_answer(c, site_url, start_date, end_date, dimensions).rows;
}

json::Value analytics_report(Context& c, const ReportQuery& query) {
    return with_token(c, "ga4", "Analytics", [&](const std::string& token) { return run_report(endpoints(c), token, query); });
}

std::vector<SessionsDay> analytics_sessions_by_date(Context& c, std::string_view property, std::string_view start_date,
                                                    std::string_view end_date) {
    // The order of the metrics matters: the cells below are read by position, 0 for sessions and 1
    // for engagedSessions. The final true limits the report to organic search.
    ReportQuery q{std::string(property), std::string(start_date), std::string(end_date), {"date"},
                  {"sessions", "engagedSessions"}, true};
    Value report = analytics_report(c, q);
    std::vector<SessionsDay> out;
    const Value* rows = report.find("rows");
    if (!rows || !rows->is_array()) return out;
    // Reads one cell as text and gives an empty string for a missing list, a short list or a value
    // that is not a string, so an incomplete row does not stop the report.
    auto cell = [](const Value& row, std::string_view key, size_t i) -> std::string {
        const Value* list = row.find(key);
        if (!list || !list->is_array() || i >= list->as_array().size()) return "";
        const Value* v = list->as_array()[i].find("value");
        return v && v->is_string() ? v->as_string() : "";
    };
    for (const Value& row : rows->as_array()) {
        std::string raw = cell(row, "dimensionValues", 0);
        SessionsDay day;
        // Analytics writes dates as YYYYMMDD.
        day.date = raw.size() == 8 ? cat(raw.substr(0, 4), "-", raw.substr(4, 2), "-", raw.substr(6, 2)) : raw;
        // Metric values arrive as strings; one that does not parse counts as 0 and the day stays
        // in the result.
        day.sessions = parse_i64(cell(row, "metricValues", 0)).value_or(0);
        day.engaged_sessions = parse_i64(cell(row, "metricValues", 1)).value_or(0);
        out.push_back(std::move(day));
    }
    // Dates written YYYY-MM-DD sort as text in calendar order.
    std::sort(out.begin(), out.end(), [](const SessionsDay& a, const SessionsDay& b) { return a.date < b.date; });
    return out;
}

json::Value search_console_sites(Context& c) {
    return with_token(c, "gsc", "Search Console", [&](const std::string& token) { return list_sites(endpoints(c), token); });
}

json::Value analytics_account_summaries(Context& c) {
    return with_token(c, "ga4", "Analytics",
                      [&](const std::string& token) { return account_summaries(endpoints(c), token); });
}

// Days since 1970-01-01 by the proleptic Gregorian calendar, in 400-year eras.
std::optional<int64_t> day_number(std::string_view date) {
    // Text after the tenth character is ignored, so a full timestamp is accepted for its date
    // part.
    if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    auto y = parse_i64(date.substr(0, 4));
    auto m = parse_i64(date.substr(5, 2));
    auto d = parse_i64(date.substr(8, 2));
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before. 1970-01-01 therefore has year 1969.
    int64_t year = *y - (*m <= 2);
    // Division in C++ rounds towards zero, so 399 is taken off negative years to round down; year
    // -1 falls in era -1, not 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    // Days since 1 March, with March as month 0. The fraction 153/5 follows the run of 31- and
    // 30-day months: 1 April gives (153 + 2) / 5 = 31, and 1 January gives 1532 / 5 = 306.
    int64_t doy = (153 * (*m + (*m > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. That day has
    // era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of day_number: day 0 gives 1970-01-01. Callers can thus add or subtract days as
// plain integers and turn the result back into text.
std::string date_text(int64_t day) { return utc_timestamp(day * 86400).substr(0, 10); }

int64_t today(const Context& c) {
    int64_t now = c.now();
    // Rounds down before 1970 as well: a clock at -1 gives (-1 - 86399) / 86400 = -1, the day
    // before the epoch, where plain division would give 0.
    return (now >= 0 ? now : now - 86399) / 86400;
}

}  // namespace lk::web::providers::google
