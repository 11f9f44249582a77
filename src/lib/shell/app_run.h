#pragma once
// The application's start: the desktop window shell around the core.
//
// Who calls it: main, and nothing else. An executable that calls run() must also link a table
// of embedded interface files (the function larkspan_ui_assets below); the build generates it
// from the interface's build output.

#include <functional>

#include "platform/desktop/assets.h"
#include "platform/desktop/shell.h"

// The interface's files embedded into the executable (generated at build time).
const lk::desktop::AssetTable& larkspan_ui_assets();

namespace lk::shell {

// Exit status when the generated application context cannot be built.
inline constexpr int kContextPanicStatus = 101;
// Exit status of every other fatal start-up failure (setup hook, event loop, context thread).
inline constexpr int kFatalStartupStatus = 1;

// Everything the window shell is built from: the configuration, the page policy, the embedded
// files and the permission table.
struct AppContext {
    desktop::ShellOptions shell;
};

AppContext build_app_context();

// Builds `build` on a thread of its own with an 8 MiB stack and waits for it. Ends the process
// with kContextPanicStatus when the builder throws, with kFatalStartupStatus when the thread
// cannot be created.
AppContext build_context_on_thread(const std::function<AppContext()>& build);

// Installs the shell's plug-ins and callbacks, builds the context and runs the event loop.
// Returns when the window has closed; every start-up failure ends the process.
void run();

}  // namespace lk::shell
