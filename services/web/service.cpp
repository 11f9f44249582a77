#include "services/web/service.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <semaphore>
#include <sstream>
#include <thread>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "services/web/help_document.h"
#include "services/web/timestamp.h"

namespace lk::web {
namespace {

using json::Array;
using json::Object;
using json::Value;

// A refusal raised anywhere inside a route; handle() turns it into the JSON error answer.
struct Refusal {
    int status;
    std::string message;
};

// Characters of valid UTF-8 text (bytes that do not continue a sequence).
size_t char_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

[[noreturn]] void refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

template <class T>
T must(Result<T> result) {
    if (!result.ok()) refuse(500, cat("Storage failed: ", result.message()));
    return std::move(result).value();
}
void must(Status status) {
    if (!status.ok()) refuse(500, cat("Storage failed: ", status.message()));
}

std::string iso_time(int64_t seconds) { return utc_timestamp(seconds); }

Response json_response(int status, const Value& value) {
    Response r;
    r.status = status;
    r.body = json::to_text(value);
    return r;
}

Response text_response(int status, std::string json_text) {
    Response r;
    r.status = status;
    r.body = std::move(json_text);
    return r;
}

Response no_content() {
    Response r;
    r.status = 204;
    r.content_type.clear();
    return r;
}

const Value& object_body(const std::optional<Value>& body) {
    if (!body || !body->is_object()) refuse(400, "Request body must be a JSON object");
    return *body;
}

// A text member: absent or null gives nullopt unless required; any other type is refused.
std::optional<std::string> text_member(const Value& body, std::string_view key, bool required,
                                       size_t max_chars = 1000) {
    const Value* v = body.find(key);
    if (!v || v->is_null()) {
        if (required) refuse(400, cat("`", key, "` is required"));
        return std::nullopt;
    }
    if (!v->is_string()) refuse(400, cat("`", key, "` must be a text"));
    if (char_count(v->as_string()) > max_chars) {
        refuse(400, cat("`", key, "` is longer than ", max_chars, " characters"));
    }
    return v->as_string();
}

std::string required_text(const Value& body, std::string_view key, size_t max_chars = 1000) {
    std::string value = *text_member(body, key, true, max_chars);
    if (trim_ascii_whitespace(value).empty()) refuse(400, cat("`", key, "` must not be empty"));
    return value;
}

std::string normalise_email(std::string_view raw) {
    std::string email = ascii_lower(trim_ascii_whitespace(raw));
    auto at = email.find('@');
    bool spaces = email.find_first_of(" \t\r\n") != std::string::npos;
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 == email.size() || spaces ||
        email.find('@', at + 1) != std::string::npos) {
        refuse(400, "Enter a valid e-mail address");
    }
    return email;
}

// The rule the interface's hint states, for every password a person chooses (the first
// account, a change): at least 12 characters, with an upper-case and a lower-case letter and a
// digit (ASCII letters and digits; any other character counts towards the length).
void check_new_password(std::string_view password) {
    bool upper = false, lower = false, digit = false;
    for (unsigned char c : password) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
    }
    if (char_count(password) < 12 || !upper || !lower || !digit) {
        refuse(400, "The new password must have at least 12 characters, with upper and lower case letters and a number");
    }
    if (password.size() > 1024) refuse(400, "The new password is too long");
}

// The transport's own peer address (never a header a client could send) is a loopback one.
bool is_loopback_peer(std::string_view address) {
    if (starts_with(address, "::ffff:")) address.remove_prefix(7);
    return starts_with(address, "127.") || address == "::1";
}

std::optional<int64_t> positive_id(std::string_view text) {
    auto id = parse_i64(text);
    if (!id || *id <= 0 || text.empty() || text[0] == '+' || text[0] == '0') return std::nullopt;
    return id;
}

// A project id as the interface sends it: a number or its decimal text.
std::optional<int64_t> project_ref(const Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number() && v->as_number().is_integer()) return positive_id(v->as_number().lexeme);
    if (v->is_string()) return positive_id(v->as_string());
    return std::nullopt;
}

// Members the service owns; a body's own values for them are ignored.
bool is_owned_member(std::string_view key) {
    return key == "id" || key == "createdAt" || key == "updatedAt" || key == "userId";
}

Value stored_object(const Value& body) {
    Object out;
    for (const auto& [key, value] : body.as_object()) {
        if (!is_owned_member(key)) out.emplace_back(key, value);
    }
    return Value(std::move(out));
}

int64_t schedule_interval(const Value& schedule) {
    const Value* f = schedule.find("frequency");
    std::string frequency = f && f->is_string() ? ascii_lower(f->as_string()) : "daily";
    if (frequency == "hourly") return 3600;
    if (frequency == "weekly") return 7 * 86400;
    if (frequency == "monthly") return 30 * 86400;
    return 86400;
}

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    if (starts_with(name, "[")) {
        auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        name = name.substr(0, close + 1);
    } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return name == "127.0.0.1" || ascii_iequals(name, "localhost") || name == "[::1]";
}

std::optional<std::string> header(const Request& request, const std::string& name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

// Reader connections of a file database: GET requests beyond this many wait for one.
size_t reader_count() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }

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

struct Service::Session {
    int64_t id = 0;
    int64_t user_id = 0;
    bool must_change_password = false;
};

