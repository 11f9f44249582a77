#pragma once
// Start-up of the core, without the window.
//
// Who calls it: the desktop shell's `run` (app_*.cpp) calls setup_app once on the event-loop
// thread after the window "main" exists, and handle_window_event for every window event; the
// headless test host calls both the same way on its own loop.
//
// setup_app: creates the data directory, opens quillfen.sqlite3 (busy timeout 5 s), runs the
// schema batch, backfills derived tables of older crawls, records LOCAL_DB_PATH, restores crawl
// jobs, and registers LocalDb on the handle. The first failing step ends it with its error; the
// caller stops the process with setup_failure_text(error).

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/shell/app_handle.h"
#include "platform/base/result.h"

namespace lk::shell {

inline constexpr const char* kDatabaseFileName = "quillfen.sqlite3";

// The handle's app_data_dir() is the directory used (lk::config::app_data_dir() for both hosts).
Status setup_app(AppHandle& app);

// "Failed to setup app: error encountered during setup hook: {}" around the step's error.
std::string setup_failure_text(const Error& error);

enum class WindowEvent { CloseRequested, Other };

// On a close request, writes the unsaved live crawl rows; never prevents the close.
void handle_window_event(WindowEvent event);

}  // namespace lk::shell
