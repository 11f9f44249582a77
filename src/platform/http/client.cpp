#include "platform/http/client.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <system_error>
#include <mutex>

#include "platform/base/strings.h"
#include "platform/http/status.h"
#include "platform/http/url_parts.h"
#include "platform/runtime/worker_pool.h"
#include "platform/text/encoding.h"
#include "platform/url/encoding.h"
#include "platform/url/url.h"

namespace lk::http {

namespace {

using Clock = std::chrono::steady_clock;

void ensure_curl_global() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

bool is_fetchable_url(std::string_view url) {
    return starts_with(url, "http://") || starts_with(url, "https://");
}

bool looks_like_http_url(std::string_view url) {
    std::string head = ascii_lower(url.substr(0, 8));
    return starts_with(head, "http://") || starts_with(head, "https://");
}

// Destination checks run here, not on the batch's thread: a name lookup can take seconds. The
// pool keeps its threads for a while, so a crawl does not pay for a thread per hop (see
// CheckQueue).
runtime::WorkerPool& guard_pool() {
    static runtime::WorkerPool* pool =
        new runtime::WorkerPool("lk-http-check", {0, 4 * kMaxBatch, std::chrono::seconds(10)});
    return *pool;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Requests and responses

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.set("Content-Type", "application/x-www-form-urlencoded");
    r.body = form_urlencode(fields);
    return r;
}

Request Request::json_post(std::string url, std::string json_text) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.set("Content-Type", "application/json");
    r.body = std::move(json_text);
    return r;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    return url::serialize_form_urlencoded(fields);
}

std::string_view Response::reason() const {
    auto phrase = reason_phrase(status);
    return phrase ? *phrase : std::string_view("<unknown status code>");
}

Result<std::string> Response::body_result() const {
    if (body_state_ == BodyState::kRead) return body_;
    if (body_state_ == BodyState::kSkipped) return Error("the response body was not read");
    return Error(body_error_);
}

Result<std::string> Response::text() const {
    TRY(std::string bytes, body_result());
    const std::string* content_type = headers.first("Content-Type");
    return text::decode_body_text(content_type ? *content_type : std::string_view(), bytes);
}

Status validate_proxy_url(std::string_view proxy) {
    auto parts = split_url(proxy);
    if (!parts) return Error("the proxy address is not an absolute URL");
    if (parts->scheme != "http" && parts->scheme != "https" && parts->scheme != "socks5" &&
        parts->scheme != "socks5h")
        return Error("proxy scheme must be http, https, socks5 or socks5h");
    if (parts->host.empty()) return Error("the proxy address has no host");
    return {};
}

// ---------------------------------------------------------------------------------------
// The client's share: cookies, DNS, TLS sessions and connections of this client only.

namespace {
// libcurl keeps the cookie file list of a handle across resets and cleanups when the cookies
// are shared; clearing it first frees it (the shared cookies stay).
void clean_up_easy(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(easy);
    curl_easy_cleanup(easy);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user);
size_t on_body_bytes(char* data, size_t size, size_t count, void* user);

// libcurl measures the stall limit in whole seconds.
long stall_seconds(const ClientConfig& c) {
    return static_cast<long>(std::max<long long>(1, (c.stall_timeout.count() + 999) / 1000));
}

// The settings that depend only on the client, put on a handle once when it is made. What
// changes from one hop to the next is set for every hop by configure_hop, which also clears
// whatever an earlier request left, so a pooled handle never needs a full reset (a reset and
// a full set-up cost more than a small page's whole transfer over a kept connection).
void set_client_options(CURL* e, CURLSH* share, const ClientConfig& c) {
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    // Turns the cookie engine on; the cookies themselves live in the client's share. Given once
    // per handle: each setting adds an entry to a list the handle keeps and reads again at
    // every transfer, so a pooled handle given it per request slowed down with every request
    // it had made (a long crawl's fetches got slower and slower).
    if (c.cookie_store) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The URL is already in its final serialised form: libcurl must not rewrite the path.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_bytes);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // Every wait is bounded, with or without a whole-request time-out: the connection (name
    // lookup and handshakes) by the connect limit, and a server that sends nothing (no head,
    // or a body that stops) by the stall limit.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, c.connect_timeout.count())));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds(c));
    switch (c.proxy_mode) {
        case ProxyMode::kDirect:
            curl_easy_setopt(e, CURLOPT_PROXY, "");
            // Also spares libcurl reading the no_proxy variables for every request.
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");
            break;
        case ProxyMode::kUrl:
            curl_easy_setopt(e, CURLOPT_PROXY, c.proxy.c_str());
            // Every request goes through the proxy, whatever no_proxy says.
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");
            break;
        case ProxyMode::kEnvironment: break;
    }
}
// The request's header lines: user agent, then the client's defaults (replacing by name, less
// those the request omits), then the request's own.
curl_slist* build_header_list(const ClientConfig& c, const Request& request) {
    Headers all;
    if (c.user_agent) all.set("User-Agent", *c.user_agent);
    for (const auto& h : c.default_headers.entries()) {
        bool omitted = std::any_of(request.omit_default_headers.begin(), request.omit_default_headers.end(),
                                   [&](const std::string& name) { return ascii_iequals(name, h.name); });
        if (!omitted) all.set(h.name, h.value);
    }
    for (const auto& h : request.headers.entries()) all.set(h.name, h.value);
    curl_slist* list = nullptr;
    bool has_expect = false;
    for (const auto& h : all.entries()) {
        if (ascii_iequals(h.name, "Expect")) has_expect = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = h.value.empty() ? cat(h.name, ";") : cat(h.name, ": ", h.value);
        list = curl_slist_append(list, line.c_str());
    }
    // No 100-continue round trip for bodies.
    if (!has_expect) list = curl_slist_append(list, "Expect:");
    return list;
}
}  // namespace

