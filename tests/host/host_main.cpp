// The headless host: the command layer without a window, for tests and for the interface's
// end-to-end runs. It runs the same setup as the application on the data directory of
// $XDG_DATA_HOME, then serves on 127.0.0.1 only:
//
//   POST /invoke/<command>    body: the JSON arguments; header "Authorization: Bearer <token>"
//                             answer: {"ok":true,"value":...} or {"ok":false,"message":"..."}
//   GET  /events?token=<token>   the core's events as Server-Sent Events
//   GET  anything else        the built interface folder given with --ui (unknown paths answer
//                             index.html)
//
// Every connection has a thread while it is open, so open event streams (each holds its
// connection) never keep commands from being answered; request bodies over 64 MiB answer 413.
//
// It has no dialogs of its own: with LARKSPAN_DIALOG_ANSWER set, every file dialog answers that
// path ("cancel" cancels), which the end-to-end export tests use; the application itself never
// reads the variable.
//
// LARKSPAN_WEB_SERVICE names the web service as it does for the application (the command
// get_web_service_origin answers it).
//
// On start it prints one line "larkspan-host port=<port> token=<token>" on standard output.
// Usage: larkspan_test_host [--ui <folder>] [--port <port>]

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "lib/config/app_config.h"
#include "lib/shell/app_handle.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/setup.h"
#include "lib/tools/exports.h"
#include "platform/json/writer.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/worker_pool.h"

namespace {

namespace fs = std::filesystem;
using lk::shell::CommandReply;

// The host's event loop: the thread that runs main() after start-up.
class HostLoop : public lk::runtime::MainLoopPoster {
public:
    void post(std::function<void()> task) override {
        std::lock_guard<std::mutex> hold(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }

    [[noreturn]] void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                ready_.wait(hold, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

// Largest request body the host reads.
constexpr size_t kMaxRequestBody = size_t{64} * 1024 * 1024;

// The server's connections run here. A fixed pool would be used up by open event streams
// (each keeps its thread for as long as the reader stays): this one starts another thread
// whenever every thread is busy, and lets the extra ones go when they have been idle.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
    void shutdown() override {}

private:
    lk::runtime::WorkerPool pool_{"lk-host-conn", {8, 512, std::chrono::seconds(10)}};
};

// One open event stream.
struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool greeted = false;
};

class HostApp : public lk::shell::AppHandle {
public:
    lk::Result<fs::path> app_data_dir() override {
        TRY(std::string dir, lk::config::app_data_dir());
        return fs::path(dir);
    }

    void emit(const std::string& event, const std::string& payload_json) override {
        std::string frame = "event: " + event + "\ndata: " + payload_json + "\n\n";
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& subscriber : subscribers_) {
            std::lock_guard<std::mutex> inner(subscriber->mutex);
            subscriber->frames.push_back(frame);
            subscriber->ready.notify_one();
        }
    }

    std::shared_ptr<Subscriber> subscribe() {
        auto subscriber = std::make_shared<Subscriber>();
        std::lock_guard<std::mutex> hold(mutex_);
        subscribers_.push_back(subscriber);
        return subscriber;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
        std::lock_guard<std::mutex> hold(mutex_);
        subscribers_.remove(subscriber);
    }

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
};

std::string random_token() {
    std::random_device device;
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) {
        unsigned byte = device() & 0xffu;
        token += hex[byte >> 4];
        token += hex[byte & 0xfu];
    }
    return token;
}

// Compares without stopping at the first difference, so the answer time does not tell how much
// of a guessed token was right.
bool same_token(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff = static_cast<unsigned char>(diff | (given[i] ^ token[i]));
    return diff == 0;
}

std::string envelope(const CommandReply& reply) {
    if (reply.ok) return "{\"ok\":true,\"value\":" + reply.body + "}";
    std::string out = "{\"ok\":false,\"message\":";
    lk::json::append_string(out, reply.body);
    return out + "}";
}

const char* content_type_for(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".woff") return "font/woff";
    if (ext == ".ttf") return "font/ttf";
    return "application/octet-stream";
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream data;
    data << in.rdbuf();
    out = data.str();
    return true;
}

