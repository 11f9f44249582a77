#include "services/web/server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <ctime>
#include <thread>

#include "platform/base/strings.h"

namespace lk::web {
namespace {

std::string log_time() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

Request to_request(const httplib::Request& in) {
    Request out;
    out.method = in.method;
    out.path = in.path;
    for (const auto& [key, value] : in.params) out.query.emplace(key, value);
    for (const auto& [key, value] : in.headers) out.headers.emplace(ascii_lower(key), value);
    out.body = in.body;
    out.remote_address = in.remote_addr;
    return out;
}

void write_response(const Response& from, httplib::Response& to) {
    to.status = from.status;
    for (const auto& [key, value] : from.headers) to.set_header(key, value);
    if (from.status != 204) to.set_content(from.body, from.content_type.empty() ? "application/json" : from.content_type);
}

// The transport binds with a listen backlog of 5, so 200 clients connecting at once overflow the
// accept queue and the kernel drops their handshakes. Calling listen() again on the bound socket
// raises the backlog to the system's limit.
class Transport : public httplib::Server {
public:
    void widen_backlog() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }
};

}  // namespace

struct Server::Impl {
    Service& service;
    std::function<void(const std::string&)> log;
    Transport http;
    std::thread thread;
};

Server::Server(Service& service, std::function<void(const std::string&)> log)
    : impl_(new Impl{service, std::move(log), {}, {}}) {
    auto& http = impl_->http;
    // The transport holds one thread per open connection for as long as the client keeps it
    // alive, so the pool must cover every client that may be connected at once (the interface
    // uses a handful; the load bench 200); idle connections are closed after 5 seconds.
    http.new_task_queue = [] { return new httplib::ThreadPool(256); };
    http.set_tcp_nodelay(true);
    http.set_keep_alive_timeout(5);
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_keep_alive_max_count(1000);
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        write_response(impl_->service.handle(to_request(req)), res);
    };
    const std::string any = ".*";
    http.Get(any, handler);
    http.Post(any, handler);
    http.Put(any, handler);
    http.Patch(any, handler);
    http.Delete(any, handler);
    http.Options(any, handler);
    // Answers the transport layer made itself (413 for an oversized body, 400 for a broken
    // request) get the same JSON error form as the service's own.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string message = res.status == 413 ? "Request body is larger than 1 MB" : "Request refused";
        auto error = error_response(res.status, message);
        res.set_content(error.body, "application/json");
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        auto error = error_response(500, "Internal error");
        res.status = 500;
        res.set_content(error.body, "application/json");
    });
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (!impl_->log) return;
        impl_->log(cat(log_time(), " ", req.remote_addr, " ", req.method, " ", req.path, " ", res.status, " ",
                       res.body.size()));
    });
}

Server::~Server() { stop(); }

Result<int> Server::start(const std::string& host, int port) {
    int bound = port == 0 ? impl_->http.bind_to_any_port(host) : (impl_->http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return Error(cat("Cannot listen on ", host, ":", port));
    impl_->http.widen_backlog();
    impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
    return bound;
}

bool Server::listen(const std::string& host, int port) { return impl_->http.listen(host, port); }

void Server::stop() {
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace lk::web
