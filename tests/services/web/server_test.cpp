// The executable over real loopback sockets: first start, the log, the transport's limits,
// and a restart that keeps what was stored.
#include <gtest/gtest.h>

#include <optional>

#include "fixtures/http/child_process.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/json/reader.h"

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

}  // namespace
}  // namespace lk::web
