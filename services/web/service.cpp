/*
 * Opens the service's database and key, manages accounts and passwords, and turns each parsed
 * Request into a Response. open() joins the schemas, loads the key, then builds the Service and
 * its outbox in that order. handle() checks Origin, Host and path before it picks a storage-free
 * route, a reader, login() or one write transaction; a Refusal thrown on the way becomes a JSON
 * error. Around an outside call, a Hold gives the request's connection back and takes it again
 * afterwards. Password hashing passes through semaphore slots that cap how many run at once.
 */
#include "services/web/service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <semaphore>
#include <thread>

#include <unistd.h>

#include "platform/base/strings.h"
#include "platform/text/utf8.h"
#include "services/web/outbox.h"
#include "services/web/outside.h"
#include "services/web/providers/settings.h"
#include "services/web/providers/google_account.h"
#include "services/web/routes/common.h"

namespace lk::web {
namespace {

using json::Object;
using json::Value;
using routes::refuse;
using routes::Refusal;

// "127.0.0.1", "localhost" or "[::1]", alone or with a port (1 to 65535, digits only): anything
// else after the name ("127.0.0.1:1@evil.example", "127.0.0.1:abc") names another authority.
bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view rest;
    // A bracketed IPv6 name holds colons of its own, so its end is the closing bracket and not the
    // first colon. For "[::1]:8080" the bracket is at 4, the step past it makes 5, and the split
    // gives "[::1]" and ":8080".
    auto end = starts_with(name, "[") ? name.find(']') : name.find(':');
    if (starts_with(name, "[") && end == std::string_view::npos) return false;
    if (end != std::string_view::npos) {
        if (starts_with(name, "[")) ++end;
        rest = name.substr(end);
        name = name.substr(0, end);
    }
    if (!rest.empty()) {
        std::string_view digits = rest.substr(1);
        // At most five digits keeps the sum at 99999 or below, far from overflowing 32 bits; the
        // range check after the loop then turns away 70000. A bare colon, as in "localhost:",
        // fails here because no digits follow it.
        if (rest[0] != ':' || digits.empty() || digits.size() > 5) return false;
        uint32_t port = 0;
        for (char d : digits) {
            if (d < '0' || d > '9') return false;
            port = port * 10 + static_cast<uint32_t>(d - '0');
        }
        if (port == 0 || port > 65535) return false;
    }
    return name == "127.0.0.1" || ascii_iequals(name, "localhost") || name == "[::1]";
}

// Reader connections of a file database: GET requests beyond this many wait for one.
size_t reader_count() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }

