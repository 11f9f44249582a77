#include "services/web/server.h"

#include <httplib.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"
#include "platform/url/encoding.h"
#include "services/web/http_head.h"
#include "services/web/log_writer.h"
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

// Hands a file or text range to the connection being answered (defined with Connection below).
bool send_file_range(const std::shared_ptr<const FileBody>& file, uint64_t offset, uint64_t length);
bool send_text_range(const std::shared_ptr<const std::string>& text, uint64_t offset, uint64_t length);
// Holds `bytes` of the budget of answers waiting for their clients for the connection being
// answered; false when the budget is spent and `may_refuse`.
bool reserve_answer(size_t bytes, bool may_refuse);

// What answers waiting for their clients may hold in memory, over all connections. A client
// that does not read keeps its answer until the drain time runs out; forty of them on a 20 MiB
// report would otherwise hold 800 MiB.
constexpr size_t kAnswerBudget = 64 * 1024 * 1024;
// A file answer holds one piece of this size at a time.
constexpr size_t kFilePiece = 256 * 1024;
// What the kernel may hold of a connection's unsent answer (SO_SNDBUF; Linux doubles it for its
// bookkeeping): one piece, like the service's own per-connection bound.
constexpr size_t kSendBuffer = kFilePiece;
// Answers from this size on (and every file answer, for its piece) are held against the budget
// before they are written, and an answer to GET is refused with 503 when it is spent; smaller
// ones (/health, the usual JSON) are always answered and counted while they wait. The answer
// to a change is never refused: the change is made, and its caller must learn so.
constexpr size_t kLargeAnswer = kFilePiece;

// Whether an answer of `bytes` fits the budget while `queued` bytes wait.
bool answer_fits(size_t queued, size_t bytes) { return queued == 0 || queued + bytes <= kAnswerBudget; }

// The answer given instead of a large one while the budget is spent: the CORS headers stay, so
// the window can read it.
Response busy_response(const Response& large) {
    Response busy = error_response(503, "The service is busy sending other answers; try again in a moment");
    for (const auto& [name, value] : large.headers) {
        if (starts_with(name, "Access-Control-") || name == "Vary" || name == "Cache-Control" ||
            name == "X-Content-Type-Options") {
            busy.headers.emplace_back(name, value);
        }
    }
    busy.headers.emplace_back("Retry-After", "2");
    return busy;
}

void write_response(Response from, const std::string& method, httplib::Response& to) {
    if (method != "HEAD" && (from.file || from.body.size() >= kLargeAnswer) &&
        !reserve_answer(from.file ? kFilePiece : from.body.size(), method == "GET")) {
        from = busy_response(from);
    }
    to.status = from.status;
    for (const auto& [key, value] : from.headers) to.set_header(key, value);
    if (!from.file && from.body.size() >= kLargeAnswer) {
        // A large answer is not copied into the connection's buffer: the connection sends it
        // from this one copy as the socket takes it (the bytes written for it are stand-ins).
        auto text = std::make_shared<const std::string>(std::move(from.body));
        to.set_content_provider(text->size(), from.content_type.empty() ? "application/json" : from.content_type,
                                [text](size_t offset, size_t length, httplib::DataSink& sink) {
                                    if (!send_text_range(text, offset, length)) return false;
                                    static const char stand_in = 0;
                                    return sink.write(&stand_in, length);
                                });
        return;
    }
    if (from.file) {
        // The transport writes the head and asks for each range; the connection then sends it
        // from the file. The bytes written for a range are stand-ins it drops.
        auto file = from.file;
        to.set_content_provider(static_cast<size_t>(file->size), from.content_type,
                                [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    if (!send_file_range(file, offset, length)) return false;
                                    static const char stand_in = 0;
                                    return sink.write(&stand_in, length);
                                });
        return;
    }
    if (from.status != 204) to.set_content(from.body, from.content_type.empty() ? "application/json" : from.content_type);
}

// Rounded up: a wait of this long ends at or after the deadline, so a read that timed out sees
// the deadline passed (and answers 408) instead of stopping a fraction of a millisecond short.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

using Clock = std::chrono::steady_clock;

// Set on the thread whose request's body stopped arriving within the request's time, so the
// answer says 408 rather than the transport's 400.
thread_local bool read_timed_out = false;

class Connection;
// The connection whose request this thread is answering (for a file answer's range).
thread_local Connection* answering = nullptr;

// The methods the service answers; the transport's parser would answer any other with two
// bare 400s (its request line check, then the header lines read as a request).
bool is_served_method(std::string_view method) {
    for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        if (method == m) return true;
    }
    return false;
}

// How long a client may take to send a request head (and a body of up to kLoopBodyBytes, which
// is gathered the same way), how long a keep-alive connection may sit idle before its next
// request, and how many requests one connection may send.
constexpr auto kRequestTime = std::chrono::seconds(10);
constexpr int kKeepAliveSeconds = 5;
constexpr size_t kMaxRequestsPerConnection = 1000;
constexpr int kWriteTimeoutMs = 10000;
// How long a client may take to read an answer once the socket is full.
constexpr auto kDrainTime = std::chrono::seconds(10);
// The body of a request refused for its declared size is read and dropped up to this much
// (within kDrainTime), so the client gets its answer; a larger one is closed on at once.
constexpr uint64_t kRefusedBodyBytes = uint64_t{1} << 30;
// Bodies up to this size are gathered from the epoll set like the head before the request is
// answered; larger ones (document uploads), chunked ones and bodies sent after "100 Continue"
// are read by a heavy worker.
constexpr size_t kLoopBodyBytes = 1024 * 1024;
// What may be held in gathered bodies at once, over all connections.
constexpr size_t kLoopBodyBudget = 64 * 1024 * 1024;
// Of it, what requests without a session (sign-in, a reset, any caller of an open route) may
// hold together while their bodies arrive. Every client of this loopback service is the same
// peer, so a share per address would bound nothing; this one leaves the rest to signed-in
// callers, whatever anyone without a session sends or withholds.
constexpr size_t kAnonymousBodyShare = kLoopBodyBudget / 4;