Response error_response(int status, std::string_view message) {
    Object error{{"message", Value(message)}};
    Object body{{"error", Value(std::move(error))}};
    return json_response(status, Value(std::move(body)));
}

namespace {

// True when `path` is `base` + "/" + `group` or below it.
bool in_group(std::string_view path, std::string_view group) {
    if (!starts_with(path, kBasePath)) return false;
    std::string_view rest = path.substr(kBasePath.size());
    if (rest.size() < group.size() + 1 || rest[0] != '/' || rest.substr(1, group.size()) != group) return false;
    rest.remove_prefix(group.size() + 1);
    return rest.empty() || rest[0] == '/' || rest[0] == '?';
}

}  // namespace

size_t body_limit(std::string_view path) {
    return in_group(path, "reports") || in_group(path, "content") ? kMaxDocumentBodyBytes : kMaxBodyBytes;
}

std::string body_too_large_message(size_t limit) {
    return limit >= kMaxDocumentBodyBytes ? "Request body is larger than 20 MiB" : "Request body is larger than 1 MB";
}

bool hashes_a_password(std::string_view method, std::string_view path) {
    auto is_path = [&](std::string_view route) {
        std::string_view p = path.substr(0, path.find('?'));
        return starts_with(p, kBasePath) && p.substr(kBasePath.size()) == route;
    };
    return (method == "POST" && is_path("/auth/login")) || (method == "PUT" && is_path("/auth/password")) ||
           (method == "POST" && is_path("/auth/first-account")) ||
           (method == "DELETE" && is_path("/auth/account"));
}

Service::Service(ServiceOptions options, std::unique_ptr<Stores> stores)
    : options_(std::move(options)), stores_(std::move(stores)) {
    if (!options_.now) {
        options_.now = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
        };
    }
}

Result<std::unique_ptr<Service>> Service::open(ServiceOptions options) {
    TRY(auto stores, Stores::open(options.database_path, kSchema, reader_count()));
    return std::unique_ptr<Service>(new Service(std::move(options), std::move(stores)));
}

int64_t Service::now() const { return options_.now(); }

Result<int64_t> Service::account_count() {
    Stores::Read db(*stores_);
    return db->query_i64("SELECT count(*) FROM users");
}

Result<CreatedAccount> Service::create_account(const std::string& email, const std::string& name) {
    Stores::Write db(*stores_);
    return db->transaction([&] { return create_account_in(*db, email, name); });
}

void Service::mid_change(std::string_view point) {
    if (options_.mid_change) options_.mid_change(point);
}

namespace {
template <class Semaphore>
struct Slot {
    explicit Slot(Semaphore& s) : semaphore(s) { semaphore.acquire(); }
    ~Slot() { semaphore.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Semaphore& semaphore;
};
}  // namespace

Result<std::string> Service::hash_password(std::string_view password) {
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
        email = normalise_email(raw_email);
    } catch (const Refusal& r) {
        return Error(r.message);
    }
    // Twelve characters from an alphabet without look-alikes, about 70 bits.
    static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    TRY(auto random, crypto::random_bytes(12));
    std::string password;
    for (unsigned char c : random) password.push_back(kAlphabet[c % kAlphabet.size()]);
    TRY(auto hash, hash_password(password));
    TRY(int64_t user_id, insert_account(db, email, name, hash, true));
    (void)user_id;
    return CreatedAccount{email, password};
}