struct Client::Shared {
    ClientConfig config;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Idle handles kept for the next requests, already set up for this client.
    std::mutex pool_mutex;
    std::vector<CURL*> idle_easy;
    std::vector<CURLM*> idle_multi;
    // The header lines of a request that adds none of its own; handles point at it while
    // they run, so it lives as long as the client.
    curl_slist* default_header_list = nullptr;

    ~Shared() {
        for (CURL* easy : idle_easy) clean_up_easy(easy);
        for (CURLM* multi : idle_multi) curl_multi_cleanup(multi);
        if (share) curl_share_cleanup(share);
        curl_slist_free_all(default_header_list);
    }

    CURL* take_easy() {
        {
            std::lock_guard<std::mutex> hold(pool_mutex);
            if (!idle_easy.empty()) {
                CURL* easy = idle_easy.back();
                idle_easy.pop_back();
                return easy;
            }
        }
        CURL* easy = curl_easy_init();
        if (easy) set_client_options(easy, share, config);
        return easy;
    }
    void give_easy(CURL* easy) {
        // The lists and the body these point to belong to the finished request.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
        std::unique_lock<std::mutex> hold(pool_mutex);
        if (idle_easy.size() < 2 * kMaxBatch) {
            idle_easy.push_back(easy);
        } else {
            hold.unlock();
            clean_up_easy(easy);
        }
    }
    CURLM* take_multi() {
        {
            std::lock_guard<std::mutex> hold(pool_mutex);
            if (!idle_multi.empty()) {
                CURLM* multi = idle_multi.back();
                idle_multi.pop_back();
                return multi;
            }
        }
        CURLM* multi = curl_multi_init();
        // By default libcurl keeps four idle connections per handle still in the multi, so
        // the connections of a full batch would be closed as its last transfers finish and
        // made anew by the next batch.
        if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * kMaxBatch));
        return multi;
    }
    void give_multi(CURLM* multi) {
        std::lock_guard<std::mutex> hold(pool_mutex);
        if (idle_multi.size() < 8) idle_multi.push_back(multi);
        else curl_multi_cleanup(multi);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<size_t>(data)].unlock();
    }
};

Result<Client> Client::create(ClientConfig config) {
    ensure_curl_global();
    if (config.proxy_mode == ProxyMode::kUrl) TRY_STATUS(validate_proxy_url(config.proxy));
    auto shared = std::make_shared<Shared>();
    shared->config = std::move(config);
    shared->share = curl_share_init();
    if (!shared->share) return Error("could not create the HTTP client");
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    if (shared->config.cookie_store) curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    shared->default_header_list = build_header_list(shared->config, Request{});
    return Client(std::move(shared));
}

const ClientConfig& Client::config() const { return shared_->config; }

struct ResponseBuilder {
    static void set_body(Response& r, BodyState state, std::string body, std::string error) {
        r.body_state_ = state;
        r.body_ = std::move(body);
        r.body_error_ = std::move(error);
    }
};

// ---------------------------------------------------------------------------------------
// One request on its way, possibly over several hops (redirects the client follows).

namespace {

enum class Abort { kNone, kFollow, kSkip, kTooLarge };

// A destination check's answer, written by a pool thread. The check may outlive the batch (a
// request whose time ran out while its check went on): what it writes to is its own.
struct GuardVerdict {
    std::atomic<bool> ready{false};
    std::optional<Result<std::vector<std::string>>> result;
};

// The destination checks of one batch. The loop queues a hop's check and goes on; drainers
// on the check pool run the queued checks and wake the loop through the eventfd. One drainer
// runs every check while they answer at once, which costs one thread hand-over for a whole
// batch instead of one per hop; a check that blocks (a slow name lookup) makes the next
// queued check start another drainer, so a slow check never holds up the others. The queue
// outlives the batch while a check still runs (its request timed out), with the eventfd.
struct CheckQueue : std::enable_shared_from_this<CheckQueue> {
    int wake_fd = -1;

