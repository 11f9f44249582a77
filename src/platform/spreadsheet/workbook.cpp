#include "platform/spreadsheet/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/base/strings.h"

namespace lk::spreadsheet {
namespace {

constexpr size_t kMaxSheetNameCharacters = 31;
// Column widths in characters of the default font: never so narrow that a short header hides,
// never so wide that one long address pushes every other column off the screen.
constexpr double kMinWidth = 8;
constexpr double kMaxWidth = 60;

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
        if (count == limit) return text.substr(0, at);
        ++count;
    }
    return text;
}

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

// Owns the library's workbook; closing writes the file.
class Book {
public:
    explicit Book(const std::filesystem::path& path) : book_(workbook_new(path.c_str())) {}
    ~Book() {
        if (book_ != nullptr) workbook_close(book_);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;
    lxw_workbook* get() const { return book_; }
    lxw_error close() {
        lxw_error result = workbook_close(book_);
        book_ = nullptr;
        return result;
    }

private:
    lxw_workbook* book_;
};

Status failed(lxw_error error) {
    if (error == LXW_NO_ERROR) return ok_status();
    return Error(cat("The workbook could not be written: ", lxw_strerror(error)));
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
    clean = first_characters(clean, kMaxSheetNameCharacters);
    while (!clean.empty() && clean.back() == '\'') clean.pop_back();
    return clean.empty() ? "Sheet1" : clean;
}

Status write_workbook(const std::filesystem::path& path, const Sheet& sheet) {
    if (sheet.rows.size() > kMaxDataRows) {
        return Error(cat("The table has ", std::to_string(sheet.rows.size()),
                         " rows; a spreadsheet sheet holds at most 1,048,575 below its header row"));
    }
    size_t columns = sheet.headers.size();
    for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
    if (columns > kMaxColumns) {
        return Error(cat("The table has ", std::to_string(columns),
                         " columns; a spreadsheet sheet holds at most 16,384"));
    }

    Book book(path);
    if (book.get() == nullptr) return Error("The workbook could not be created");
    lxw_worksheet* worksheet = workbook_add_worksheet(book.get(), sheet_name(sheet.name).c_str());
    if (worksheet == nullptr) return Error("The workbook could not be created");
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);

    std::vector<size_t> widths(columns, 0);
    auto write = [&](lxw_row_t row, lxw_col_t column, const Cell& cell, lxw_format* format) -> lxw_error {
        widths[column] = std::max(widths[column], shown_width(cell));
        if (const auto* text = std::get_if<std::string>(&cell)) {
            // An empty text is an empty cell; the library refuses to store one.
            if (text->empty()) return LXW_NO_ERROR;
            if (characters(*text) > kMaxCellCharacters) {
                return worksheet_write_string(worksheet, row, column, first_characters(*text, kMaxCellCharacters).c_str(),
                                              format);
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
    };

    for (size_t c = 0; c < sheet.headers.size(); ++c) {
        TRY_STATUS(failed(write(0, static_cast<lxw_col_t>(c), Cell(sheet.headers[c]), bold)));
    }
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            TRY_STATUS(failed(write(static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), row[c], nullptr)));
        }
    }
    for (size_t c = 0; c < columns; ++c) {
        const double width = std::clamp(static_cast<double>(widths[c]) + 2, kMinWidth, kMaxWidth);
        TRY_STATUS(failed(worksheet_set_column(worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                                               nullptr)));
    }
    worksheet_freeze_panes(worksheet, 1, 0);
    return failed(book.close());
}

}  // namespace lk::spreadsheet
