/*
 * Turns a requested file name and a project id into a place on disk and writes the export there.
 * The name is first made a single harmless path component; the folder then comes from the
 * project's saved setting, from a default under HOME, or from the user through the installed
 * dialogs. The writing step picks plain text or a workbook by the name's ending, and a workbook's
 * JSON table is parsed and checked before the file is touched. The dialogs are process-wide state
 * behind one mutex and must be installed before anything asks for them.
 */
#include "lib/tools/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace lk::tools {
namespace {

std::mutex& dialogs_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Read or replaced only with dialogs_mutex held. Neither object is ever destroyed, so both stay
// valid while the process exits.
std::shared_ptr<FileDialogs>& installed_dialogs() {
    static auto* dialogs = new std::shared_ptr<FileDialogs>;
    return *dialogs;
}

// Dialogs that answer at once: the environment's preset path, or a cancel.
class PresetDialogs : public FileDialogs {
public:
    explicit PresetDialogs(std::string answer) : answer_(std::move(answer)) {}
    Result<std::optional<std::string>> save_file(const std::string&, const std::string&) override { return answer(); }
    Result<std::optional<std::string>> choose_folder(const std::optional<std::string>&) override { return answer(); }

private:
    // The match is exact: "Cancel" would be answered as a path.
    std::optional<std::string> answer() const {
        if (answer_ == "cancel") return std::nullopt;
        return answer_;
    }
    std::string answer_;
};

// Spelled out as ASCII ranges, so the locale has no say and bytes from 0x80 up are unsafe.
bool is_safe_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// One "_" per scalar value outside the safe set (an ill-formed byte counts as one).
std::string replace_unsafe_chars(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // At least one byte is passed each time, so the loop ends whatever length the decoder
        // reports.
        const size_t length = std::max<size_t>(text::decode_utf8_at(text, at).length, 1);
        const auto first = static_cast<unsigned char>(text[at]);
        // "a/é.csv" becomes "a__.csv": the slash fails the character test, and the two bytes of
        // "é" have length 2 and give one "_". A lone ill-formed byte has length 1 but fails the
        // test as well.
        safe += length == 1 && is_safe_char(first) ? static_cast<char>(first) : '_';
        at += length;
    }
    return safe;
}

Result<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    // An empty HOME would put exports relative to wherever the process happens to run.
    if (home == nullptr || *home == '\0') return Error(std::string(kNoHomeDirectoryText));
    return std::filesystem::path(home);
}

// Makes missing parent folders too, and a folder that is already there is no failure. The
// error_code form reports trouble as a Status instead of throwing.
Status create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error(error.message());
    return ok_status();
}

// The id goes in untrimmed, so loading and saving must be given the same text: "export_directory:"
// and "42" make "export_directory:42".
std::string db_key(std::string_view prefix, const std::string& project_id) {
    std::string key(prefix);
    key += project_id;
    return key;
}

Error invalid_table(std::string_view reason) { return Error(cat(kInvalidWorkbookTableText, ": ", reason)); }

spreadsheet::Cell workbook_cell(const json::Value& value) {
    if (value.is_number()) {
        const std::string& lexeme = value.as_number().lexeme;
        double number = 0;
        // from_chars ignores the locale, so "1.5" reads the same everywhere. "1e999" is out of
        // range for a double and becomes a text cell.
        auto [end, error] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number);
        // Beyond what a spreadsheet's numbers hold: the digits are kept as written.
        if (error != std::errc() || end != lexeme.data() + lexeme.size()) return spreadsheet::Cell(lexeme);
        return spreadsheet::Cell(number);
    }
    if (value.is_bool()) return spreadsheet::Cell(value.as_bool());
    if (value.is_string()) return spreadsheet::Cell(value.as_string());
    if (value.is_null()) return spreadsheet::Cell();
    return spreadsheet::Cell(json::to_text(value));
}

}  // namespace

