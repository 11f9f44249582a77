/*
 * Turns requests into checked values and stored records into JSON answers for the route handlers.
 * A failed check or storage call throws a Refusal, so code after it runs only with good values and
 * no handler passes errors along by hand. Context ties one request to a connection and an account:
 * its record calls filter by user id and collection, so another account's record looks the same as
 * one that does not exist. Writes strip the members the service owns, and reads put them back
 * around the stored ones. Code that uses `user()` needs the session set first.
 */
#include "services/web/routes/common.h"

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "services/web/timestamp.h"

namespace lk::web::routes {

// Works in one pass over the input, so an ampersand it writes is not escaped again: `a<b` becomes
// `a&lt;b`. Running it twice on the same text would escape twice.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(ch);
        }
    }
    return out;
}

using json::Object;
using json::Value;

// Never returns, which is why callers dereference an optional straight after the check that calls
// this.
void refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

// For calls that give no value; the template of the same name also hands the value back. Either
// way a failure leaves the route as a 500.
void must(Status status) {
    if (!status.ok()) refuse(500, cat("Storage failed: ", status.message()));
}

std::string iso_time(int64_t seconds) { return utc_timestamp(seconds); }

// Continuation bytes have the top bits 10. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80
// and does not, giving 1.
size_t char_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

Response json_response(int status, const Value& value) {
    Response r;
    r.status = status;
    r.body = json::to_text(value);
    return r;
}

// The text is sent as it stands, so the caller must pass complete JSON; this spares parsing and
// rewriting what list_records or record_text has already written.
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

// The result refers into the optional passed in, so the caller must keep that optional in a
// variable for as long as it uses the object.
const Value& object_body(const std::optional<Value>& body) {
    if (!body || !body->is_object()) refuse(400, "Request body must be a JSON object");
    return *body;
}

// The text comes back untrimmed, and an empty one passes even when required; required_text is the
// stricter check. The limit counts characters, so multi-byte text is not cut short by its byte
// length.
std::optional<std::string> text_member(const Value& body, std::string_view key, bool required, size_t max_chars) {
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

// With `required` set, text_member refuses instead of giving nullopt, so the dereference holds.
// Trimming serves the emptiness test only: " a " is returned with its spaces.
std::string required_text(const Value& body, std::string_view key, size_t max_chars) {
    std::string value = *text_member(body, key, true, max_chars);
    if (trim_ascii_whitespace(value).empty()) refuse(400, cat("`", key, "` must not be empty"));
    return value;
}

std::string normalise_email(std::string_view raw) {
    std::string email = ascii_lower(trim_ascii_whitespace(raw));
    auto at = email.find('@');
    bool spaces = email.find_first_of(" \t\r\n") != std::string::npos;
    // The npos test must come before `at + 1`, which would wrap to 0. For "a@", `at` is 1 and `at
    // + 1` equals the size 2, so an empty domain is refused.
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 == email.size() || spaces ||
        email.find('@', at + 1) != std::string::npos) {
        refuse(400, "Enter a valid e-mail address");
    }
    return email;
}

// At least 12 characters, with an upper-case and a lower-case letter and a digit (ASCII letters
// and digits; any other character counts towards the length).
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
    // This bound is in bytes, unlike the minimum above: 300 characters of four bytes each make
    // 1200 and are refused.
    if (password.size() > 1024) refuse(400, "The new password is too long");
}

bool is_loopback_peer(std::string_view address) {
    if (starts_with(address, "::ffff:")) address.remove_prefix(7);
    return starts_with(address, "127.") || address == "::1";
}

// Accepts just one spelling for each id: "7" passes, while "07", "+7", "0" and "-7" give nullopt.
// Callers turn nullopt into their own answer, mostly a 404.
std::optional<int64_t> positive_id(std::string_view text) {
    auto id = parse_i64(text);
    if (!id || *id <= 0 || text.empty() || text[0] == '+' || text[0] == '0') return std::nullopt;
    return id;
}

