// Accounts and sessions: the first account, sign-in, the signed-in account, its password, its
// sessions and its deletion.
#include "platform/text/utf8.h"
#include "services/web/outbox.h"
#include "services/web/providers/clients.h"
#include "services/web/routes/common.h"

namespace lk::web {

using json::Array;
using json::Object;
using json::Value;
using routes::must;
using routes::object_body;
using routes::refuse;
using routes::Refusal;
using routes::required_text;
using routes::text_member;

namespace {

// True when a stored hash was made with other parameters than `cost` (older, cheaper ones),
// so that a successful sign-in replaces it.
bool needs_rehash(std::string_view stored, const crypto::ScryptParams& cost) {
    auto parts = split(stored, '$');
    if (parts.size() != 6) return false;
    auto n = parse_u64(parts[1]);
    auto r = parse_u64(parts[2]);
    auto p = parse_u64(parts[3]);
    return n && r && p && (*n < cost.n || *r != cost.r || *p != cost.p);
}

}  // namespace

// Sign-in checks the password with no storage lock held: at the production cost a check takes
// a few tenths of a second, and under the writer's lock every other change would wait for it.
// The reads come first, on a reader; the writes (failure count, session, a rehash) follow in one
// transaction on the writer, which checks the hold-back again, as a failure counted meanwhile
// may have started one.
Response Service::login(const Request& request) {
    static const std::vector<std::string> kSegments{"auth", "login"};
    std::string email;
    std::string password;
    struct Account {
        int64_t id;
        std::string hash;
    };
    std::optional<Account> account;
    int64_t t = now();
    {
        Stores::Read db(*stores_);
        routes::Context c(*this, &*db, request, kSegments, db.is_writer(), t);
        auto body = c.body();
        const Value& b = object_body(body);
        email = routes::normalise_email(required_text(b, "email", 254));
        password = *text_member(b, "password", true, 1024);
        auto locked = db->query_i64("SELECT locked_until FROM login_failures WHERE email = ?1", {email});
        if (locked.ok() && *locked > t) {
            throw Refusal{429, "Too many failed sign-in attempts. Wait a few minutes and try again.",
                          cat(options_.lockout_seconds)};
        }
        auto found = db->query_row("SELECT id, password_hash FROM users WHERE email = ?1", {email},
                                   [](db::Statement& st) -> Result<Account> {
                                       return Account{*st.column_i64(0), *st.column_text(1)};
                                   });
        if (found.ok()) account = std::move(*found);
    }
    // An unknown address costs the same hashing work as a known one (the stand-in hash is made
    // once, when the first unknown address is tried).
    bool ok = false;
    if (account) {
        ok = verify_password(password, account->hash);
    } else {
        static const std::string kDummy = *hash_password("not a password");
        verify_password(password, kDummy);
    }
    std::optional<std::string> rehashed;
    if (ok && needs_rehash(account->hash, options_.scrypt)) {
        auto hash = hash_password(password);
        if (hash.ok()) rehashed = std::move(*hash);
    }

    Stores::Write db(*stores_);
    std::optional<Refusal> refused;
    Response response;
    auto done = db->transaction([&]() -> Status {
        if (!ok) {
            must(db->execute(
                "INSERT INTO login_failures(email, failures, locked_until) VALUES (?1, 1, 0) "
                "ON CONFLICT(email) DO UPDATE SET failures = failures + 1",
                {email}));
            must(db->execute(
                "UPDATE login_failures SET locked_until = ?2, failures = 0 WHERE email = ?1 AND failures >= ?3",
                {email, t + options_.lockout_seconds, kMaxLoginFailures}));
            refused = Refusal{401, "Invalid email or password"};
            return {};
        }
        auto locked = db->query_i64("SELECT locked_until FROM login_failures WHERE email = ?1", {email});
        if (locked.ok() && *locked > t) {
            refused = Refusal{429, "Too many failed sign-in attempts. Wait a few minutes and try again.",
                              cat(options_.lockout_seconds)};
            return {};
        }
        must(db->execute("DELETE FROM login_failures WHERE email = ?1", {email}));
        // Only if the hash is still the one checked: a password changed meanwhile stays.
        if (rehashed) {
            must(db->execute("UPDATE users SET password_hash = ?1 WHERE id = ?2 AND password_hash = ?3",
                             {*rehashed, account->id, account->hash}));
        }
        routes::Context c(*this, &*db, request, kSegments, true, t);
        response = c.open_session(account->id, t, 200);
        return {};
    });
    if (!done.ok()) refuse(500, cat("Storage failed: ", done.message()));
    if (refused) throw *refused;
    return response;
}

namespace routes {

void authenticate(Context& c) {
    auto auth = header(c.request(), "authorization").value_or("");
    if (!starts_with(auth, "Bearer ") || auth.size() <= 7) refuse(401, "Sign in to continue");
    std::string hash = crypto::sha256_hex(std::string_view(auth).substr(7));
    int64_t t = c.now();
    auto found = c.db().query_row(
        "SELECT s.id, s.user_id, u.must_change_password, s.last_seen_at FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.token_hash = ?1 AND s.revoked_at IS NULL",
        {hash}, [](db::Statement& st) -> Result<std::pair<Session, int64_t>> {
            return std::pair{Session{*st.column_i64(0), *st.column_i64(1), *st.column_i64(2) != 0}, *st.column_i64(3)};
        });
    if (!found.ok()) refuse(401, "Your session has expired. Sign in again.");
    if (t - found->second > c.options().session_idle_seconds) {
        c.write([&](Store& w) { must(w.execute("UPDATE sessions SET revoked_at = ?1 WHERE id = ?2", {t, found->first.id})); });
        refuse(401, "Your session has expired. Sign in again.");
    }
    const Session session = found->first;
    // Last-seen times are kept to the minute, so a busy client does not write on every call and
    // a reading request stays on its reader. The condition in the statement keeps two requests
    // of one minute from writing it twice.
    if (t - found->second >= 60) {
        c.write([&](Store& w) {
            must(w.execute("UPDATE sessions SET last_seen_at = ?1 WHERE id = ?2 AND last_seen_at <= ?1 - 60",
                           {t, session.id}));
        });
    }
    c.set_session(session);
}

namespace {

Response method_not_allowed(Context&) { refuse(405, "Method not allowed"); }

Response first_account_exists(Context& c) {
    auto count = must(c.db().query_i64("SELECT count(*) FROM users"));
    return json_response(200, Value(Object{{"accountExists", Value(count > 0)}}));
}

// The first account is made in the window on a fresh installation: only while no account
// exists and only from this machine. The count is read inside this request's write transaction
// (BEGIN IMMEDIATE), so of two creations racing one sees the other's account.
Response create_first_account(Context& c) {
    if (!is_loopback_peer(c.request().remote_address)) {
        refuse(403, "The first account can only be created on the machine that runs Larkspan");
    }
    if (must(c.db().query_i64("SELECT count(*) FROM users")) > 0) {
        refuse(409, "An account already exists on this installation. Sign in with it instead.");
    }
    auto body = c.body();
    const Value& b = object_body(body);
    std::string name(trim_ascii_whitespace(required_text(b, "name", 200)));
    std::string email = normalise_email(required_text(b, "email", 254));
    std::string password = *text_member(b, "password", true, 1024);
    check_new_password(password);
    auto hash = c.hash_password(password);
    if (!hash.ok()) refuse(500, hash.message());
    int64_t user_id = must(c.insert_account(email, name, *hash, false));
    return c.open_session(user_id, c.now(), 201);
}

constexpr int64_t kResetLinkSeconds = 30 * 60;
// Reset requests counted over this window, per e-mail address and per peer address.
constexpr int64_t kResetWindowSeconds = 15 * 60;
constexpr int64_t kResetsPerAddress = 3;
constexpr int64_t kResetsPerPeer = 10;
// Rows of requests for addresses without an account that are kept, the newest. Any local
// process may send from any of 127.0.0.1 to 127.255.255.254, so the per-peer limit bounds no
// total; this does. Rows of real accounts' addresses are never dropped: they carry the
// per-address limit that protects each account's mail.
constexpr int64_t kUnknownResetRows = 1000;

// A password reset goes only through the mail settings of the account it is for: another
// account's mail server would receive the link. An account without mail settings gets the
// answer that names the command-line reset; so does an unknown address while no account has
// mail set up (nothing could ever be sent). Otherwise known and unknown addresses get the same
// answer after the same work, and the mail is sent after the answer.
Response request_password_reset(Context& c) {
    auto body = c.body();
    std::string email = normalise_email(required_text(object_body(body), "email", 254));
    const int64_t t = c.now();
    std::optional<int64_t> user;
    if (auto found = c.db().query_i64("SELECT id FROM users WHERE email = ?1", {email}); found.ok()) user = *found;
    std::optional<providers::ProviderConfig> smtp;
    bool mail_here = false;
    if (user) {
        auto loaded = providers::load_provider(c.db(), c.provider_key(), *user, providers::kSmtp);
        if (loaded.ok() && *loaded) smtp = std::move(**loaded);
        mail_here = smtp.has_value();
    } else {
        mail_here = must(c.db().query_i64("SELECT count(*) FROM provider_settings WHERE provider = 'smtp'")) > 0;
    }
    // Without a mail server nothing can be sent; the person who runs the installation resets
    // the password from the command line instead.
    if (!mail_here) {
        refuse(409, "Password reset by e-mail is not set up on this installation. Ask the person who runs Larkspan "
                    "to reset it with: services/web/start --reset-password EMAIL");
    }
    // Counted for known and unknown addresses alike, so the limit tells nothing either.
    const std::string& peer = c.request().remote_address;
    int64_t by_address = must(c.db().query_i64(
        "SELECT count(*) FROM password_reset_requests WHERE email = ?1 AND created_at > ?2", {email, t - kResetWindowSeconds}));
    int64_t by_peer = must(c.db().query_i64(
        "SELECT count(*) FROM password_reset_requests WHERE ip_address = ?1 AND created_at > ?2", {peer, t - kResetWindowSeconds}));
    if (by_address >= kResetsPerAddress || by_peer >= kResetsPerPeer) {
        throw Refusal{429, "Too many password reset requests. Wait 15 minutes and try again.", cat(kResetWindowSeconds)};
    }
    // Kept for the operator (and for the limit above).
    must(c.db().execute("INSERT INTO password_reset_requests(email, ip_address, created_at) VALUES (?1, ?2, ?3)",
                        {email, peer, t}));
    // Run for known addresses too, so the work tells nothing.
    must(c.db().execute("DELETE FROM password_reset_requests WHERE id IN (SELECT id FROM password_reset_requests "
                        "WHERE email NOT IN (SELECT email FROM users) ORDER BY id DESC LIMIT -1 OFFSET ?1)",
                        {kUnknownResetRows}));
    auto token_bytes = crypto::random_bytes(32);
    if (!token_bytes.ok()) refuse(500, "Random generator failed");
    std::string token = crypto::to_hex(*token_bytes);
    std::string token_hash = crypto::sha256_hex(token);
    // Only the token's hash is kept; an earlier unused link stops working. (An unknown address
    // runs the same statement, which finds nothing.)
    must(c.db().execute("DELETE FROM password_reset_tokens WHERE user_id = ?1", {user.value_or(0)}));
    if (user && smtp) {
        must(c.db().execute("INSERT INTO password_reset_tokens(token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)",
                            {token_hash, *user, t + kResetLinkSeconds}));
        // The link names the address this service listens on, never the request's Host header
        // (any port on this machine would pass the host check, and another program may listen
        // there).
        providers::Mail mail;
        mail.to = email;
        mail.subject = "Reset your Larkspan password";
        mail.text = cat("Someone asked to reset the password of your Larkspan account ", email,
                        ".\n\nOpen this link on the computer that runs Larkspan to choose a new password. "
                        "It works once, for 30 minutes:\n\n", c.origin(), kBasePath, "/auth/reset?token=", token,
                        "\n\nIf you did not ask for this, ignore this message; your password stays as it is.\n");
        // Sent after the answer; a failure is kept on the account's mail settings, and the
        // answer still says nothing about the account.
        (void)must(c.outbox().post(c.db(), *user, mail, t, t + kResetLinkSeconds));
    }
    return json_response(202, Value(Object{{"message", Value("If the account exists, a password reset email has been sent.")}}));
}


Response reset_page(int status, std::string_view heading, std::string_view message, std::string_view token) {
    std::string form;
    if (!token.empty()) {
        form = cat("<form method=\"post\" action=\"", kBasePath, "/auth/reset\">"
                   "<input type=\"hidden\" name=\"token\" value=\"", html_escape(token), "\">"
                   "<label>New password <input type=\"password\" name=\"newPassword\" autocomplete=\"new-password\" "
                   "required minlength=\"12\"></label>"
                   "<p class=\"hint\">At least 12 characters, with upper and lower case letters and a number.</p>"
                   "<button type=\"submit\">Set new password</button></form>");
    }
    Response r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    // Styled like the application's sign-in card, from this page alone: its policy loads nothing.
    r.body = cat("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Larkspan password reset</title>"
                 "<style>"
                 "*{box-sizing:border-box}"
                 "body{margin:0;min-height:100vh;padding:12vh 1.5rem 2rem;background:#06100c;color:#eaf4ef;"
                 "font:15px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
                 "main{max-width:27.5rem;margin:0 auto;padding:2rem;border:1px solid #1b2b25;border-radius:18px;background:#0b1511}"
                 ".brand{margin:0 0 1.5rem;color:#eaf4ef;font-weight:800;font-size:1.1rem}"
                 ".brand span{color:#25e59a}"
                 ".eyebrow{margin:0;color:#25e59a;font-size:12px;font-weight:800;letter-spacing:.14em}"
                 "h1{margin:.25rem 0 .5rem;font-size:1.75rem}"
                 "p{margin:0 0 1.25rem;color:#85958e}"
                 "label{display:block;margin:0 0 .5rem;font-weight:700;font-size:13px}"
                 "input{display:block;width:100%;height:42px;margin-top:.4rem;padding:0 12px;border:1px solid #1b2b25;"
                 "border-radius:10px;background:#101d18;color:#eaf4ef;font:inherit}"
                 "input:focus{outline:none;border-color:#25e59a}"
                 ".hint{margin:.25rem 0 1rem;font-size:12px}"
                 "button{width:100%;height:42px;border:0;border-radius:10px;background:#25e59a;color:#06100c;"
                 "font:inherit;font-weight:800;cursor:pointer}"
                 "</style></head><body><main><p class=\"brand\"><span>&#9679;</span> Larkspan</p>"
                 "<p class=\"eyebrow\">PASSWORD RESET</p><h1>",
                 html_escape(heading), "</h1><p>", html_escape(message), "</p>", form, "</main></body></html>");
    // The page runs nothing and posts only to this service.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    // The token in the page's address never leaves this service. ("no-referrer" would also make
    // the browser send its form with the origin "null".)
    r.headers.emplace_back("Referrer-Policy", "same-origin");
    return r;
}

// The user id of a reset token that is still valid, or nullopt.
std::optional<int64_t> valid_reset_token(Context& c, std::string_view token) {
    if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    auto user = c.db().query_i64(
        "SELECT user_id FROM password_reset_tokens WHERE token_hash = ?1 AND used_at IS NULL AND expires_at > ?2",
        {crypto::sha256_hex(token), c.now()});
    if (!user.ok()) return std::nullopt;
    return *user;
}

constexpr std::string_view kResetLinkUsed =
    "This reset link has expired or was already used. Ask for a new one from the Larkspan sign-in screen.";

Response reset_form(Context& c) {
    std::string token = c.query("token").value_or("");
    if (!valid_reset_token(c, token)) return reset_page(400, "Link no longer valid", kResetLinkUsed, "");
    return reset_page(200, "Choose a new password", "Enter the new password for your Larkspan account.", token);
}

std::string form_value(std::string_view body, std::string_view name) {
    for (const auto& pair : split(body, '&')) {
        auto eq = pair.find('=');
        if (eq == std::string::npos || pair.substr(0, eq) != name) continue;
        std::string raw = pair.substr(eq + 1), out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                out += ' ';
            } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += raw[i];
            }
        }
        return out;
    }
    return {};
}

