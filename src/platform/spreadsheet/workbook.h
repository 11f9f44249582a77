#pragma once
// One-sheet workbooks in the Office Open XML format (.xlsx) that spreadsheet programs open as
// their own: a bold header row that stays in view while scrolling, cells that keep their type
// (numbers stay numbers, true/false stay booleans) and columns as wide as what they hold.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace lk::spreadsheet {

// An empty cell, a number, a boolean or a text.
using Cell = std::variant<std::monostate, double, bool, std::string>;

struct Sheet {
    // The tab's name; cut and cleaned to what the format allows, "Sheet1" when nothing is left.
    std::string name;
    std::vector<std::string> headers;
    std::vector<std::vector<Cell>> rows;
};

// What one sheet of the format holds: a row is kept for the headers.
inline constexpr size_t kMaxDataRows = 1048576 - 1;
inline constexpr size_t kMaxColumns = 16384;
// Longer texts are cut at a character boundary: the format refuses cells beyond this many.
inline constexpr size_t kMaxCellCharacters = 32767;

// Creates or replaces the file at `path`. Fails, writing nothing, for a table that does not fit
// one sheet; otherwise with the library's own description of what went wrong.
Status write_workbook(const std::filesystem::path& path, const Sheet& sheet);

// A workbook written row by row, for tables too large to hold: each row goes to the library's
// scratch file as it is added (its constant-memory mode), and `close` writes the file at
// `path`. What the file holds is what write_workbook writes for the same rows. The scratch
// files go into `scratch` (beside the export rather than into a /tmp that may be memory).
class SheetWriter {
public:
    static Result<std::unique_ptr<SheetWriter>> open(const std::filesystem::path& path, const std::string& name,
                                                     const std::vector<std::string>& headers,
                                                     const std::filesystem::path& scratch);
    ~SheetWriter();
    SheetWriter(const SheetWriter&) = delete;
    SheetWriter& operator=(const SheetWriter&) = delete;

    // Fails for a row beyond what one sheet holds, or wider.
    Status add_row(const std::vector<Cell>& row);
    // Sets the column widths, freezes the header row and writes the file. Once only.
    Status close();

private:
    struct State;
    explicit SheetWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The sheet name that write_workbook uses for `name`.
std::string sheet_name(const std::string& name);

}  // namespace lk::spreadsheet