    explicit CheckQueue(int fd) : wake_fd(fd) {}
    ~CheckQueue() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    // The check of `url` by the guard of `client` (kept alive until the check has run).
    void add(std::shared_ptr<Client::Shared> client, std::string url, std::shared_ptr<GuardVerdict> verdict);

private:
    void drain();
    void wake() const {
        const uint64_t one = 1;
        ssize_t written = ::write(wake_fd, &one, sizeof one);
        (void)written;  // a full counter already wakes the loop
    }

    std::mutex mutex_;
    struct Queued {
        std::shared_ptr<Client::Shared> client;
        std::string url;
        std::shared_ptr<GuardVerdict> verdict;
    };
    std::deque<Queued> queued_;
    size_t drainers_ = 0;
    size_t checking_ = 0;  // drainers inside a check
};

class BodyBudget;

struct Transfer {
    std::shared_ptr<Client::Shared> client;  // the request's own client
    Client::Shared* pool = nullptr;          // the same
    const ClientConfig* config = nullptr;
    Request request;
    std::string url;  // of the current hop: the URL parser's serialisation
    std::string host;  // of the current hop, as the parser serialised it
    uint16_t port = 0;
    std::optional<Clock::time_point> deadline;
    Clock::time_point started;  // when the first hop began
    // The destination check of the current hop must answer by then.
    Clock::time_point check_deadline;
    unsigned redirects = 0;

    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* resolve_list = nullptr;

    // The current hop's response.
    uint16_t status = 0;
    Headers headers;
    bool head_done = false;
    Abort abort = Abort::kNone;
    std::optional<size_t> declared_length;  // the answer's Content-Length
    std::string body;
    BodyBudget* budget = nullptr;  // the batch's
    size_t budgeted = 0;           // of the batch's budget, held by `body`
    bool paused = false;           // waiting for room in the budget

    // Filled by libcurl on a failure; read only to tell which limit was hit, never shown
    // (it can repeat parts of proxy addresses).
    char error_text[CURL_ERROR_SIZE] = {};

    std::optional<Result<Response>> outcome;
    // The destination guard's verdict on the current hop, from the check pool.
    std::shared_ptr<GuardVerdict> verdict;

    ~Transfer() {
        if (easy) pool->give_easy(easy);
        curl_slist_free_all(header_list);
        curl_slist_free_all(resolve_list);
    }

    bool follows_redirects() const { return config->redirect_limit.has_value(); }
};

// The memory that the bodies being read in one batch take together. A transfer whose body
// would pass it waits (libcurl pauses it) until another body is done — except the transfer
// holding the most, which always goes on, so the batch never stands still. Bodies of answers
// already complete are the caller's and are not counted. 32 bodies that never end therefore
// hold about the budget plus one cap, not 32 caps.
class BodyBudget {
public:
    explicit BodyBudget(size_t limit) : limit_(limit) {}

    // Whether `t` may hold `more` bytes more; false pauses it.
    bool grant(Transfer* t, size_t more) {
        if (held_ + more > limit_) {
            for (const Transfer* other : holders_)
                if (other != t && (other->budgeted > t->budgeted || (other->budgeted == t->budgeted && other < t))) {
                    if (!t->paused) paused_.push_back(t);
                    t->paused = true;
                    return false;
                }
        }
        if (t->budgeted == 0) holders_.push_back(t);
        t->budgeted += more;
        held_ += more;
        return true;
    }

    // `t` holds nothing of the budget any more (its body was handed over or dropped).
    void release(Transfer* t) {
        if (t->budgeted > 0) {
            held_ -= t->budgeted;
            t->budgeted = 0;
            std::erase(holders_, t);
            freed_ = true;
        }
        if (t->paused) {
            t->paused = false;
            std::erase(paused_, t);
        }
    }

