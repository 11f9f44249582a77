#pragma once
// The local web service behind accounts, projects, settings, notifications, schedules and the
// other operations the interface calls under /api/larkspan. This part knows nothing of HTTP
// transport: the server hands it one parsed request at a time and writes back what it answers,
// so tests can drive every route without a socket.
//
// State lives in one SQLite file (or in memory for tests). Requests that only read (GET) run on
// reader connections in parallel; every write goes through the one writer connection, so the
// file stays consistent without retries.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/crypto/secrets.h"
#include "services/web/store.h"
#include "platform/json/value.h"

namespace lk::web {

namespace routes {
class Context;
}
class Outbox;
class OutsideCalls;

inline constexpr std::string_view kBasePath = "/api/larkspan";
// Request bodies: 1 MB for every route, 20 MiB for the routes that carry whole documents
// (reports, content drafts). A declared length over a route's limit is refused before the body
// is read.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;
inline constexpr size_t kMaxDocumentBodyBytes = 20 * 1024 * 1024;
// A report sent in pieces (a large crawl's evidence report is linear in the crawl) may grow to
// this size in all, each piece within kMaxDocumentBodyBytes.
inline constexpr size_t kMaxReportBytes = 512 * 1024 * 1024;
// The limit for a request path (with or without a query).
size_t body_limit(std::string_view path);
// The refusal text for a body over `limit`.
std::string body_too_large_message(size_t limit);
// True for the routes that check a password with scrypt (each check takes a large block of
// memory and a fraction of a second of CPU).
bool hashes_a_password(std::string_view method, std::string_view path);
// The cost of new password hashes (N = 2^17, r = 8, p = 1: about 128 MiB and a few tenths of a
// second each). Stored hashes of a lower cost are replaced at their next successful sign-in.
inline constexpr crypto::ScryptParams kPasswordHashCost{1u << 17, 8, 1, 32};
// The interface's own origin (the shell serves the page from larkspan://localhost).
inline constexpr std::string_view kAppOrigin = "larkspan://localhost";
// Consecutive failed sign-ins of one e-mail address before it is held back.
inline constexpr int kMaxLoginFailures = 10;

struct ServiceOptions {
    // The SQLite file; empty means an in-memory database (lost on exit).
    std::string database_path;
    // The folder the update manifest is served from (releases/latest.json below it); may be empty.
    std::string data_dir;
    // Test mode adds POST /test/reset, /test/accounts, /test/notifications and
    // /test/notifications/missing (every notification route answers 404 until switched back).
    bool test_routes = false;
    // Test mode only: every Google endpoint below this loopback base (the fake Google); empty
    // means Google's own addresses, and outside test mode it is never used.
    std::string google_base;
    std::vector<std::string> allowed_origins{std::string(kAppOrigin)};
    crypto::ScryptParams scrypt = kPasswordHashCost;
    // Called with a name between the statements of a change that writes several rows (tests
    // stop the process there to show that no half of a change is ever kept).
    std::function<void(std::string_view)> mid_change;
    // Seconds a throttled address waits after kMaxLoginFailures failures.
    int64_t lockout_seconds = 15 * 60;
    // Seconds of inactivity after which a session ends.
    int64_t session_idle_seconds = 30 * 24 * 3600;
    // The address this service is reached at (scheme, host and port), which links in mail name.
    // The server sets it to the address it listens on; a request's Host header never does.
    std::string origin = "http://127.0.0.1:18080";
    // The clock (Unix seconds); tests move it.
    std::function<int64_t()> now;
};

struct Request {
    std::string method;
    std::string path;  // without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string remote_address;
};

// A file answered from disk instead of a body: the server sends it in pieces as the client
// takes them, so a download holds a buffer, never the whole file. Closed with its last holder.
struct FileBody {
    int fd = -1;
    uint64_t size = 0;
    FileBody(int descriptor, uint64_t bytes) : fd(descriptor), size(bytes) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the answer's content (and `body` is empty).
    std::shared_ptr<const FileBody> file;
};

struct CreatedAccount {
    std::string email;
    std::string temporary_password;
};

class Service {
public:
    static Result<std::unique_ptr<Service>> open(ServiceOptions options);

