// Drives the headless host over loopback: start it on a fresh data directory, read its port and
// token from standard output, call commands through POST /invoke.

#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/json/reader.h"

namespace {

namespace fs = std::filesystem;

class HostProcess {
public:
    HostProcess() {
        std::random_device device;
        dir_ = fs::temp_directory_path() / ("larkspan-host-" + std::to_string(device()));
        fs::create_directories(dir_ / "ui");
        std::ofstream(dir_ / "ui" / "index.html") << "<!doctype html><title>Larkspan</title>";
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
            std::string ui = (dir_ / "ui").string();
            execl(LARKSPAN_TEST_HOST, LARKSPAN_TEST_HOST, "--ui", ui.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[256] = {0};
        if (stream && fgets(line, sizeof line, stream)) {
            std::sscanf(line, "larkspan-host port=%d token=%64s", &port_, token_);
        }
        if (stream) fclose(stream);
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    int port() const { return port_; }
    std::string token() const { return token_; }
    const fs::path& dir() const { return dir_; }

    // The answer envelope's text.
    std::string invoke(const std::string& name, const std::string& body, bool with_token = true) {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers;
        if (with_token) headers.emplace("Authorization", "Bearer " + std::string(token_));
        auto response = client.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
        if (!response) return "<no answer>";
        if (response->status != 200) return "HTTP " + std::to_string(response->status);
        return response->body;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    char token_[65] = {0};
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

}  // namespace
