#include "lib/shell/app_run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>

#include "lib/config/app_config.h"
#include "lib/network/renderer_protocol.h"
#include "lib/shell/app_handle.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/setup.h"
#include "lib/tools/exports.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/base/strings.h"
#include "platform/runtime/runtime.h"

namespace lk::shell {
namespace {

[[noreturn]] void fatal(const std::string& line, int status) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// The export commands' dialogs: the desktop's own, shown while the calling task waits.
class DesktopFileDialogs : public tools::FileDialogs {
public:
    Result<std::optional<std::string>> save_file(const std::string& start_folder,
                                                 const std::string& file_name) override {
        return native_.save_file(start_folder, file_name);
    }
    Result<std::optional<std::string>> choose_folder(const std::optional<std::string>& start_folder) override {
        return native_.choose_folder(start_folder);
    }

private:
    desktop::NativeFileDialogs native_;
};

// The application handle the commands see: the data directory and events to the page.
class DesktopAppHandle : public AppHandle {
public:
    void attach(desktop::Shell* shell) { shell_ = shell; }
    Result<std::filesystem::path> app_data_dir() override {
        TRY(std::string dir, config::app_data_dir());
        return std::filesystem::path(dir);
    }
    void emit(const std::string& event, const std::string& payload_json) override {
        if (shell_) shell_->emit(event, payload_json);
    }

private:
    desktop::Shell* shell_ = nullptr;
};

class ShellPoster : public runtime::MainLoopPoster {
public:
    explicit ShellPoster(desktop::Shell* shell) : shell_(shell) {}
    void post(std::function<void()> task) override { shell_->post(std::move(task)); }

private:
    desktop::Shell* shell_;
};

struct ContextJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> context;
    std::string panic;
    bool panicked = false;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = (*job->build)();
    } catch (const std::exception& e) {
        job->panicked = true;
        job->panic = e.what();
    } catch (...) {
        job->panicked = true;
        job->panic = "unknown failure";
    }
    return nullptr;
}

// The application's log: one line per event in <data directory>/larkspan.log, and standard error.
void app_log(const std::string& line) {
    char stamp[32] = {0};
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stderr, "larkspan: %s\n", line.c_str());
    if (auto dir = config::app_data_dir(); dir.ok()) {
        std::ofstream out(cat(*dir, "/larkspan.log"), std::ios::app);
        out << stamp << ' ' << line << '\n';
    }
}

std::shared_ptr<desktop::Updater> make_updater() {
    config::UpdateSettings built = config::update_settings();
    desktop::UpdaterSettings settings;
    settings.endpoint = built.endpoint;
    settings.public_key = built.public_key;
    settings.allow_loopback_http = built.test_build;
    settings.current_version = config::app_config().version;
    return std::make_shared<desktop::Updater>(settings, desktop::detect_installation("/proc/self/exe"));
}

}  // namespace

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
    ContextJob job{&build, std::nullopt, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(cat("unable to create thread with 8MiB stack: ", std::strerror(rc)),
              kFatalStartupStatus);
    pthread_setname_np(thread, "gen-app-context");
    pthread_join(thread, nullptr);
    if (job.panicked || !job.context)
        fatal(cat("the generated application context panicked during its creation: ", job.panic),
              kContextPanicStatus);
    return std::move(*job.context);
}

void run() {
    // A setting that would let the page's policy reach beyond this machine stops the start.
    if (auto web = config::web_service_origin(); !web.ok())
        fatal(cat("error while running Larkspan: ", web.message()), kFatalStartupStatus);
    if (auto renderer = network::renderer_origin(); !renderer.ok())
        fatal(cat("error while running Larkspan: ", renderer.message()), kFatalStartupStatus);

    // The handle outlives everything: tasks started by commands keep it until the process ends.
    auto* app = new DesktopAppHandle();

    // The shell's plug-ins in their order: the opener, process control (restart); the updater
    // joins them with its own work.
    std::unique_ptr<desktop::Opener> opener = desktop::system_opener();
    std::shared_ptr<desktop::Updater> updater = make_updater();
    // After an update the restart starts the version now current, not this one.
    std::unique_ptr<desktop::ProcessControl> process =
        desktop::exec_restart([updater] { return updater->restart_program().string(); });
    tools::install_file_dialogs(std::make_shared<DesktopFileDialogs>());

    desktop::ShellHooks hooks;
    hooks.ready = [app, updater] {
        Status setup = setup_app(*app);
        if (!setup.ok()) fatal(setup_failure_text(setup.error()), kFatalStartupStatus);
        // This version has started: the one it replaced is no longer needed.
        updater->prune_old_versions("/proc/self/exe");
    };
    hooks.window_event = [](const std::string&, desktop::ShellWindowEvent event) {
        handle_window_event(event == desktop::ShellWindowEvent::CloseRequested
                                ? WindowEvent::CloseRequested
                                : WindowEvent::Other);
    };
    hooks.command = [app](std::string name, std::string args, desktop::ShellReply reply) {
        std::string called = name;
        bool known = dispatch_command(*app, std::move(name), std::move(args),
                                      [reply](CommandReply answer) {
                                          reply(answer.ok, std::move(answer.body));
                                      });
        if (!known) reply(false, command_not_found_text(called));
    };

    AppContext context = build_context_on_thread(&build_app_context);
    context.shell.updater = updater;
    context.shell.log = &app_log;

    Status toolkit = desktop::init_toolkit();
    if (!toolkit.ok()) fatal(cat("error while running Larkspan: ", toolkit.message()), kFatalStartupStatus);
    std::unique_ptr<desktop::Shell> shell = desktop::create_shell(
        std::move(context.shell), std::move(hooks), std::move(opener), std::move(process));
    app->attach(shell.get());
    runtime::install_main_loop_poster(std::make_shared<ShellPoster>(shell.get()));
    Status loop = shell->run();
    if (!loop.ok()) fatal(cat("error while running Larkspan: ", loop.message()), kFatalStartupStatus);
    // Work still queued for the loop has nowhere to go; the shell itself stays alive for tasks
    // that may still hold the handle while the process exits.
    runtime::install_main_loop_poster(nullptr);
    shell.release();
}

}  // namespace lk::shell
