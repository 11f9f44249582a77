#pragma once
// HTTP client on libcurl. One Client owns one libcurl share, so its cookie store, DNS cache,
// TLS sessions and connection cache are its own and are used by every request it sends, from
// any thread. Only http and https URLs are fetched, on every request and every redirect.
// TLS peers (sites and https proxies) are always verified against the system's trust store;
// there is deliberately no switch to turn that off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/headers.h"

namespace lk::http {

inline constexpr size_t kDefaultBodyLimit = size_t{64} * 1024 * 1024;
inline constexpr size_t kMaxBatch = 32;
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{120'000};
inline constexpr size_t kDefaultBatchBodyBudget = size_t{256} * 1024 * 1024;

// Decides whether a URL may be fetched and where its connection may go. Called with the
// serialised URL of every hop the client sends without pinned addresses (a redirect target
// included); an error ends the request with its message. The addresses returned (IP
// literals) become the only ones the connection to that URL's host and port may use; an
// empty list leaves the resolution to the client.
using DestinationGuard = std::function<Result<std::vector<std::string>>(const std::string& url)>;

// A guard whose answer can often be given without waiting (an address literal, checks turned
// off): `immediate` is asked first, on the batch's own thread, and must never block; when it
// has no answer (a name to look up) `check` runs on the client's check threads. Stored in a
// DestinationGuard, which the client recognises; called as a whole it is `check` with the
// shortcut in front.
struct StagedDestinationGuard {
    std::function<std::optional<Result<std::vector<std::string>>>(const std::string& url)> immediate;
    DestinationGuard check;

    Result<std::vector<std::string>> operator()(const std::string& url) const {
        if (immediate)
            if (auto answer = immediate(url)) return std::move(*answer);
        return check(url);
    }
};

enum class ProxyMode {
    kDirect,       // no proxy, whatever the environment says
    kUrl,          // every request, http and https alike, through `proxy`
    kEnvironment,  // the standard proxy variables (http_proxy, https_proxy, no_proxy, ...)
};

struct ClientConfig {
    ProxyMode proxy_mode = ProxyMode::kDirect;
    // http://, https://, socks5:// (names resolved here) or socks5h:// (names resolved by the
    // proxy), optionally with user and password. Never shown in any message.
    std::string proxy;
    // Redirects are followed only when set, at most this many per request.
    std::optional<unsigned> redirect_limit;
    // Covers the whole request from the moment it starts (not when its batch is handed over):
    // the destination checks, connecting, every redirect, the head and the body.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> user_agent;
    // Sent with every request; an entry replaces User-Agent or an earlier one of its name.
    Headers default_headers;
    bool cookie_store = false;
    // A longer body makes the response's body unreadable; the transfer stops there.
    size_t body_limit = kDefaultBodyLimit;
    DestinationGuard destination_guard;
    // Bounds on every hop, with or without `timeout`: connecting (the destination check, the
    // name lookup and the TCP and TLS handshakes) and waiting while the server sends nothing
    // (before the head or inside the body; counted in whole seconds, at least one).
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
    // The bodies being read in one batch (through this client's fetch_all, or a fetch_each
    // that starts with it) hold about this much memory together, plus one body's limit at
    // most: a transfer that would pass it waits until another body is done.
    size_t batch_body_budget = kDefaultBatchBodyBudget;
};

// What the head hook sees: the head of the response that will be answered (never that of
// a redirect the client follows).
struct ResponseHead {
    uint16_t status = 0;
    const Headers& headers;
    const std::string& url;
};

enum class HeadAction { kReadBody, kSkipBody };

class Response;

struct Request {
    std::string method = "GET";
    // An absolute http or https URL. It is read by the URL parser and the parser's
    // serialisation is what is checked and fetched (and answered as Response::url).
    std::string url;
    // Added after the client's defaults, replacing those of the same name.
    Headers headers;
    // Default headers of the client that this request leaves out (names, any case).
    std::vector<std::string> omit_default_headers;
    std::optional<std::string> body;
    // Addresses (IP literals) already approved for the URL's host; the connection for the
    // first hop goes only to them and the guard is not consulted for that hop.
    std::vector<std::string> pinned_addresses;
    // Called when the final head has arrived; kSkipBody ends the transfer before the body.
    std::function<HeadAction(const ResponseHead&)> on_head;
    // Called once when the request has ended, answered or failed at any step: with the moment
    // its first hop started (not when its batch was handed over) and the moment its outcome was
    // complete, so an answer's time covers its whole body. Called on the batch's own thread.
    std::function<void(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point ended)>
        on_end;
    // Called once right after on_end, on the batch's thread, with the request's final outcome,
    // while the rest of the batch goes on: a caller can start on each answer as it arrives. It
    // may move the outcome out; the batch's answer list then holds what is left of it.
    std::function<void(Result<Response>& outcome)> on_answer;

    static Request get(std::string url);
    // application/x-www-form-urlencoded body of the pairs, in order.
    static Request form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);
    // application/json body of already serialised JSON text.
    static Request json_post(std::string url, std::string json_text);
};

enum class BodyState {
    kRead,      // the whole body is in body()
    kSkipped,   // the head hook asked not to read it
    kTooLarge,  // longer than the client's body limit
    kFailed,    // the transfer failed after the head (reset, time-out, ...)
};

class Response {
public:
    uint16_t status = 0;
    // The URL of the answer in the parser's serialisation: the request's, or the last redirect
    // target followed.
    std::string url;
    Headers headers;
    unsigned redirects_followed = 0;

    // The standard phrase of the status, or "<unknown status code>".
    std::string_view reason() const;

    BodyState body_state() const { return body_state_; }
    bool body_readable() const { return body_state_ == BodyState::kRead; }
    // The body bytes; empty unless body_readable().
    const std::string& body() const { return body_; }
    // Why the body cannot be read; empty when it can.
    const std::string& body_error() const { return body_error_; }
    // The body, or its error (a skipped body counts as unreadable).
    Result<std::string> body_result() const;
    // The body as UTF-8 text: a byte-order mark, else the charset of the first Content-Type,
    // else UTF-8; undecodable bytes become U+FFFD. Fails like body_result().
    Result<std::string> text() const;

private:
    friend struct ResponseBuilder;
    BodyState body_state_ = BodyState::kRead;
    std::string body_;
    std::string body_error_;
};

class Client {
public:
    // Fails when the proxy is not one the client can use ("Invalid proxy: " is the caller's).
    static Result<Client> create(ClientConfig config);

    // Blocks the calling thread until the response (or failure) is complete.
    Result<Response> fetch(Request request) const;
    // Fetches concurrently, at most kMaxBatch at a time, through one multi handle; answers in
    // the order of the requests. One slow or failing request never holds up another.
    std::vector<Result<Response>> fetch_all(std::vector<Request> requests) const;
    // The same for requests that go through different clients (each with its own defaults,
    // cookies, proxy and guard), still through one multi handle; answers in request order.
    static std::vector<Result<Response>> fetch_each(std::vector<std::pair<const Client*, Request>> requests);

    const ClientConfig& config() const;

    struct Shared;

private:
    explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// Checks a proxy URL the way Client::create does; the message never repeats the URL.
Status validate_proxy_url(std::string_view proxy);

// application/x-www-form-urlencoded serialisation of name/value pairs.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace lk::http
