#include "services/web/server.h"

#include <httplib.h>

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/base/strings.h"
#include "services/web/timestamp.h"

namespace lk::web {
namespace {

std::string log_time() { return utc_timestamp(std::time(nullptr)); }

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

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// The numeric address and port of one end of a socket (getpeername or getsockname); the
// outputs are left as they are when the socket has none.
void numeric_address(int (*which)(int, sockaddr*, socklen_t*), int fd, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (which(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One keep-alive connection. Reads are buffered (the request parser asks for one byte at a
// time); writes are gathered and sent once per answer, so the head and the body of an answer
// leave in one segment instead of two. Pending writes are sent before any read waits on the
// socket, so an interim answer such as "100 Continue" is never held back.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, int read_timeout_ms, int write_timeout_ms)
        : fd_(fd), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {
        numeric_address(getpeername, fd, remote_ip_, remote_port_);
    }

    bool is_readable() const override { return start_ < end_ || wait(POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return !broken_; }

    ssize_t read(char* ptr, size_t size) override {
        if (start_ == end_) {
            if (!flush() || !wait(POLLIN, read_timeout_ms_)) return -1;
            ssize_t n;
            do {
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            start_ = 0;
            end_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, end_ - start_);
        std::memcpy(ptr, buffer_ + start_, n);
        start_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (broken_) return -1;
        out_.append(ptr, size);
        // A large answer goes out as it is written rather than gathered whole.
        if (out_.size() >= kGather && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        numeric_address(getsockname, fd_, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Sends what was written; false once the peer is gone or stopped reading for too long.
    bool flush() {
        size_t sent = 0;
        while (!broken_ && sent < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, write_timeout_ms_)) {
                continue;
            } else {
                broken_ = true;
            }
        }
        out_.clear();
        return !broken_;
    }

    bool has_buffered_input() const { return start_ < end_; }

private:
    static constexpr size_t kGather = 64 * 1024;

    bool wait(short events, int timeout_ms) const {
        pollfd p{fd_, events, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeout_ms);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }

    int fd_;
    int read_timeout_ms_;
    int write_timeout_ms_;
    std::string remote_ip_;
    int remote_port_ = -1;
    char buffer_[16 * 1024];
    size_t start_ = 0;
    size_t end_ = 0;
    std::string out_;
    bool broken_ = false;
};

// The transport, with two things changed:
// - it listens with a backlog of 5, so 200 clients connecting at once overflow the accept queue
//   and the kernel drops their handshakes; calling listen() again on the bound socket raises
//   the backlog to the system's limit;
// - its own keep-alive loop wakes every 10 ms and then sleeps 1 ms while a connection is idle,
//   and only sees a stop between requests, so stopping waited for every idle client to leave.
//   Here an idle connection sleeps in one poll on its socket and the stop signal, and the
//   answers go out through Connection above.
class Transport : public httplib::Server {
public:
    Transport() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Transport() override {
        if (stop_fd_ >= 0) ::close(stop_fd_);
    }

    void widen_backlog() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }
    // Wakes every idle connection so that it closes (level-triggered: stays set).
    void signal_stop() {
        if (stop_fd_ < 0) return;
        uint64_t one = 1;
        ssize_t written = ::write(stop_fd_, &one, sizeof one);
        static_cast<void>(written);
    }
    void set_timeouts(int keep_alive_ms, int read_ms, int write_ms, size_t max_requests) {
        keep_alive_ms_ = keep_alive_ms;
        read_ms_ = read_ms;
        write_ms_ = write_ms;
        max_requests_ = max_requests;
    }

private:
    bool process_and_close_socket(socket_t fd) override {
        Connection connection(fd, read_ms_, write_ms_);
        bool ok = true;
        for (size_t count = max_requests_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
            if (!connection.has_buffered_input() && !wait_for_request(fd)) break;
            bool closed = false;
            ok = process_request(connection, count == 1, closed, nullptr);
            if (!connection.flush() || !ok || closed) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return ok;
    }

    // True when a request starts before the keep-alive time runs out and no stop was asked.
    bool wait_for_request(int fd) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(keep_alive_ms_);
        for (;;) {
            int n = ::poll(p, stop_fd_ >= 0 ? 2 : 1, remaining_ms(deadline));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || (p[1].revents & POLLIN)) return false;
            return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
    }

    int stop_fd_;
    int keep_alive_ms_ = 5000;
    int read_ms_ = 10000;
    int write_ms_ = 10000;
    size_t max_requests_ = 1000;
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
    http.set_payload_max_length(kMaxBodyBytes);
    // The socket-level timeouts the transport sets on each accepted socket, and the same for the
    // connection loop above.
    http.set_read_timeout(10, 0);
    http.set_write_timeout(10, 0);
    http.set_timeouts(5000, 10000, 10000, 1000);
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

bool Server::listen(const std::string& host, int port) {
    if (!impl_->http.bind_to_port(host, port)) return false;
    impl_->http.widen_backlog();
    return impl_->http.listen_after_bind();
}

void Server::stop() {
    impl_->http.signal_stop();
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace lk::web