    // The paused transfers, when room was freed since the last call; they try again.
    std::vector<Transfer*> take_resumable() {
        if (!freed_ || paused_.empty()) return {};
        freed_ = false;
        std::vector<Transfer*> resumable;
        resumable.swap(paused_);
        for (Transfer* t : resumable) t->paused = false;
        return resumable;
    }

private:
    size_t limit_;
    size_t held_ = 0;
    bool freed_ = false;
    std::vector<Transfer*> holders_;
    std::vector<Transfer*> paused_;
};

bool is_followed_redirect(uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (starts_with(line, "HTTP/")) {
        // A new response head (after a 1xx, or the first one). Most heads fit in the room
        // reserved here, so the list is not regrown header by header.
        t->headers = Headers();
        t->headers.reserve(16);
        t->head_done = false;
        size_t space = line.find(' ');
        uint64_t code = 0;
        if (space != std::string_view::npos) code = parse_u64(line.substr(space + 1, 3)).value_or(0);
        t->status = static_cast<uint16_t>(code);
        return n;
    }
    if (!line.empty()) {
        if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
            // Obsolete line folding: the line continues the previous value.
            auto& entries = const_cast<std::vector<Header>&>(t->headers.entries());
            entries.back().value += ' ';
            entries.back().value += trim_ascii_whitespace(line);
            return n;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return n;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t->headers.add(std::string(line.substr(0, colon)), std::string(value));
        return n;
    }
    // The blank line ends a head. Interim (1xx) heads are followed by the real one.
    if (t->status < 200) return n;
    t->head_done = true;
    if (t->follows_redirects() && is_followed_redirect(t->status) && t->headers.contains("Location")) {
        t->abort = Abort::kFollow;
        return 0;
    }
    if (t->request.on_head) {
        ResponseHead head{t->status, t->headers, t->url};
        if (t->request.on_head(head) == HeadAction::kSkipBody) {
            t->abort = Abort::kSkip;
            return 0;
        }
    }
    t->declared_length.reset();
    if (const std::string* length = t->headers.first("Content-Length")) {
        auto declared = parse_u64(trim_ascii_whitespace(*length));
        if (declared && *declared > t->config->body_limit) {
            t->abort = Abort::kTooLarge;
            return 0;
        }
        if (declared) t->declared_length = static_cast<size_t>(*declared);
    }
    return n;
}

// Room for the body is made in steps that never pass the cap (nor a declared length), so a
// body held in memory never takes more than the cap, however it arrives.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const size_t limit = t->config->body_limit;
    const size_t needed = t->body.size() + n;
    if (needed > limit) {
        t->abort = Abort::kTooLarge;
        std::string().swap(t->body);
        if (t->budget) t->budget->release(t);
        return 0;
    }
    if (needed > t->body.capacity()) {
        size_t room = std::max(needed, std::max<size_t>(2 * t->body.capacity(), 16 * 1024));
        size_t ceiling = limit;
        if (t->declared_length && *t->declared_length >= needed) ceiling = std::min(ceiling, *t->declared_length);
        const size_t target = std::min(room, ceiling);
        // libcurl hands the same bytes again when the transfer resumes.
        if (t->budget && target > t->budgeted && !t->budget->grant(t, target - t->budgeted)) return CURL_WRITEFUNC_PAUSE;
        // A fresh string gets exactly the room asked for; growing the old one in place may
        // double it.
        std::string grown;
        grown.reserve(target);
        grown.append(t->body);
        t->body.swap(grown);
    }
    t->body.append(data, n);
    return n;
}

std::string too_large_text(size_t limit) {
    return cat("response body larger than the limit of ", limit, " bytes");
}

// What a time-out of libcurl's was: the whole request's, the connection's or a stall.
std::string timeout_text(const Transfer& t) {
    // libcurl ends a transfer at its deadline within a few milliseconds of ours.
    if (t.deadline && Clock::now() + std::chrono::milliseconds(20) >= *t.deadline) return "request timed out";
    curl_off_t connected_us = 0;
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected_us);
    if (connected_us == 0) return "connection timed out";
    return cat("the server sent nothing for ", stall_seconds(*t.config), " s");
}