// POST /auth/reset: from the reset page's form, or as JSON {token, newPassword}.
Response reset_submit(Context& c) {
    bool form = starts_with(ascii_lower(routes::header(c.request(), "content-type").value_or("")),
                            "application/x-www-form-urlencoded");
    std::string token, password;
    if (form) {
        if (c.request().body.size() > 8192) refuse(413, "Request body is too large");
        token = form_value(c.request().body, "token");
        password = form_value(c.request().body, "newPassword");
        if (!text::is_valid_utf8(password)) password.clear();
    } else {
        auto body = c.body();
        const Value& b = object_body(body);
        token = *text_member(b, "token", true, 100);
        password = *text_member(b, "newPassword", true, 1024);
    }
    auto user = valid_reset_token(c, token);
    if (!user) {
        if (form) return reset_page(400, "Link no longer valid", kResetLinkUsed, "");
        refuse(400, std::string(kResetLinkUsed));
    }
    try {
        check_new_password(password);
    } catch (const Refusal& r) {
        if (form) return reset_page(400, "Choose a new password", r.message, token);
        throw;
    }
    auto hash = c.hash_password(password);
    if (!hash.ok()) refuse(500, "Password hashing failed");
    // The token is spent in the same change that sets the password: a second use finds it used.
    auto spent = must(c.db().execute(
        "UPDATE password_reset_tokens SET used_at = ?1 WHERE token_hash = ?2 AND used_at IS NULL AND expires_at > ?1",
        {c.now(), crypto::sha256_hex(token)}));
    if (spent == 0) {
        if (form) return reset_page(400, "Link no longer valid", kResetLinkUsed, "");
        refuse(400, std::string(kResetLinkUsed));
    }
    must(c.db().execute("UPDATE users SET password_hash = ?1, must_change_password = 0 WHERE id = ?2", {*hash, *user}));
    // Whoever knew the old password is signed out everywhere.
    must(c.db().execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND revoked_at IS NULL", {c.now(), *user}));
    must(c.db().execute("DELETE FROM login_failures WHERE email = (SELECT email FROM users WHERE id = ?1)", {*user}));
    if (form) return reset_page(200, "Password changed", "Your new password is set. Sign in with it in Larkspan.", "");
    return json_response(200, Value(Object{{"message", Value("Your new password is set. Sign in with it in Larkspan.")}}));
}

Response me(Context& c) { return json_response(200, c.user_json(c.user())); }

Response update_profile(Context& c) {
    auto body = c.body();
    std::string name = *text_member(object_body(body), "name", true, 200);
    must(c.db().execute("UPDATE users SET name = ?1 WHERE id = ?2", {std::string(trim_ascii_whitespace(name)), c.user()}));
    return json_response(200, c.user_json(c.user()));
}

Response change_password(Context& c) {
    auto body = c.body();
    const Value& b = object_body(body);
    std::string current = *text_member(b, "currentPassword", true, 1024);
    std::string next = *text_member(b, "newPassword", true, 1024);
    auto stored = must(c.db().query_text("SELECT password_hash FROM users WHERE id = ?1", {c.user()}));
    if (!c.verify_password(current, stored)) refuse(400, "The current password is incorrect");
    check_new_password(next);
    if (next == current) refuse(400, "The new password must differ from the current one");
    auto hash = c.hash_password(next);
    if (!hash.ok()) refuse(500, hash.message());
    must(c.db().execute("UPDATE users SET password_hash = ?1, must_change_password = 0 WHERE id = ?2", {*hash, c.user()}));
    c.mid_change("password-change");
    // Other devices sign in again with the new password.
    must(c.db().execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND id <> ?3 AND revoked_at IS NULL",
                        {c.now(), c.user(), c.session().id}));
    return json_response(200, c.user_json(c.user()));
}

