/*
 * Writes one table to an xlsx file through libxlsxwriter, row by row, so that a large table need
 * not sit in memory. A writer is opened with its headers in row 0, takes data rows in order and is
 * then closed, which sets the column widths and produces the file. write_workbook runs that
 * sequence for a table already in memory. The shared State holds the open book, the next row
 * number and the widest cell seen per column; a null book marks a finished writer.
 */
#include "platform/spreadsheet/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/base/strings.h"

namespace lk::spreadsheet {
namespace {

constexpr size_t kMaxSheetNameCharacters = 31;
// Column widths in characters of the default font: never so narrow that a short header hides,
// never so wide that one long address pushes every other column off the screen.
constexpr double kMinWidth = 8;
constexpr double kMaxWidth = 60;

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters:
// "é" is C3 A9, and only C3 counts.
bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

size_t characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char byte : text) count += continues(byte) ? 0 : 1;
    return count;
}

// The first `limit` characters (text is UTF-8; a cut never splits a character).
std::string first_characters(const std::string& text, size_t limit) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (continues(static_cast<unsigned char>(text[at]))) continue;
        // The cut falls where the character after the last kept one starts. With limit 2, "aéb"
        // (61 C3 A9 62) is cut at byte 3, keeping both bytes of "é".
        if (count == limit) return text.substr(0, at);
        ++count;
    }
    return text;
}

// Estimates the characters a cell takes on screen: TRUE is 4, FALSE is 5, an empty cell 0. A
// number counts in its shortest round-trip form, so 0.1 gives 3; that form needs at most 24
// characters for a double and fits the buffer.
size_t shown_width(const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return std::min(characters(*text), kMaxCellCharacters);
    if (const auto* number = std::get_if<double>(&cell)) {
        char buffer[32];
        auto written = std::to_chars(buffer, buffer + sizeof buffer, *number);
        return static_cast<size_t>(written.ptr - buffer);
    }
    if (const auto* boolean = std::get_if<bool>(&cell)) return *boolean ? 4 : 5;
    return 0;
}

Status failed(lxw_error error) {
    if (error == LXW_NO_ERROR) return ok_status();
    return Error(cat("The workbook could not be written: ", lxw_strerror(error)));
}

Error too_many_rows(size_t rows) {
    return Error(cat("The table has ", std::to_string(rows),
                     " rows; a spreadsheet sheet holds at most 1,048,575 below its header row"));
}

Error too_many_columns(size_t columns) {
    return Error(cat("The table has ", std::to_string(columns), " columns; a spreadsheet sheet holds at most 16,384"));
}

}  // namespace

std::string sheet_name(const std::string& name) {
    std::string clean;
    for (char c : name) {
        // Characters the format reserves for references and paths.
        clean += std::string_view("[]:*?/\\").find(c) == std::string_view::npos ? c : '_';
    }
    // A name may not begin or end with the quote that references put around names.
    while (!clean.empty() && clean.front() == '\'') clean.erase(0, 1);
    // Cutting comes before the trailing quotes are stripped, because the cut itself can leave a
    // quote at the end. A name made only of quotes ends up empty and becomes "Sheet1".
    clean = first_characters(clean, kMaxSheetNameCharacters);
    while (!clean.empty() && clean.back() == '\'') clean.pop_back();
    return clean.empty() ? "Sheet1" : clean;
}

Status write_workbook(const std::filesystem::path& path, const Sheet& sheet) {
    // Both size limits are checked before open(), so an oversized table fails without creating a
    // file. The column count is that of the widest row, which may exceed the headers.
    if (sheet.rows.size() > kMaxDataRows) return too_many_rows(sheet.rows.size());
    size_t columns = sheet.headers.size();
    for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
    if (columns > kMaxColumns) return too_many_columns(columns);
    TRY(std::unique_ptr<SheetWriter> writer, SheetWriter::open(path, sheet.name, sheet.headers, path.parent_path()));
    for (const auto& row : sheet.rows) TRY_STATUS(writer->add_row(row));
    return writer->close();
}

struct SheetWriter::State {
    std::string scratch;
    lxw_workbook* book = nullptr;
    lxw_worksheet* worksheet = nullptr;
    // The next row's number; row 0 is the headers.
    size_t next_row = 1;
    // The widest cell of each column so far, in characters.
    std::vector<size_t> widths;

    ~State() {
        // Closing writes whatever is there; a writer given up on leaves a file its owner removes.
        if (book != nullptr) workbook_close(book);
    }