// Our own wording for each kind of failure. libcurl's detailed error text is never shown: it
// can repeat parts of proxy addresses. It is only read to tell libcurl's limits on response
// heads from other failures.
std::string failure_text(const Transfer& t, CURLcode code) {
    CURL* easy = t.easy;
    const ClientConfig& config = *t.config;
    const std::string_view detail(t.error_text);
    if ((code == CURLE_OUT_OF_MEMORY || code == CURLE_RECV_ERROR) && !t.head_done) {
        if (starts_with(detail, "Too large response headers"))
            return "the response head is larger than the limit of 300 KB";
        if (detail.find("header") != std::string_view::npos || code == CURLE_OUT_OF_MEMORY)
            return "a response header line is longer than the limit of 100 KB";
    }
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    const bool via_proxy = config.proxy_mode == ProxyMode::kUrl;
    if (connect_code == 407) return "proxy authentication failed";
    if (connect_code >= 300) return cat("the proxy refused the tunnel with HTTP ", connect_code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return timeout_text(t);
        case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "proxy host not found";
        case CURLE_COULDNT_CONNECT:
            if (via_proxy) return "could not connect to the proxy";
            if (os_errno == ECONNREFUSED) return "connection refused";
            return "could not connect to the server";
        case CURLE_PROXY: {
            long proxy_code = 0;
            curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_code);
            switch (static_cast<CURLproxycode>(proxy_code)) {
                case CURLPX_USER_REJECTED:
                case CURLPX_NO_AUTH:
                case CURLPX_REQUEST_FAILED:
                case CURLPX_SEND_AUTH:
                case CURLPX_RECV_AUTH:
                    return "proxy authentication failed";
                case CURLPX_REPLY_CONNECTION_REFUSED: return "connection refused (reported by the proxy)";
                case CURLPX_REPLY_HOST_UNREACHABLE:
                case CURLPX_RESOLVE_HOST: return "host not found (reported by the proxy)";
                default: return "proxy failure";
            }
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return "TLS handshake failed";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return "TLS certificate verification failed";
        case CURLE_UNSUPPORTED_PROTOCOL: return "only http and https URLs are fetched";
        case CURLE_URL_MALFORMAT: return "invalid URL";
        case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            if (os_errno == ECONNRESET) return "connection reset";
            return "connection closed before the response was complete";
        case CURLE_WEIRD_SERVER_REPLY: return "the server's answer is not valid HTTP";
        default: return cat("HTTP transfer failed: ", curl_easy_strerror(code));
    }
}

// Puts the current hop's settings on the easy handle. Fails only for our own refusals.
Status configure_hop(Transfer& t, const std::vector<std::string>& pins) {
    const ClientConfig& c = *t.config;
    if (!t.easy) t.easy = t.pool->take_easy();
    if (!t.easy) return Error("could not create the HTTP client");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    t.error_text[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
    // libcurl is handed the parser's serialisation, never the caller's text, so it reads the
    // same host, port and path that were checked. The fragment is not sent.
    {
        std::string_view url(t.url);
        url = url.substr(0, url.find('#'));
        std::string text(url);
        curl_easy_setopt(e, CURLOPT_URL, text.c_str());
    }

    long timeout_ms = 0;
    if (t.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
        if (left.count() <= 0) return Error("request timed out");
        timeout_ms = static_cast<long>(left.count());
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);

    // The handle may come from a request with a body: that body is cleared first (clearing
    // it makes the method POST, which the method below then replaces).
    if (!t.request.body && t.request.method != "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
    }
    // A HEAD answer has no body, whatever its Content-Length says: libcurl must not wait for
    // one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    if (t.request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    } else if (t.request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                         t.request.method == "GET" ? static_cast<const char*>(nullptr) : t.request.method.c_str());
    }
    if (t.request.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body->data());
    } else if (t.request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }

    // Headers: user agent, then the defaults (replacing by name), then the request's own.
    // Most requests add nothing to the client's own headers: they share its list.
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    curl_slist* header_list = t.pool->default_header_list;
    if (!header_list || !t.request.headers.empty() || !t.request.omit_default_headers.empty()) {
        t.header_list = build_header_list(c, t.request);
        header_list = t.header_list;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);

    // Pinned addresses: the connection to this host and port may go only to these.
    curl_slist_free_all(t.resolve_list);
    t.resolve_list = nullptr;
    // Keyed by the host as parsed, the same text libcurl reads from the serialisation. An
    // address literal needs no entry: the connection goes to the address itself.
    if (!pins.empty() && !t.host.empty() && t.host.front() != '[') {
        {
            std::string entry = cat(t.host, ':', t.port, ':');
            for (size_t i = 0; i < pins.size(); ++i) {
                if (i) entry.push_back(',');
                if (pins[i].find(':') != std::string::npos) entry += cat('[', pins[i], ']');
                else entry += pins[i];
            }
            t.resolve_list = curl_slist_append(nullptr, entry.c_str());
        }
    }
    curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve_list);

    t.status = 0;
    t.headers = Headers();
    t.head_done = false;
    t.abort = Abort::kNone;
    std::string().swap(t.body);
    if (t.budget) t.budget->release(&t);
    return {};
}