Response list_sessions(Context& c) {
    const int64_t current = c.session().id;
    auto rows = must(c.db().query_rows(
        "SELECT id, public_id, user_agent, ip_address, created_at, last_seen_at FROM sessions "
        "WHERE user_id = ?1 AND revoked_at IS NULL ORDER BY last_seen_at DESC",
        {c.user()}, [&](db::Statement& st) -> Result<Value> {
            Object o;
            // `token` names the session for DELETE /auth/sessions/<token>; it is the session's
            // public id, never the bearer token, which is not kept.
            o.emplace_back("id", Value(*st.column_text(1)));
            o.emplace_back("token", Value(*st.column_text(1)));
            o.emplace_back("current", Value(*st.column_i64(0) == current));
            o.emplace_back("userAgent", Value(*st.column_text(2)));
            o.emplace_back("ipAddress", Value(*st.column_text(3)));
            o.emplace_back("createdAt", Value(iso_time(*st.column_i64(4))));
            o.emplace_back("lastSeenAt", Value(iso_time(*st.column_i64(5))));
            return Value(std::move(o));
        }));
    return json_response(200, Value(Array(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()))));
}

Response revoke_session(Context& c) {
    auto changed = must(c.db().execute(
        "UPDATE sessions SET revoked_at = ?1 WHERE public_id = ?2 AND user_id = ?3 AND revoked_at IS NULL",
        {c.now(), c.segment(2), c.user()}));
    if (changed == 0) refuse(404, "Session not found");
    return no_content();
}

