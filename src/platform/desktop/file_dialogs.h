#pragma once
// The native save and folder dialogs: the desktop portal's FileChooser over D-Bus when a
// portal runs on the session bus, else GTK's native chooser, which is shown on the GTK main
// thread. Both calls block the calling thread until the user answers, so they must never be
// made on the main thread itself; nothing is answered when the user cancels.

#include <optional>
#include <string>

#include "platform/base/result.h"

namespace lk::desktop {

class NativeFileDialogs {
public:
    // Starts in `start_folder` with `file_name` filled in; no title, no filters, no parent.
    Result<std::optional<std::string>> save_file(const std::string& start_folder, const std::string& file_name);
    // Starts in `start_folder` when given, else where the platform chooses.
    Result<std::optional<std::string>> choose_folder(const std::optional<std::string>& start_folder);
};

}  // namespace lk::desktop