Result<int64_t> Service::insert_account(Store& db, const std::string& email, const std::string& name,
                                        const std::string& hash, bool must_change_password) {
    TRY(int64_t exists, db.query_i64("SELECT count(*) FROM users WHERE email = ?1", {email}));
    if (exists) return Error(cat("An account for ", email, " already exists"));
    TRY_STATUS(db.execute(
        "INSERT INTO users(email, name, password_hash, must_change_password, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {email, name, hash, int64_t{must_change_password ? 1 : 0}, now()}));
    int64_t user_id = db.last_insert_rowid();
    mid_change("account-create");
    TRY_STATUS(db.execute(
        "INSERT INTO notifications(user_id, kind, title, message, action_url, created_at) VALUES (?1, 'info', ?2, ?3, '', ?4)",
        {user_id, "Welcome to Larkspan", "Your local account is ready. Create a project to start crawling.", now()}));
    return user_id;
}

Status Service::add_notification(int64_t user_id, const std::string& kind, const std::string& title,
                                 const std::string& message, const std::string& action_url) {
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
    auto origin = header(request, "origin");
    bool origin_allowed = false;
    if (origin) {
        for (const auto& allowed : options_.allowed_origins) origin_allowed = origin_allowed || allowed == *origin;
    }
    try {
        if (origin && !origin_allowed) refuse(403, "Origin not allowed");
        // Only loopback names: a page whose own host name was pointed at 127.0.0.1 (DNS
        // rebinding) sends its own name here and is turned away.
        if (auto host = header(request, "host"); host && !is_loopback_host(*host)) refuse(403, "Host not allowed");
        if (request.method == "OPTIONS") {
            if (!origin) refuse(400, "A preflight request needs an Origin");
            response = no_content();
            response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Cache-Control, Pragma");
            response.headers.emplace_back("Access-Control-Max-Age", "600");
        } else {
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
                if (!part.empty()) segments.push_back(std::move(part));
            }
            if (auto open = route_without_storage(request, segments)) {
                response = std::move(*open);
            } else if (request.method == "GET" || request.method == "HEAD") {
                Stores::Read db(*stores_);
                response = route(request, segments, *db, db.is_writer());
            } else if (segments == std::vector<std::string>{"auth", "login"} && request.method == "POST") {
                response = login(request);
            } else {
                // Every request that may write runs as one transaction, so a change of several
                // rows (a project and its schedules, a new password and the other sessions'
                // revocation) is kept whole or not at all, even when the process is killed.
                // A refusal keeps what was written before it (a failed sign-in is counted);
                // a storage failure (5xx) rolls everything back.
                Stores::Write db(*stores_);
                std::optional<Refusal> refused;
                auto done = db->transaction([&]() -> Status {
                    try {
                        response = route(request, segments, *db, true);
                    } catch (const Refusal& r) {
                        if (r.status >= 500) throw;
                        refused = r;
                    }
                    return {};
                });
                if (!done.ok()) refuse(500, cat("Storage failed: ", done.message()));
                if (refused) throw *refused;
            }
        }
    } catch (const Refusal& r) {
        response = error_response(r.status, r.message);
        if (r.status == 429) response.headers.emplace_back("Retry-After", cat(options_.lockout_seconds));
    }
    if (origin && origin_allowed) {
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

namespace {

// The route context: the parsed body and helpers over the service's storage.
class Handler {
public:
    Handler(Store& db, const ServiceOptions& options, const Request& request, int64_t now)
        : db_(db), options_(options), request_(request), now_(now) {}

    std::optional<Value> body() {
        if (request_.body.empty()) return std::nullopt;
        size_t limit = body_limit(request_.path);
        if (request_.body.size() > limit) refuse(413, body_too_large_message(limit));
        auto type = ascii_lower(header(request_, "content-type").value_or(""));
        if (!starts_with(type, "application/json")) {
            refuse(415, "Request body must be JSON (Content-Type: application/json)");
        }
        if (!text::is_valid_utf8(request_.body)) refuse(400, "Request body is not valid UTF-8");
        auto parsed = json::parse(request_.body);
        if (!parsed.ok()) refuse(400, cat("Request body is not valid JSON: ", parsed.message()));
        return std::move(parsed).value();
    }

    Value user_json(int64_t user_id) {
        return must(db_.query_row(
            "SELECT id, email, name, role, must_change_password, created_at FROM users WHERE id = ?1", {user_id},
            [&](db::Statement& s) -> Result<Value> {
                Object o;
                o.emplace_back("id", Value(*s.column_i64(0)));
                o.emplace_back("email", Value(*s.column_text(1)));
                o.emplace_back("name", Value(*s.column_text(2)));
                o.emplace_back("role", Value(*s.column_text(3)));
                o.emplace_back("mustChangePassword", Value(*s.column_i64(4) != 0));
                o.emplace_back("createdAt", Value(iso_time(*s.column_i64(5))));
                return Value(std::move(o));
            }));
    }

    // --- records (projects, schedules, extraction schemas, autopilot runs) ---

    Value record_json(db::Statement& s) {
        auto parsed = json::parse(*s.column_text(1));
        Object o;
        o.emplace_back("id", Value(*s.column_i64(0)));
        if (parsed.ok() && parsed->is_object()) {
            for (auto& m : parsed->as_object()) o.push_back(std::move(m));
        }
        o.emplace_back("createdAt", Value(iso_time(*s.column_i64(2))));
        o.emplace_back("updatedAt", Value(iso_time(*s.column_i64(3))));
        return Value(std::move(o));
    }

    // A collection as JSON text. Stored data is the compact object text this service wrote, so
    // its members are copied between the service's own without parsing them again.
    std::string list_records(int64_t user, std::string_view collection, std::optional<int64_t> project) {
        std::string out = "[";
        auto done = db_.query_rows(
            "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ?1 AND collection = ?2 "
            "AND (?3 IS NULL OR project_id = ?3) ORDER BY id",
            {user, collection, project}, [&](db::Statement& s) -> Result<bool> {
                TRY(int64_t id, s.column_i64(0));
                TRY(auto data, s.column_text(1));
                TRY(int64_t created, s.column_i64(2));
                TRY(int64_t updated, s.column_i64(3));
                if (out.size() > 1) out += ',';
                out += "{\"id\":";
                json::append_integer(out, id);
                if (data.size() > 2 && data.front() == '{' && data.back() == '}') {
                    out += ',';
                    out.append(data, 1, data.size() - 2);
                }
                out += ",\"createdAt\":";
                json::append_string(out, iso_time(created));
                out += ",\"updatedAt\":";
                json::append_string(out, iso_time(updated));
                out += '}';
                return true;
            });
        must(std::move(done));
        out += ']';
        return out;
    }

    Value get_record(int64_t user, std::string_view collection, const std::string& id_text,
                     std::string_view missing) {
        auto id = positive_id(id_text);
        if (!id) refuse(404, std::string(missing));
        auto row = db_.query_row(
            "SELECT id, data, created_at, updated_at FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
            {*id, user, collection}, [&](db::Statement& s) -> Result<Value> { return record_json(s); });
        if (!row.ok() && db::is_no_rows(row.error())) refuse(404, std::string(missing));
        return must(std::move(row));
    }

    // The owner's project named by `ref`, or a 404 (also for another account's project).
    int64_t own_project(const Value* ref) {
        auto id = project_ref(ref);
        if (!id) {
            if (!ref || ref->is_null()) refuse(400, "`projectId` is required");
            refuse(404, "Project not found");
        }
        auto count = must(db_.query_i64(
            "SELECT count(*) FROM records WHERE id = ?1 AND user_id = ?2 AND collection = 'projects'", {*id, user_}));
        if (count == 0) refuse(404, "Project not found");
        return *id;
    }

    Value insert_record(std::string_view collection, std::optional<int64_t> project, const Value& data) {
        must(db_.execute(
            "INSERT INTO records(user_id, collection, project_id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
            {user_, collection, project, json::to_text(stored_object(data)), now_}));
        return get_record(user_, collection, cat(db_.last_insert_rowid()), "Not found");
    }

    Value update_record(std::string_view collection, const std::string& id_text, std::optional<int64_t> project,
                        const Value& data, std::string_view missing) {
        get_record(user_, collection, id_text, missing);
        must(db_.execute(
            "UPDATE records SET data = ?1, project_id = coalesce(?2, project_id), updated_at = ?3 "
            "WHERE id = ?4 AND user_id = ?5 AND collection = ?6",
            {json::to_text(stored_object(data)), project, now_, *positive_id(id_text), user_, collection}));
        return get_record(user_, collection, id_text, missing);
    }

    void delete_record(std::string_view collection, const std::string& id_text, std::string_view missing) {
        get_record(user_, collection, id_text, missing);
        must(db_.execute("DELETE FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
                         {*positive_id(id_text), user_, collection}));
    }

    Store& db_;
    const ServiceOptions& options_;
    const Request& request_;
    int64_t now_;
    int64_t user_ = 0;
};

bool is(const std::vector<std::string>& s, std::initializer_list<std::string_view> expected) {
    if (s.size() != expected.size()) return false;
    size_t i = 0;
    for (auto e : expected) {
        if (e != "*" && s[i] != e) return false;
        ++i;
    }
    return true;
}

// The newest 500 notifications of an account, written straight to JSON text: this is the route
// the interface polls, so it skips building a value tree only to serialise it.
std::string notifications_json(Store& db, int64_t user) {
    json::Writer out;
    out.begin_array();
    auto done = db.query_rows(
        "SELECT id, kind, title, message, action_url, created_at, read_at FROM notifications "
        "WHERE user_id = ?1 ORDER BY id DESC LIMIT 500",
        {user}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto kind, s.column_text(1));
            TRY(auto title, s.column_text(2));
            TRY(auto message, s.column_text(3));
            TRY(auto action, s.column_text(4));
            TRY(int64_t created, s.column_i64(5));
            TRY(auto read, s.column_optional_i64(6));
            out.begin_object();
            out.key("id").integer(id);
            out.key("kind").string(kind);
            out.key("title").string(title);
            out.key("message").string(message);
            if (!action.empty()) out.key("actionUrl").string(action);
            out.key("createdAt").string(iso_time(created));
            out.key("readAt");
            if (read) out.string(iso_time(*read));
            else out.null();
            out.end_object();
            return true;
        });
    must(std::move(done));
    out.end_array();
    return std::move(out).text();
}

}  // namespace

std::optional<Response> Service::route_without_storage(const Request& request, const std::vector<std::string>& s) {
    const std::string& m = request.method;
    if (is(s, {"health"})) {
        if (m != "GET" && m != "HEAD") refuse(405, "Method not allowed");
        Response r;
        r.body = R"({"status":"ok","service":"larkspan-web"})";
        return r;
    }
    if (is(s, {"releases", "latest.json"}) && m == "GET") {
        std::ifstream in(cat(options_.data_dir, "/releases/latest.json"), std::ios::binary);
        if (options_.data_dir.empty() || !in) refuse(404, "No release has been published");
        std::stringstream text;
        text << in.rdbuf();
        Response r;
        r.body = text.str();
        return r;
    }
    return std::nullopt;
}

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
        Handler h(*db, options_, request, t);
        auto body = h.body();
        const Value& b = object_body(body);
        email = normalise_email(required_text(b, "email", 254));
        password = *text_member(b, "password", true, 1024);
        auto locked = db->query_i64("SELECT locked_until FROM login_failures WHERE email = ?1", {email});
        if (locked.ok() && *locked > t) {
            refuse(429, "Too many failed sign-in attempts. Wait a few minutes and try again.");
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
            refused = Refusal{429, "Too many failed sign-in attempts. Wait a few minutes and try again."};
            return {};
        }
        must(db->execute("DELETE FROM login_failures WHERE email = ?1", {email}));
        // Only if the hash is still the one checked: a password changed meanwhile stays.
        if (rehashed) {
            must(db->execute("UPDATE users SET password_hash = ?1 WHERE id = ?2 AND password_hash = ?3",
                             {*rehashed, account->id, account->hash}));
        }
        response = open_session(*db, request, account->id, t, 200);
        return {};
    });
    if (!done.ok()) refuse(500, cat("Storage failed: ", done.message()));
    if (refused) throw *refused;
    return response;
}