// Only regular files inside the interface folder are served; anything else answers index.html.
void serve_static(const fs::path& root, const httplib::Request& request, httplib::Response& response) {
    if (root.empty()) {
        response.status = 404;
        return;
    }
    std::error_code error;
    fs::path wanted = fs::weakly_canonical(root / fs::path(request.path).relative_path(), error);
    std::string body;
    bool inside = !error && wanted.native().rfind(root.native() + "/", 0) == 0;
    if (inside && fs::is_regular_file(wanted, error) && read_file(wanted, body)) {
        response.set_content(body, content_type_for(wanted));
        return;
    }
    if (read_file(root / "index.html", body)) {
        response.set_content(body, "text/html; charset=utf-8");
        return;
    }
    response.status = 404;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path ui_root;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--ui" && i + 1 < argc) {
            std::error_code error;
            ui_root = fs::canonical(argv[++i], error);
            if (error) {
                std::cerr << "larkspan-host: interface folder not found: " << argv[i] << "\n";
                return 2;
            }
        } else if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: larkspan_test_host [--ui <folder>] [--port <port>]\n";
            return 2;
        }
    }

    // The interface asks the core for the web service's address; a bad setting is refused here
    // as the application refuses it.
    if (auto web = lk::config::web_service_origin(); !web.ok()) {
        std::cerr << "larkspan-host: " << web.message() << "\n";
        return 2;
    }
    if (const char* answer = std::getenv("LARKSPAN_DIALOG_ANSWER"); answer != nullptr && *answer != '\0') {
        lk::tools::install_file_dialogs(lk::tools::preset_file_dialogs(answer));
    }
    auto loop = std::make_shared<HostLoop>();
    lk::runtime::install_main_loop_poster(loop);
    static HostApp app;  // lives for the whole process, as the handle must
    const std::string token = random_token();

    // Setup first, on the loop, as the window shell does; nothing is served before it succeeds.
    lk::Status setup = lk::shell::setup_app(app);
    if (!setup.ok()) {
        std::cerr << lk::shell::setup_failure_text(setup.error()) << "\n";
        return 1;
    }

    static httplib::Server server;
    server.new_task_queue = [] { return new ConnectionThreads(); };
    server.set_payload_max_length(kMaxRequestBody);
    server.set_tcp_nodelay(true);
    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
        std::string auth = request.get_header_value("Authorization");
        if (!same_token(auth, "Bearer " + token)) {
            response.status = 401;
            response.set_content("{\"ok\":false,\"message\":\"unauthorized\"}", "application/json");
            return;
        }
        std::string name = request.matches[1];
        auto answer = std::make_shared<std::promise<CommandReply>>();
        std::future<CommandReply> answered = answer->get_future();
        std::string body = request.body;
        loop->post([name, body, answer] {
            auto reply = [answer](CommandReply r) { answer->set_value(std::move(r)); };
            if (!lk::shell::dispatch_command(app, name, body, reply))
                reply(CommandReply::failure(lk::shell::command_not_found_text(name)));
        });
        // The library compresses "application/json" (exactly that type) with Brotli at its
        // slowest setting whenever the browser offers "br": a page of 100 crawl rows then
        // spent a quarter of a second in the compressor, which the desktop shell, talking to
        // the page without HTTP, never does. With the charset the answer goes uncompressed.
        response.set_content(envelope(answered.get()), "application/json; charset=utf-8");
    });
    server.Get("/events", [&](const httplib::Request& request, httplib::Response& response) {
        if (!same_token(request.get_param_value("token"), token)) {
            response.status = 401;
            return;
        }
        auto subscriber = app.subscribe();
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [subscriber](size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> hold(subscriber->mutex);
                // The first comment tells the reader it is subscribed: any event after it arrives.
                if (!subscriber->greeted) {
                    subscriber->greeted = true;
                    if (!sink.write(": subscribed\n\n", 14)) return false;
                }
                if (subscriber->frames.empty()) {
                    // A comment line now and then tells a vanished reader apart.
                    if (!subscriber->ready.wait_for(hold, std::chrono::seconds(15),
                                                    [&] { return !subscriber->frames.empty(); }))
                        return sink.write(": keep-alive\n\n", 14);
                }
                while (!subscriber->frames.empty()) {
                    std::string frame = std::move(subscriber->frames.front());
                    subscriber->frames.pop_front();
                    if (!sink.write(frame.data(), frame.size())) return false;
                }
                return true;
            },
            [subscriber](bool) { app.unsubscribe(subscriber); });
    });
    server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        serve_static(ui_root, request, response);
    });

    int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                         : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::cerr << "larkspan-host: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::thread([] { server.listen_after_bind(); }).detach();
    std::cout << "larkspan-host port=" << bound << " token=" << token << std::endl;
    loop->run();
}
