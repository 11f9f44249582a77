// Test program: the window shell alone, with stand-ins for the commands, the opener and
// restart. The page (shell-probe/) exercises events, the opener's rules and replies from other
// threads, then calls "report", which prints one JSON line and ends the program.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/app_config.h"
#include "lib/config/permissions.h"
#include "platform/desktop/protocol.h"
#include "platform/desktop/shell.h"

// Runs a real shell window with the application's own permission rules but with an opener and a
// restart that only record being called. The page drives everything through the single command
// hook, and the recorded state stays in the two globals until "report" prints it. That command
// ends the process from inside the hook, so run() returns only when the shell stops some other
// way.
const lk::desktop::AssetTable& shell_probe_assets();

namespace {

std::vector<std::string> opened;
int restarts = 0;

class StandInOpener : public lk::desktop::Opener {
public:
    lk::Status open_url(const std::string& url) override {
        opened.push_back("url " + url);
        return {};
    }
    lk::Status open_path(const std::string& path) override {
        opened.push_back("path " + path);
        return {};
    }
};

class StandInRestart : public lk::desktop::ProcessControl {
public:
    void restart() override { ++restarts; }
};

}  // namespace

int main() {
    if (lk::Status toolkit = lk::desktop::init_toolkit(); !toolkit.ok()) {
        std::fprintf(stderr, "%s\n", toolkit.message().c_str());
        return 1;
    }
    lk::desktop::ShellOptions options;
    options.window.title = "shell probe";
    options.window.width = 800;
    options.window.height = 600;
    options.content_security_policy = lk::config::page_content_security_policy();
    options.assets = shell_probe_assets();
    options.operation_permitted = [](std::string_view op) {
        return lk::config::shell_operation_permitted(op);
    };
    options.not_allowed_text = [](std::string_view op) { return lk::config::not_allowed_text(op); };
    options.open_url_permitted = [](std::string_view url) {
        return lk::config::open_url_in_scope(url);
    };

    // The hooks are built before the shell exists, so the command hook captures this pointer by
    // reference; a copy would stay null.
    lk::desktop::Shell* shell = nullptr;
    lk::desktop::ShellHooks hooks;
    hooks.command = [&shell](std::string name, std::string args, lk::desktop::ShellReply reply) {
        if (name == "emit_finished") {
            shell->emit("crawl-job-finished", args);
            reply(true, "null");
        } else if (name == "answer_later") {
            // Answered from another thread through the main loop, as asynchronous commands are.
            std::thread([shell, reply] {
                // The thread is detached and outlives this call, so it holds copies of the pointer
                // and the reply, not references to the hook's locals.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                shell->post([reply] { reply(true, "{\"late\":true}"); });
            }).detach();
        } else if (name == "fail_with") {
            // Quote, backslash and newline all need escaping on the way to the page.
            reply(false, "quote \" and \\ and\nline");
        } else if (name == "report") {
            std::string opened_json = "[";
            for (size_t i = 0; i < opened.size(); ++i)
                opened_json += (i ? "," : "") + lk::desktop::json_quote(opened[i]);
            opened_json += "]";
            // The page's args go in unquoted and so must already be JSON, while the opened entries
            // were quoted one by one above.
            std::printf("{\"page\":%s,\"opened\":%s,\"restarts\":%d}\n", args.c_str(),
                        opened_json.c_str(), restarts);
            // _Exit does not flush stdio buffers, so without this the line could be lost when
            // stdout is a pipe.
            std::fflush(stdout);
            reply(true, "null");
            std::_Exit(0);
        } else {
            reply(false, "Command " + name + " not found");
        }
    };
    auto owned = lk::desktop::create_shell(std::move(options), std::move(hooks),
                                           std::make_unique<StandInOpener>(),
                                           std::make_unique<StandInRestart>());
    // Has to be set before run(), since commands use it from then on.
    shell = owned.get();
    lk::Status ran = shell->run();
    return ran.ok() ? 0 : 1;
}