    lxw_error write(lxw_row_t row, lxw_col_t column, const Cell& cell, lxw_format* format) {
        // Widths are recorded before anything is written, so header cells count too, and a column
        // holding only empty texts still gets an entry.
        if (column >= widths.size()) widths.resize(column + 1, 0);
        widths[column] = std::max(widths[column], shown_width(cell));
        if (const auto* text = std::get_if<std::string>(&cell)) {
            // An empty text is an empty cell; the library refuses to store one.
            if (text->empty()) return LXW_NO_ERROR;
            // An overlong text is shortened to the limit instead of failing the whole row.
            if (characters(*text) > kMaxCellCharacters) {
                return worksheet_write_string(worksheet, row, column,
                                              first_characters(*text, kMaxCellCharacters).c_str(), format);
            }
            return worksheet_write_string(worksheet, row, column, text->c_str(), format);
        }
        if (const auto* number = std::get_if<double>(&cell)) {
            return worksheet_write_number(worksheet, row, column, *number, format);
        }
        if (const auto* boolean = std::get_if<bool>(&cell)) {
            return worksheet_write_boolean(worksheet, row, column, *boolean ? 1 : 0, format);
        }
        return LXW_NO_ERROR;
    }
};

SheetWriter::SheetWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
SheetWriter::~SheetWriter() = default;

Result<std::unique_ptr<SheetWriter>> SheetWriter::open(const std::filesystem::path& path, const std::string& name,
                                                       const std::vector<std::string>& headers,
                                                       const std::filesystem::path& scratch) {
    if (headers.size() > kMaxColumns) return too_many_columns(headers.size());
    auto state = std::make_unique<State>();
    state->scratch = scratch.empty() ? std::string(".") : scratch.string();
    lxw_workbook_options options{};
    // In this mode the library flushes each row to a temporary file once a later row begins, so
    // rows must be written in increasing order. That is why the headers go in first and why the
    // widths, known only at the end, are collected along the way.
    options.constant_memory = LXW_TRUE;
    // Points into the heap-allocated State, so the address stays the same when the unique_ptr is
    // moved into the writer.
    options.tmpdir = state->scratch.data();
    // A table of a million rows is more than the 4 GB a plain zip entry holds.
    options.use_zip64 = LXW_TRUE;
    state->book = workbook_new_opt(path.c_str(), &options);
    // From here on, any early return destroys State, whose destructor closes the book if there is
    // one.
    if (state->book == nullptr) return Error("The workbook could not be created");
    state->worksheet = workbook_add_worksheet(state->book, sheet_name(name).c_str());
    if (state->worksheet == nullptr) return Error("The workbook could not be created");
    lxw_format* bold = workbook_add_format(state->book);
    format_set_bold(bold);
    for (size_t c = 0; c < headers.size(); ++c) {
        TRY_STATUS(failed(state->write(0, static_cast<lxw_col_t>(c), Cell(headers[c]), bold)));
    }
    return std::unique_ptr<SheetWriter>(new SheetWriter(std::move(state)));
}

Status SheetWriter::add_row(const std::vector<Cell>& row) {
    State& s = *state_;
    if (s.book == nullptr) return Error("The workbook is already written");
    // next_row equals the number of data rows including the one being added, so the message
    // reports the count that broke the limit.
    if (s.next_row > kMaxDataRows) return too_many_rows(s.next_row);
    // Checked before the loop narrows the index to lxw_col_t, which is only 16 bits wide.
    if (row.size() > kMaxColumns) return too_many_columns(row.size());
    const auto number = static_cast<lxw_row_t>(s.next_row);
    for (size_t c = 0; c < row.size(); ++c) TRY_STATUS(failed(s.write(number, static_cast<lxw_col_t>(c), row[c], nullptr)));
    // Advances only after every cell was accepted; a row that fails midway leaves the number
    // unchanged.
    ++s.next_row;
    return ok_status();
}

Status SheetWriter::close() {
    State& s = *state_;
    if (s.book == nullptr) return Error("The workbook is already written");
    for (size_t c = 0; c < s.widths.size(); ++c) {
        // Two characters of padding are added before clamping: a widest cell of 3 gives 5 and is
        // raised to 8, 20 gives 22, and 100 gives 102 and is lowered to 60.
        const double width = std::clamp(static_cast<double>(s.widths[c]) + 2, kMinWidth, kMaxWidth);
        TRY_STATUS(failed(
            worksheet_set_column(s.worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr)));
    }
    // Keeps the header row in view while scrolling; no column is frozen.
    worksheet_freeze_panes(s.worksheet, 1, 0);
    lxw_workbook* book = s.book;
    // workbook_close frees the book even when it fails, so the pointer is cleared first. Otherwise
    // ~State would close it a second time; later add_row and close calls now return an error.
    s.book = nullptr;
    return failed(workbook_close(book));
}

}  // namespace lk::spreadsheet