// A new session for `user_id`: the token is answered once, with the account.
Response Service::open_session(Store& db, const Request& request, int64_t user_id, int64_t t, int status) {
    auto token_bytes = crypto::random_bytes(32);
    auto public_bytes = crypto::random_bytes(12);
    if (!token_bytes.ok() || !public_bytes.ok()) refuse(500, "Random generator failed");
    std::string token = crypto::to_hex(*token_bytes);
    std::string agent = header(request, "user-agent").value_or("");
    if (!text::is_valid_utf8(agent)) agent.clear();
    must(db.execute(
        "INSERT INTO sessions(public_id, user_id, token_hash, user_agent, ip_address, created_at, last_seen_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        {crypto::to_hex(*public_bytes), user_id, crypto::sha256_hex(token), agent.substr(0, 512),
         request.remote_address, t}));
    Handler h(db, options_, request, t);
    return json_response(status, Value(Object{{"token", Value(token)}, {"user", h.user_json(user_id)}}));
}

Response Service::route(const Request& request, std::vector<std::string>& s, Store& db, bool on_writer) {
    Handler h(db, options_, request, now());
    const std::string& m = request.method;
    auto query = [&](const std::string& key) -> std::optional<std::string> {
        auto it = request.query.find(key);
        if (it == request.query.end()) return std::nullopt;
        return it->second;
    };
    // The writes a reading route may need (a session's last-seen time or its expiry).
    auto write = [&](auto&& body) {
        if (on_writer) return body(db);
        Stores::Write writer(*stores_);
        return body(*writer);
    };

    if (options_.test_routes && !s.empty() && s[0] == "test") {
        if (is(s, {"test", "reset"}) && m == "POST") {
            must(db.execute_batch(
                "DELETE FROM sessions; DELETE FROM login_failures; DELETE FROM records; DELETE FROM settings; "
                "DELETE FROM notifications; DELETE FROM support_messages; DELETE FROM password_reset_requests; "
                "DELETE FROM users;"));
            notifications_missing_ = false;
            return no_content();
        }
        if (is(s, {"test", "accounts"}) && m == "POST") {
            auto body = h.body();
            const Value& b = object_body(body);
            std::string email = required_text(b, "email", 254);
            std::string name = text_member(b, "name", false, 200).value_or("");
            auto created = create_account_in(db, email, name);
            if (!created.ok()) refuse(400, created.message());
            return json_response(201, Value(Object{{"email", Value(created->email)},
                                                   {"temporaryPassword", Value(created->temporary_password)}}));
        }
        if (is(s, {"test", "notifications", "missing"}) && m == "POST") {
            auto body = h.body();
            const Value* missing = object_body(body).find("missing");
            if (!missing || !missing->is_bool()) refuse(400, "`missing` must be true or false");
            notifications_missing_ = missing->as_bool();
            return no_content();
        }
        if (is(s, {"test", "notifications"}) && m == "POST") {
            auto body = h.body();
            const Value& b = object_body(body);
            std::string email = normalise_email(required_text(b, "email"));
            auto user = db.query_i64("SELECT id FROM users WHERE email = ?1", {email});
            if (!user.ok()) refuse(404, "No such account");
            const Value* count = b.find("count");
            auto n = count && count->is_number() ? parse_u64(count->as_number().lexeme) : std::optional<uint64_t>(1);
            if (!n || *n > 1000) refuse(400, "`count` must be 0 to 1000");
            for (uint64_t i = 0; i < *n; ++i) {
                must(insert_notification(db, *user, text_member(b, "kind", false).value_or("info"),
                                      cat(text_member(b, "title", false).value_or("Notification"), " ", i + 1),
                                      text_member(b, "message", false).value_or(""),
                                      text_member(b, "actionUrl", false).value_or("")));
            }
            return no_content();
        }
    }

    if (is(s, {"auth", "login"})) refuse(405, "Method not allowed");
    // The first account is made in the window on a fresh installation: only while no account
    // exists and only from this machine. The count is read inside this request's write
    // transaction (BEGIN IMMEDIATE), so of two creations racing one sees the other's account.
    if (is(s, {"auth", "first-account"})) {
        if (m == "GET") {
            auto count = must(db.query_i64("SELECT count(*) FROM users"));
            return json_response(200, Value(Object{{"accountExists", Value(count > 0)}}));
        }
        if (m != "POST") refuse(405, "Method not allowed");
        if (!is_loopback_peer(request.remote_address)) {
            refuse(403, "The first account can only be created on the machine that runs Larkspan");
        }
        if (must(db.query_i64("SELECT count(*) FROM users")) > 0) {
            refuse(409, "An account already exists on this installation. Sign in with it instead.");
        }
        auto body = h.body();
        const Value& b = object_body(body);
        std::string name(trim_ascii_whitespace(required_text(b, "name", 200)));
        std::string email = normalise_email(required_text(b, "email", 254));
        std::string password = *text_member(b, "password", true, 1024);
        check_new_password(password);
        auto hash = hash_password(password);
        if (!hash.ok()) refuse(500, hash.message());
        int64_t user_id = must(insert_account(db, email, name, *hash, false));
        return open_session(db, request, user_id, now(), 201);
    }
    if (is(s, {"auth", "password", "request"})) {
        if (m != "POST") refuse(405, "Method not allowed");
        auto body = h.body();
        std::string email = normalise_email(required_text(object_body(body), "email", 254));
        // Kept for the operator; the answer is the same whether or not the account exists.
        must(db.execute("INSERT INTO password_reset_requests(email, ip_address, created_at) VALUES (?1, ?2, ?3)",
                         {email, request.remote_address, now()}));
        return json_response(202, Value(Object{{"message", Value("If the account exists, a password reset email has been sent.")}}));
    }

    // Everything below needs a signed-in session.
    Session session;
    {
        auto auth = header(request, "authorization").value_or("");
        if (!starts_with(auth, "Bearer ") || auth.size() <= 7) refuse(401, "Sign in to continue");
        std::string hash = crypto::sha256_hex(std::string_view(auth).substr(7));
        int64_t t = now();
        auto found = db.query_row(
            "SELECT s.id, s.user_id, u.must_change_password, s.last_seen_at FROM sessions s JOIN users u ON u.id = s.user_id "
            "WHERE s.token_hash = ?1 AND s.revoked_at IS NULL",
            {hash}, [](db::Statement& st) -> Result<std::pair<Session, int64_t>> {
                return std::pair{Session{*st.column_i64(0), *st.column_i64(1), *st.column_i64(2) != 0}, *st.column_i64(3)};
            });
        if (!found.ok()) refuse(401, "Your session has expired. Sign in again.");
        if (t - found->second > options_.session_idle_seconds) {
            write([&](Store& w) { must(w.execute("UPDATE sessions SET revoked_at = ?1 WHERE id = ?2", {t, found->first.id})); });
            refuse(401, "Your session has expired. Sign in again.");
        }
        session = found->first;
        // Last-seen times are kept to the minute, so a busy client does not write on every call
        // and a reading request stays on its reader. The condition in the statement keeps two
        // requests of one minute from writing it twice.
        if (t - found->second >= 60) {
            write([&](Store& w) {
                must(w.execute("UPDATE sessions SET last_seen_at = ?1 WHERE id = ?2 AND last_seen_at <= ?1 - 60",
                               {t, session.id}));
            });
        }
    }
    h.user_ = session.user_id;
    const int64_t user = session.user_id;

    bool password_change_route = is(s, {"auth", "me"}) || is(s, {"auth", "password"}) || is(s, {"auth", "logout"}) ||
                                 is(s, {"auth", "logout-all"});
    if (session.must_change_password && !password_change_route) {
        refuse(403, "Change your temporary password before continuing");
    }

    if (is(s, {"auth", "me"}) && m == "GET") return json_response(200, h.user_json(user));
    if (is(s, {"auth", "profile"}) && m == "PUT") {
        auto body = h.body();
        std::string name = *text_member(object_body(body), "name", true, 200);
        must(db.execute("UPDATE users SET name = ?1 WHERE id = ?2", {std::string(trim_ascii_whitespace(name)), user}));
        return json_response(200, h.user_json(user));
    }
    if (is(s, {"auth", "password"}) && m == "PUT") {
        auto body = h.body();
        const Value& b = object_body(body);
        std::string current = *text_member(b, "currentPassword", true, 1024);
        std::string next = *text_member(b, "newPassword", true, 1024);
        auto stored = must(db.query_text("SELECT password_hash FROM users WHERE id = ?1", {user}));
        if (!verify_password(current, stored)) refuse(400, "The current password is incorrect");
        check_new_password(next);
        if (next == current) refuse(400, "The new password must differ from the current one");
        auto hash = hash_password(next);
        if (!hash.ok()) refuse(500, hash.message());
        must(db.execute("UPDATE users SET password_hash = ?1, must_change_password = 0 WHERE id = ?2", {*hash, user}));
        mid_change("password-change");
        // Other devices sign in again with the new password.
        must(db.execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND id <> ?3 AND revoked_at IS NULL",
                         {now(), user, session.id}));
        return json_response(200, h.user_json(user));
    }
    if (is(s, {"auth", "sessions"}) && m == "GET") {
        auto rows = must(db.query_rows(
            "SELECT id, public_id, user_agent, ip_address, created_at, last_seen_at FROM sessions "
            "WHERE user_id = ?1 AND revoked_at IS NULL ORDER BY last_seen_at DESC",
            {user}, [&](db::Statement& st) -> Result<Value> {
                Object o;
                // `token` names the session for DELETE /auth/sessions/<token>; it is the
                // session's public id, never the bearer token, which is not kept.
                o.emplace_back("id", Value(*st.column_text(1)));
                o.emplace_back("token", Value(*st.column_text(1)));
                o.emplace_back("current", Value(*st.column_i64(0) == session.id));
                o.emplace_back("userAgent", Value(*st.column_text(2)));
                o.emplace_back("ipAddress", Value(*st.column_text(3)));
                o.emplace_back("createdAt", Value(iso_time(*st.column_i64(4))));
                o.emplace_back("lastSeenAt", Value(iso_time(*st.column_i64(5))));
                return Value(std::move(o));
            }));
        return json_response(200, Value(Array(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()))));
    }
    if (is(s, {"auth", "sessions", "*"}) && m == "DELETE") {
        auto changed = must(db.execute(
            "UPDATE sessions SET revoked_at = ?1 WHERE public_id = ?2 AND user_id = ?3 AND revoked_at IS NULL",
            {now(), s[2], user}));
        if (changed == 0) refuse(404, "Session not found");
        return no_content();
    }
    if (is(s, {"auth", "logout"}) && m == "POST") {
        must(db.execute("UPDATE sessions SET revoked_at = ?1 WHERE id = ?2", {now(), session.id}));
        return no_content();
    }
    if (is(s, {"auth", "logout-all"}) && m == "POST") {
        must(db.execute("UPDATE sessions SET revoked_at = ?1 WHERE user_id = ?2 AND revoked_at IS NULL", {now(), user}));
        return no_content();
    }
    if (is(s, {"auth", "account"}) && m == "DELETE") {
        auto body = h.body();
        std::string password = *text_member(object_body(body), "password", true, 1024);
        auto stored = must(db.query_text("SELECT password_hash FROM users WHERE id = ?1", {user}));
        if (!verify_password(password, stored)) refuse(400, "The password is incorrect");
        must(db.execute("UPDATE support_messages SET user_id = NULL WHERE user_id = ?1", {user}));
        for (const char* table : {"sessions", "records", "settings", "notifications"}) {
            must(db.execute(cat("DELETE FROM ", table, " WHERE user_id = ?1"), {user}));
            mid_change("account-delete");
        }
        must(db.execute("DELETE FROM users WHERE id = ?1", {user}));
        return no_content();
    }

    // Projects.
    if (is(s, {"projects"})) {
        if (m == "GET") return text_response(200, h.list_records(user, "projects", std::nullopt));
        if (m == "POST") {
            auto body = h.body();
            const Value& b = object_body(body);
            required_text(b, "name", 200);
            required_text(b, "domain", 2048);
            return json_response(201, h.insert_record("projects", std::nullopt, b));
        }
    }
    if (is(s, {"projects", "*"})) {
        if (m == "GET") return json_response(200, h.get_record(user, "projects", s[1], "Project not found"));
        if (m == "PUT" || m == "PATCH") {
            auto body = h.body();
            const Value& b = object_body(body);
            Value merged = b;
            if (m == "PATCH") {
                merged = h.get_record(user, "projects", s[1], "Project not found");
                for (const auto& [key, value] : b.as_object()) merged.set(key, value);
            }
            required_text(merged, "name", 200);
            required_text(merged, "domain", 2048);
            return json_response(200, h.update_record("projects", s[1], std::nullopt, merged, "Project not found"));
        }
        if (m == "DELETE") {
            h.delete_record("projects", s[1], "Project not found");
            mid_change("project-delete");
            must(db.execute("DELETE FROM records WHERE user_id = ?1 AND project_id = ?2", {user, *positive_id(s[1])}));
            return no_content();
        }
    }

    // Account settings, stored as given.
    if (is(s, {"settings"})) {
        if (m == "GET") {
            auto text = db.query_text("SELECT data FROM settings WHERE user_id = ?1", {user});
            Response r;
            r.body = text.ok() ? *text : "{}";
            return r;
        }
        if (m == "PUT") {
            auto body = h.body();
            const Value& b = object_body(body);
            std::string text = json::to_text(b);
            must(db.execute("INSERT INTO settings(user_id, data) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE SET data = ?2",
                             {user, text}));
            Response r;
            r.body = text;
            return r;
        }
    }

    // Google: this local service holds no Google credentials and cannot reach Google, so it
    // says so instead of pretending.
    if (!s.empty() && s[0] == "integrations" && s.size() >= 2 && s[1] == "google") {
        auto check_service = [&](const std::string& name) {
            if (name != "gsc" && name != "ga4") refuse(400, "`service` must be gsc or ga4");
        };
        if (is(s, {"integrations", "google", "status"}) && m == "GET") {
            Object not_connected{{"connected", Value(false)}};
            return json_response(200, Value(Object{{"gsc", Value(not_connected)},
                                                   {"ga4", Value(not_connected)},
                                                   {"available", Value(false)},
                                                   {"message", Value("Google is not connected: this local service cannot reach Google.")}}));
        }
        if (is(s, {"integrations", "google", "start"}) && m == "GET") {
            refuse(503, "Google authorization is not available from this local service");
        }
        if (is(s, {"integrations", "google", "properties"}) && m == "GET") {
            check_service(query("service").value_or(""));
            refuse(409, "Google is not connected");
        }
        if (is(s, {"integrations", "google", "*"}) && m == "DELETE") {
            check_service(s[2]);
            return no_content();
        }
    }
    if (is(s, {"keywords", "gsc"}) && m == "GET") refuse(409, "Google Search Console is not connected");

    // Notifications.
    if (notifications_missing_ && !s.empty() && s[0] == "notifications") refuse(404, "Not found");
    if (is(s, {"notifications"})) {
        if (m == "GET") return text_response(200, notifications_json(db, user));
        if (m == "DELETE") {
            must(db.execute("DELETE FROM notifications WHERE user_id = ?1", {user}));
            return no_content();
        }
    }
    if (is(s, {"notifications", "read-all"}) && m == "POST") {
        must(db.execute("UPDATE notifications SET read_at = ?1 WHERE user_id = ?2 AND read_at IS NULL", {now(), user}));
        return no_content();
    }
    if ((is(s, {"notifications", "*", "read"}) && m == "POST") || (is(s, {"notifications", "*"}) && m == "DELETE")) {
        auto id = positive_id(s[1]);
        if (!id) refuse(404, "Notification not found");
        int64_t changed = s.size() == 3
                              ? must(db.execute("UPDATE notifications SET read_at = coalesce(read_at, ?1) WHERE id = ?2 AND user_id = ?3",
                                                 {now(), *id, user}))
                              : must(db.execute("DELETE FROM notifications WHERE id = ?1 AND user_id = ?2", {*id, user}));
        if (changed == 0) refuse(404, "Notification not found");
        return no_content();
    }

    // Help and support.
    if (is(s, {"help-center"}) && m == "GET") {
        Response r;
        r.body = std::string(help_document_json());
        return r;
    }
    if (is(s, {"support", "contact"}) && m == "POST") {
        auto body = h.body();
        const Value& b = object_body(body);
        std::string subject = required_text(b, "subject", 200);
        std::string message = required_text(b, "message", 20000);
        auto email = must(db.query_text("SELECT email FROM users WHERE id = ?1", {user}));
        must(db.execute("INSERT INTO support_messages(user_id, email, subject, message, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                         {user, email, subject, message, now()}));
        return json_response(201, Value(Object{{"id", Value(db.last_insert_rowid())}, {"status", Value("received")}}));
    }

    // Schedules.
    if (is(s, {"schedules"})) {
        if (m == "GET") return text_response(200, h.list_records(user, "schedules", std::nullopt));
        if (m == "POST") {
            auto body = h.body();
            Value b = object_body(body);
            int64_t project = h.own_project(b.find("projectId"));
            required_text(b, "action", 100);
            if (!b.find("enabled")) b.set("enabled", Value(true));
            if (!b.find("nextRun")) b.set("nextRun", Value(iso_time(now() + schedule_interval(b))));
            return json_response(201, h.insert_record("schedules", project, b));
        }
    }
    if (is(s, {"schedules", "*"})) {
        if (m == "GET") return json_response(200, h.get_record(user, "schedules", s[1], "Schedule not found"));
        if (m == "PUT") {
            auto body = h.body();
            const Value& b = object_body(body);
            h.get_record(user, "schedules", s[1], "Schedule not found");
            int64_t project = h.own_project(b.find("projectId"));
            required_text(b, "action", 100);
            return json_response(200, h.update_record("schedules", s[1], project, b, "Schedule not found"));
        }
        if (m == "DELETE") {
            h.delete_record("schedules", s[1], "Schedule not found");
            return no_content();
        }
    }
    if (is(s, {"schedules", "*", "run"}) && m == "POST") {
        Value schedule = h.get_record(user, "schedules", s[1], "Schedule not found");
        int64_t t = now();
        schedule.set("lastRun", Value(iso_time(t)));
        schedule.set("nextRun", Value(iso_time(t + schedule_interval(schedule))));
        return json_response(200, h.update_record("schedules", s[1], std::nullopt, schedule, "Schedule not found"));
    }

    // Extraction schemas of a project.
    if (is(s, {"extraction-schemas"})) {
        if (m == "GET") {
            auto ref = query("projectId");
            if (!ref) return text_response(200, h.list_records(user, "extraction-schemas", std::nullopt));
            Value v(*ref);
            return text_response(200, h.list_records(user, "extraction-schemas", h.own_project(&v)));
        }
        if (m == "POST") {
            auto body = h.body();
            const Value& b = object_body(body);
            int64_t project = h.own_project(b.find("projectId"));
            required_text(b, "name", 200);
            return json_response(201, h.insert_record("extraction-schemas", project, b));
        }
    }
    if (is(s, {"extraction-schemas", "*"})) {
        if (m == "PUT") {
            auto body = h.body();
            const Value& b = object_body(body);
            h.get_record(user, "extraction-schemas", s[1], "Extraction schema not found");
            int64_t project = h.own_project(b.find("projectId"));
            required_text(b, "name", 200);
            return json_response(200, h.update_record("extraction-schemas", s[1], project, b, "Extraction schema not found"));
        }
        if (m == "DELETE") {
            h.delete_record("extraction-schemas", s[1], "Extraction schema not found");
            return no_content();
        }
    }

    // Autopilot evidence needs Search Console, which this service cannot reach; runs the
    // schedule runner reports are kept with their project.
    if (is(s, {"autopilot", "measurements"}) && m == "GET") {
        Value v(query("projectId").value_or(""));
        h.own_project(&v);
        return json_response(200, Value(Object{{"configured", Value(false)}, {"evidence", Value()}}));
    }
    if (is(s, {"autopilot", "runs"})) {
        if (m == "GET") {
            auto ref = query("projectId");
            std::optional<int64_t> project;
            if (ref) {
                Value v(*ref);
                project = h.own_project(&v);
            }
            return text_response(200, h.list_records(user, "autopilot-runs", project));
        }
        if (m == "POST") {
            auto body = h.body();
            const Value& b = object_body(body);
            int64_t project = h.own_project(b.find("projectId"));
            return json_response(201, h.insert_record("autopilot-runs", project, b));
        }
    }

    refuse(404, "Not found");
}

}  // namespace lk::web