std::optional<std::string> header(const Request& request, const std::string& name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

namespace {

// A project id as the interface sends it: a number or its decimal text.
std::optional<int64_t> project_ref(const Value* v) {
    // A number goes through its source text rather than a floating-point value, so large ids keep
    // every digit and 7 and "7" obey the same rule.
    if (!v) return std::nullopt;
    if (v->is_number() && v->as_number().is_integer()) return positive_id(v->as_number().lexeme);
    if (v->is_string()) return positive_id(v->as_string());
    return std::nullopt;
}

// Members the service owns; a body's own values for them are ignored.
bool is_owned_member(std::string_view key) {
    return key == "id" || key == "createdAt" || key == "updatedAt" || key == "userId";
}

// Dropping these members on write lets the readers add their own without duplicate names.
// {"id":9,"name":"x"} is stored as {"name":"x"}; only the top level is filtered, so a nested `id`
// stays. The body must already be known to be an object.
Value stored_object(const Value& body) {
    Object out;
    for (const auto& [key, value] : body.as_object()) {
        if (!is_owned_member(key)) out.emplace_back(key, value);
    }
    return Value(std::move(out));
}

// Relies on the column order id, data, created_at, updated_at of the queries that call it. Stored
// text that does not parse to an object still gives a record, with just the id and the two times.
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

}  // namespace

// Keeps references to the service, the request and the segments, so all three must outlive the
// context. Until set_session is called, `user()` is 0.
Context::Context(Service& service, Store* db, const Request& request, const std::vector<std::string>& segments,
                 bool on_writer, int64_t now)
    : service_(service), db_(db), request_(request), segments_(segments), on_writer_(on_writer), request_time_(now) {}

std::optional<std::string> Context::query(const std::string& key) const {
    auto it = request_.query.find(key);
    if (it == request_.query.end()) return std::nullopt;
    return it->second;
}

// An empty body returns before the content type is looked at, so a request without one needs no
// such header. The size is checked before the costlier UTF-8 check and parse. Nothing is cached:
// each call parses again.
std::optional<Value> Context::body() {
    if (request_.body.empty()) return std::nullopt;
    size_t limit = body_limit(request_.path);
    if (request_.body.size() > limit) refuse(413, body_too_large_message(limit));
    auto type = ascii_lower(header(request_, "content-type").value_or(""));
    // A prefix test, so parameters such as "application/json; charset=utf-8" are accepted.
    if (!starts_with(type, "application/json")) {
        refuse(415, "Request body must be JSON (Content-Type: application/json)");
    }
    if (!text::is_valid_utf8(request_.body)) refuse(400, "Request body is not valid UTF-8");
    auto parsed = json::parse(request_.body);
    if (!parsed.ok()) refuse(400, cat("Request body is not valid JSON: ", parsed.message()));
    return std::move(parsed).value();
}

// An id without an account ends as a 500, not a 404, since must() does not tell "no rows" from
// other failures.
Value Context::user_json(int64_t user_id) {
    return must(db_->query_row(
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

// Writes the record by splicing text: id 7 with data {"name":"x"} gives {"id":7,"name":"x",
// followed by the two times. `data` has to be valid object text without outer whitespace, because
// only its first and last characters are checked.
void append_record_json(std::string& out, int64_t id, std::string_view data, int64_t created, int64_t updated,
                        std::string_view extra_members) {
    // A list starts as "[" and a single record as an empty string, so a length of at most 1 means
    // nothing precedes this record.
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    json::append_integer(out, id);
    // "{}" has length 2 and is skipped; otherwise its comma would be followed by no member.
    if (data.size() > 2 && data.front() == '{' && data.back() == '}') {
        out += ',';
        out.append(data, 1, data.size() - 2);
    }
    if (!extra_members.empty()) {
        out += ',';
        out += extra_members;
    }
    out += ",\"createdAt\":";
    json::append_string(out, iso_time(created));
    out += ",\"updatedAt\":";
    json::append_string(out, iso_time(updated));
    out += '}';
}

// A collection as JSON text. Stored data is the compact object text this service wrote, so its
// members are copied between the service's own without parsing them again.
std::string Context::list_records(int64_t user, std::string_view collection, std::optional<int64_t> project,
                                  RecordOrder order) {
    // A nullopt project is bound as NULL, which makes the `?3 IS NULL` branch true and lists
    // records of every project. Newest-first breaks ties on the same second by id, so the order is
    // stable.
    std::string out = "[";
    auto done = db_->query_rows(
        order == RecordOrder::newest_first
            ? "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ?1 AND collection = ?2 "
              "AND (?3 IS NULL OR project_id = ?3) ORDER BY created_at DESC, id DESC"
            : "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ?1 AND collection = ?2 "
              "AND (?3 IS NULL OR project_id = ?3) ORDER BY id",
        {user, collection, project}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t id, s.column_i64(0));
            TRY(auto data, s.column_text(1));
            TRY(int64_t created, s.column_i64(2));
            TRY(int64_t updated, s.column_i64(3));
            append_record_json(out, id, data, created, updated);
            return true;
        });
    // Throws if any row failed, so a half-written array is never returned.
    must(std::move(done));
    out += ']';
    return out;
}

Value Context::get_record(int64_t user, std::string_view collection, const std::string& id_text,
                          std::string_view missing) {
    auto id = positive_id(id_text);
    if (!id) refuse(404, std::string(missing));
    auto row = db_->query_row(
        "SELECT id, data, created_at, updated_at FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
        {*id, user, collection}, [&](db::Statement& s) -> Result<Value> { return record_json(s); });
    // Has to come before must(), which would turn a missing record into a 500.
    if (!row.ok() && db::is_no_rows(row.error())) refuse(404, std::string(missing));
    return must(std::move(row));
}

namespace {
// What large answers being built from stored documents may hold at once, over all requests.
// Building one holds three copies of the document: SQLite's, the column read, the answer.
constexpr size_t kAnswersBuilding = 128 * 1024 * 1024;
constexpr size_t kCopiesWhileBuilding = 3;
// From this size on a stored document's answer is built only with room for it.
constexpr size_t kLargeDocument = 256 * 1024;

// Room for a large answer being built, held while the guard lives.
class AnswerRoom {
public:
    // Reserves by compare-and-swap: when another thread changes the total first, `now` is reloaded
    // and the bound tested again. The bytes are added only on success, so a throw leaves nothing
    // to give back. With a total of 0 any size passes, or a document above the bound could never
    // be sent. At 20 MiB each reserves 60 MiB: two fit in 128, a third is refused.
    AnswerRoom(std::atomic<size_t>& building, size_t bytes) : building_(building), bytes_(bytes) {
        size_t now = building_.load();
        do {
            if (now != 0 && now + bytes_ > kAnswersBuilding) {
                throw Refusal{503, "The service is busy sending other answers; try again in a moment", "2"};
            }
        } while (!building_.compare_exchange_weak(now, now + bytes_));
    }
    // Gives back exactly what was reserved; a copied guard would do so twice, hence the deleted
    // copies.
    ~AnswerRoom() { building_ -= bytes_; }
    AnswerRoom(const AnswerRoom&) = delete;
    AnswerRoom& operator=(const AnswerRoom&) = delete;

private:
    std::atomic<size_t>& building_;
    size_t bytes_;
};

}  // namespace

// Asks for the size first, so that room is reserved before the document itself is read. The room
// is freed when this returns or throws, and so covers building the answer, not sending it.
std::string Context::record_text(int64_t user, std::string_view collection, const std::string& id_text,
                                 std::string_view missing) {
    auto id = positive_id(id_text);
    if (!id) refuse(404, std::string(missing));
    auto size = db_->query_i64("SELECT length(data) FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
                               {*id, user, collection});
    if (!size.ok() && db::is_no_rows(size.error())) refuse(404, std::string(missing));
    size_t bytes = static_cast<size_t>(std::max<int64_t>(must(std::move(size)), 0));
    std::optional<AnswerRoom> room;
    if (bytes >= kLargeDocument) {
        // An answer the server would refuse for want of room to send it is not built at all:
        // building it costs a core, and clients that do not read would keep that going.
        if (method() == "GET" && !service_.answer_room(bytes)) {
            throw Refusal{503, "The service is busy sending other answers; try again in a moment", "2"};
        }
        // Held in an optional declared outside this block, so the reservation lasts until the
        // function ends.
        room.emplace(service_.answers_building_, kCopiesWhileBuilding * bytes);
    }
    std::string out;
    auto row = db_->query_row(
        "SELECT id, data, created_at, updated_at FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
        {*id, user, collection}, [&](db::Statement& s) -> Result<bool> {
            TRY(int64_t found, s.column_i64(0));
            TRY(auto data, s.column_text(1));
            TRY(int64_t created, s.column_i64(2));
            TRY(int64_t updated, s.column_i64(3));
            // The answer's size at once: grown while appending, it would hold a fourth copy.
            out.reserve(data.size() + 128);
            append_record_json(out, found, data, created, updated);
            return true;
        });
    // Checked again because this is a separate query from the one that found the size.
    if (!row.ok() && db::is_no_rows(row.error())) refuse(404, std::string(missing));
    must(std::move(row));
    return out;
}

// An absent or null reference is a 400; one that is malformed, such as "abc", gets the same 404 as
// an unknown project.
int64_t Context::own_project(const Value* ref) {
    auto id = project_ref(ref);
    if (!id) {
        if (!ref || ref->is_null()) refuse(400, "`projectId` is required");
        refuse(404, "Project not found");
    }
    auto count = must(db_->query_i64(
        "SELECT count(*) FROM records WHERE id = ?1 AND user_id = ?2 AND collection = 'projects'", {*id, user()}));
    if (count == 0) refuse(404, "Project not found");
    return *id;
}

// Reads the new row back so the answer has the same form as a later get_record. The row id must be
// taken before another insert on this connection. Both times come from ?5, so they start equal.
// `project` is stored as given; own_project is the ownership check.
Value Context::insert_record(std::string_view collection, std::optional<int64_t> project, const Value& data) {
    must(db_->execute(
        "INSERT INTO records(user_id, collection, project_id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {user(), collection, project, json::to_text(stored_object(data)), request_time_}));
    return get_record(user(), collection, cat(db_->last_insert_rowid()), "Not found");
}

// The first read refuses a bad or foreign id, so the later `*positive_id` holds a value. `data`
// replaces the stored object whole, without merging, while a nullopt project keeps the current one
// through coalesce.
Value Context::update_record(std::string_view collection, const std::string& id_text, std::optional<int64_t> project,
                             const Value& data, std::string_view missing) {
    get_record(user(), collection, id_text, missing);
    must(db_->execute(
        "UPDATE records SET data = ?1, project_id = coalesce(?2, project_id), updated_at = ?3 "
        "WHERE id = ?4 AND user_id = ?5 AND collection = ?6",
        {json::to_text(stored_object(data)), project, request_time_, *positive_id(id_text), user(), collection}));
    return get_record(user(), collection, id_text, missing);
}

// Reading first makes a missing record a 404 instead of a delete that silently matches nothing; a
// second delete of the same id therefore gets the 404.
void Context::delete_record(std::string_view collection, const std::string& id_text, std::string_view missing) {
    get_record(user(), collection, id_text, missing);
    must(db_->execute("DELETE FROM records WHERE id = ?1 AND user_id = ?2 AND collection = ?3",
                      {*positive_id(id_text), user(), collection}));
}

// Only the SHA-256 of the token is stored, so the token cannot be read back after this answer. The
// hash is taken over the 64 hex characters, not the 32 raw bytes, and a check of a presented token
// must do the same. The public id is drawn separately and reveals nothing of the token.
Response Context::open_session(int64_t user_id, int64_t t, int status) {
    auto token_bytes = crypto::random_bytes(32);
    auto public_bytes = crypto::random_bytes(12);
    if (!token_bytes.ok() || !public_bytes.ok()) refuse(500, "Random generator failed");
    std::string token = crypto::to_hex(*token_bytes);
    std::string agent = header(request_, "user-agent").value_or("");
    // An unreadable user agent is stored as empty text and does not stop the sign-in.
    if (!text::is_valid_utf8(agent)) agent.clear();
    must(db_->execute(
        "INSERT INTO sessions(public_id, user_id, token_hash, user_agent, ip_address, created_at, last_seen_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        {crypto::to_hex(*public_bytes), user_id, crypto::sha256_hex(token), agent.substr(0, 512),
         request_.remote_address, t}));
    return json_response(status, Value(Object{{"token", Value(token)}, {"user", user_json(user_id)}}));
}

}  // namespace lk::web::routes
