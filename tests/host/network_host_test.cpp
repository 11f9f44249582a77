// The network commands through the headless host: hostile or broken input (a 10 MB PAC
// script, actions that are not an array, a renderer that answers garbage or never answers)
// is answered with a clear message while the host keeps serving other commands, and a proxy
// diagnosis is recorded, listed and cleared.

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "fixtures/http/script_server.h"
#include "fixtures/renderer/scripted_renderer.h"
#include "launched_host.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace {

using namespace lk;
using lk::testing::Reply;
using lk::testing::ScriptedRenderer;
using lk::testing::ScriptServer;

std::string quoted(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

class NetworkHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The diagnosis below reaches loopback servers.
        ::setenv("ALLOW_PRIVATE_OUTBOUND", "true", 1);
        dir = std::make_unique<larkspan_host_test::DataDir>("larkspan-network-host-", "<!doctype html>");
        host = std::make_unique<larkspan_host_test::LaunchedHost>(*dir);
        ::unsetenv("ALLOW_PRIVATE_OUTBOUND");
        ASSERT_GT(host->port(), 0) << "the host did not start";
    }

    // {"ok":..,"value":..} or {"ok":false,"message":..} as text; "<no answer>" when the host
    // did not answer at all.
    std::string invoke(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", host->port());
        client.set_read_timeout(90, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + host->token()}};
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        if (!response) return "<no answer>";
        return response->body;
    }
    std::string message(const std::string& name, const std::string& body) {
        auto answer = json::parse(invoke(name, body));
        const json::Value* text = answer.ok() ? answer->find("message") : nullptr;
        return text && text->is_string() ? text->as_string() : "<no message>";
    }
    std::string value(const std::string& name, const std::string& body) {
        auto answer = json::parse(invoke(name, body));
        if (!answer.ok()) return "<no answer>";
        const json::Value* ok = answer->find("ok");
        if (!ok || !ok->is_bool() || !ok->as_bool()) return "failed: " + json::to_text(*answer);
        const json::Value* v = answer->find("value");
        return v ? json::to_text(*v) : "<no value>";
    }
    void expect_alive() { EXPECT_EQ(value("list_auth_profiles", R"({"projectId":"p"})"), "[]"); }

    std::unique_ptr<larkspan_host_test::DataDir> dir;
    std::unique_ptr<larkspan_host_test::LaunchedHost> host;
};

TEST_F(NetworkHost, HostileInputIsAnsweredWithAClearMessage) {
    ScriptedRenderer renderer;
    const std::string script(10 * 1000 * 1000, 'x');
    EXPECT_EQ(message("resolve_proxy_pac", R"({"targetUrl":"http://192.0.2.1/","pacScript":)" + quoted(script) + "}"),
              "PAC script must contain 1\u2013100,000 characters");
    EXPECT_EQ(message("capture_browser_session",
                      R"({"loginUrl":"http://192.0.2.1/","actions":{"type":"click"},"rendererUrl":)" +
                          quoted(renderer.render_url()) + "}"),
              "Session actions must be a JSON array");
    EXPECT_TRUE(renderer.log().empty());
    expect_alive();

    renderer.answer("/resolve-pac", Reply::text("<html>\x01garbage"));
    renderer.answer("/capture-session", Reply::text("{\"finalUrl\":"));
    const std::string pac_message = message(
        "resolve_proxy_pac", R"({"targetUrl":"http://192.0.2.1/","pacScript":"x","rendererUrl":)" +
                                 quoted(renderer.render_url()) + "}");
    EXPECT_NE(pac_message, "<no message>");
    EXPECT_NE(pac_message.find("line 1 column"), std::string::npos) << pac_message;
    const std::string capture_message = message(
        "capture_browser_session",
        R"({"loginUrl":"http://192.0.2.1/","actions":[],"rendererUrl":)" + quoted(renderer.render_url()) + "}");
    EXPECT_NE(capture_message.find("line 1 column"), std::string::npos) << capture_message;
    expect_alive();
}

TEST_F(NetworkHost, ARendererThatNeverAnswersHoldsOnlyItsOwnCommand) {
    auto renderer = std::make_unique<ScriptedRenderer>();
    Reply stall;
    stall.stall = true;
    renderer->answer("/capture-session", stall);
    const std::string body =
        R"({"loginUrl":"http://192.0.2.1/","actions":[],"rendererUrl":)" + quoted(renderer->render_url()) + "}";
    auto pending = std::async(std::launch::async, [&] { return message("capture_browser_session", body); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    expect_alive();
    // A renderer that goes away ends the wait with the unavailable message.
    renderer.reset();
    EXPECT_EQ(pending.get().rfind("Browser session renderer is unavailable: ", 0), 0u);
    expect_alive();
}

TEST_F(NetworkHost, ADiagnosisIsRecordedListedAndCleared) {
    ScriptServer site;
    site.route("/", Reply::text("hello"));
    // The script server stands in for an HTTP proxy too: it routes absolute-form targets by
    // their path.
    ScriptServer proxy;
    proxy.route("/", Reply::text("via proxy"));
    const std::string pool = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
    const std::string label = "http://127.0.0.1:" + std::to_string(proxy.port());
    const std::string diagnose =
        R"({"projectId":"p","proxyUrls":)" + quoted(pool) + R"(,"targetUrl":)" + quoted(site.url("/")) + "}";
    for (int run = 0; run < 2; ++run) {
        const std::string answer = value("diagnose_proxy_pool", diagnose);
        EXPECT_EQ(answer.rfind(R"([{"proxy":")" + label + R"(","reachable":true,"status":200,"latencyMs":)", 0), 0u)
            << answer;
        EXPECT_EQ(answer.find("secret"), std::string::npos);
    }
    const std::string listed = value("list_proxy_health", R"({"projectId":"p"})");
    EXPECT_EQ(listed.rfind(R"([{"proxy":")" + label + R"(","attempts":2,"successes":2,"successRate":100.0,)", 0), 0u)
        << listed;
    EXPECT_EQ(value("clear_proxy_health", R"({"projectId":"p"})"), "null");
    EXPECT_EQ(value("list_proxy_health", R"({"projectId":"p"})"), "[]");
    EXPECT_EQ(message("diagnose_proxy_pool", R"({"projectId":"p","proxyUrls":"","targetUrl":"http://192.0.2.1/"})"),
              "Add at least one HTTP(S), SOCKS5 or SOCKS5H proxy URL");
}

}  // namespace