// Takes `bytes` of `held` when the total stays within `bound`.
bool take(std::atomic<size_t>& held, size_t bytes, size_t bound) {
    size_t now = held.load();
    do {
        if (now + bytes > bound) return false;
    } while (!held.compare_exchange_weak(now, now + bytes));
    return true;
}

// One keep-alive connection. Input is buffered: what arrives is appended until a
// request is complete, and the request parser then reads from the buffer (it asks for one byte
// at a time). Writes are gathered and sent once per answer, so the head and the body of an
// answer leave in one segment. Pending writes are sent before any read waits on the socket, so
// an interim answer such as "100 Continue" is never held back. The socket is non-blocking.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, int stop_fd, std::atomic<size_t>& queued) : fd_(fd), stop_fd_(stop_fd), queued_(queued) {
        numeric_address(getpeername, fd, remote_ip_, remote_port_);
    }
    ~Connection() override { queued_ -= charged_; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_readable() const override { return at_ < in_.size() || wait(POLLIN, remaining_ms(deadline_)); }
    bool is_writable() const override { return !broken_; }

    ssize_t read(char* ptr, size_t size) override {
        if (at_ == in_.size()) {
            drop_read();
            // A body read by a worker must also arrive before the request's deadline.
            if (!flush()) return -1;
            for (;;) {
                ssize_t n = ::recv(fd_, ptr, size, 0);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN, remaining_ms(deadline_))) continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() >= deadline_) read_timed_out = true;
                return -1;
            }
        }
        size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

    // An answer is gathered whole and sent by send_some(): a thread never waits for a client to
    // read it (the event loop sends the rest when the socket takes more).
    ssize_t write(const char* ptr, size_t size) override {
        if (broken_) return -1;
        // The stand-in bytes of a file range (see tail) are not kept.
        size_t skipped = std::min(size, skip_);
        skip_ -= skipped;
        if (skipped == size) return static_cast<ssize_t>(size);
        if (has_tail() && !materialize()) return -1;
        out_.append(ptr + skipped, size - skipped);
        return static_cast<ssize_t>(size);
    }

    // A range of a file to send after what was written, read from disk in pieces as the socket
    // takes them. The `length` bytes the transport writes for it next are stand-ins and dropped.
    // A second range (a multi-range answer) or a write after it is read into memory instead.
    bool tail(std::shared_ptr<const FileBody> file, uint64_t offset, uint64_t length) {
        if (has_tail() && !materialize()) return false;
        file_ = std::move(file);
        return start_tail(offset, length);
    }
    // The same for a range of a large answer held in memory.
    bool tail(std::shared_ptr<const std::string> text, uint64_t offset, uint64_t length) {
        if (has_tail() && !materialize()) return false;
        if (offset + length > text->size()) return false;
        text_ = std::move(text);
        return start_tail(offset, length);
    }

    // Takes `bytes` of the budget of waiting answers for the answer being written. When nothing
    // else waits, an answer larger than the whole budget still goes.
    bool reserve(size_t bytes, bool may_refuse) {
        size_t now = queued_.load();
        do {
            if (may_refuse && !answer_fits(now, bytes)) return false;
        } while (!queued_.compare_exchange_weak(now, now + bytes));
        charged_ += bytes;
        return true;
    }
    // Counts against the budget what this connection holds now (its unsent bytes, the rest of a
    // large answer, a file's piece), in place of what it was charged before.
    void settle() {
        size_t now = held();
        if (now >= charged_) {
            queued_ += now - charged_;
        } else {
            queued_ -= charged_ - now;
        }
        charged_ = now;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        numeric_address(getsockname, fd_, ip, port);
    }
    // The transport answers 500 for a socket at or above FD_SETSIZE, a guard for its own
    // select()-based streams; this stream polls, so it reports a number below the bound.
    socket_t socket() const override { return fd_ < FD_SETSIZE ? fd_ : 0; }

    // Sends what was written, waiting for the socket (interim answers and the server's own
    // short refusals only); false once the peer is gone or stopped reading for too long.
    bool flush() {
        size_t sent = sent_;
        while (!broken_ && sent < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, kWriteTimeoutMs)) {
                continue;
            } else {
                broken_ = true;
            }
        }
        out_.clear();
        sent_ = 0;
        return !broken_;
    }

    enum class Sent { all, blocked, broken };
    // Sends what the socket takes now, without waiting.
    Sent send_some() {
        Sent head = send_buffer();
        if (head != Sent::all || !has_tail()) return head;
        if (text_) {
            size_t at = static_cast<size_t>(tail_at_);
            Sent sent = send_from(text_->data(), static_cast<size_t>(tail_end_), at);
            tail_at_ = at;
            if (sent == Sent::blocked) return Sent::blocked;
            text_.reset();
            return broken_ ? Sent::broken : Sent::all;
        }
        while (!broken_) {
            if (piece_at_ == piece_.size()) {
                if (tail_at_ >= tail_end_) break;
                piece_.resize(static_cast<size_t>(std::min<uint64_t>(kFilePiece, tail_end_ - tail_at_)));
                ssize_t n = ::pread(file_->fd, piece_.data(), piece_.size(), static_cast<off_t>(tail_at_));
                if (n <= 0) {
                    broken_ = true;  // the file shrank or failed: the client sees a short answer
                    break;
                }
                piece_.resize(static_cast<size_t>(n));
                piece_at_ = 0;
                tail_at_ += static_cast<uint64_t>(n);
            }
            if (send_from(piece_.data(), piece_.size(), piece_at_) == Sent::blocked) return Sent::blocked;
        }
        file_.reset();
        piece_.clear();
        piece_.shrink_to_fit();
        piece_at_ = 0;
        return broken_ ? Sent::broken : Sent::all;
    }

    // Sends `bytes` from `at` on until the socket would block or the connection breaks.
    Sent send_from(const char* bytes, size_t size, size_t& at) {
        while (!broken_ && at < size) {
            ssize_t n = ::send(fd_, bytes + at, size - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return Sent::blocked;
            } else {
                broken_ = true;
            }
        }
        return broken_ ? Sent::broken : Sent::all;
    }

    Sent send_buffer() {
        if (send_from(out_.data(), out_.size(), sent_) == Sent::blocked) return Sent::blocked;
        out_.clear();
        out_.shrink_to_fit();
        sent_ = 0;
        return broken_ ? Sent::broken : Sent::all;
    }
    size_t unsent() const { return out_.size() - sent_; }

    // While the request is gathered: appends what the socket has (non-blocking). 0: the peer closed or
    // failed; -1: nothing more for now; else the bytes read.
    ssize_t fill() {
        drop_read();
        char chunk[16 * 1024];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                in_.append(chunk, static_cast<size_t>(n));
                return n;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
        }
    }
    // Reads and drops up to `most` bytes (non-blocking), with fill()'s answers.
    ssize_t drop_some(uint64_t most) {
        in_.clear();
        at_ = 0;
        char chunk[64 * 1024];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, most)), 0);
            if (n > 0) return n;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
        }
    }
    // The bytes received and not yet read by the parser.
    std::string_view pending() const { return std::string_view(in_).substr(at_); }
    // Renames the header `lower_name` (lower case, with its colon) in the first `head_size`
    // bytes of what is pending, so the parser no longer sees it: its first letter becomes 'X'.
    void hide_header(size_t head_size, std::string_view lower_name) {
        std::string_view head = pending().substr(0, head_size);
        for (size_t line = head.find("\r\n"); line != std::string_view::npos; line = head.find("\r\n", line + 2)) {
            if (ascii_iequals(head.substr(line + 2, lower_name.size()), lower_name)) in_[at_ + line + 2] = 'X';
        }
    }
    bool has_pending() const { return at_ < in_.size(); }
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    int fd() const { return fd_; }