    Response handle(const Request& request);
    // Before a request's body is read: the answer (401) when its route needs a session and
    // the request carries none that is valid, so no body is read for a caller that could not
    // use it. `request` has the method, the decoded path and the headers, no body.
    // `signed_in`, when given, says whether the request carries a valid session.
    std::optional<Response> refuse_before_body(const Request& request, bool* signed_in = nullptr);
    // `response` with the CORS headers the window needs to read it, for an answer made before
    // the request reached the router.
    Response with_cors(const Request& request, Response response) const;

    // How many accounts exist.
    Result<int64_t> account_count();
    // Creates an account with a random temporary password that must be changed at first
    // sign-in. The password is answered once and stored only as its scrypt hash.
    Result<CreatedAccount> create_account(const std::string& email, const std::string& name);
    // Gives the account a new random temporary password (to be replaced at the next sign-in)
    // and ends its sessions; for the operator when no mail server is set up.
    Result<CreatedAccount> reset_password(const std::string& email);
    // Stores a notification for an account.
    Status add_notification(int64_t user_id, const std::string& kind, const std::string& title,
                            const std::string& message, const std::string& action_url);

    const ServiceOptions& options() const { return options_; }
    // The address mailed links name (the one the server listens on, once it does).
    std::string origin() const;
    void set_origin(std::string origin);
    // Whether an answer of `bytes` to GET would be sent now rather than refused as busy (the
    // server's budget of answers waiting for their clients), asked before a large answer is
    // built. Set by the server before it serves; without one every answer has room.
    void set_answer_room(std::function<bool(size_t bytes)> room) { answer_room_ = std::move(room); }
    bool answer_room(size_t bytes) const { return !answer_room_ || answer_room_(bytes); }
    // Waits until every queued message was handed to its mail server or failed (tests).
    void drain_mail();
    // Runs `body` outside any request with a context of `user` (a service task: the workflow
    // runner) on a reader, or the writer of an in-memory database, as a reading request runs:
    // the connection is given back for each outside call and taken again after it, so the rows
    // are read again then; writes go through the context's write(). The calls are bounded by
    // `calls`.
    void run_as(int64_t user, OutsideCalls& calls, const std::function<void(routes::Context&)>& body);

    ~Service();

private:
    // The routes reach the service's storage and its password hashing through their context.
    friend class routes::Context;

    Service(ServiceOptions options, std::unique_ptr<Stores> stores);
    int64_t now() const;

    // Routes that touch no storage (health, the update manifest); nullopt for every other path.
    std::optional<Response> route_without_storage(const Request& request, const std::vector<std::string>& segments);
    Response login(const Request& request);
    void mid_change(std::string_view point);
    static Result<std::string> temporary_password();
    // Password hashing, at most kHashSlots at a time: each takes 128 MiB at the production cost.
    Result<std::string> hash_password(std::string_view password);
    bool verify_password(std::string_view password, std::string_view stored);
    Result<CreatedAccount> create_account_in(Store& db, const std::string& email, const std::string& name);
    // Inserts an account (with its welcome notification) whose password hash is `hash`.
    Result<int64_t> insert_account(Store& db, const std::string& email, const std::string& name,
                                   const std::string& hash, bool must_change_password);
    Status insert_notification(Store& db, int64_t user_id, const std::string& kind, const std::string& title,
                               const std::string& message, const std::string& action_url);

    ServiceOptions options_;
    std::unique_ptr<Stores> stores_;
    // Seals the secrets of provider settings (see providers/settings.h).
    crypto::AesKey provider_key_{};
    // Test mode only: notification routes answer 404, as a service without them would.
    std::atomic<bool> notifications_missing_{false};
    // Bytes of large answers being built from stored documents at once (see
    // routes::Context::room_for_answer).
    std::atomic<size_t> answers_building_{0};
    static constexpr std::ptrdiff_t kHashSlots = 2;
    std::counting_semaphore<kHashSlots> hash_slots_{kHashSlots};
    mutable std::mutex origin_mutex_;
    std::string origin_;
    std::function<bool(size_t)> answer_room_;
    // Calls to outside providers under way, bounded per account and in all.
    std::unique_ptr<OutsideCalls> outside_calls_;
    // Mail is sent after the request that asked for it has been answered. Declared last, so
    // its senders stop before the storage they record on goes.
    std::unique_ptr<Outbox> outbox_;
};

// An error answer: {"error": {"message": <message>}}.
Response error_response(int status, std::string_view message);

}  // namespace lk::web
