#pragma once
// What every route group of the web service shares: the refusal a route raises, the answer
// builders, the checks on body members, and the context a route runs in (its request, its
// connection, the signed-in account and the helpers over the stored records).
//
// A route group (accounts.cpp, projects.cpp, ...) is a table of routes, each a method, a path
// pattern below /api/larkspan ("projects/*": one segment per `*`) and a handler; router.cpp
// picks the route for a request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/strings.h"
#include "platform/json/value.h"
#include "services/web/service.h"
#include "services/web/store.h"

namespace lk::web::routes {

// A refusal raised anywhere inside a route; Service::handle turns it into the JSON error answer.
struct Refusal {
    int status;
    std::string message;
    // Sent as Retry-After when not empty: the sign-in lockout's or the reset limit's own wait, a
    // provider's, or the bound on calls to outside providers.
    std::string retry_after = {};
};

[[noreturn]] void refuse(int status, std::string message);

template <class T>
T must(Result<T> result) {
    if (!result.ok()) refuse(500, cat("Storage failed: ", result.message()));
    return std::move(result).value();
}
void must(Status status);

std::string iso_time(int64_t seconds);
// Appends one stored record to a JSON array being written (a comma first unless it is the
// array's first): its id, the members of its stored object text, `extra_members` (written JSON
// members, without braces) and its two times.
void append_record_json(std::string& out, int64_t id, std::string_view data, int64_t created, int64_t updated,
                        std::string_view extra_members = {});
// Text made safe inside HTML elements and quoted attribute values.
std::string html_escape(std::string_view text);
// Characters of valid UTF-8 text (bytes that do not continue a sequence).
size_t char_count(std::string_view text);

Response json_response(int status, const json::Value& value);
Response text_response(int status, std::string json_text);
Response no_content();

const json::Value& object_body(const std::optional<json::Value>& body);
// A text member: absent or null gives nullopt unless required; any other type is refused.
std::optional<std::string> text_member(const json::Value& body, std::string_view key, bool required,
                                       size_t max_chars = 1000);
std::string required_text(const json::Value& body, std::string_view key, size_t max_chars = 1000);
std::string normalise_email(std::string_view raw);
// The rule the interface's hint states, for every password a person chooses.
void check_new_password(std::string_view password);
// The transport's own peer address (never a header a client could send) is a loopback one.
bool is_loopback_peer(std::string_view address);
std::optional<int64_t> positive_id(std::string_view text);
std::optional<std::string> header(const Request& request, const std::string& name);

struct Session {
    int64_t id = 0;
    int64_t user_id = 0;
    bool must_change_password = false;
};

enum class RecordOrder { oldest_first, newest_first };

// One request as a route sees it. `db` is a reader for GET and HEAD, else the writer inside the
// request's transaction; routes that touch no storage run without one.
class Context {
public:
    Context(Service& service, Store* db, const Request& request, const std::vector<std::string>& segments,
            bool on_writer, int64_t now);

    const Request& request() const { return request_; }
    const std::string& method() const { return request_.method; }
    const std::vector<std::string>& segments() const { return segments_; }
    const std::string& segment(size_t i) const { return segments_.at(i); }
    std::optional<std::string> query(const std::string& key) const;
    Store& db() { return *db_; }
    // The connection after an outside call gave the old one back (see outside.h).
    void rebind(Store* db) { db_ = db; }
    // The address this service is reached at, for links in mail.
    std::string origin() const { return service_.origin(); }
    Outbox& outbox() { return *service_.outbox_; }
    const ServiceOptions& options() const { return service_.options_; }
    // The key that seals provider secrets.
    const crypto::AesKey& provider_key() const { return service_.provider_key_; }
    // The service clock, read now.
    int64_t now() const { return service_.now(); }
    // The request's time, the one kept on the records it writes.
    int64_t request_time() const { return request_time_; }

    // The parsed JSON body (nullopt when empty), after the route's size limit, the content type
    // and UTF-8 are checked.
    std::optional<json::Value> body();

    // The signed-in account (set by the router before a session route runs).
    const Session& session() const { return session_; }
    int64_t user() const { return session_.user_id; }
    void set_session(const Session& session) { session_ = session; }

    // A write a reading route needs (a session's last-seen time or its expiry): on `db` when it
    // is the writer, else on the writer taken for it.
    template <class F>
    void write(F&& body) {
        if (on_writer_) {
            body(*db_);
            return;
        }
        Stores::Write writer(*service_.stores_);
        body(*writer);
    }

    json::Value user_json(int64_t user_id);

    // A record as the JSON text its GET answers (as get_record's, without parsing the stored
    // document), or a 404 with `missing`. Building the answer of a large document (a report of
    // up to 20 MiB) takes a few copies of it, so such answers built at once are bounded over
    // all requests: beyond the bound the request is refused with 503 and Retry-After (one
    // always goes when no other is being built).
    std::string record_text(int64_t user, std::string_view collection, const std::string& id_text,
                            std::string_view missing);

