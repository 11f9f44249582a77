/*
 * Keeps a registry of exports in progress, each written to a hidden file that takes the target's
 * name at the end. Opening creates that file and hands out an id; appending looks the id up and
 * writes under the export's own lock; finishing and cancelling take the entry out of the registry.
 * When the last reference to an entry goes, its destructor closes and deletes what is left, so the
 * failure paths need no cleanup of their own.
 */
#include "lib/tools/export_pieces.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "lib/tools/exports.h"
#include "platform/base/strings.h"
#include "platform/spreadsheet/workbook.h"

namespace lk::tools {
namespace {

// One export being written. Its own lock keeps a piece from meeting the finish of the same
// export; the interface sends them one after another anyway.
struct PiecedExport {
    std::mutex mutex;
    std::filesystem::path target;
    std::filesystem::path partial;
    bool workbook = false;
    int fd = -1;                                      // a text file
    std::unique_ptr<spreadsheet::SheetWriter> sheet;  // a workbook, from its first piece

    // The writer is released before the file under it is removed. After a successful finish
    // `partial` is empty, so the finished file is left alone.
    ~PiecedExport() {
        if (fd >= 0) ::close(fd);
        sheet.reset();
        std::error_code ignored;
        if (!partial.empty()) std::filesystem::remove(partial, ignored);
    }
};

struct PieceRegistry {
    std::mutex mutex;
    uint64_t last_id = 0;
    std::map<uint64_t, std::shared_ptr<PiecedExport>> open;
};

PieceRegistry& piece_registry() {
    static auto* state = new PieceRegistry;
    return *state;
}

// Answers a shared reference, so the registry lock covers the lookup only and other exports can be
// opened or finished while a piece is written.
std::shared_ptr<PiecedExport> find_pieced_export(uint64_t id) {
    PieceRegistry& r = piece_registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto found = r.open.find(id);
    return found == r.open.end() ? nullptr : found->second;
}

std::shared_ptr<PiecedExport> take_pieced_export(uint64_t id) {
    PieceRegistry& r = piece_registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto found = r.open.find(id);
    if (found == r.open.end()) return nullptr;
    std::shared_ptr<PiecedExport> taken = std::move(found->second);
    r.open.erase(found);
    return taken;
}

// A hidden name beside the target that no other file has: the rename at the end then stays
// within one file system, and a listing of the folder shows nothing unfinished by its name.
Result<std::pair<std::filesystem::path, int>> create_partial_file(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For crawl.csv in process 812 the first try is .crawl.csv.812-0.part, the next
        // .crawl.csv.812-1.part.
        const std::filesystem::path candidate =
            folder / cat(".", target.filename().string(), ".", std::to_string(::getpid()), "-",
                         std::to_string(attempt), ".part");
        // O_EXCL refuses a name that exists, so a parallel export of the same target moves on to
        // the next number. Other errors, such as a missing folder, end the search at once.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_pair(candidate, fd);
        if (errno != EEXIST) return Error(std::strerror(errno));
    }
    return Error(std::strerror(EEXIST));
}

// The whole piece is parsed before its first row is added. Later pieces need valid headers too,
// though only the first piece's title and headers are used.
Status add_workbook_piece(PiecedExport& file, std::string_view content) {
    TRY(spreadsheet::Sheet table, workbook_table(content));
    if (!file.sheet) {
        TRY(file.sheet, spreadsheet::SheetWriter::open(file.partial, table.name, table.headers, file.target.parent_path()));
    }
    for (const auto& row : table.rows) TRY_STATUS(file.sheet->add_row(row));
    return ok_status();
}

}  // namespace

Result<OpenedExport> open_export_pieces(const std::filesystem::path& target, std::string_view safe_name) {
    auto file = std::make_shared<PiecedExport>();
    file->target = target;
    // The kind follows the safe name, not the target: report.xlsx saved through the dialog as
    // report.txt is still a workbook.
    file->workbook = names_a_workbook(safe_name);
    TRY(auto partial, create_partial_file(target));
    file->partial = partial.first;
    if (file->workbook) {
        // The library writes the workbook itself, under the same hidden name.
        ::close(partial.second);
    } else {
        file->fd = partial.second;
    }
    PieceRegistry& r = piece_registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    const uint64_t id = ++r.last_id;
    r.open.emplace(id, std::move(file));
    return OpenedExport{id, path_text(target)};
}

Result<OpenedExport> open_export_in_folder(Guarded<db::Connection>& db, const std::string& project_id,
                                           std::string_view file_name) {
    TRY(std::string safe_name, safe_export_file_name(file_name));
    TRY(std::filesystem::path target, export_folder_target(db, project_id, safe_name));
    return open_export_pieces(target, safe_name);
}

Result<std::optional<OpenedExport>> open_export_through_dialog(std::string_view file_name) {
    TRY(std::string safe_name, safe_export_file_name(file_name));
    TRY(std::optional<std::string> chosen, ask_save_path(safe_name));
    if (!chosen) return std::optional<OpenedExport>();
    TRY(OpenedExport opened, open_export_pieces(*chosen, safe_name));
    return std::optional<OpenedExport>(std::move(opened));
}

Status append_export_piece(uint64_t id, std::string_view content) {
    std::shared_ptr<PiecedExport> file = find_pieced_export(id);
    if (!file) return Error(std::string(kUnknownExportText));
    Status added = [&] {
        std::lock_guard<std::mutex> hold(file->mutex);
        return file->workbook ? add_workbook_piece(*file, content) : write_all(file->fd, content);
    }();
    // The export's lock is released by now. `file` still holds the entry, so the hidden file is
    // removed when this call returns at the earliest.
    if (!added.ok()) take_pieced_export(id);
    return added;
}

Result<std::string> finish_export_pieces(uint64_t id) {
    // Taken out first, so the id is spent even when a later step fails: an early return then drops
    // the entry.
    std::shared_ptr<PiecedExport> file = take_pieced_export(id);
    if (!file) return Error(std::string(kUnknownExportText));
    std::lock_guard<std::mutex> hold(file->mutex);
    if (file->workbook) {
        // A workbook given no piece is its header row alone, as the one-piece form writes it.
        if (!file->sheet) {
            TRY(file->sheet, spreadsheet::SheetWriter::open(file->partial, "", {}, file->target.parent_path()));
        }
        TRY_STATUS(file->sheet->close());
        file->sheet.reset();
    } else {
        // The member is cleared before the close, so the destructor cannot close the same number
        // again after another thread has been given it.
        const int fd = std::exchange(file->fd, -1);
        if (::close(fd) != 0) return Error(std::strerror(errno));
    }
    // Replaces an earlier file of that name in one step: a reader finds the old file or the new
    // one, never a part.
    if (std::rename(file->partial.c_str(), file->target.c_str()) != 0) return Error(std::strerror(errno));
    file->partial.clear();
    return path_text(file->target);
}

void cancel_export_pieces(uint64_t id) { take_pieced_export(id); }

}  // namespace lk::tools
