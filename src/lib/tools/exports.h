#pragma once
// Export folders and files. The interface builds every export as text; the core writes it
// either straight into the project's export folder or where the user points a save dialog.
// Only a file's last path component ever comes from the caller, and only in its safe form.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::tools {

inline constexpr std::string_view kInvalidExportFileNameText = "Invalid export file name";
inline constexpr std::string_view kExportDirectoryNotAbsoluteText = "Export directory must be an absolute path";
inline constexpr std::string_view kNoHomeDirectoryText = "Cannot locate the user home directory";
inline constexpr std::string_view kNoFileDialogText = "No file dialog is available";
// Selects the stand-in dialogs: "cancel" cancels every dialog, any other value is the path
// every dialog answers. Meant for tests that drive the application from outside.
inline constexpr const char* kDialogAnswerVariable = "LARKSPAN_DIALOG_ANSWER";

// The native save and folder dialogs. Both block the calling thread (never the event-loop
// thread) until the user answers; nothing when the user cancels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual Result<std::optional<std::string>> save_file(const std::string& start_folder,
                                                         const std::string& file_name) = 0;
    virtual Result<std::optional<std::string>> choose_folder(const std::optional<std::string>& start_folder) = 0;
};

// The desktop shell installs its dialogs once at start; the environment's stand-in wins.
void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> file_dialogs();

// Every Unicode scalar value other than an ASCII letter, digit, "-", "." or "_" becomes one
// "_". Fails with "Invalid export file name" for the results "", "." and "..".
Result<std::string> safe_export_file_name(std::string_view file_name);

// HOME/Downloads/Larkspan/project-<id> (the trimmed id in its safe form; "default" when the
// id is blank). Computed only, never created.
Result<std::filesystem::path> default_export_directory(std::string_view project_id);

Result<std::string> load_export_directory(Guarded<db::Connection>& db, const std::string& project_id);
Status save_export_directory(Guarded<db::Connection>& db, const std::string& project_id,
                             std::string_view directory);
// Writes `content` as the safe name into the project's export folder; answers the full path.
Result<std::string> export_analysis_file(Guarded<db::Connection>& db, const std::string& project_id,
                                         std::string_view file_name, std::string_view content);
// Blocking: asks for a place through the save dialog and writes there; nothing when cancelled.
Result<std::optional<std::string>> save_export_file(std::string_view file_name, std::string_view content);
// Blocking: the folder picker, started at `current` when that is an absolute path.
Result<std::optional<std::string>> choose_export_directory(const std::string& current);

// A path as text for the interface (invalid UTF-8 sequences become U+FFFD).
std::string path_text(const std::filesystem::path& path);
// Creates or truncates `path` and writes `content`; fails with the system's error text.
Status write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lk::tools