// After a hop has ended: the answer, a failure, or the next hop's URL (returned).
std::optional<std::string> finish_hop(Transfer& t, CURLcode code) {
    const ClientConfig& c = *t.config;
    // The body is no longer being read: it is the answer's, or dropped.
    if (t.budget) t.budget->release(&t);
    if (t.abort == Abort::kFollow) {
        if (t.redirects >= *c.redirect_limit) {
            t.outcome = Result<Response>(Error(cat("too many redirects (limit ", *c.redirect_limit, ")")));
            return std::nullopt;
        }
        auto target = resolve_reference(t.url, *t.headers.first("Location"));
        if (!target) {
            t.outcome = Result<Response>(Error("redirect target is not a valid URL"));
            return std::nullopt;
        }
        if (!is_fetchable_url(*target)) {
            t.outcome = Result<Response>(Error("redirect to a URL that is not http or https refused"));
            return std::nullopt;
        }
        ++t.redirects;
        // See Other, and the historical behaviour of 301/302 after POST: the next hop is a GET.
        if (t.status == 303 || ((t.status == 301 || t.status == 302) && t.request.method == "POST")) {
            if (t.request.method != "HEAD") t.request.method = "GET";
            t.request.body.reset();
            t.request.headers.remove("Content-Type");
        }
        // Credentials meant for one origin are not handed to another: another scheme, host or
        // port is another server.
        auto from = url::parse(t.url);
        auto to = url::parse(*target);
        if (!from.ok() || !to.ok() || from->origin() != to->origin()) {
            t.request.headers.remove("Authorization");
            t.request.headers.remove("Cookie");
        }
        return target;
    }
    if (!t.head_done) {
        t.outcome = Result<Response>(Error(failure_text(t, code)));
        return std::nullopt;
    }
    Response r;
    r.status = t.status;
    r.url = std::move(t.url);  // the transfer ends here
    r.headers = std::move(t.headers);
    r.redirects_followed = t.redirects;
    if (t.abort == Abort::kSkip) {
        ResponseBuilder::set_body(r, BodyState::kSkipped, {}, {});
    } else if (t.abort == Abort::kTooLarge) {
        ResponseBuilder::set_body(r, BodyState::kTooLarge, {}, too_large_text(c.body_limit));
    } else if (code != CURLE_OK) {
        ResponseBuilder::set_body(r, BodyState::kFailed, {}, failure_text(t, code));
    } else {
        ResponseBuilder::set_body(r, BodyState::kRead, std::move(t.body), {});
    }
    std::string().swap(t.body);
    t.outcome = Result<Response>(std::move(r));
    return std::nullopt;
}

}  // namespace

void CheckQueue::add(std::shared_ptr<Client::Shared> client, std::string url, std::shared_ptr<GuardVerdict> verdict) {
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queued_.push_back({std::move(client), std::move(url), std::move(verdict)});
        // Every drainer is inside a check (or there is none): this one needs another.
        if (drainers_ == checking_ && drainers_ < 4 * kMaxBatch) {
            ++drainers_;
            start = true;
        }
    }
    if (start) guard_pool().submit([self = shared_from_this()] { self->drain(); });
}

void CheckQueue::drain() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!queued_.empty()) {
        Queued item = std::move(queued_.front());
        queued_.pop_front();
        ++checking_;
        hold.unlock();
        Result<std::vector<std::string>> result = Error("destination check failed");
        try {
            const DestinationGuard& guard = item.client->config.destination_guard;
            const auto* staged = guard.target<StagedDestinationGuard>();
            result = staged ? staged->check(item.url) : guard(item.url);
        } catch (...) {
        }
        item.verdict->result = std::move(result);
        item.verdict->ready.store(true, std::memory_order_release);
        wake();
        item = Queued{};  // the client may be let go outside the lock
        hold.lock();
        --checking_;
    }
    --drainers_;
}

// Runs every transfer to its end through one multi handle, driven by socket events: libcurl
// says which sockets it waits on, epoll reports the ready ones and only their transfers are
// advanced (a full sweep over every transfer, each checking its socket with a system call of
// its own, costs more than a small page's transfer). Destination checks run on the check pool
// so that a slow lookup never stalls the other transfers; they wake the loop through an
// eventfd.
class BatchRunner {
public:
    // The multi handle comes from (and goes back to) `shared`; each request goes through its
    // own client (its share, pool, defaults and guard).
    explicit BatchRunner(std::shared_ptr<Client::Shared> shared)
        : shared_(std::move(shared)), multi_(shared_->take_multi()), budget_(shared_->config.batch_body_budget) {
        epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
        int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd >= 0) checks_ = std::make_shared<CheckQueue>(wake_fd);
        if (epoll_fd_ < 0 || !checks_) {
            release_multi();
            return;
        }
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = checks_->wake_fd;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, checks_->wake_fd, &wake);
        if (multi_) {
            curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &BatchRunner::on_socket);
            curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &BatchRunner::on_timer);
            curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        }
    }
    ~BatchRunner() {
        release_multi();
        if (epoll_fd_ >= 0) ::close(epoll_fd_);
    }

    std::vector<Result<Response>> run(std::vector<std::pair<std::shared_ptr<Client::Shared>, Request>> requests) {
        // One allocation for the batch's transfers: they never move once the loop has their
        // addresses.
        const size_t count = requests.size();
        std::unique_ptr<Transfer[]> transfers(new Transfer[count]);
        for (size_t i = 0; i < count; ++i) {
            Transfer& t = transfers[i];
            t.client = std::move(requests[i].first);
            t.pool = t.client.get();
            t.config = &t.pool->config;
            t.budget = &budget_;
            // The URL travels with the hop; the request keeps what the next hops need.
            t.url = std::move(requests[i].second.url);
            t.request = std::move(requests[i].second);
        }
        if (!multi_) {
            for (size_t i = 0; i < count; ++i) {
                transfers[i].started = Clock::now();
                transfers[i].outcome = Result<Response>(Error("could not create the HTTP client"));
                ended(&transfers[i]);
            }
        } else {
            for (size_t i = 0; i < count; ++i) waiting_.push_back(&transfers[i]);
            loop();
        }
        std::vector<Result<Response>> out;
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) out.push_back(std::move(*transfers[i].outcome));
        return out;
    }

