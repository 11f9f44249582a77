// Drives the headless host over loopback: start it on a fresh data directory, read its port and
// token from standard output, call commands through POST /invoke.

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launched_host.h"
#include "platform/json/reader.h"

namespace {

namespace fs = std::filesystem;
using larkspan_host_test::DataDir;
using larkspan_host_test::LaunchedHost;

// One host on a data folder of its own, removed after the host has stopped.
class HostProcess {
public:
    HostProcess() : dir_("larkspan-host-", "<!doctype html><title>Larkspan</title>"), host_(dir_) {}

    int port() const { return host_.port(); }
    std::string token() const { return host_.token(); }
    const fs::path& dir() const { return dir_.root; }

    // The answer envelope's text.
    std::string invoke(const std::string& name, const std::string& body, bool with_token = true) {
        httplib::Client client("127.0.0.1", port());
        // The library's five-second bounds end a 64 MiB body on a loaded machine before the
        // host can answer it.
        client.set_write_timeout(std::chrono::seconds(60));
        client.set_read_timeout(std::chrono::seconds(60));
        httplib::Headers headers;
        if (with_token) headers.emplace("Authorization", "Bearer " + token());
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        if (!response) return "<no answer>";
        if (response->status != 200) return "HTTP " + std::to_string(response->status);
        return response->body;
    }

private:
    DataDir dir_;
    LaunchedHost host_;
};

std::string failure(const std::string& message) {
    std::string out = "{\"ok\":false,\"message\":";
    out += "\"" + message + "\"";
    return out + "}";
}

TEST(HeadlessHost, AnswersCommandsThroughTheDispatcher) {
    HostProcess host;
    ASSERT_GT(host.port(), 0);
    EXPECT_TRUE(fs::exists(host.dir() / "data" / "com.velmora.larkspan" / "quillfen.sqlite3"));

    EXPECT_EQ(host.invoke("load_selected_project", "{}"), "{\"ok\":true,\"value\":\"\"}");
    EXPECT_EQ(host.invoke("save_selected_project", R"({"projectId":"p-1"})"),
              "{\"ok\":true,\"value\":null}");
    EXPECT_EQ(host.invoke("load_selected_project", "{}"), "{\"ok\":true,\"value\":\"p-1\"}");
    EXPECT_EQ(host.invoke("list_crawl", "{}"), failure("Command list_crawl not found"));
    EXPECT_EQ(host.invoke("list_crawls", R"({"projectId":7})"),
              failure("invalid args `projectId` for command `list_crawls`: invalid type: integer `7`, expected a string"));
    EXPECT_EQ(host.invoke("delete_extraction_schema", "{}"),
              failure("invalid args `schemaId` for command `delete_extraction_schema`: command delete_extraction_schema missing required key schemaId"));
    // An asynchronous command answers from its task, with the same wording.
    EXPECT_EQ(host.invoke("capture_url_screenshot", "[]"),
              failure("invalid args `url` for command `capture_url_screenshot`: command capture_url_screenshot missing required key url"));
}

// The interface asks the core where the web service is; the host takes the application's setting
// and refuses one that is not this machine's http service before serving anything.
TEST(HeadlessHost, AnswersTheWebServiceOriginItWasStartedWith) {
    setenv("LARKSPAN_WEB_SERVICE", "http://LocalHost:43117/", 1);
    auto given = std::make_unique<HostProcess>();
    setenv("LARKSPAN_WEB_SERVICE", "https://evil.example", 1);
    auto refused = std::make_unique<HostProcess>();
    unsetenv("LARKSPAN_WEB_SERVICE");
    HostProcess plain;
    ASSERT_GT(given->port(), 0);
    EXPECT_EQ(given->invoke("get_web_service_origin", "{}"), R"({"ok":true,"value":"http://localhost:43117"})");
    EXPECT_EQ(refused->port(), 0);
    ASSERT_GT(plain.port(), 0);
    EXPECT_EQ(plain.invoke("get_web_service_origin", "{}"), R"({"ok":true,"value":"http://127.0.0.1:18080"})");
}

TEST(HeadlessHost, RefusesCallsWithoutTheToken) {
    HostProcess host;
    ASSERT_GT(host.port(), 0);
    EXPECT_EQ(host.invoke("load_selected_project", "{}", false), "HTTP 401");
    httplib::Client client("127.0.0.1", host.port());
    auto events = client.Get("/events?token=wrong");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);
}

TEST(HeadlessHost, ServesTheInterfaceWithIndexForUnknownPaths) {
    HostProcess host;
    ASSERT_GT(host.port(), 0);
    httplib::Client client("127.0.0.1", host.port());
    for (const char* path : {"/", "/index.html", "/crawl/42", "/../../etc/passwd"}) {
        auto page = client.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("<title>Larkspan</title>"), std::string::npos) << path;
    }
}

TEST(HeadlessHost, OpenEventStreamsDoNotStopCommands) {
    HostProcess host;
    ASSERT_GT(host.port(), 0);
    // More streams than a fixed pool of the machine's size would have threads.
    const unsigned streams = std::max(8u, std::thread::hardware_concurrency()) + 4;
    std::vector<std::unique_ptr<httplib::Client>> readers;
    std::vector<std::thread> open;
    std::atomic<unsigned> answered{0};
    for (unsigned i = 0; i < streams; ++i) {
        readers.push_back(std::make_unique<httplib::Client>("127.0.0.1", host.port()));
        readers.back()->set_read_timeout(30, 0);
    }
    for (auto& reader : readers)
        open.emplace_back([&reader, &host, &answered] {
            // Holds the stream until the reader is stopped.
            reader->Get(
                ("/events?token=" + host.token()).c_str(),
                [&answered](const httplib::Response&) {
                    ++answered;
                    return true;
                },
                [](const char*, size_t) { return true; });
        });
    // Every stream that the host takes on answers its head at once.
    for (int i = 0; i < 600 && answered < streams; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answered.load(), streams);
    EXPECT_EQ(host.invoke("load_selected_project", "{}"), "{\"ok\":true,\"value\":\"\"}");
    for (auto& reader : readers) reader->stop();
    for (auto& thread : open) thread.join();
}

TEST(HeadlessHost, RequestBodiesAreCapped) {
    HostProcess host;
    ASSERT_GT(host.port(), 0);
    const std::string huge = "\"" + std::string(size_t{64} * 1024 * 1024, 'a') + "\"";
    EXPECT_EQ(host.invoke("save_selected_project", huge), "HTTP 413");
    EXPECT_EQ(host.invoke("load_selected_project", "{}"), "{\"ok\":true,\"value\":\"\"}");
}

}  // namespace
