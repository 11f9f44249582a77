// The executable over real loopback sockets: first start, the log, the transport's limits,
// and a restart that keeps what was stored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "fixtures/http/child_process.h"
#include "fixtures/http/silent_listener.h"
#include "platform/base/strings.h"
#include "platform/db/connection.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "services/web/server.h"
#include "services/web/service.h"

namespace lk::web {
namespace {

struct Started {
    uint16_t port;
    std::unique_ptr<testing::ChildProcess> process;
};

Started start(const testing::TempDir& dir, const std::string& log, std::vector<std::string> extra = {}) {
    uint16_t port = testing::free_loopback_port();
    std::vector<std::string> argv{LARKSPAN_WEB_BINARY, "--data-dir", dir.path() + "/data", "--port", cat(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto process = std::make_unique<testing::ChildProcess>(argv, dir.path() + "/" + log, port);
    EXPECT_TRUE(process->ready()) << process->output();
    return {port, std::move(process)};
}

Result<http::Response> try_send(uint16_t port, const std::string& method, const std::string& path,
                                std::optional<std::string> body = {}, const std::string& token = "") {
    auto client = http::Client::create({});
    http::Request request;
    request.method = method;
    request.url = cat("http://127.0.0.1:", port, "/api/larkspan", path);
    if (body) {
        request.body = *body;
        request.headers.set("Content-Type", "application/json");
    }
    if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
    return client->fetch(request);
}

http::Response send(uint16_t port, const std::string& method, const std::string& path, std::optional<std::string> body = {},
                    const std::string& token = "") {
    auto response = try_send(port, method, path, std::move(body), token);
    EXPECT_TRUE(response.ok()) << response.message();
    return response.ok() ? *response : http::Response{};
}

std::string json_text(const http::Response& response, const std::string& key) {
    auto parsed = json::parse(response.body());
    const json::Value* v = parsed.ok() ? parsed->find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : v && v->is_number() ? v->as_number().lexeme : "";
}

std::string after(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    if (at == std::string::npos) return "";
    auto start = at + label.size();
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(WebServer, FirstStartPrintsTheAccountOnceAndARestartKeepsEverything) {
    testing::TempDir dir;
    std::string token;
    std::string password = "Chosen password 1";
    {
        auto service = start(dir, "first.log", {"--first-account", "owner@larkspan.localhost"});
        std::string output = service.process->output();
        std::string email = after(output, "E-mail:");
        std::string temporary = after(output, "Temporary password:");
        ASSERT_EQ(email, "owner@larkspan.localhost") << output;
        ASSERT_EQ(temporary.size(), 12u);

        EXPECT_EQ(send(service.port, "GET", "/health").status, 200);
        auto login = send(service.port, "POST", "/auth/login", cat(R"({"email":")", email, R"(","password":")", temporary, R"("})"));
        ASSERT_EQ(login.status, 200) << login.body();
        token = json::parse(login.body())->find("token")->as_string();
        EXPECT_EQ(send(service.port, "PUT", "/auth/password",
                       cat(R"({"currentPassword":")", temporary, R"(","newPassword":")", password, R"("})"), token).status, 200);
        EXPECT_EQ(send(service.port, "POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", token).status, 201);

        // Over 1 MB is refused by the transport itself, with the same JSON error form.
        auto big = send(service.port, "POST", "/projects", std::string(1024 * 1024 + 10, ' '), token);
        EXPECT_EQ(big.status, 413);
        EXPECT_NE(big.body().find("larger than 1 MB"), std::string::npos) << big.body();

        std::string log = service.process->output();
        EXPECT_NE(log.find("POST /api/larkspan/auth/login 200"), std::string::npos) << log;
        EXPECT_EQ(log.find(token), std::string::npos);
        EXPECT_EQ(log.find(password), std::string::npos);
        // The temporary password is printed once, in the banner, and never again.
        EXPECT_EQ(log.find(temporary), log.rfind(temporary));
    }
    // A folder the service made is private; new passwords are hashed at the production cost.
    struct stat folder {};
    ASSERT_EQ(::stat((dir.path() + "/data").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    {
        auto db = db::Connection::open(dir.path() + "/data/web-service.sqlite3");
        ASSERT_TRUE(db.ok()) << db.message();
        auto hash = db->query_text("SELECT password_hash FROM users");
        ASSERT_TRUE(hash.ok()) << hash.message();
        EXPECT_TRUE(starts_with(*hash, "scrypt$131072$8$1$")) << hash->substr(0, 20);
    }
    auto again = start(dir, "second.log");
    EXPECT_EQ(again.process->output().find("Temporary password"), std::string::npos);
    auto projects = send(again.port, "GET", "/projects", std::nullopt, token);
    ASSERT_EQ(projects.status, 200);
    EXPECT_NE(projects.body().find("shop.example"), std::string::npos);
}

// Without a named first account the service starts empty, and the window's creation over the
// socket (a loopback peer) is accepted once.
TEST(WebServer, WithoutAFirstAccountTheFirstStartLeavesTheCreationToTheWindow) {
    testing::TempDir dir;
    auto service = start(dir, "empty.log");
    std::string output = service.process->output();
    EXPECT_EQ(output.find("Temporary password"), std::string::npos) << output;
    EXPECT_NE(output.find("no account yet"), std::string::npos) << output;
    EXPECT_NE(send(service.port, "GET", "/auth/first-account").body().find(R"("accountExists":false)"), std::string::npos);
    std::string body = R"({"name":"Ada","email":"ada@example.com","password":"First-Owner-2026"})";
    auto created = send(service.port, "POST", "/auth/first-account", body);
    ASSERT_EQ(created.status, 201) << created.body();
    EXPECT_EQ(json_text(created, "token").size(), 64u);
    EXPECT_EQ(send(service.port, "POST", "/auth/first-account", body).status, 409);
    EXPECT_EQ(service.process->output().find("First-Owner-2026"), std::string::npos);
}

// Raw bytes to the server, in turns: each write is sent once the answer so far holds its
// `after` text (empty: at once); answers everything received until the server closes.
struct Turn {
    std::string write;
    std::string after;
};
std::string converse(int port, const std::vector<Turn>& turns) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    std::string answer;
    char buffer[4096];
    auto receive = [&] {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.append(buffer, static_cast<size_t>(n));
        return n > 0;
    };
    for (const auto& turn : turns) {
        while (answer.find(turn.after) == std::string::npos && receive()) {
        }
        EXPECT_NE(answer.find(turn.after), std::string::npos) << "waiting for " << turn.after;
        EXPECT_EQ(::send(fd, turn.write.data(), turn.write.size(), MSG_NOSIGNAL), static_cast<ssize_t>(turn.write.size()));
    }
    while (receive()) {
    }
    ::close(fd);
    return answer;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The connection loop keeps what it read past one request for the next, answers a request that
// arrives a byte at a time, and lets an interim "100 Continue" out before it waits for a body.
TEST(WebServer, PipelinedSplitAndContinuedRequestsAreAnswered) {
    ServiceOptions options;
    options.test_routes = true;
    options.scrypt = {1u << 10, 8, 1, 32};
    auto service = Service::open(options);
    ASSERT_TRUE(service.ok()) << service.message();
    Server server(**service, [&](const std::string&) {});
    auto port = server.start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.message();

    const std::string health = "GET /api/larkspan/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string last = "GET /api/larkspan/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string both = converse(*port, {{health + health + last, ""}});
    EXPECT_EQ(count_of(both, "HTTP/1.1 200 OK"), 3u) << both;
    // The Keep-Alive header states the idle limit and the requests the connection has left.
    EXPECT_NE(both.find("Keep-Alive: timeout=5, max=999\r\n"), std::string::npos) << both;
    EXPECT_NE(both.find("Keep-Alive: timeout=5, max=998\r\n"), std::string::npos) << both;
    EXPECT_EQ(count_of(both, "Connection: close"), 1u) << both;

    std::vector<Turn> bytes;
    for (char c : last) bytes.push_back({std::string(1, c), ""});
    EXPECT_EQ(count_of(converse(*port, bytes), R"({"status":"ok")"), 1u);

    const std::string body = R"({"email":"late@example.com"})";
    const std::string head = cat("POST /api/larkspan/test/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                                 "Content-Length: ", body.size(), "\r\n\r\n");
    std::string continued = converse(*port, {{head, ""}, {body, "100 Continue"}});
    EXPECT_NE(continued.find("HTTP/1.1 201"), std::string::npos) << continued;
    EXPECT_EQ(count_of(continued, "100 Continue"), 1u) << continued;
    server.stop();
}

// A test service in this process on a free port, its log lines kept.
struct InProcess {
    explicit InProcess(std::vector<std::string> origins = {}) {
        ServiceOptions options;
        options.test_routes = true;
        options.allowed_origins = std::move(origins);
        options.scrypt = {1u << 10, 8, 1, 32};
        service = std::move(*Service::open(options));
        server = std::make_unique<Server>(*service, [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        port = *server->start("127.0.0.1", 0);
    }
    ~InProcess() { server->stop(); }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // A signed-in account's token.
    std::string token() {
        auto created = service->create_account("owner@example.com", "");
        std::string login = cat(R"({"email":"owner@example.com","password":")", created->temporary_password, R"("})");
        std::string token = json_text(send(static_cast<uint16_t>(port), "POST", "/auth/login", login), "token");
        send(static_cast<uint16_t>(port), "PUT", "/auth/password",
             cat(R"({"currentPassword":")", created->temporary_password, R"(","newPassword":"A good password 1"})"), token);
        return token;
    }
    std::unique_ptr<Service> service;
    std::unique_ptr<Server> server;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> lines;
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// One request on a fresh connection; everything answered until the server closes or
// `limit` passes.
std::string round_trip(int port, const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

std::string get(const std::string& path, const std::string& token = "") {
    return cat("GET /api/larkspan", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\n",
               token.empty() ? "" : cat("Authorization: Bearer ", token, "\r\n"), "Connection: close\r\n\r\n");
}

// Hundreds of clients sending their head a byte a second hold no worker: /health and a
// signed-in request keep being answered, and each slow client is cut off once its head has
// taken 10 seconds.
TEST(WebServer, SlowClientsLeaveHealthAndSignedInRequestsAnswered) {
    InProcess web;
    std::string token = web.token();
    constexpr size_t kSlow = 300;
    const std::string head = get("/health");
    struct Slow {
        int fd;
        size_t sent;
    };
    std::vector<Slow> slow;
    for (size_t i = 0; i < kSlow; ++i) slow.push_back({connect_to(web.port), 0});
    std::atomic<bool> done{false};
    std::atomic<size_t> cut_off{0};
    std::thread feeder([&] {
        while (!done) {
            for (auto& c : slow) {
                char byte[512];
                // Answered (408) or closed by the server: counted, and replaced so that the
                // load stays.
                if (::recv(c.fd, byte, sizeof byte, MSG_DONTWAIT) >= 0) {
                    ++cut_off;
                    ::close(c.fd);
                    c = {connect_to(web.port), 0};
                }
                if (c.sent + 4 < head.size() && ::send(c.fd, head.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    auto finish = std::chrono::steady_clock::now() + std::chrono::seconds(13);
    int probes = 0;
    long slowest_ms = 0;
    while (std::chrono::steady_clock::now() < finish) {
        auto started = std::chrono::steady_clock::now();
        std::string health = round_trip(web.port, get("/health"), std::chrono::seconds(5));
        std::string projects = round_trip(web.port, get("/projects", token), std::chrono::seconds(5));
        slowest_ms = std::max<long>(slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - started).count());
        EXPECT_TRUE(starts_with(health, "HTTP/1.1 200")) << "probe " << probes << ": " << health;
        EXPECT_TRUE(starts_with(projects, "HTTP/1.1 200")) << "probe " << probes << ": " << projects;
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    done = true;
    feeder.join();
    for (auto& c : slow) ::close(c.fd);
    EXPECT_GE(cut_off.load(), kSlow / 2) << "slow heads must be cut off after 10 s";
    std::cout << probes << " probes under " << kSlow << " slow clients; slowest pair " << slowest_ms << " ms\n";
}

// A head over 100 header lines or 64 KiB is refused with 431 as soon as it breaks the bound
// (the heads here never end); 100 header lines are still fine. A declared body over the
// route's limit is refused before any of it is sent, while document routes take 20 MiB.
TEST(WebServer, OversizedHeadsAndDeclaredBodiesAreRefusedUpFront) {
    InProcess web;
    auto headers = [](size_t n, size_t width) {
        std::string lines;
        for (size_t i = 0; i < n; ++i) lines += cat("X-Filler-", i, ": ", std::string(width, 'a'), "\r\n");
        return lines;
    };
    const std::string start = "GET /api/larkspan/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    EXPECT_TRUE(starts_with(round_trip(web.port, start + headers(98, 10) + "Connection: close\r\n\r\n"), "HTTP/1.1 200"));
    EXPECT_TRUE(starts_with(round_trip(web.port, start + headers(1, 8000) + "Connection: close\r\n\r\n"), "HTTP/1.1 200"));
    // One header line of 9 KiB (complete, or still arriving) is a head too large as well.
    for (const std::string& head : {start + headers(100, 10), start + headers(66, 1000), start + headers(1, 9 * 1024),
                                    start + "X-Long: " + std::string(9 * 1024, 'a'),
                                    start + headers(1, 60 * 1024) + "Connection: close\r\n\r\n"}) {
        std::string answer = round_trip(web.port, head);
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 431 Request Header Fields Too Large\r\n")) << answer.substr(0, 80);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        EXPECT_NE(answer.find(R"({"error":{"message":"The request head is too large)"), std::string::npos) << answer;
    }

    auto post = [](const std::string& path, uint64_t length) {
        return cat("POST /api/larkspan", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n",
                   "Content-Length: ", length, "\r\nConnection: close\r\n\r\n");
    };
    std::string huge = round_trip(web.port, post("/projects", 2'000'000'000));
    EXPECT_TRUE(starts_with(huge, "HTTP/1.1 413")) << huge.substr(0, 80);
    EXPECT_NE(huge.find("larger than 1 MB"), std::string::npos);
    std::string document = round_trip(web.port, post("/reports", 2'000'000'000));
    EXPECT_NE(document.find("larger than 20 MiB"), std::string::npos) << document.substr(0, 200);
    // 2 MiB sent to a document route reaches the service (which asks for a session first).
    const size_t two_mib = 2 * 1024 * 1024;
    std::string sent = round_trip(web.port, post("/reports", two_mib) + std::string(two_mib, ' '));
    EXPECT_TRUE(starts_with(sent, "HTTP/1.1 401")) << sent.substr(0, 80);
    EXPECT_TRUE(starts_with(round_trip(web.port, post("/projects", two_mib) + std::string(two_mib, ' ')), "HTTP/1.1 413"));
    // Refusals made before the transport saw the request are logged like any other.
    std::string log;
    for (const auto& line : web.log()) log += line + "\n";
    EXPECT_NE(log.find(" 127.0.0.1 - - 431 "), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.1 POST /api/larkspan/projects 413 "), std::string::npos) << log;
}

// A client that, as browsers do, sends its whole body before it reads gets the 413 for a body
// over the route's limit: the body is read and dropped, not left to reset the connection. A
// page of an allowed origin gets the CORS headers with it, without which its fetch reads the
// refusal as a network failure.
TEST(WebServer, AClientSendingAnOversizedBodyWholeReadsIts413) {
    InProcess web({"larkspan://localhost"});
    for (const std::string path : {"/reports", "/projects"}) {
        const std::string body(kMaxDocumentBodyBytes + 5 * 1024 * 1024, ' ');
        std::string request = cat("POST /api/larkspan", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n",
                                  "Origin: larkspan://localhost\r\nContent-Length: ", body.size(), "\r\n\r\n", body);
        int fd = connect_to(web.port);
        ASSERT_GE(fd, 0);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        size_t sent = 0;
        while (sent < request.size()) {
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        EXPECT_EQ(sent, request.size()) << path << ": " << std::strerror(errno);
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 413")) << path << ": " << answer.substr(0, 80);
        EXPECT_NE(answer.find(R"({"error":{"message":"Request body is larger than)"), std::string::npos) << path << ": " << answer;
        EXPECT_NE(answer.find("Access-Control-Allow-Origin: larkspan://localhost\r\n"), std::string::npos) << path << ": " << answer;
    }
    // The service still answers.
    EXPECT_TRUE(starts_with(round_trip(web.port, get("/health")), "HTTP/1.1 200"));
}

// A path whose decoded form holds a line break, spaces, a NUL, a byte that is not text, a line
// separator or a mark that reverses the text shown is logged as one line of six fields, with
// those escaped; a method the service does not serve is answered once, and logged once.
TEST(WebServer, RequestLogLinesCannotBeForged) {
    InProcess web;
    round_trip(web.port, get("/x%0A2026-01-01T00:00:00Z%20127.0.0.1%20GET%20/forged%20200%200%00%FF"));
    round_trip(web.port, get("/nothing%20200%2012345"));
    round_trip(web.port, get("/y%E2%80%A8next%E2%80%A9line%E2%80%AEdesrever"));
    std::string refused = round_trip(web.port, "BREW /api/larkspan/pot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: b\r\n\r\n");
    EXPECT_TRUE(starts_with(refused, "HTTP/1.1 501 Not Implemented\r\n")) << refused;
    EXPECT_EQ(refused.find("HTTP/1.1", 1), std::string::npos) << "answered twice: " << refused;
    auto line_with = [&](std::string_view part) {
        for (int i = 0; i < 1000; ++i) {
            std::vector<std::string> found;
            for (const auto& l : web.log()) {
                if (l.find(part) != std::string::npos) found.push_back(l);
            }
            if (!found.empty()) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::vector<std::string>{};
    };
    const std::pair<std::string, std::string> cases[] = {
        {"/x", " GET /api/larkspan/x\\x0a2026-01-01T00:00:00Z\\x20127.0.0.1\\x20GET\\x20/forged\\x20200\\x200\\x00\\xff 404 "},
        {"/nothing", " GET /api/larkspan/nothing\\x20200\\x2012345 401 "},
        {"/y", " GET /api/larkspan/y\\xe2\\x80\\xa8next\\xe2\\x80\\xa9line\\xe2\\x80\\xaedesrever 401 "},
        {"BREW", " 127.0.0.1 BREW /api/larkspan/pot 501 "},
    };
    for (const auto& [part, expected] : cases) {
        auto lines = line_with(part);
        ASSERT_EQ(lines.size(), 1u) << part;
        const std::string& line = lines[0];
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 5) << line;
    }
}

// A request whose declared body never arrives is answered 408 when its time is up, also when
// the body is read by a worker (over 1 MiB); an idle connection is closed without an answer.
TEST(WebServer, ABodyThatNeverArrivesIsAnswered408) {
    InProcess web;
    std::string token = web.token();
    auto post = [&](uint64_t length) {
        return cat("POST /api/larkspan/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n",
                   "Authorization: Bearer ", token, "\r\nContent-Length: ", length, "\r\n\r\n{\"a\":");
    };
    for (uint64_t length : {uint64_t{100}, uint64_t{2} * 1024 * 1024}) {
        std::string answer = round_trip(web.port, post(length), std::chrono::seconds(60));
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 408 Request Timeout\r\n")) << length << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("did not arrive in time"), std::string::npos) << answer;
    }
    EXPECT_EQ(round_trip(web.port, "", std::chrono::seconds(60)), "");
}

// Bodies still on their way are read only for a caller that may use them: without a session the
// answer is 401 at once, none of the body read. Bodies trickled to an open route take workers of
// their own, so sign-in is answered meanwhile.
TEST(WebServer, TrickledBodiesWithoutASessionLeaveSignInAnswered) {
    InProcess web;
    web.token();
    const std::string chunked_head = "Host: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const char* path : {"/reports", "/projects", "/content"}) {
        std::string answer = round_trip(web.port, cat("POST /api/larkspan", path, " HTTP/1.1\r\n", chunked_head, "1\r\n{\r\n"));
        EXPECT_TRUE(starts_with(answer, "HTTP/1.1 401 Unauthorized\r\n")) << path << ": " << answer.substr(0, 80);
        EXPECT_NE(answer.find("Sign in to continue"), std::string::npos);
    }
    std::string declared = round_trip(web.port, "POST /api/larkspan/reports HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer 00\r\nContent-Length: 20000000\r\n\r\n{");
    EXPECT_TRUE(starts_with(declared, "HTTP/1.1 401")) << declared.substr(0, 80);

    // Sign-in bodies trickled a byte a second (an open route takes them) hold no worker.
    std::vector<int> trickles;
    for (int i = 0; i < 8; ++i) {
        int fd = connect_to(web.port);
        std::string head = cat("POST /api/larkspan/auth/login HTTP/1.1\r\n", chunked_head, "40\r\n{");
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        trickles.push_back(fd);
    }
    const std::string login = R"({"email":"owner@example.com","password":"A good password 1"})";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(send(static_cast<uint16_t>(web.port), "POST", "/auth/login", login).status, 200);
        EXPECT_EQ(send(static_cast<uint16_t>(web.port), "GET", "/health").status, 200);
        for (int fd : trickles) ::send(fd, " ", 1, MSG_NOSIGNAL);
    }
    // The trickles were still waiting, unanswered, all that time.
    for (int fd : trickles) {
        char byte;
        EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
}

// Bodies without a session that never finish hold at most their share of the loop's body
// budget, counted by what they sent: seventy stalled sign-in bodies hold almost nothing, twenty
// stalled bodies of nearly 1 MiB each fill the share and the rest are turned away, and sign-in
// (its body came with its head) and a signed-in write with a body still on its way answer
// within a second meanwhile.
TEST(WebServer, StalledBodiesWithoutASessionHoldOnlyTheirShare) {
    InProcess web;
    std::string token = web.token();
    const std::string chunked_login = "POST /api/larkspan/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto waiting = [](int fd) {
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    };
    std::vector<int> stalled;
    for (int i = 0; i < 70; ++i) {
        int fd = connect_to(web.port);
        std::string start = chunked_login + "40\r\n{";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    std::vector<int> large;
    const std::string most_of_a_chunk = chunked_login + "100000\r\n" + std::string(1000000, ' ');
    for (int i = 0; i < 20; ++i) {
        int fd = connect_to(web.port);
        ::send(fd, most_of_a_chunk.data(), most_of_a_chunk.size(), MSG_NOSIGNAL);
        large.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto port = static_cast<uint16_t>(web.port);
    const std::string login = R"({"email":"owner@example.com","password":"A good password 1"})";
    for (int i = 0; i < 3; ++i) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(send(port, "POST", "/auth/login", login).status, 200);
        auto signed_in = std::chrono::steady_clock::now();
        std::string body = R"({"name":"P","domain":"https://p.example"})";
        std::string write = round_trip(web.port, cat("POST /api/larkspan/projects HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      "Authorization: Bearer ", token, "\r\nContent-Type: application/json\r\n"
                                                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                                                      std::hex, body.size(), "\r\n", body, "\r\n0\r\n\r\n"));
        auto written = std::chrono::steady_clock::now();
        EXPECT_TRUE(starts_with(write, "HTTP/1.1 201")) << write.substr(0, 200);
        EXPECT_LT(signed_in - started, std::chrono::seconds(1)) << "sign-in";
        EXPECT_LT(written - signed_in, std::chrono::seconds(1)) << "signed-in write";
    }
    size_t stalled_waiting = 0;
    for (int fd : stalled) stalled_waiting += waiting(fd) ? 1 : 0;
    size_t large_waiting = 0;
    for (int fd : large) large_waiting += waiting(fd) ? 1 : 0;
    EXPECT_EQ(stalled_waiting, stalled.size());
    EXPECT_LE(large_waiting, 16u) << "16 MiB of bodies without a session";
    EXPECT_GE(large_waiting, 8u);
    for (int fd : large) {
        if (waiting(fd)) continue;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        std::string answer = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
        EXPECT_TRUE(n <= 0 || starts_with(answer, "HTTP/1.1 503")) << answer;
    }
    for (int fd : stalled) ::close(fd);
    for (int fd : large) ::close(fd);
}

// A chunked body of a small route is gathered by the loop like one of declared length: split
// anywhere, with chunk extensions; a malformed one is 400 and one over the route's limit
// 413, both without a worker.
TEST(WebServer, ChunkedBodiesAreGatheredWhole) {
    InProcess web;
    web.token();
    const std::string head = "POST /api/larkspan/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string body = R"({"email":"owner@example.com","password":"A good password 1"})";
    const std::string framed = cat("a;ext=1\r\n", body.substr(0, 10), "\r\n", std::hex, body.size() - 10, "\r\n", body.substr(10),
                                   "\r\n0\r\n\r\n");
    EXPECT_TRUE(starts_with(round_trip(web.port, head + framed), "HTTP/1.1 200")) << framed;
    // The same a few bytes at a time.
    int fd = connect_to(web.port);
    std::string all = head + framed;
    for (size_t at = 0; at < all.size(); at += 7) {
        ::send(fd, all.data() + at, std::min<size_t>(7, all.size() - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_TRUE(starts_with(answer, "HTTP/1.1 200")) << answer.substr(0, 100);
    EXPECT_TRUE(starts_with(round_trip(web.port, head + "zz\r\n{}\r\n0\r\n\r\n"), "HTTP/1.1 400"));
    std::string big = head + "100000\r\n" + std::string(0x100000, ' ') + "\r\n1\r\n \r\n0\r\n\r\n";
    EXPECT_TRUE(starts_with(round_trip(web.port, big), "HTTP/1.1 413")) << round_trip(web.port, big).substr(0, 100);
}

// Clients that ask for a large answer and never read it hold no thread: the loop sends what the
// socket takes and waits for the rest, so /health answers every probe meanwhile.
TEST(WebServer, ClientsThatDoNotReadTheirAnswersLeaveHealthAnswered) {
    InProcess web;
    std::string token = web.token();
    std::string project = json_text(send(static_cast<uint16_t>(web.port), "POST", "/projects",
                                         R"({"name":"P","domain":"https://p.example"})", token),
                                    "id");
    const std::string report = cat(R"({"projectId":)", project, R"(,"name":"Big","content":")", std::string(8 << 20, 'x'), R"("})");
    ASSERT_EQ(send(static_cast<uint16_t>(web.port), "POST", "/reports", report, token).status, 201);
    std::vector<int> idle;
    const std::string ask = cat("GET /api/larkspan/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ", token, "\r\n\r\n");
    for (int i = 0; i < 40; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(web.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    // Building forty answers of 8 MB takes every answering thread for a while (over a minute
    // under the sanitizers beside another full run), so the probes start once each client has
    // the head of its answer waiting unread: its thread has handed the rest to the loop and is
    // free.
    const auto built_by = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (int fd : idle) {
        pollfd waiting{fd, POLLIN, 0};
        int ready;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(built_by - std::chrono::steady_clock::now());
            ready = ::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        ASSERT_EQ(ready, 1) << "a client got no answer within four minutes";
    }
    for (int i = 0; i < 15; ++i) {
        std::string health = round_trip(web.port, get("/health"), std::chrono::seconds(5));
        EXPECT_TRUE(starts_with(health, "HTTP/1.1 200")) << "probe " << i << ": " << health;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int fd : idle) ::close(fd);
}

// The kernel's buffer of an answer socket is bounded like the service's own hold of a
// connection's answer: a client that does not read a large answer leaves at most about 512 KiB
// queued for it (Linux reports twice the size asked for), not the megabytes the kernel grows it
// to on its own.
TEST(WebServer, AnswerSocketsKeepABoundedSendBuffer) {
    InProcess web;
    std::string token = web.token();
    const auto port = static_cast<uint16_t>(web.port);
    std::string project = json_text(send(port, "POST", "/projects", R"({"name":"P","domain":"https://p.example"})", token), "id");
    const std::string report = cat(R"({"projectId":)", project, R"(,"name":"Big","content":")", std::string(8 << 20, 'x'), R"("})");
    std::string id = json_text(send(port, "POST", "/reports", report, token), "id");
    int client = connect_to(web.port);
    ASSERT_GE(client, 0);
    const std::string ask = cat("GET /api/larkspan/reports/", id, " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ", token, "\r\n\r\n");
    ::send(client, ask.data(), ask.size(), MSG_NOSIGNAL);
    int client_port = 0;
    {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
        client_port = ntohs(own.sin_port);
    }
    // The server's end of that connection, among this process's descriptors.
    auto server_end = [&]() -> int {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::atoi(entry.path().filename().c_str());
            sockaddr_in local{}, peer{};
            socklen_t a = sizeof local, b = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 || local.sin_family != AF_INET) continue;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) continue;
            if (ntohs(local.sin_port) == web.port && ntohs(peer.sin_port) == client_port) return fd;
        }
        return -1;
    };
    int fd = -1;
    int queued = 0;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (fd < 0) fd = server_end();
        int now = 0;
        if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &now) == 0 && now > 0 && now == queued && i > 20) break;
        queued = now;
    }
    ASSERT_GE(fd, 0);
    int buffer = 0;
    socklen_t size = sizeof buffer;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size), 0);
    EXPECT_LE(buffer, 512 * 1024);
    EXPECT_GT(queued, 0) << "the answer waits in the kernel";
    EXPECT_LE(queued, 512 * 1024);
    ::close(client);
}

// A release file is sent from disk as the client takes it: whole, as a range, and to clients
// that do not read while /health is answered.
TEST(WebServer, ReleaseFilesAreSentFromDiskInPieces) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/releases");
    std::string package(6 << 20, '\0');
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);
    {
        std::ofstream out(dir.path() + "/releases/larkspan.tar.gz", std::ios::binary);
        out << package;
    }
    ServiceOptions options;
    options.test_routes = true;
    options.data_dir = dir.path();
    auto service = std::move(*Service::open(options));
    Server server(*service, nullptr);
    int port = *server.start("127.0.0.1", 0);
    const std::string ask = "GET /api/larkspan/releases/larkspan.tar.gz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string whole = round_trip(port, ask + "Connection: close\r\n\r\n", std::chrono::seconds(60));
    ASSERT_TRUE(starts_with(whole, "HTTP/1.1 200")) << whole.substr(0, 200);
    EXPECT_NE(whole.find(cat("Content-Length: ", package.size())), std::string::npos);
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), package);
    std::string part = round_trip(port, ask + "Range: bytes=1000-1999\r\nConnection: close\r\n\r\n");
    EXPECT_NE(part.find("Content-Range: bytes 1000-1999/"), std::string::npos) << part.substr(0, 200);
    EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), package.substr(1000, 1000));
    std::string parts = round_trip(port, ask + "Range: bytes=0-9,100-109\r\nConnection: close\r\n\r\n");
    EXPECT_NE(parts.find("multipart/byteranges"), std::string::npos) << parts.substr(0, 200);
    EXPECT_NE(parts.find(package.substr(100, 10)), std::string::npos);

    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = connect_to(port);
        std::string request = ask + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(starts_with(round_trip(port, get("/health"), std::chrono::seconds(5)), "HTTP/1.1 200")) << i;
    }
    for (int fd : idle) ::close(fd);
    server.stop();
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), 0 when it cannot be read.
size_t status_kib(pid_t pid, const std::string& field) {
    std::ifstream in(cat("/proc/", pid, "/status"));
    for (std::string line; std::getline(in, line);) {
        if (starts_with(line, field + ":")) return static_cast<size_t>(std::strtoull(line.c_str() + field.size() + 1, nullptr, 10));
    }
    return 0;
}

// Forty clients ask for a 16 MiB report and never read: /health answers every probe, the
// service's memory grows by less than half of forty copies of the answer (beyond the budget of
// waiting answers a large answer is refused with 503 and Retry-After), every client gets an
// answer, and once they are gone the report is answered whole again.
TEST(WebServer, ClientsThatDoNotReadALargeAnswerHoldBoundedMemory) {
    testing::TempDir dir;
    // Under the address sanitizer freed blocks wait in its quarantine (256 MB by default) before
    // they are reused, which would count towards the peak as if the service still held them; the
    // child's quarantine is kept small so the peak is the service's own. Other builds ignore it.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string previous = inherited ? inherited : "";
    ::setenv("ASAN_OPTIONS", cat(previous, previous.empty() ? "" : ":", "quarantine_size_mb=16").c_str(), 1);
    auto service = start(dir, "unread.log", {"--test"});
    if (inherited) {
        ::setenv("ASAN_OPTIONS", previous.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(service.process->ready());
    std::string temporary = json_text(send(service.port, "POST", "/test/accounts", R"({"email":"owner@example.com"})"),
                                      "temporaryPassword");
    std::string token = json_text(send(service.port, "POST", "/auth/login",
                                       cat(R"({"email":"owner@example.com","password":")", temporary, R"("})")),
                                  "token");
    ASSERT_EQ(send(service.port, "PUT", "/auth/password",
                   cat(R"({"currentPassword":")", temporary, R"(","newPassword":"First password 1"})"), token).status, 200);
    std::string project =
        json_text(send(service.port, "POST", "/projects", R"({"name":"P","domain":"https://p.example"})", token), "id");
    const size_t size = 16 << 20;
    std::string report = json_text(send(service.port, "POST", "/reports",
                                        cat(R"({"projectId":)", project, R"(,"name":"Big","content":")",
                                            std::string(size, 'x'), R"("})"),
                                        token),
                                   "id");
    ASSERT_FALSE(report.empty());

    const pid_t pid = service.process->pid();
    // The peak is measured from here: the start and the upload are not counted.
    { std::ofstream(cat("/proc/", pid, "/clear_refs")) << "5"; }
    const size_t before = status_kib(pid, "VmRSS");
    ASSERT_GT(before, 0u);

    const std::string path = cat("/api/larkspan/reports/", report);
    const std::string ask = cat("GET ", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ", token, "\r\n\r\n");
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(service.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    for (int i = 0; i < 15; ++i) {
        std::string health = round_trip(service.port, get("/health"), std::chrono::seconds(60));
        EXPECT_TRUE(starts_with(health, "HTTP/1.1 200")) << "probe " << i << ": " << health;
    }
    // Every request has been answered (or refused) once the log names all forty.
    const std::string line = cat(" GET ", path, " ");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count_of(service.process->output(), line) < 40 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(count_of(service.process->output(), line), 40u);
    const size_t peak = status_kib(pid, "VmHWM");
    ::testing::Test::RecordProperty("peak_growth_kib", static_cast<int>(peak - std::min(peak, before)));
    EXPECT_LT(peak - std::min(peak, before), 40 * (size / 1024) / 2) << "peak " << peak << " KiB, before " << before << " KiB";

    size_t whole = 0;
    size_t busy = 0;
    for (int fd : idle) {
        // The head of each answer: a refusal says when to try again.
        std::string head;
        char buffer[512];
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            head.append(buffer, static_cast<size_t>(n));
        }
        if (starts_with(head, "HTTP/1.1 200")) ++whole;
        if (starts_with(head, "HTTP/1.1 503")) {
            ++busy;
            EXPECT_NE(head.find("Retry-After: 2\r\n"), std::string::npos) << head;
        }
        ::close(fd);
    }
    EXPECT_GE(whole, 1u);
    EXPECT_GE(busy, 1u);
    EXPECT_EQ(whole + busy, 40u);
    std::string again = round_trip(service.port, get(cat("/reports/", report), token), std::chrono::seconds(60));
    EXPECT_TRUE(starts_with(again, "HTTP/1.1 200")) << again.substr(0, 300);
    EXPECT_GT(again.size(), size);
}

// kill -9 between the statements of a change, then a restart: the change is wholly undone,
// never half kept (a project gone with its schedule and schema left; a new password with the
// other sessions still signed in).
TEST(WebServer, AChangeKilledHalfwayIsUndoneWhole) {
    testing::TempDir dir;
    std::string token;
    std::string other;
    std::string project;
    {
        auto service = start(dir, "crash-delete.log", {"--test", "--test-crash-at", "project-delete"});
        auto account = send(service.port, "POST", "/test/accounts", R"({"email":"owner@example.com"})");
        std::string temporary = json_text(account, "temporaryPassword");
        std::string login = cat(R"({"email":"owner@example.com","password":")", temporary, R"("})");
        token = json_text(send(service.port, "POST", "/auth/login", login), "token");
        ASSERT_EQ(send(service.port, "PUT", "/auth/password",
                       cat(R"({"currentPassword":")", temporary, R"(","newPassword":"First password 1"})"), token).status, 200);
        other = json_text(send(service.port, "POST", "/auth/login", R"({"email":"owner@example.com","password":"First password 1"})"),
                          "token");
        project = json_text(send(service.port, "POST", "/projects", R"({"name":"Shop","domain":"https://shop.example"})", token), "id");
        ASSERT_EQ(send(service.port, "POST", "/schedules", cat(R"({"projectId":)", project, R"(,"action":"crawl","cadence":"daily"})"), token).status, 201);
        ASSERT_EQ(send(service.port, "POST", "/extraction-schemas", cat(R"({"projectId":)", project, R"(,"name":"Prices"})"), token).status, 201);
        EXPECT_FALSE(try_send(service.port, "DELETE", "/projects/" + project, std::nullopt, token).ok());
    }
    auto count = [&](uint16_t port, const std::string& path) {
        auto r = send(port, "GET", path, std::nullopt, token);
        auto parsed = json::parse(r.body());
        return parsed.ok() && parsed->is_array() ? parsed->as_array().size() : size_t(99);
    };
    {
        auto service = start(dir, "crash-password.log", {"--test", "--test-crash-at", "password-change"});
        EXPECT_EQ(send(service.port, "GET", "/projects/" + project, std::nullopt, token).status, 200);
        EXPECT_EQ(count(service.port, "/schedules"), 1u);
        EXPECT_EQ(count(service.port, "/extraction-schemas"), 1u);
        EXPECT_FALSE(try_send(service.port, "PUT", "/auth/password",
                              R"({"currentPassword":"First password 1","newPassword":"Second password 2"})", token)
                         .ok());
    }
    auto service = start(dir, "after.log", {"--test"});
    EXPECT_EQ(send(service.port, "GET", "/auth/me", std::nullopt, other).status, 200);
    EXPECT_EQ(send(service.port, "POST", "/auth/login", R"({"email":"owner@example.com","password":"First password 1"})").status, 200);
    EXPECT_EQ(send(service.port, "POST", "/auth/login", R"({"email":"owner@example.com","password":"Second password 2"})").status, 401);
    // Without the crash both changes are kept whole.
    EXPECT_EQ(send(service.port, "DELETE", "/projects/" + project, std::nullopt, token).status, 204);
    EXPECT_EQ(count(service.port, "/schedules"), 0u);
    EXPECT_EQ(count(service.port, "/extraction-schemas"), 0u);
    EXPECT_EQ(send(service.port, "PUT", "/auth/password", R"({"currentPassword":"First password 1","newPassword":"Second password 2"})", token).status, 200);
    EXPECT_EQ(send(service.port, "GET", "/auth/me", std::nullopt, other).status, 401);
}

// A message queued while its relay did not answer, then kill -9: the restart sends it.
TEST(WebServer, QueuedMailIsSentAfterAKillAndRestart) {
    testing::TempDir dir;
    auto relay = std::make_unique<testing::SilentListener>();
    const uint16_t smtp_port = relay->port();
    std::string token;
    {
        auto service = start(dir, "before-kill.log", {"--test"});
        auto account = send(service.port, "POST", "/test/accounts", R"({"email":"owner@example.com"})");
        std::string temporary = json_text(account, "temporaryPassword");
        token = json_text(send(service.port, "POST", "/auth/login",
                               cat(R"({"email":"owner@example.com","password":")", temporary, R"("})")),
                          "token");
        ASSERT_EQ(send(service.port, "PUT", "/auth/password",
                       cat(R"({"currentPassword":")", temporary, R"(","newPassword":"First password 1"})"), token).status, 200);
        ASSERT_EQ(send(service.port, "PUT", "/integrations/smtp",
                       cat(R"({"host":"127.0.0.1","port":)", smtp_port, R"(,"security":"none","sender":"relay@example.com"})"),
                       token).status, 200);
        auto contacted = send(service.port, "POST", "/support/contact", R"({"subject":"Kept","message":"Across a kill"})", token);
        ASSERT_EQ(contacted.status, 201);
        EXPECT_EQ(json_text(contacted, "mailedTo"), "relay@example.com");
        ::kill(service.process->pid(), SIGKILL);
    }
    relay.reset();
    uint16_t http_port = testing::free_loopback_port();
    testing::ChildProcess sink({testing::find_program("python3"), cat(LARKSPAN_FIXTURES, "/providers/fake_providers.py"),
                                cat(http_port), cat(smtp_port)},
                               dir.path() + "/sink.log", http_port);
    ASSERT_TRUE(sink.ready()) << sink.output();
    auto service = start(dir, "after-kill.log", {"--test"});
    auto client = http::Client::create({});
    std::string mail;
    for (int i = 0; i < 150 && mail.find("Kept") == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto got = client->fetch(http::Request::get(cat("http://127.0.0.1:", http_port, "/_mail")));
        if (got.ok()) mail = got->body();
    }
    EXPECT_NE(mail.find("Subject: Larkspan support: Kept"), std::string::npos) << mail;
}

// In a folder that already exists with mode 0755 and under umask 022, the database and the
// files beside it are still private, and the start warns about the folder.
TEST(WebServer, DatabaseFilesArePrivateInAnExistingOpenFolder) {
    testing::TempDir dir;
    std::string data = dir.path() + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    mode_t before = ::umask(022);
    {
        auto service = start(dir, "modes.log", {"--test"});
        ::umask(before);
        EXPECT_EQ(send(service.port, "POST", "/test/accounts", R"({"email":"owner@example.com"})").status, 201);
        EXPECT_NE(service.process->output().find("Warning: the data folder " + data + " (mode 0755)"), std::string::npos)
            << service.process->output();
        for (const char* name : {"web-service.sqlite3", "web-service.sqlite3-wal", "web-service.sqlite3-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((data + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    struct stat folder {};
    ASSERT_EQ(::stat(data.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0755u);  // the user's folder is left as it is
}

}  // namespace
}  // namespace lk::web