Response logout(Context& c) {
    must(c.db().execute("UPDATE sessions SET revoked_at = ?1 WHERE id = ?2", {c.now(), c.session().id}));
    return no_content();
}

Response logout_all(Context& c) {
    must(c.db().execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND revoked_at IS NULL",
                        {c.now(), c.user()}));
    return no_content();
}

Response delete_account(Context& c) {
    auto body = c.body();
    std::string password = *text_member(object_body(body), "password", true, 1024);
    const int64_t user = c.user();
    auto stored = must(c.db().query_text("SELECT password_hash FROM users WHERE id = ?1", {user}));
    if (!c.verify_password(password, stored)) refuse(400, "The password is incorrect");
    must(c.db().execute("UPDATE support_messages SET user_id = NULL WHERE user_id = ?1", {user}));
    for (const char* table : {"sessions", "records", "settings", "notifications", "provider_settings", "provider_cache", "password_reset_tokens"}) {
        must(c.db().execute(cat("DELETE FROM ", table, " WHERE user_id = ?1"), {user}));
        c.mid_change("account-delete");
    }
    must(c.db().execute("DELETE FROM users WHERE id = ?1", {user}));
    return no_content();
}

// POST /auth/login never reaches the table: Service::handle runs it outside the request
// transaction (see Service::login).
constexpr Route kRoutes[] = {
    {"*", "auth/login", Access::open, method_not_allowed},
    {"GET", "auth/first-account", Access::open, first_account_exists},
    {"POST", "auth/first-account", Access::open, create_first_account},
    {"*", "auth/first-account", Access::open, method_not_allowed},
    {"POST", "auth/password/request", Access::open, request_password_reset},
    {"*", "auth/password/request", Access::open, method_not_allowed},
    {"GET", "auth/reset", Access::open, reset_form},
    {"POST", "auth/reset", Access::open, reset_submit},
    {"*", "auth/reset", Access::open, method_not_allowed},
    {"GET", "auth/me", Access::session_with_temporary_password, me},
    {"PUT", "auth/profile", Access::session, update_profile},
    {"PUT", "auth/password", Access::session_with_temporary_password, change_password},
    {"GET", "auth/sessions", Access::session, list_sessions},
    {"DELETE", "auth/sessions/*", Access::session, revoke_session},
    {"POST", "auth/logout", Access::session_with_temporary_password, logout},
    {"POST", "auth/logout-all", Access::session_with_temporary_password, logout_all},
    {"DELETE", "auth/account", Access::session, delete_account},
};

}  // namespace

std::span<const Route> account_routes() { return kRoutes; }

}  // namespace routes
}  // namespace lk::web