// Joined in open() with the schemas of the providers and the outbox. IF NOT EXISTS leaves a table
// that is already there untouched, so a column added here does not reach an existing database by
// itself. A session is live while revoked_at is NULL. Deleting a user takes its sessions, records,
// uploads, settings and notifications along, while support messages stay with a NULL user_id;
// SQLite acts on these clauses only with foreign_keys turned on.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'owner',
  password_hash TEXT NOT NULL,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  user_agent TEXT NOT NULL DEFAULT '',
  ip_address TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE TABLE IF NOT EXISTS login_failures (
  email TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS records (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  collection TEXT NOT NULL,
  project_id INTEGER,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS records_by_owner ON records(user_id, collection, project_id);
CREATE TABLE IF NOT EXISTS report_uploads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS report_upload_pieces (
  upload_id INTEGER NOT NULL REFERENCES report_uploads(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (upload_id, seq)
);
CREATE TABLE IF NOT EXISTS settings (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notifications (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  message TEXT NOT NULL,
  action_url TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  read_at INTEGER
);
CREATE INDEX IF NOT EXISTS notifications_by_owner ON notifications(user_id, id);
CREATE TABLE IF NOT EXISTS support_messages (
  id INTEGER PRIMARY KEY,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  email TEXT NOT NULL,
  subject TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS password_reset_requests (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  ip_address TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

}  // namespace

FileBody::~FileBody() {
    // The body owns its descriptor and closes it here; a negative fd means there is none to close.
    if (fd >= 0) ::close(fd);
}

Response error_response(int status, std::string_view message) {
    // The body has the shape {"error": {"message": "..."}}, the same for each refusal that
    // handle() and refuse_before_body() send.
    Object error{{"message", Value(message)}};
    Object body{{"error", Value(std::move(error))}};
    return routes::json_response(status, Value(std::move(body)));
}

namespace {

// True when `path` is `base` + "/" + `group` or below it.
bool in_group(std::string_view path, std::string_view group) {
    if (!starts_with(path, kBasePath)) return false;
    std::string_view rest = path.substr(kBasePath.size());
    // The size test comes first so that rest[0] exists when it is read. The character after the
    // group must then end the path segment: with group "reports", "/reports/5" and "/reports?x=1"
    // match but "/reportsx" does not.
    if (rest.size() < group.size() + 1 || rest[0] != '/' || rest.substr(1, group.size()) != group) return false;
    rest.remove_prefix(group.size() + 1);
    return rest.empty() || rest[0] == '/' || rest[0] == '?';
}

}  // namespace

size_t body_limit(std::string_view path) {
    // The || binds tighter than the ?:, so either group gets the larger document limit and other
    // paths get the ordinary one.
    return in_group(path, "reports") || in_group(path, "content") ? kMaxDocumentBodyBytes : kMaxBodyBytes;
}

std::string body_too_large_message(size_t limit) {
    // Expects a limit that came from body_limit(). The sizes are written out in the text, so a
    // change to either constant needs a change here too.
    return limit >= kMaxDocumentBodyBytes ? "Request body is larger than 20 MiB" : "Request body is larger than 1 MB";
}

bool hashes_a_password(std::string_view method, std::string_view path) {
    auto is_path = [&](std::string_view route) {
        // The query is cut off and the rest must equal the route exactly: "/auth/login?x=1" under
        // the base path matches, "/auth/login/" does not. Without a "?" find() gives npos and
        // substr() keeps the whole path.
        std::string_view p = path.substr(0, path.find('?'));
        return starts_with(p, kBasePath) && p.substr(kBasePath.size()) == route;
    };
    // Pairs of method and route are listed by hand, so a new route that hashes or verifies a
    // password has to be added here to be recognised.
    return (method == "POST" && is_path("/auth/login")) || (method == "PUT" && is_path("/auth/password")) ||
           (method == "POST" && is_path("/auth/first-account")) ||
           (method == "DELETE" && is_path("/auth/account")) || (method == "POST" && is_path("/auth/reset"));
}

Service::Service(ServiceOptions options, std::unique_ptr<Stores> stores)
    : options_(std::move(options)), stores_(std::move(stores)) {
    // A clock supplied in the options replaces the system one; either way now() is read as whole
    // seconds since the Unix epoch. The created_at, last_seen_at and revoked_at columns are
    // compared and stored on that scale, so a supplied clock must count in seconds as well.
    if (!options_.now) {
        options_.now = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
        };
    }
    origin_ = options_.origin;
    outside_calls_ = std::make_unique<OutsideCalls>(kOutsideCallsPerAccount, kOutsideCallsShared, kOutsideFirstCalls);
}

Service::~Service() = default;

std::string Service::origin() const {
    // The origin can be replaced while requests run on other threads, so it is read under the
    // mutex and returned as a copy, not as a reference that would outlive the lock.
    std::lock_guard lock(origin_mutex_);
    return origin_;
}

void Service::set_origin(std::string origin) {
    std::lock_guard lock(origin_mutex_);
    origin_ = std::move(origin);
}

// The outbox is created in open() after the constructor has run, so this needs a Service that
// open() returned.
void Service::drain_mail() { outbox_->drain(); }

Result<std::unique_ptr<Service>> Service::open(ServiceOptions options) {
    std::string schema = cat(kSchema, providers::schema(), providers::google::schema(), Outbox::schema());
    TRY(auto stores, Stores::open(options.database_path, schema, reader_count()));
    // Provider secrets are sealed under a key kept beside the database file; a service that
    // keeps nothing on disk keeps its key in memory too.
    crypto::AesKey key{};
    if (options.database_path.empty()) {
        TRY(key, providers::memory_key());
    } else {
        // The key's folder is worked out before the options are moved into the Service below,
        // since the path would be gone afterwards. A bare file name such as "web.db" has an empty
        // parent path, and "." stands in for the current folder.
        auto folder = std::filesystem::path(options.database_path).parent_path();
        TRY(key, providers::load_or_create_key(folder.empty() ? std::string(".") : folder.string()));
    }
    auto service = std::unique_ptr<Service>(new Service(std::move(options), std::move(stores)));
    service->provider_key_ = key;
    // Started once the key is there: mail queued before a restart goes out at once.
    service->outbox_ = std::make_unique<Outbox>(*service->stores_, service->provider_key_, service->options_.now);
    return service;
}

int64_t Service::now() const { return options_.now(); }

Result<int64_t> Service::account_count() {
    Stores::Read db(*stores_);
    return db->query_i64("SELECT count(*) FROM users");
}

Result<CreatedAccount> Service::create_account(const std::string& email, const std::string& name) {
    Stores::Write db(*stores_);
    // The user row and its welcome notification are written in one transaction. The returned
    // password is the clear text to hand to the user; the database receives only its hash.
    return db->transaction([&] { return create_account_in(*db, email, name); });
}

Result<CreatedAccount> Service::reset_password(const std::string& raw_email) {
    std::string email;
    try {
        // normalise_email() reports a bad address by throwing a Refusal, which suits routes.
        // Callers here expect a Result, so it is caught and turned into an Error before the writer
        // is taken.
        email = routes::normalise_email(raw_email);
    } catch (const Refusal& r) {
        return Error(r.message);
    }
    Stores::Write db(*stores_);
    return db->transaction([&]() -> Result<CreatedAccount> {
        auto user = db->query_i64("SELECT id FROM users WHERE email = ?1", {email});
        if (!user.ok()) return Error(cat("No account has the address ", email));
        TRY(std::string password, temporary_password());
        TRY(auto hash, hash_password(password));
        // The new hash, the end of the user's live sessions and the cleared failure count belong
        // together in this transaction. Without the second step old tokens would still work, and
        // without the third an account locked by failed sign-ins would stay locked despite its new
        // password.
        TRY_STATUS(db->execute("UPDATE users SET password_hash = ?1, must_change_password = 1 WHERE id = ?2", {hash, *user}));
        TRY_STATUS(db->execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND revoked_at IS NULL", {now(), *user}));
        TRY_STATUS(db->execute("DELETE FROM login_failures WHERE email = ?1", {email}));
        return CreatedAccount{email, password};
    });
}

Result<std::string> Service::temporary_password() {
    // Twelve characters from an alphabet without look-alikes, about 70 bits.
    static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    TRY(auto random, crypto::random_bytes(12));
    std::string password;
    // Each random byte picks one character by its remainder. The alphabet has 55 characters, so
    // byte 60 gives 60 % 55 = 5, which is "f".
    for (unsigned char c : random) password.push_back(kAlphabet[c % kAlphabet.size()]);
    return password;
}

void Service::mid_change(std::string_view point) {
    // An optional hook, called between two writes that belong together, with a name for the point
    // reached. It runs inside whatever transaction the caller has open.
    if (options_.mid_change) options_.mid_change(point);
}

namespace {

// The writer inside the request's transaction: an outside call commits what was written so
// far, and a new transaction begins after it.
class WriterHold final : public Hold {
public:
    WriterHold(Stores::Write& writer, OutsideCalls& calls) : writer_(writer), calls_(calls) {}
    void set_context(routes::Context* c) { context_ = c; }
    void release() override {
        // The commit must come before the unlock, or another thread could use the writer inside
        // this request's open transaction. After this, a later rollback undoes only what is
        // written after the outside call.
        routes::must(writer_->execute_batch("COMMIT"));
        writer_.unlock();
    }
    void reacquire() override {
        writer_.lock();
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. It also
        // leaves a transaction open for the enclosing transaction() to finish. Other requests may
        // have written in between, so rows read before the call can be out of date.
        routes::must(writer_->execute_batch("BEGIN IMMEDIATE"));
    }
    // Account 0 stands for no context being set, which is the case before dispatch and after it.
    int64_t account() const override { return context_ ? context_->user() : 0; }
    OutsideCalls& calls() override { return calls_; }

private:
    Stores::Write& writer_;
    OutsideCalls& calls_;
    routes::Context* context_ = nullptr;
};

// A reader (or, in memory, the writer outside any transaction): given back for the call.
class ReaderHold final : public Hold {
public:
    ReaderHold(Stores::Read& reader, OutsideCalls& calls) : reader_(reader), calls_(calls) {}
    void set_context(routes::Context* c) { context_ = c; }
    void release() override { reader_.release(); }
    void reacquire() override {
        reader_.reacquire();
        // The reader taken back may be a different connection from the one given up, so the
        // context's store pointer is refreshed; otherwise the route would go on using a connection
        // it no longer holds.
        if (context_) context_->rebind(&*reader_);
    }
    int64_t account() const override { return context_ ? context_->user() : 0; }
    OutsideCalls& calls() override { return calls_; }

private:
    Stores::Read& reader_;
    OutsideCalls& calls_;
    routes::Context* context_ = nullptr;
};

}  // namespace

void Service::run_as(int64_t user, OutsideCalls& calls, const std::function<void(routes::Context&)>& body) {
    // Work run for a user without an HTTP request still needs a request and segments for its
    // context. The empty ones are static and so outlive each context built on them.
    static const Request kNoRequest{};
    static const std::vector<std::string> kNoSegments{};
    Stores::Read db(*stores_);
    // The hold refers to db, and the scope to the hold. Locals are destroyed in reverse order, so
    // keep this order of declaration: the scope ends first and the connection goes last.
    ReaderHold hold(db, calls);
    HoldScope scope(hold);
    routes::Context context(*this, &*db, kNoRequest, kNoSegments, db.is_writer(), now());
    // The user is set directly, with no token lookup, so the caller must already know which
    // account it acts for. The call limits also come from the caller and not from outside_calls_.
    context.set_session(routes::Session{0, user, false});
    hold.set_context(&context);
    body(context);
}

namespace {

template <class Semaphore>
struct Slot {
    // Blocks until a slot is free. The destructor gives it back on every way out of the block,
    // exceptions included; copying is deleted because a copy would release the same slot twice.
    explicit Slot(Semaphore& s) : semaphore(s) { semaphore.acquire(); }
    ~Slot() { semaphore.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Semaphore& semaphore;
};
}  // namespace

Result<std::string> Service::hash_password(std::string_view password) {
    // The slot is held until the hash has been computed, as the return value is built before
    // locals are destroyed. verify_password() draws on the same slots, so hashing and verifying
    // share one cap.
    Slot slot(hash_slots_);
    return crypto::hash_password(password, options_.scrypt);
}

bool Service::verify_password(std::string_view password, std::string_view stored) {
    Slot slot(hash_slots_);
    return crypto::verify_password(password, stored);
}

Result<CreatedAccount> Service::create_account_in(Store& db, const std::string& raw_email, const std::string& name) {
    std::string email;
    try {
        email = routes::normalise_email(raw_email);
    } catch (const Refusal& r) {
        return Error(r.message);
    }
    TRY(std::string password, temporary_password());
    TRY(auto hash, hash_password(password));
    // The final true sets must_change_password, which marks the generated password as temporary.
    TRY(int64_t user_id, insert_account(db, email, name, hash, true));
    (void)user_id;
    return CreatedAccount{email, password};
}

Result<int64_t> Service::insert_account(Store& db, const std::string& email, const std::string& name,
                                        const std::string& hash, bool must_change_password) {
    // The comparison is exact, so the email must already be normalised, as create_account_in()
    // does. This check gives a readable message; the UNIQUE constraint on the column still stands
    // behind it.
    TRY(int64_t exists, db.query_i64("SELECT count(*) FROM users WHERE email = ?1", {email}));
    if (exists) return Error(cat("An account for ", email, " already exists"));
    TRY_STATUS(db.execute(
        "INSERT INTO users(email, name, password_hash, must_change_password, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {email, name, hash, int64_t{must_change_password ? 1 : 0}, now()}));
    // Read before the notification is inserted, because that insert would replace the last row id
    // with its own.
    int64_t user_id = db.last_insert_rowid();
    mid_change("account-create");
    TRY_STATUS(db.execute(
        "INSERT INTO notifications(user_id, kind, title, message, action_url, created_at) VALUES (?1, 'info', ?2, ?3, '', ?4)",
        {user_id, "Welcome to Larkspan", "Your local account is ready. Create a project to start crawling.", now()}));
    return user_id;
}

Status Service::add_notification(int64_t user_id, const std::string& kind, const std::string& title,
                                 const std::string& message, const std::string& action_url) {
    // Takes the writer for itself, whereas insert_notification() uses a Store the caller already
    // holds and so becomes part of that caller's transaction.
    Stores::Write db(*stores_);
    return insert_notification(*db, user_id, kind, title, message, action_url);
}

Status Service::insert_notification(Store& db, int64_t user_id, const std::string& kind, const std::string& title,
                                    const std::string& message, const std::string& action_url) {
    auto done = db.execute(
        "INSERT INTO notifications(user_id, kind, title, message, action_url, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {user_id, kind, title, message, action_url, now()});
    if (!done.ok()) return done.error();
    return {};
}

Response Service::handle(const Request& request) {
    Response response;
    auto origin = routes::header(request, "origin");
    bool origin_allowed = false;
    if (origin) {
        for (const auto& allowed : options_.allowed_origins) origin_allowed = origin_allowed || allowed == *origin;
        // The password reset page is served by this service itself, so its form posts from the
        // service's own origin; that origin is accepted for that one path.
        auto host = routes::header(request, "host");
        if (host && is_loopback_host(*host) && *origin == cat("http://", *host) &&
            request.path == cat(kBasePath, "/auth/reset")) {
            origin_allowed = true;
        }
    }
    try {
        // Only an Origin that is present and not accepted is refused; a client that sends none
        // goes on to the Host check.
        if (origin && !origin_allowed) refuse(403, "Origin not allowed");
        // Only loopback names: a page whose own host name was pointed at 127.0.0.1 (DNS
        // rebinding) sends its own name here and is turned away.
        if (auto host = routes::header(request, "host"); host && !is_loopback_host(*host)) refuse(403, "Host not allowed");
        if (request.method == "OPTIONS") {
            // The preflight answer is completed further down, where the accepted origin is added
            // to the headers. Without an Origin there would be nothing to allow.
            if (!origin) refuse(400, "A preflight request needs an Origin");
            response = routes::no_content();
            response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Cache-Control, Pragma");
            response.headers.emplace_back("Access-Control-Max-Age", "600");
        } else {
            // The base path must end at a segment boundary: the base itself or the base followed
            // by "/" passes, while the base followed by another letter is not found.
            if (!starts_with(request.path, kBasePath) ||
                (request.path.size() > kBasePath.size() && request.path[kBasePath.size()] != '/')) {
                refuse(404, "Not found");
            }
            if (!text::is_valid_utf8(request.path)) refuse(400, "The address is not valid UTF-8");
            for (const auto& [key, value] : request.query) {
                if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value)) {
                    refuse(400, "The query is not valid UTF-8");
                }
            }
            std::vector<std::string> segments;
            for (auto& part : split(std::string_view(request.path).substr(kBasePath.size()), '/')) {
                // Empty parts are dropped, so doubled and trailing slashes do not matter:
                // "/auth//login/" below the base gives {"auth", "login"}.
                if (!part.empty()) segments.push_back(std::move(part));
            }
            // Tried before any connection is taken, so these routes answer without waiting for the
            // stores.
            if (auto open = route_without_storage(request, segments)) {
                response = std::move(*open);
            } else if (request.method == "GET" || request.method == "HEAD") {
                Stores::Read db(*stores_);
                ReaderHold hold(db, *outside_calls_);
                HoldScope scope(hold);
                // For an in-memory database the Read hands out the writer, and is_writer() tells
                // the context so.
                routes::Context context(*this, &*db, request, segments, db.is_writer(), now());
                hold.set_context(&context);
                response = routes::dispatch(context);
            } else if (segments == std::vector<std::string>{"auth", "login"} && request.method == "POST") {
                response = login(request);
            } else {
                // Every request that may write runs as one transaction, so a change of several
                // rows (a project and its schedules, a new password and the other sessions'
                // revocation) is kept whole or not at all, even when the process is killed.
                // A refusal keeps what was written before it (a failed sign-in is counted);
                // a storage failure (5xx) rolls everything back.
                Stores::Write db(*stores_);
                WriterHold hold(db, *outside_calls_);
                HoldScope scope(hold);
                // Carries a refusal out of the transaction. Throwing a 4xx from inside the lambda
                // would roll back the writes made before it; returning normally lets them commit,
                // and the refusal is thrown again afterwards. A 5xx is rethrown at once so that
                // the transaction fails.
                std::optional<Refusal> refused;
                auto done = db->transaction([&]() -> Status {
                    try {
                        routes::Context context(*this, &*db, request, segments, true, now());
                        hold.set_context(&context);
                        response = routes::dispatch(context);
                        // The context lives only inside the try block but the hold outlives it, so
                        // the pointer is cleared on the normal path and again in the catch, before
                        // anything can ask the hold for its account.
                        hold.set_context(nullptr);
                    } catch (const Refusal& r) {
                        hold.set_context(nullptr);
                        if (r.status >= 500) throw;
                        refused = r;
                    }
                    return {};
                });
                // The transaction can fail even after the route has filled in a response, for
                // instance at the commit. The refusal then replaces that response, so the client
                // is not told that lost changes were kept.
                if (!done.ok()) refuse(500, cat("Storage failed: ", done.message()));
                if (refused) throw *refused;
            }
        }
    } catch (const Refusal& r) {
        response = error_response(r.status, r.message);
        if (!r.retry_after.empty()) response.headers.emplace_back("Retry-After", r.retry_after);
    }
    // Added after the catch so that errors carry the headers too; a browser would otherwise hide
    // the error text from the page. Vary tells caches that the answer depends on the Origin.
    if (origin && origin_allowed) {
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

std::optional<Response> Service::refuse_before_body(const Request& request, bool* signed_in) {
    // Judges a request by its method, path and headers alone. An empty result means carry on, and
    // signed_in, which may be null, reports whether a live session was found.
    if (signed_in) *signed_in = false;
    // Paths outside the base and preflights are not judged here; handle() gives them their answer.
    if (!starts_with(request.path, kBasePath) || request.method == "OPTIONS") return std::nullopt;
    std::vector<std::string> segments;
    for (auto& part : split(std::string_view(request.path).substr(kBasePath.size()), '/')) {
        if (!part.empty()) segments.push_back(std::move(part));
    }
    const bool open = routes::is_open_route(request.method, segments, options_.test_routes);
    auto auth = routes::header(request, "authorization").value_or("");
    bool valid = false;
    // "Bearer " is seven characters long, so a longer header is needed for there to be a token at
    // all.
    const bool bearer = starts_with(auth, "Bearer ") && auth.size() > 7;
    // An open route's caller is looked up too: what it may hold while its body arrives depends
    // on whether it has a session.
    if (bearer && (!open || signed_in)) {
        Stores::Read db(*stores_);
        // The table holds only SHA-256 hashes of tokens, so the token is hashed before the lookup.
        // A query that fails counts as no session.
        auto found = db->query_i64("SELECT count(*) FROM sessions WHERE token_hash = ?1 AND revoked_at IS NULL",
                                   {crypto::sha256_hex(std::string_view(auth).substr(7))});
        valid = found.ok() && *found > 0;
    }
    if (signed_in) *signed_in = valid;
    if (open || valid) return std::nullopt;
    Response response = error_response(401, bearer ? "Your session has expired. Sign in again." : "Sign in to continue");
    response.headers.emplace_back("Cache-Control", "no-store");
    return with_cors(request, std::move(response));
}

Response Service::with_cors(const Request& request, Response response) const {
    auto origin = routes::header(request, "origin");
    if (!origin) return response;
    for (const auto& allowed : options_.allowed_origins) {
        if (allowed == *origin) {
            // Each header goes in at the front, so the later one ends up first:
            // Access-Control-Allow-Origin, then Vary, then what was there. Only the configured
            // origins count here; an unlisted one gets the response unchanged.
            response.headers.emplace(response.headers.begin(), "Vary", "Origin");
            response.headers.emplace(response.headers.begin(), "Access-Control-Allow-Origin", *origin);
            break;
        }
    }
    return response;
}

std::optional<Response> Service::route_without_storage(const Request& request, const std::vector<std::string>& segments) {
    // The context has no store, so a route answered this way must not touch the database. An empty
    // result tells handle() to go on to the branches that use storage.
    routes::Context context(*this, nullptr, request, segments, false, now());
    return routes::dispatch_without_storage(context);
}


}  // namespace lk::web
