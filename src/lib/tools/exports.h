#pragma once
// Export folders and files. The interface builds every export as text; the core writes it
// either straight into the project's export folder or where the user points a save dialog.
// Only a file's last path component ever comes from the caller, and only in its safe form.
// A file named *.xlsx is a spreadsheet workbook: its content is then the table as JSON
// ({"title", "headers", "rows"}) and the core builds the workbook from it, so its numbers and
// booleans stay typed cells.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/spreadsheet/workbook.h"

namespace lk::tools {

inline constexpr std::string_view kInvalidExportFileNameText = "Invalid export file name";
inline constexpr std::string_view kExportDirectoryNotAbsoluteText = "Export directory must be an absolute path";
inline constexpr std::string_view kNoHomeDirectoryText = "Cannot locate the user home directory";
inline constexpr std::string_view kNoFileDialogText = "No file dialog is available";
inline constexpr std::string_view kInvalidWorkbookTableText = "Invalid spreadsheet table";

// The native save and folder dialogs. Both block the calling thread (never the event-loop
// thread) until the user answers; nothing when the user cancels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual Result<std::optional<std::string>> save_file(const std::string& start_folder,
                                                         const std::string& file_name) = 0;
    virtual Result<std::optional<std::string>> choose_folder(const std::optional<std::string>& start_folder) = 0;
};

// The desktop shell installs its dialogs once at start (the headless test host installs the
// stand-in below, or none); nothing else, the environment included, replaces them.
void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> file_dialogs();
// Stand-in dialogs for tests that drive the core from outside: "cancel" cancels every dialog,
// any other text is the path every dialog answers.
std::shared_ptr<FileDialogs> preset_file_dialogs(std::string answer);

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
// The path `safe_name` takes in the project's export folder, the folder created.
Result<std::filesystem::path> export_folder_target(Guarded<db::Connection>& db, const std::string& project_id,
                                                   std::string_view safe_name);
// Blocking: the place the user picks in the save dialog for `safe_name`; nothing when cancelled.
Result<std::optional<std::string>> ask_save_path(std::string_view safe_name);
// Blocking: asks for a place through the save dialog and writes there; nothing when cancelled.
Result<std::optional<std::string>> save_export_file(std::string_view file_name, std::string_view content);
// Blocking: the folder picker, started at `current` when that is an absolute path.
Result<std::optional<std::string>> choose_export_directory(const std::string& current);

// The table of a workbook export: an object with "headers" (texts) and "rows" (arrays of
// cells) and optionally "title" (the sheet's name). Numbers and booleans become typed cells,
// null an empty one, texts stay texts, arrays and objects their compact JSON text. Anything
// else fails with kInvalidWorkbookTableText and the reason.
Result<spreadsheet::Sheet> workbook_table(std::string_view content);
// True for a name ending in ".xlsx" (any case): the export is a workbook.
bool names_a_workbook(std::string_view name);
// Writes an export file: a workbook for a name ending in ".xlsx" (any case), else the text.
Status write_export(const std::filesystem::path& path, std::string_view safe_name, std::string_view content);

// A path as text for the interface (invalid UTF-8 sequences become U+FFFD).
std::string path_text(const std::filesystem::path& path);
// Writes all of `content` at the descriptor's position; fails with the system's error text.
Status write_all(int fd, std::string_view content);
// Creates or truncates `path` and writes `content`; fails with the system's error text.
Status write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lk::tools
