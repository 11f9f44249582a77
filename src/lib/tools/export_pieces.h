#pragma once
// Export files written in pieces. A crawl's export can be far larger than the interface can
// hold as one text, so the interface builds it a page at a time and hands each piece over as
// it is made. The file grows beside its target under a hidden name and takes the target's name
// only when the last piece is in, so a failed or abandoned export never leaves half a file
// where the user looks, nor replaces an earlier one. A text file is its pieces one after
// another; a workbook (*.xlsx) takes each piece as a table (the JSON of workbook_table), the
// first piece's title and headers naming the sheet and heading it, every piece's rows added.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"

namespace lk::tools {

inline constexpr std::string_view kUnknownExportText = "No export is being written under this id";

struct OpenedExport {
    uint64_t id = 0;
    std::string path;  // where the file lands when finished
};

// Opens the pieces of the file `safe_name` that will land at `target`.
Result<OpenedExport> open_export_pieces(const std::filesystem::path& target, std::string_view safe_name);
// Where the file goes, as for export_analysis_file (the project's export folder) or
// save_export_file (the save dialog; blocking; nothing when cancelled), then opened.
Result<OpenedExport> open_export_in_folder(Guarded<db::Connection>& db, const std::string& project_id,
                                           std::string_view file_name);
Result<std::optional<OpenedExport>> open_export_through_dialog(std::string_view file_name);

// Adds one piece. A failure gives the export up: its partial file is removed.
Status append_export_piece(uint64_t id, std::string_view content);
// Writes what remains and gives the file its name; answers the path.
Result<std::string> finish_export_pieces(uint64_t id);
// Gives the export up and removes its partial file; an unknown id is no failure.
void cancel_export_pieces(uint64_t id);

}  // namespace lk::tools
