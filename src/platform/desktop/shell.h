#pragma once
// The desktop window shell: one GTK window holding a WebKitGTK view that shows the interface
// from a secure scheme of our own, and the bridge through which the page calls commands and
// receives events. Knows nothing of the commands themselves: it hands every call that is not
// one of its own operations to the command hook.
//
// Threads: create, run and every hook run on the GTK main thread; emit and post may be called
// from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/desktop/assets.h"
#include "platform/desktop/updater.h"

namespace lk::desktop {

struct WindowOptions {
    std::string label = "main";
    std::string title;
    std::string page = "index.html";
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool devtools = false;
    // Raw RGBA of a square icon, icon_size pixels wide; empty for none.
    std::vector<uint8_t> icon_rgba;
    int icon_size = 0;
};

struct ShellOptions {
    std::string scheme = "larkspan";
    std::string host = "localhost";
    WindowOptions window;
    std::string content_security_policy;
    AssetTable assets;
    // Shell operations ("plugin:...") the page may call; anything else is refused with
    // not_allowed_text(name) before it runs.
    std::function<bool(std::string_view)> operation_permitted;
    std::function<std::string(std::string_view)> not_allowed_text;
    // The opener's scope for URLs.
    std::function<bool(std::string_view)> open_url_permitted;
    // Serves the updater operations; without it they answer "not found".
    std::shared_ptr<Updater> updater;
    // Where the reasons of failed updates go (the page is told only that it failed).
    std::function<void(const std::string&)> log;
};

// Answers one call exactly once: ok with JSON text, or a failure with its message.
using ShellReply = std::function<void(bool ok, std::string body)>;

enum class ShellWindowEvent { CloseRequested, Destroyed, Focused, Resized };

struct ShellHooks {
    // A command of the core, with its JSON arguments.
    std::function<void(std::string name, std::string args_json, ShellReply reply)> command;
    // Once, on the main loop, after the window exists and has begun to load the page.
    std::function<void()> ready;
    std::function<void(const std::string& label, ShellWindowEvent event)> window_event;
};

// Opens URLs and paths with the desktop's default handlers.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_url(const std::string& url) = 0;
    virtual Status open_path(const std::string& path) = 0;
};

// Restarts the process.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    virtual void restart() = 0;
};

std::unique_ptr<Opener> system_opener();
// Re-executes once the main loop has ended: `program` (asked at the restart, so an update
// installed meanwhile starts) or, without it, the running program, with the same arguments.
std::unique_ptr<ProcessControl> exec_restart(std::function<std::string()> program = {});

// Connects to the display. Fails with the toolkit's reason when there is none.
Status init_toolkit();

class Shell {
public:
    virtual ~Shell() = default;
    // Creates the window, loads the page, calls hooks.ready and serves until the window
    // closes. Returns the main loop's end; a restart request re-executes the program after.
    virtual Status run() = 0;
    // Delivers an event to the page's listeners of `event`. Any thread.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // Runs `task` on the main loop. Any thread.
    virtual void post(std::function<void()> task) = 0;
};

std::unique_ptr<Shell> create_shell(ShellOptions options, ShellHooks hooks,
                                    std::unique_ptr<Opener> opener,
                                    std::unique_ptr<ProcessControl> process);

}  // namespace lk::desktop