    // --- records (projects, schedules, extraction schemas, autopilot runs, reports) ---
    std::string list_records(int64_t user, std::string_view collection, std::optional<int64_t> project,
                             RecordOrder order = RecordOrder::oldest_first);
    json::Value get_record(int64_t user, std::string_view collection, const std::string& id_text,
                           std::string_view missing);
    // The owner's project named by `ref`, or a 404 (also for another account's project).
    int64_t own_project(const json::Value* ref);
    json::Value insert_record(std::string_view collection, std::optional<int64_t> project, const json::Value& data);
    json::Value update_record(std::string_view collection, const std::string& id_text, std::optional<int64_t> project,
                              const json::Value& data, std::string_view missing);
    void delete_record(std::string_view collection, const std::string& id_text, std::string_view missing);

    // --- the service's own operations ---
    void mid_change(std::string_view point) { service_.mid_change(point); }
    Result<std::string> hash_password(std::string_view password) { return service_.hash_password(password); }
    bool verify_password(std::string_view password, std::string_view stored) {
        return service_.verify_password(password, stored);
    }
    Result<int64_t> insert_account(const std::string& email, const std::string& name, const std::string& hash,
                                   bool must_change_password) {
        return service_.insert_account(*db_, email, name, hash, must_change_password);
    }
    Result<CreatedAccount> create_account(const std::string& email, const std::string& name) {
        return service_.create_account_in(*db_, email, name);
    }
    Status insert_notification(int64_t user_id, const std::string& kind, const std::string& title,
                               const std::string& message, const std::string& action_url) {
        return service_.insert_notification(*db_, user_id, kind, title, message, action_url);
    }
    bool notifications_missing() const { return service_.notifications_missing_; }
    void set_notifications_missing(bool missing) { service_.notifications_missing_ = missing; }
    // A new session for `user_id`: the token is answered once, with the account.
    Response open_session(int64_t user_id, int64_t t, int status);

private:
    Service& service_;
    Store* db_;
    const Request& request_;
    const std::vector<std::string>& segments_;
    bool on_writer_;
    // The request's time, kept on the records it writes.
    int64_t request_time_;
    Session session_;
};

using Handler = Response (*)(Context&);

// Who may call a route.
enum class Access {
    // Anyone (health, sign-in, the first account).
    open,
    // A signed-in session whose temporary password has been replaced.
    session,
    // Any signed-in session, also one that must still replace its temporary password (so it can).
    session_with_temporary_password,
};

struct Route {
    // An HTTP method, or "*" for every method (a 405 after the route's own methods).
    std::string_view method;
    std::string_view pattern;
    Access access;
    Handler handler;
};

// The route groups.
std::span<const Route> status_routes();         // health, the update manifest (no storage)
std::span<const Route> release_routes();        // published packages and signatures (no storage)
std::span<const Route> test_routes();           // test mode only
std::span<const Route> account_routes();        // accounts and sessions
std::span<const Route> project_routes();        // projects, account settings, extraction schemas
std::span<const Route> integration_routes();    // Google, Search Console
std::span<const Route> research_routes();       // ranking opportunities, update impact
std::span<const Route> autopilot_routes();       // autopilot evidence and reported runs
std::span<const Route> notification_routes();
std::span<const Route> alert_routes();           // alerts written by the service itself
std::span<const Route> support_routes();        // help centre, support messages
std::span<const Route> schedule_routes();
std::span<const Route> rule_routes();           // the SEO rule catalogue and its evaluation
std::span<const Route> report_routes();         // evidence reports, monitors
std::span<const Route> content_routes();        // content versions, brand voice
std::span<const Route> visibility_routes();     // tracked assistant prompts and their answers
std::span<const Route> experiment_routes();     // content refresh experiments
std::span<const Route> monitor_routes();        // outcomes of the local monitors' checks
std::span<const Route> provider_settings_routes();  // the account's outside providers
std::span<const Route> provider_data_routes();      // search results, AI texts, feeds from providers

// Checks the request's bearer token and sets the context's session, or refuses with 401.
void authenticate(Context& context);

// True when `pattern` names `segments` ("*" stands for any one segment).
bool matches(std::string_view pattern, const std::vector<std::string>& segments);
// The answer of the storage-free route for the request, or nullopt when it is not one.
std::optional<Response> dispatch_without_storage(Context& context);
// True when the request's route needs no session (health, sign-in, the first account, a reset).
bool is_open_route(std::string_view method, const std::vector<std::string>& segments, bool test_mode);
// The answer of the route for the request: open routes first, then, after the session check,
// the signed-in ones; 404 when none is.
Response dispatch(Context& context);

}  // namespace lk::web::routes