private:
    // Reads the hop's URL with the URL parser; the hop goes on with the parser's
    // serialisation, host and port. False (and the outcome set) when it is not an http or
    // https URL.
    static bool read_url(Transfer* t) {
        auto parsed = url::parse(t->url);
        if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
            t->outcome = Result<Response>(Error(parsed.ok() || !looks_like_http_url(t->url)
                                                    ? "only http and https URLs are fetched"
                                                    : "invalid URL"));
            return false;
        }
        std::string_view href = parsed->href();
        if (href != t->url) t->url.assign(href);
        t->host.assign(parsed->host());
        t->port = parsed->port_or_default().value_or(0);
        return true;
    }

    // Starts the hop of a transfer whose URL is set: with the request's pins for the first
    // hop, through the guard otherwise.
    void begin(Transfer* t, bool first_hop) {
        const ClientConfig& c = *t->config;
        const auto now = Clock::now();
        // A request's time starts when it starts, not when its batch was handed over.
        if (first_hop) t->started = now;
        if (first_hop && c.timeout) t->deadline = now + *c.timeout;
        if (!read_url(t)) return;
        if (first_hop && !t->request.pinned_addresses.empty()) {
            start(t, t->request.pinned_addresses);
        } else if (c.destination_guard) {
            if (const auto* staged = c.destination_guard.target<StagedDestinationGuard>();
                staged && staged->immediate) {
                std::optional<Result<std::vector<std::string>>> answer;
                try {
                    answer = staged->immediate(t->url);
                } catch (...) {
                    answer = Result<std::vector<std::string>>(Error("destination check failed"));
                }
                if (answer) {
                    if (!answer->ok()) t->outcome = Result<Response>(Error(answer->message()));
                    else start(t, **answer);
                    return;
                }
            }
            // The check counts as part of connecting: it is bounded by the connect limit and
            // by the request's time-out.
            t->check_deadline = now + c.connect_timeout;
            if (t->deadline) t->check_deadline = std::min(t->check_deadline, *t->deadline);
            auto verdict = std::make_shared<GuardVerdict>();
            t->verdict = verdict;
            checks_->add(t->client, t->url, std::move(verdict));
            guarded_.push_back(t);
        } else {
            start(t, {});
        }
    }

    void start(Transfer* t, const std::vector<std::string>& pins) {
        Status configured = configure_hop(*t, pins);
        if (!configured.ok()) {
            t->outcome = Result<Response>(Error(configured.message()));
            return;
        }
        curl_multi_add_handle(multi_, t->easy);
        ++active_;
    }

    void admit() {
        while (!waiting_.empty() && active_ + guarded_.size() < kMaxBatch) {
            Transfer* t = waiting_.front();
            waiting_.pop_front();
            begin(t, true);
            if (t->outcome) ended(t);
        }
    }

    // The transfer's outcome is final: its end hook hears of it now, not when the batch ends.
    static void ended(Transfer* t) {
        if (t->request.on_end) t->request.on_end(t->started, Clock::now());
        if (t->request.on_answer) t->request.on_answer(*t->outcome);
    }

    // Starts the transfers whose check has answered; ends those whose check ran out of time
    // (the check goes on alone and its answer is dropped).
    void collect_guards() {
        if (guarded_.empty()) return;
        const auto now = Clock::now();
        for (auto it = guarded_.begin(); it != guarded_.end();) {
            Transfer* t = *it;
            if (!t->verdict->ready.load(std::memory_order_acquire)) {
                if (now >= t->check_deadline) {
                    t->outcome = Result<Response>(Error(t->deadline && now >= *t->deadline ? "request timed out"
                                                                                          : "connection timed out"));
                    t->verdict.reset();
                    it = guarded_.erase(it);
                    ended(t);
                } else {
                    ++it;
                }
                continue;
            }
            auto verdict = std::move(*t->verdict->result);
            t->verdict.reset();
            it = guarded_.erase(it);
            if (!verdict.ok()) t->outcome = Result<Response>(Error(verdict.message()));
            else start(t, *verdict);
            if (t->outcome) ended(t);
        }
    }

    void release_multi() {
        if (!multi_) return;
        // The handle outlives this runner in the client's pool: no callback may point here.
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(nullptr));
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(nullptr));
        shared_->give_multi(multi_);
        multi_ = nullptr;
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void* socket_data) {
        auto* runner = static_cast<BatchRunner*>(self);
        if (what == CURL_POLL_REMOVE) {
            ::epoll_ctl(runner->epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
            return 0;
        }
        epoll_event ev{};
        ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        ev.data.fd = fd;
        // libcurl keeps the mark with the socket until it asks for its removal.
        int op = socket_data ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(runner->epoll_fd_, op, fd, &ev) != 0) {
            op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            ::epoll_ctl(runner->epoll_fd_, op, fd, &ev);
        }
        if (!socket_data) curl_multi_assign(runner->multi_, fd, runner);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) {
        auto* runner = static_cast<BatchRunner*>(self);
        if (timeout_ms < 0) runner->timer_.reset();
        else runner->timer_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    // Milliseconds until libcurl's next timer or the first check deadline, at most a second
    // (the checks and the sockets wake the loop; the cap only bounds a lost wake-up).
    int wait_ms() const {
        std::optional<Clock::time_point> next = timer_;
        for (const Transfer* t : guarded_)
            if (!next || t->check_deadline < *next) next = t->check_deadline;
        if (!next) return 1000;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1000));
    }

    void read_done() {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            Transfer* t = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
            curl_multi_remove_handle(multi_, easy);
            --active_;
            if (auto next = finish_hop(*t, code)) {
                t->url = std::move(*next);
                begin(t, false);
            }
            if (t->outcome) ended(t);
        }
    }

    void loop() {
        admit();
        std::array<epoll_event, 2 * kMaxBatch> events;
        int running = 0;
        while (active_ > 0 || !guarded_.empty() || !waiting_.empty()) {
            if (active_ > 0 || !guarded_.empty()) {
                int ready = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), wait_ms());
                for (int i = 0; i < ready; ++i) {
                    const int fd = events[static_cast<size_t>(i)].data.fd;
                    const uint32_t got = events[static_cast<size_t>(i)].events;
                    if (fd == checks_->wake_fd) {
                        uint64_t count = 0;
                        ssize_t drained = ::read(checks_->wake_fd, &count, sizeof count);
                        (void)drained;
                        continue;
                    }
                    int flags = 0;
                    if (got & EPOLLIN) flags |= CURL_CSELECT_IN;
                    if (got & EPOLLOUT) flags |= CURL_CSELECT_OUT;
                    if (got & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
                    curl_multi_socket_action(multi_, fd, flags, &running);
                }
                if (timer_ && Clock::now() >= *timer_) {
                    timer_.reset();
                    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
                }
            }
            read_done();
            resume_paused();
            collect_guards();
            admit();
        }
    }

    // Transfers paused for room in the body budget try again once room was freed (each
    // pauses again at once if there is still none).
    void resume_paused() {
        for (Transfer* t : budget_.take_resumable()) curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }

    std::shared_ptr<Client::Shared> shared_;
    CURLM* multi_;
    int epoll_fd_ = -1;
    std::shared_ptr<CheckQueue> checks_;
    BodyBudget budget_;
    std::optional<Clock::time_point> timer_;
    std::deque<Transfer*> waiting_;
    std::vector<Transfer*> guarded_;
    size_t active_ = 0;
};

Result<Response> Client::fetch(Request request) const {
    std::vector<Request> one;
    one.push_back(std::move(request));
    return std::move(fetch_all(std::move(one)).front());
}

std::vector<Result<Response>> Client::fetch_all(std::vector<Request> requests) const {
    if (requests.empty()) return {};
    std::vector<std::pair<std::shared_ptr<Shared>, Request>> each;
    each.reserve(requests.size());
    for (Request& request : requests) each.emplace_back(shared_, std::move(request));
    BatchRunner runner(shared_);
    return runner.run(std::move(each));
}

std::vector<Result<Response>> Client::fetch_each(std::vector<std::pair<const Client*, Request>> requests) {
    if (requests.empty()) return {};
    std::vector<std::pair<std::shared_ptr<Shared>, Request>> each;
    each.reserve(requests.size());
    for (auto& [client, request] : requests) each.emplace_back(client->shared_, std::move(request));
    BatchRunner runner(each.front().first);
    return runner.run(std::move(each));
}

}  // namespace lk::http