// The length test comes first because the subtraction below would wrap for a shorter name.
// "Report.XLSX" matches, and so does ".xlsx" alone.
bool names_a_workbook(std::string_view name) {
    constexpr std::string_view kSuffix = ".xlsx";
    if (name.size() < kSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kSuffix.size());
    return std::equal(tail.begin(), tail.end(), kSuffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

Result<spreadsheet::Sheet> workbook_table(std::string_view content) {
    Result<json::Value> parsed = json::parse(content);
    if (!parsed.ok()) return invalid_table(parsed.message());
    if (!parsed->is_object()) return invalid_table("expected an object");
    spreadsheet::Sheet sheet;
    // A missing title, or one that is not a text, leaves the sheet's name as it was and is no
    // failure, unlike faulty headers or rows.
    if (const json::Value* title = parsed->find("title"); title != nullptr && title->is_string()) {
        sheet.name = title->as_string();
    }
    const json::Value* headers = parsed->find("headers");
    // The array must be present but may be empty.
    if (headers == nullptr || !headers->is_array()) return invalid_table("`headers` must be an array");
    for (const json::Value& header : headers->as_array()) {
        if (!header.is_string()) return invalid_table("every header must be a text");
        sheet.headers.push_back(header.as_string());
    }
    const json::Value* rows = parsed->find("rows");
    if (rows == nullptr || !rows->is_array()) return invalid_table("`rows` must be an array");
    sheet.rows.reserve(rows->as_array().size());
    // One row that is not an array refuses the whole table. A row's length is not compared with
    // the number of headers.
    for (const json::Value& row : rows->as_array()) {
        if (!row.is_array()) return invalid_table("every row must be an array");
        std::vector<spreadsheet::Cell> cells;
        cells.reserve(row.as_array().size());
        for (const json::Value& cell : row.as_array()) cells.push_back(workbook_cell(cell));
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

Status write_export(const std::filesystem::path& path, std::string_view safe_name, std::string_view content) {
    if (!names_a_workbook(safe_name)) return write_whole_file(path, content);
    // Read whole before anything is written, so a bad table leaves an existing file alone.
    TRY(spreadsheet::Sheet sheet, workbook_table(content));
    return spreadsheet::write_workbook(path, sheet);
}

void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard<std::mutex> hold(dialogs_mutex());
    installed_dialogs() = std::move(dialogs);
}

std::shared_ptr<FileDialogs> preset_file_dialogs(std::string answer) {
    return std::make_shared<PresetDialogs>(std::move(answer));
}

// Answers a copy made under the lock, so a dialog that is open keeps its object alive even when
// another set is installed meanwhile.
std::shared_ptr<FileDialogs> file_dialogs() {
    std::lock_guard<std::mutex> hold(dialogs_mutex());
    return installed_dialogs();
}

// Checked after the replacement, which leaves dots alone: ".." would still name the parent folder,
// while "../a b.csv" has become ".._a_b.csv" and passes.
Result<std::string> safe_export_file_name(std::string_view file_name) {
    std::string safe = replace_unsafe_chars(file_name);
    if (safe.empty() || safe == "." || safe == "..") return Error(std::string(kInvalidExportFileNameText));
    return safe;
}

// The "project-" in front also covers an id of dots: ".." gives "project-..", an ordinary name.
Result<std::filesystem::path> default_export_directory(std::string_view project_id) {
    TRY(std::filesystem::path home, home_directory());
    const std::string_view trimmed = text::trim(project_id);
    std::string last = "default";
    if (!trimmed.empty()) {
        // The id is the web service's, so it is made a plain file name before it becomes part
        // of a path: "x/../../.ssh" stays one component inside the export area.
        last = "project-" + replace_unsafe_chars(trimmed);
    }
    return home / "Downloads" / "Larkspan" / last;
}

std::string path_text(const std::filesystem::path& path) { return text::repair_utf8(path.native()); }

// One write may take only part of the bytes: if 4 of 10 go out, the next call starts at offset 4
// with 6 left. A call interrupted by a signal is repeated, and empty content succeeds without a
// call.
Status write_all(int fd, std::string_view content) {
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno));
        }
        written += static_cast<size_t>(n);
    }
    return ok_status();
}

