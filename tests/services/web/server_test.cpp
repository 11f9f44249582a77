// The executable over real loopback sockets: first start, the log, the transport's limits,
// and a restart that keeps what was stored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "fixtures/http/child_process.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"
#include "services/web/server.h"

namespace lk::web {
namespace {

struct Started {
    uint16_t port;
    std::unique_ptr<testing::ChildProcess> process;
};

Started start(const testing::TempDir& dir, const std::string& log) {
    uint16_t port = testing::free_loopback_port();
    auto process = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{LARKSPAN_WEB_BINARY, "--data-dir", dir.path() + "/data", "--port", cat(port)},
        dir.path() + "/" + log, port);
    EXPECT_TRUE(process->ready()) << process->output();
    return {port, std::move(process)};
}

http::Response send(uint16_t port, const std::string& method, const std::string& path, std::optional<std::string> body = {},
                    const std::string& token = "") {
    auto client = http::Client::create({});
    http::Request request;
    request.method = method;
    request.url = cat("http://127.0.0.1:", port, "/api/larkspan", path);
    if (body) {
        request.body = *body;
        request.headers.set("Content-Type", "application/json");
    }
    if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
    auto response = client->fetch(request);
    EXPECT_TRUE(response.ok()) << response.message();
    return response.ok() ? *response : http::Response{};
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
    std::string password = "chosen password";
    {
        auto service = start(dir, "first.log");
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
    auto again = start(dir, "second.log");
    EXPECT_EQ(again.process->output().find("Temporary password"), std::string::npos);
    auto projects = send(again.port, "GET", "/projects", std::nullopt, token);
    ASSERT_EQ(projects.status, 200);
    EXPECT_NE(projects.body().find("shop.example"), std::string::npos);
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

    std::vector<Turn> bytes;
    for (char c : last) bytes.push_back({std::string(1, c), ""});
    EXPECT_EQ(count_of(converse(*port, bytes), R"({"status":"ok")"), 1u);

    const std::string body = R"({"email":"late@example.com"})";
    const std::string head = cat("POST /api/larkspan/test/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                                 "Content-Length: ", body.size(), "\r\n\r\n");
    std::string continued = converse(*port, {{head, ""}, {body, "100 Continue"}});
    EXPECT_NE(continued.find("HTTP/1.1 201"), std::string::npos) << continued;
    server.stop();
}

}  // namespace
}  // namespace lk::web