private:
    static constexpr size_t kGather = 64 * 1024;

    void drop_read() {
        if (at_ == 0) return;
        in_.erase(0, at_);
        at_ = 0;
    }

    bool wait(short events, int timeout_ms) const {
        if (timeout_ms <= 0) return false;
        pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        int n;
        do {
            n = ::poll(p, 2, timeout_ms);
        } while (n < 0 && errno == EINTR);
        return n > 0 && p[1].revents == 0;
    }

    int fd_;
    int stop_fd_;
    std::string remote_ip_;
    int remote_port_ = -1;
    std::string in_;
    size_t at_ = 0;
    bool has_tail() const { return file_ || text_; }
    bool start_tail(uint64_t offset, uint64_t length) {
        tail_at_ = offset;
        tail_end_ = offset + length;
        skip_ = static_cast<size_t>(length);
        return true;
    }
    // Reads the pending range into the output (a rare multi-range answer).
    bool materialize() {
        if (text_) {
            out_.append(*text_, static_cast<size_t>(tail_at_), static_cast<size_t>(tail_end_ - tail_at_));
            text_.reset();
            return true;
        }
        std::string bytes(static_cast<size_t>(tail_end_ - tail_at_), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::pread(file_->fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(tail_at_ + got));
            if (n <= 0) {
                broken_ = true;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        out_ += bytes;
        file_.reset();
        return true;
    }
    size_t held() const {
        return out_.size() - sent_ + (text_ ? static_cast<size_t>(tail_end_ - tail_at_) : 0) + (file_ ? piece_.capacity() : 0);
    }

    std::atomic<size_t>& queued_;
    size_t charged_ = 0;  // of queued_, for what this connection holds
    std::string out_;
    size_t sent_ = 0;  // of out_, by send_some()
    // The rest of the answer, sent after out_: a file range read in pieces, or a large answer.
    std::shared_ptr<const FileBody> file_;
    std::shared_ptr<const std::string> text_;
    uint64_t tail_at_ = 0;
    uint64_t tail_end_ = 0;
    size_t skip_ = 0;
    std::string piece_;  // read from the file, being sent
    size_t piece_at_ = 0;
    bool broken_ = false;
    Clock::time_point deadline_ = Clock::now() + kRequestTime;
};

bool send_file_range(const std::shared_ptr<const FileBody>& file, uint64_t offset, uint64_t length) {
    return answering && answering->tail(file, offset, length);
}
bool send_text_range(const std::shared_ptr<const std::string>& text, uint64_t offset, uint64_t length) {
    return answering && answering->tail(text, offset, length);
}
bool reserve_answer(size_t bytes, bool may_refuse) { return !answering || answering->reserve(bytes, may_refuse); }

// A connection with the server's view of its next request.
struct Client {
    Client(int fd, int stop_fd, std::atomic<size_t>& queued) : stream(fd, stop_fd, queued) {}
    Connection stream;
    HeadReader head;
    size_t requests_left = kMaxRequestsPerConnection;
    // When the sweep closes it (steady clock, in its own ticks); never while a request runs.
    std::atomic<Clock::rep> deadline{0};
    void set_deadline(Clock::time_point t) { deadline.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
    void no_deadline() { deadline.store(std::numeric_limits<Clock::rep>::max(), std::memory_order_relaxed); }
    bool started = false;  // a byte of the next request has arrived
    size_t needed = 0;     // bytes of head and body to gather before the request is answered
    size_t body_held = 0;  // of them, body bytes counted against kLoopBodyBudget
    // A caller without a session: the body bytes it sent so far, counted against
    // kAnonymousBodyShare, and the answer once the share is spent.
    bool anonymous = false;
    size_t anonymous_held = 0;
    Response busy;
    bool heavy = false;    // checks a password (the few heavy workers)
    bool reads_body = false;  // reads its own body from the socket (the body readers)
    // A chunked body gathered in the loop: where it starts, its bound, and how far it arrived.
    bool chunked = false;
    size_t head_size = 0;
    size_t chunk_limit = 0;
    ChunkedReader chunks;
    // Set by the sweep when the connection's time ran out (its reading side is shut down then).
    std::atomic<bool> late{false};
    // An answer is still being sent (the socket was full); `keep` says whether the connection
    // goes on after it.
    std::atomic<bool> draining{false};
    bool keep = false;
    // Body bytes of a refused request still to be read and dropped before the close.
    uint64_t refused_body = 0;
};

// The transport's request parser and router, behind a server loop of its own:
// - the transport's accept loop held one thread per open connection (256 in all), so 256
//   clients sending a byte a second took the whole service down; its keep-alive loop woke every
//   10 ms, and it listened with a backlog of 5 (200 clients connecting at once overflowed it);
// - here every connection waits for its next request in one epoll set (one-shot), and a few
//   threads wait on the set: the thread that receives the bytes completing a request answers it
//   at once (no hand-over between threads), and a thread that receives part of a head keeps
//   the bytes and goes back to waiting. An idle keep-alive connection and a client sending a
//   byte a second cost a buffer, never a thread. Only the thread that got a connection's event
//   touches it, so a request takes no lock; the sweep that enforces the deadlines only shuts
//   a late connection down, and its owner then closes it;
// - the head must arrive within kRequestTime and stay within 64 KiB and 100 header lines (else
//   431); a declared body over the route's limit is refused with 413 before any of it is read;
//   an idle connection is closed after kKeepAliveSeconds;
// - requests that read their body from the socket themselves, or that check a password (a large
//   block of memory and a fraction of a second each), go to a few heavy workers of their own,
//   so the threads answering /health and signed-in requests are never all taken by them.
class Transport : public httplib::Server {
public:
    using Log = std::function<void(std::string_view address, std::string_view method, std::string_view path, int status,
                                   size_t size)>;

    Transport() = default;
    ~Transport() override {
        close_listener();
        for (int fd : {epoll_, stop_fd_, timer_fd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void set_refusal_log(Log log) { refusal_log_ = std::move(log); }
    // Asked before a body is read: a refusal refuses the request (a route that needs a session
    // and got none), so no byte of its body is read; `busy` is the answer when a caller without
    // a session finds the share of bodies without one spent.
    struct Admission {
        std::optional<Response> refusal;
        bool signed_in = false;
        std::function<Response()> busy;
    };
    using Gate = std::function<Admission(const HeadScan& head)>;
    void set_body_gate(Gate gate) { body_gate_ = std::move(gate); }
    // The CORS headers of an answer to a page of `origin` (none for an origin not allowed).
    using Cors = std::function<std::vector<std::pair<std::string, std::string>>(const std::string& origin)>;
    void set_cors(Cors cors) { cors_ = std::move(cors); }

    bool bind(const std::string& host, int port, int& bound) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (epoll_ < 0 || stop_fd_ < 0 || timer_fd_ < 0) return false;
        bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
        if (bound <= 0 || svr_sock_ == INVALID_SOCKET) return false;
        ::listen(svr_sock_, SOMAXCONN);
        int flags = ::fcntl(svr_sock_, F_GETFL);
        ::fcntl(svr_sock_, F_SETFL, flags | O_NONBLOCK);
        return true;
    }

    // Serves until stop_serving(); false when the server could not start.
    bool serve() {
        if (epoll_ < 0 || svr_sock_ == INVALID_SOCKET) return false;
        add(svr_sock_, kListenTag, EPOLLIN);
        add(stop_fd_, kStopTag, EPOLLIN);
        add(timer_fd_, kTimerTag, EPOLLIN | EPOLLONESHOT);
        // More threads than cores: a request may wait for a reader or the writer, and on a busy
        // machine a thread is preempted mid-answer; a waiting thread costs only its stack.
        size_t threads = std::clamp<size_t>(4 * std::thread::hardware_concurrency(), 16, 64);
        std::vector<std::thread> pool;
        for (size_t i = 1; i < threads; ++i) pool.emplace_back([this] { wait_for_events(); });
        for (size_t i = 0; i < kHeavyWorkers; ++i) pool.emplace_back([this] { work_heavy(heavy_); });
        for (size_t i = 0; i < kBodyReaders; ++i) pool.emplace_back([this] { work_heavy(bodies_); });
        wait_for_events();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        heavy_ready_.notify_all();
        for (auto& t : pool) t.join();
        // Every thread is gone: what is left waits in the set or in the heavy queue.
        for (auto& [fd, c] : clients_) finish(c);
        clients_.clear();
        close_listener();
        return true;
    }

    // Level-triggered: every thread, and a worker waiting for a body, sees it until the end.
    void stop_serving() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        heavy_ready_.notify_all();
        if (stop_fd_ >= 0) {
            uint64_t one = 1;
            ssize_t written = ::write(stop_fd_, &one, sizeof one);
            static_cast<void>(written);
        }
    }

    // The Keep-Alive header of an answer: the requests this connection has left after it.
    static thread_local size_t requests_left_after;

    // Whether an answer of `bytes` to GET would be sent rather than refused as busy now.
    bool answer_has_room(size_t bytes) const { return answer_fits(queued_.load(), bytes); }

private:
    static constexpr uint64_t kListenTag = ~0ull;
    static constexpr uint64_t kStopTag = ~0ull - 1;
    static constexpr uint64_t kTimerTag = ~0ull - 2;
    static constexpr size_t kHeavyWorkers = 4;
    // Requests that read their body from the socket (over 1 MiB, chunked, after "100
    // Continue") have workers of their own: slow bodies never take the ones that check
    // passwords (sign-in, password change, account deletion).
    static constexpr size_t kBodyReaders = 4;
    // How often waiting connections are checked against their deadlines while any exist.
    static constexpr auto kSweepEvery = std::chrono::milliseconds(250);

    void add(int fd, uint64_t tag, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = tag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    void arm(Client* c, int op, uint32_t events = EPOLLIN) {
        epoll_event e{};
        e.events = events | EPOLLONESHOT;
        e.data.ptr = c;
        ::epoll_ctl(epoll_, op, c->stream.fd(), &e);
    }

    void close_listener() {
        socket_t fd = svr_sock_.exchange(INVALID_SOCKET);
        if (fd != INVALID_SOCKET) ::close(fd);
    }

    void wait_for_events() {
        // One event at a time: a thread that took several would answer them one after another
        // while other threads sat idle.
        epoll_event events[1];
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 1, -1);
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < n; ++i) {
                uint64_t tag = events[i].data.u64;
                if (tag == kStopTag) return;
                if (tag == kListenTag) {
                    accept_all();
                } else if (tag == kTimerTag) {
                    sweep();
                } else {
                    serve_client(static_cast<Client*>(events[i].data.ptr));
                }
            }
        }
    }

    void accept_all() {
        for (;;) {
            int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // EAGAIN: another thread took it. Out of descriptors: the listening socket stays
                // readable and is tried again at the next wake-up, after a short pause.
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The kernel's own buffer of unsent answer bytes: left to grow, it reached 4 MB per
            // client that does not read, outside every bound of the service's.
            int buffer = static_cast<int>(kSendBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            auto* c = new Client(fd, stop_fd_, queued_);
            if (clients_.empty()) arm_sweeps(true);
            clients_[fd] = c;
            c->set_deadline(Clock::now() + std::chrono::seconds(kKeepAliveSeconds));
            arm(c, EPOLL_CTL_ADD);
        }
    }

    // The bytes of a connection have arrived: gather them, and answer the request they complete.
    // A connection the sweep shut down reads as closed here.
    void serve_client(Client* c) {
        if (c->refused_body > 0) {
            if (c->late.load()) return close_client(c);
            return drop_refused_body(c);
        }
        if (c->draining) {
            if (c->late.load()) return close_client(c);
            return drain(c);
        }
        // A request that started and did not arrive in time is told so before the close.
        if (c->late.load()) {
            if (c->started) refuse(c, 408, "", "", "The request did not arrive in time");
            return close_client(c);
        }
        for (;;) {
            ssize_t n = c->stream.fill();
            if (n == 0) return close_client(c);
            if (n < 0) return wait_again(c);
            if (!c->started) {
                c->started = true;
                c->set_deadline(Clock::now() + kRequestTime);
            }
            switch (examine(c)) {
                case Next::gather:
                    continue;
                case Next::close:
                    return close_client(c);
                case Next::answer:
                    return answer_and_go_on(c);
                case Next::heavy:
                    return hand_over(c);
                case Next::drop_body:
                    return drop_refused_body(c);
            }
        }
    }

    enum class Next { gather, answer, heavy, close, drop_body };

    // A browser sends a whole body before it reads the answer, and a close with bytes unread
    // resets the connection, which loses the answer there: the page saw "network error" for a
    // report over the limit. So the answer is followed by the end of the writing side, and the
    // declared body is read and dropped (up to kRefusedBodyBytes, within kDrainTime) before the
    // close; nothing of it is kept.
    Next refuse_body(Client* c, size_t head_size, uint64_t length) {
        size_t here = c->stream.pending().size() - std::min(c->stream.pending().size(), head_size);
        if (length > kRefusedBodyBytes || length <= here) return Next::close;
        c->refused_body = length - here;
        ::shutdown(c->stream.fd(), SHUT_WR);
        c->set_deadline(Clock::now() + kDrainTime);
        return Next::drop_body;
    }

    void drop_refused_body(Client* c) {
        for (;;) {
            ssize_t n = c->stream.drop_some(c->refused_body);
            if (n == 0) return close_client(c);
            if (n < 0) return wait_again(c);
            c->refused_body -= std::min<uint64_t>(c->refused_body, static_cast<uint64_t>(n));
            if (c->refused_body == 0) return close_client(c);
        }
    }

    void hand_over(Client* c) {
        std::lock_guard lock(mutex_);
        (c->reads_body ? bodies_ : heavy_).push_back(c);
        heavy_ready_.notify_all();
    }

    // Looks at what has arrived for the next request.
    Next examine(Client* c) {
        std::string_view pending = c->stream.pending();
        if (c->needed == 0) {
            HeadScan scan = c->head.next(pending);
            switch (scan.state) {
                case HeadScan::State::incomplete:
                    return Next::gather;
                case HeadScan::State::too_large:
                    refuse(c, 431, "", "",
                           "The request head is too large (at most 100 header lines of up to 8 KiB, 64 KiB in all)");
                    return Next::close;
                case HeadScan::State::malformed:
                    refuse(c, 400, scan.method, scan.target, "The request is malformed");
                    return Next::close;
                case HeadScan::State::complete:
                    break;
            }
            if (!is_served_method(scan.method)) {
                refuse(c, 501, scan.method, scan.target, "The request method is not supported");
                return Next::close;
            }
            uint64_t length = scan.content_length.value_or(0);
            size_t limit = body_limit(scan.target);
            if (length > limit) {
                // With the page's CORS headers: without them the window's fetch reads the refusal
                // as a network failure, and names the service unreachable.
                refuse(c, 413, scan.method, scan.target, error_response(413, body_too_large_message(limit)).body,
                       cors_ && !scan.origin.empty() ? cors_(scan.origin) : std::vector<std::pair<std::string, std::string>>{});
                return refuse_body(c, scan.size, length);
            }
            c->heavy = hashes_a_password(scan.method, scan.target);
            c->reads_body = false;
            c->needed = scan.size;
            const bool has_body = scan.chunked || length > 0;
            // A body that came whole with its head is in memory already: it is answered from the
            // loop (counted, never refused or handed to the body readers).
            const bool arrived = !scan.chunked && pending.size() >= scan.size + length;
            // A body not yet here is read only for a caller that may use it: a route that needs a
            // session gets its 401 first (the connection is closed, the body left unread).
            Admission admission;
            admission.signed_in = !body_gate_;
            if (has_body && !arrived && body_gate_) {
                HeadScan head = scan;
                head.target = url::percent_decode(std::string_view(scan.target).substr(0, scan.target.find('?')));
                admission = body_gate_(head);
                if (admission.refusal) {
                    const Response& refused = *admission.refusal;
                    refuse(c, refused.status, scan.method, scan.target, refused.body, refused.headers);
                    return Next::close;
                }
            }
            if (!has_body || arrived) {
                c->needed += static_cast<size_t>(length);
                c->body_held = static_cast<size_t>(length);
                body_held_ += c->body_held;
            } else if (!admission.signed_in) {
                // Without a session a body is gathered here within its share, never by the body
                // readers: bodies trickled or withheld by anyone must not take the readers that
                // signed-in uploads need, nor the room of signed-in bodies.
                // What has arrived is counted as it arrives (below): a body that stalls holds only
                // what it sent.
                const size_t room = scan.chunked ? std::min<size_t>(limit, kLoopBodyBytes) : static_cast<size_t>(length);
                if (room > kLoopBodyBytes) {
                    refuse(c, 413, scan.method, scan.target, body_too_large_message(kLoopBodyBytes));
                    return Next::close;
                }
                c->anonymous = true;
                c->head_size = scan.size;
                c->busy = admission.busy ? admission.busy() : error_response(503, "");
                if (scan.expects_continue) {
                    // The interim answer is sent here, so the transport must not send another.
                    c->stream.hide_header(scan.size, "expect:");
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    c->stream.write(kContinue.data(), kContinue.size());
                    if (!c->stream.flush()) return Next::close;
                }
                if (scan.chunked) {
                    gather_chunked(c, scan.size, room);
                } else {
                    c->needed += room;
                }
            } else if (scan.chunked && !scan.expects_continue && limit <= kLoopBodyBytes &&
                       take_signed_in(kLoopBodyBytes)) {
                // A chunked body of a route that takes at most 1 MiB is gathered here too (the
                // window's requests and most clients send small bodies this way); room for the
                // whole bound is held while it arrives.
                gather_chunked(c, scan.size, limit);
                c->body_held = kLoopBodyBytes;
            } else if (scan.expects_continue || scan.chunked || length > kLoopBodyBytes ||
                       !take_signed_in(static_cast<size_t>(length))) {
                // A body reader reads the body itself, within the request's time.
                c->heavy = true;
                c->reads_body = true;
            } else {
                c->needed += static_cast<size_t>(length);
                c->body_held = static_cast<size_t>(length);
            }
        }
        if (c->anonymous) {
            // The body bytes that have arrived for a caller without a session, within their share.
            size_t end = c->chunked ? pending.size() : std::min(pending.size(), c->needed);
            size_t body = end - std::min(end, c->head_size);
            if (body > c->anonymous_held) {
                if (!take(anonymous_held_, body - c->anonymous_held, kAnonymousBodyShare)) {
                    refuse(c, c->busy.status, "", "", c->busy.body, c->busy.headers);
                    return Next::close;
                }
                c->anonymous_held = body;
            }
        }
        if (c->chunked) {
            switch (c->chunks.next(pending.substr(c->head_size), c->chunk_limit)) {
                case ChunkedReader::State::incomplete:
                    return Next::gather;
                case ChunkedReader::State::too_large:
                    refuse(c, 413, "", "", body_too_large_message(c->chunk_limit));
                    return Next::close;
                case ChunkedReader::State::malformed:
                    refuse(c, 400, "", "", "The request's chunked body is malformed");
                    return Next::close;
                case ChunkedReader::State::complete:
                    c->chunked = false;
                    c->needed = c->head_size + c->chunks.size();
                    break;
            }
        }
        if (pending.size() < c->needed) return Next::gather;
        // From here the request's own deadline bounds any read, and the sweep leaves it alone.
        c->stream.set_deadline(Clock::now() + kRequestTime);
        c->no_deadline();
        return c->heavy ? Next::heavy : Next::answer;
    }

    // Answers the request, then the next ones already received; the connection then waits for
    // more or is closed. An answer the client does not read at once is left to the event loop.
    void answer_and_go_on(Client* c) {
        for (;;) {
            answer(c);
            c->head.reset();
            c->needed = 0;
            c->heavy = false;
            c->reads_body = false;
            c->chunked = false;
            c->anonymous = false;
            c->chunks.reset();
            auto sent = c->stream.send_some();
            c->stream.settle();
            switch (sent) {
                case Connection::Sent::broken:
                    return close_client(c);
                case Connection::Sent::blocked:
                    c->draining = true;
                    c->set_deadline(Clock::now() + kDrainTime);
                    return wait_writable(c);
                case Connection::Sent::all:
                    break;
            }
            if (!c->keep) return close_client(c);
            if (!go_on(c)) return;
        }
    }

    // The socket takes more of an answer being sent.
    void drain(Client* c) {
        auto sent = c->stream.send_some();
        c->stream.settle();
        switch (sent) {
            case Connection::Sent::broken:
                return close_client(c);
            case Connection::Sent::blocked:
                return wait_writable(c);
            case Connection::Sent::all:
                break;
        }
        c->draining = false;
        if (!c->keep) return close_client(c);
        if (go_on(c)) answer_and_go_on(c);
    }

    // After an answer: true when a request already received is complete and is to be answered
    // now; else the connection was handed on (waiting, closed, or to a worker).
    bool go_on(Client* c) {
        c->started = c->stream.has_pending();
        c->set_deadline(Clock::now() +
                        (c->started ? Clock::duration(kRequestTime) : std::chrono::seconds(kKeepAliveSeconds)));
        if (!c->started) {
            wait_again(c);
            return false;
        }
        switch (examine(c)) {
            case Next::gather:
                wait_again(c);
                return false;
            case Next::close:
                close_client(c);
                return false;
            case Next::answer:
                return true;
            case Next::heavy:
                hand_over(c);
                return false;
            case Next::drop_body:
                drop_refused_body(c);
                return false;
        }
        return false;
    }

    // Parses and answers one request into the connection's output; `keep` says whether the
    // connection stays open for another.
    void answer(Client* c) {
        bool last = c->requests_left <= 1;
        requests_left_after = c->requests_left - 1;
        read_timed_out = false;
        bool closed = false;
        answering = &c->stream;
        bool ok = process_request(c->stream, last, closed, nullptr);
        answering = nullptr;
        --c->requests_left;
        release_body(c);
        c->keep = ok && !closed && !last && !stopping_.load(std::memory_order_relaxed);
    }

    void work_heavy(std::deque<Client*>& queue) {
        for (;;) {
            Client* c = nullptr;
            {
                std::unique_lock lock(mutex_);
                heavy_ready_.wait(lock, [&] { return stopping_ || !queue.empty(); });
                if (stopping_) return;
                c = queue.front();
                queue.pop_front();
            }
            answer_and_go_on(c);
        }
    }

    // Back into the epoll set until more bytes arrive; from then on another thread may have it.
    void wait_again(Client* c) { arm(c, EPOLL_CTL_MOD); }
    // Into the set until the socket takes more of the answer.
    void wait_writable(Client* c) { arm(c, EPOLL_CTL_MOD, EPOLLOUT); }

    // Out of the list first, under the lock, so the sweep never shuts down a later connection
    // that got the same descriptor number.
    void close_client(Client* c) {
        {
            std::lock_guard lock(mutex_);
            clients_.erase(c->stream.fd());
            if (clients_.empty()) arm_sweeps(false);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->stream.fd(), nullptr);
        finish(c);
    }

    void finish(Client* c) {
        release_body(c);
        ::shutdown(c->stream.fd(), SHUT_RDWR);
        ::close(c->stream.fd());
        delete c;
    }

    void release_body(Client* c) {
        body_held_ -= c->body_held;
        anonymous_held_ -= c->anonymous_held;
        c->body_held = 0;
        c->anonymous_held = 0;
    }

    // Room for a signed-in caller's body: what bodies without a session may hold is left to them.
    bool take_signed_in(size_t bytes) { return take(body_held_, bytes, kLoopBodyBudget - kAnonymousBodyShare); }
    // A chunked body gathered as it arrives, up to `limit` decoded bytes.
    void gather_chunked(Client* c, size_t head_size, size_t limit) {
        c->chunked = true;
        c->head_size = head_size;
        c->chunk_limit = limit;
        c->needed = std::numeric_limits<size_t>::max();
    }

    // Shuts down the waiting connections whose time ran out: each becomes readable, and the
    // thread that gets the event closes it.
    void sweep() {
        uint64_t count;
        ssize_t got = ::read(timer_fd_, &count, sizeof count);
        static_cast<void>(got);
        auto now = Clock::now().time_since_epoch().count();
        std::lock_guard lock(mutex_);
        for (auto& [fd, c] : clients_) {
            // Reading is shut (the owner answers 408 to a request under way); a connection
            // that does not take its answer in time is shut both ways, which wakes its waiter.
            if (c->deadline.load(std::memory_order_relaxed) <= now && !c->late.exchange(true)) {
                ::shutdown(fd, c->draining ? SHUT_RDWR : SHUT_RD);
            }
        }
        epoll_event e{};
        e.events = EPOLLIN | EPOLLONESHOT;
        e.data.u64 = kTimerTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, timer_fd_, &e);
    }

    // Sweeps run only while connections exist (mutex_ held).
    void arm_sweeps(bool on) {
        auto every = std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepEvery).count();
        itimerspec spec{};
        if (on) spec.it_interval = spec.it_value = {0, static_cast<long>(every)};
        ::timerfd_settime(timer_fd_, 0, &spec, nullptr);
    }

    // An answer of the server itself; the connection is closed after it, unread bytes and all.
    void refuse(Client* c, int status, std::string_view method, std::string_view target, std::string_view message) {
        refuse(c, status, method, target, error_response(status, message).body, {});
    }
    void refuse(Client* c, int status, std::string_view method, std::string_view target, const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers) {
        Response error;
        error.body = body;
        std::string_view reason = status == 431   ? "Request Header Fields Too Large"
                                  : status == 413 ? "Payload Too Large"
                                  : status == 408 ? "Request Timeout"
                                  : status == 501 ? "Not Implemented"
                                  : status == 401 ? "Unauthorized"
                                  : status == 503 ? "Service Unavailable"
                                                  : "Bad Request";
        std::string extra;
        bool no_store = false;
        for (const auto& [name, value] : headers) {
            extra += cat(name, ": ", value, "\r\n");
            no_store = no_store || name == "Cache-Control";
        }
        if (!no_store) extra += "Cache-Control: no-store\r\n";
        std::string answer = cat("HTTP/1.1 ", status, " ", reason, "\r\nContent-Type: application/json\r\nContent-Length: ",
                                 error.body.size(), "\r\n", extra, "Connection: close\r\n\r\n", error.body);
        c->stream.write(answer.data(), answer.size());
        c->stream.flush();
        if (refusal_log_) {
            std::string address;
            int port = 0;
            c->stream.get_remote_ip_and_port(address, port);
            refusal_log_(address, method, target.substr(0, target.find('?')), status, error.body.size());
        }
    }

    Log refusal_log_;
    int epoll_ = -1;
    int stop_fd_ = -1;
    int timer_fd_ = -1;
    // Bytes of bodies gathered for signed-in callers (and whole ones that arrived with their
    // head), and for callers without a session.
    std::atomic<size_t> body_held_{0};
    std::atomic<size_t> anonymous_held_{0};
    // Bytes of answers waiting for their clients, over all connections (kAnswerBudget).
    std::atomic<size_t> queued_{0};
    std::mutex mutex_;
    // Every open connection, for the sweep and the stop.
    std::unordered_map<int, Client*> clients_;
    std::deque<Client*> heavy_;
    std::deque<Client*> bodies_;
    Gate body_gate_;
    Cors cors_;
    std::condition_variable heavy_ready_;
    std::atomic<bool> stopping_{false};
};