// O_TRUNC empties an existing file as it is opened, so content that may be refused has to be
// checked before this is called.
Status write_whole_file(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error(std::strerror(errno));
    if (Status written = write_all(fd, content); !written.ok()) {
        ::close(fd);
        // The write's error is the one reported; the result of the close before it is ignored.
        return written;
    }
    // Some file systems report a failed write only at close, so this result counts as well.
    if (::close(fd) != 0) return Error(std::strerror(errno));
    return ok_status();
}

Result<std::string> load_export_directory(Guarded<db::Connection>& db, const std::string& project_id) {
    TRY(auto connection, db.lock());
    Result<std::string> stored =
        connection->query_text("SELECT value FROM app_state WHERE key=?1", {db_key("export_directory:", project_id)});
    // A blank stored value is treated like a missing one and falls through to the default folder.
    if (stored.ok() && !text::trim(*stored).empty()) return std::move(stored).value();
    // Only "no such row" leads to the default. Any other database error is passed on, so a failed
    // read does not quietly send exports elsewhere.
    if (!stored.ok() && !db::is_no_rows(stored.error())) return std::move(stored).error();
    TRY(std::filesystem::path folder, default_export_directory(project_id));
    return path_text(folder);
}

Status save_export_directory(Guarded<db::Connection>& db, const std::string& project_id,
                             std::string_view directory) {
    const std::string trimmed(text::trim(directory));
    if (trimmed.empty() || trimmed.front() != '/') return Error(std::string(kExportDirectoryNotAbsoluteText));
    // The folder is made before the setting is stored, so a path that cannot be created is never
    // remembered. It also happens before the connection is locked.
    TRY_STATUS(create_folder(trimmed));
    TRY(auto connection, db.lock());
    TRY_STATUS(connection->execute(
        "INSERT INTO app_state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        {db_key("export_directory:", project_id), trimmed}));
    return ok_status();
}

Result<std::filesystem::path> export_folder_target(Guarded<db::Connection>& db, const std::string& project_id,
                                                   std::string_view safe_name) {
    TRY(std::string folder, load_export_directory(db, project_id));
    TRY_STATUS(create_folder(folder));
    // `safe_name` must already be in its safe form: joining an absolute path with this operator
    // would discard the folder.
    return std::filesystem::path(folder) / safe_name;
}

Result<std::optional<std::string>> ask_save_path(std::string_view safe_name) {
    TRY(std::filesystem::path home, home_directory());
    // The registry's lock is not held while the user decides, since file_dialogs has already
    // released it.
    std::shared_ptr<FileDialogs> dialogs = file_dialogs();
    if (!dialogs) return Error(std::string(kNoFileDialogText));
    return dialogs->save_file(path_text(home / "Downloads"), std::string(safe_name));
}

Result<std::string> export_analysis_file(Guarded<db::Connection>& db, const std::string& project_id,
                                         std::string_view file_name, std::string_view content) {
    TRY(std::string safe_name, safe_export_file_name(file_name));
    TRY(std::filesystem::path target, export_folder_target(db, project_id, safe_name));
    TRY_STATUS(write_export(target, safe_name, content));
    return path_text(target);
}

Result<std::optional<std::string>> save_export_file(std::string_view file_name, std::string_view content) {
    TRY(std::string safe_name, safe_export_file_name(file_name));
    TRY(std::optional<std::string> chosen, ask_save_path(safe_name));
    if (!chosen) return std::optional<std::string>();
    // The format follows the proposed name, not the one the user picked. A workbook's table is
    // first checked here, after the dialog.
    TRY_STATUS(write_export(*chosen, safe_name, content));
    return chosen;
}

Result<std::optional<std::string>> choose_export_directory(const std::string& current) {
    std::shared_ptr<FileDialogs> dialogs = file_dialogs();
    if (!dialogs) return Error(std::string(kNoFileDialogText));
    std::optional<std::string> start;
    // An empty or relative folder is dropped, and the picker is given no starting place.
    if (!current.empty() && current.front() == '/') start = current;
    return dialogs->choose_folder(start);
}

}  // namespace lk::tools