thread_local size_t Transport::requests_left_after = 0;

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
    http.set_tcp_nodelay(true);
    service.set_answer_room([this](size_t bytes) { return impl_->http.answer_has_room(bytes); });
    // Declared lengths are held to each route's limit before a body is read (Transport above);
    // this is the transport's own bound for a body sent in chunks, and the service checks the
    // route's limit again on what it got.
    http.set_payload_max_length(kMaxDocumentBodyBytes);
    // What the Keep-Alive header states; Transport applies the same.
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    http.set_keep_alive_max_count(kMaxRequestsPerConnection);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        write_response(impl_->service.handle(to_request(req)), req.method, res);
    };
    const std::string any = ".*";
    http.Get(any, handler);
    http.Post(any, handler);
    http.Put(any, handler);
    http.Patch(any, handler);
    http.Delete(any, handler);
    http.Options(any, handler);
    // The transport's Keep-Alive header names the connection's total; this one says how many
    // requests the connection has left after this answer.
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.headers.erase("Keep-Alive") == 0) return;
        res.set_header("Keep-Alive", cat("timeout=", kKeepAliveSeconds, ", max=", Transport::requests_left_after));
    });
    // Answers the transport layer made itself (413 for an oversized body, 400 for a broken
    // request) get the same JSON error form as the service's own.
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (read_timed_out) {
            res.status = 408;
            res.set_header("Connection", "close");
            res.set_content(error_response(408, "The request did not arrive in time").body, "application/json");
            return;
        }
        std::string message = res.status == 413 ? body_too_large_message(body_limit(req.path)) : "Request refused";
        auto error = error_response(res.status, message);
        res.set_content(error.body, "application/json");
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        auto error = error_response(500, "Internal error");
        res.status = 500;
        res.set_content(error.body, "application/json");
    });
    // Every field is escaped: a path may carry a decoded line break, a NUL or bytes that are
    // not text.
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (!impl_->log) return;
        impl_->log(cat(log_time(), " ", escape_log_field(req.remote_addr), " ", escape_log_field(req.method), " ",
                       escape_log_field(req.path), " ", res.status, " ", res.body.empty() ? res.content_length_ : res.body.size()));
    });
    // Requests refused before the transport saw them (431, 413, 400), logged the same
    // way; their path is as sent.
    http.set_body_gate([this](const HeadScan& head) {
        Request request;
        request.method = head.method;
        request.path = head.target;
        if (!head.authorization.empty()) request.headers["authorization"] = head.authorization;
        if (!head.origin.empty()) request.headers["origin"] = head.origin;
        Transport::Admission admission;
        admission.refusal = impl_->service.refuse_before_body(request, &admission.signed_in);
        admission.busy = [this, request] {
            Response busy = error_response(503, "The service is busy receiving other requests; try again in a moment");
            busy.headers.emplace_back("Cache-Control", "no-store");
            busy.headers.emplace_back("Retry-After", "2");
            return impl_->service.with_cors(request, std::move(busy));
        };
        return admission;
    });
    http.set_cors([this](const std::string& origin) {
        Request request;
        request.headers["origin"] = origin;
        return impl_->service.with_cors(request, Response{}).headers;
    });
    http.set_refusal_log([this](std::string_view address, std::string_view method, std::string_view path, int status,
                                size_t size) {
        if (!impl_->log) return;
        impl_->log(cat(log_time(), " ", escape_log_field(address), " ", method.empty() ? "-" : escape_log_field(method), " ",
                       path.empty() ? "-" : escape_log_field(path), " ", status, " ", size));
    });
}

Server::~Server() {
    stop();
    impl_->service.set_answer_room({});
}

namespace {
// The origin links in mail name: the address the server listens on.
std::string listen_origin(const std::string& host, int port) {
    return cat("http://", host.find(':') != std::string::npos ? cat("[", host, "]") : host, ":", port);
}
}  // namespace

Result<int> Server::start(const std::string& host, int port) {
    int bound = -1;
    if (!impl_->http.bind(host, port, bound)) return Error(cat("Cannot listen on ", host, ":", port));
    impl_->service.set_origin(listen_origin(host, bound));
    impl_->thread = std::thread([this] { impl_->http.serve(); });
    return bound;
}

bool Server::listen(const std::string& host, int port) {
    int bound = -1;
    if (!impl_->http.bind(host, port, bound)) return false;
    impl_->service.set_origin(listen_origin(host, bound));
    return impl_->http.serve();
}

void Server::stop() {
    impl_->http.stop_serving();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace lk::web
