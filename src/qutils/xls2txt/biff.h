// The BIFF5/BIFF8 record reader behind the .xls converter: turns the workbook stream of an Excel 5.0 to
// 2003 file (the "Book" or "Workbook" stream inside its OLE2 container) into the tab-separated shape.
// It trusts nothing the stream declares: every record length, offset, count and index is checked
// against the bytes that are really there, and no buffer is sized from a declared number.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qutils::xls2txt::biff {

// The stream is damaged or of a kind this reader does not handle; what() is the reason, in the words
// the user sees inside the converter's message.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& reason) : std::runtime_error(reason) {}
};

// The workbook is encrypted (a FILEPASS record): its cells cannot be read without the password.
class Encrypted : public std::runtime_error {
  public:
    Encrypted() : std::runtime_error("encrypted") {}
};

// The text would pass `limit` bytes.
class TooLarge : public std::runtime_error {
  public:
    TooLarge() : std::runtime_error("too large") {}
};

// The tab-separated text of every sheet in workbook order: the sheet's name line, then one line per
// row from the first row to the last, each row's values up to its last value joined by tabs. Raises
// Failure, Encrypted or TooLarge.
std::string workbook_text(std::string_view stream, std::size_t limit);

// The CSV shape of the .xlsx route for a BIFF8 workbook stream (the shape its office re-save gives):
// for each sheet the heading "-------- N - name", then one record per row up to the last row with
// cells, rows without cells and hidden rows as empty lines, each record filled with empty fields to
// its row's span and to the sheet's declared width, numbers written as the .xlsx route writes the
// same number in the same format. Raises Failure for a BIFF5 stream, Encrypted or TooLarge.
std::string workbook_csv(std::string_view stream, std::size_t limit);

// The text Excel shows for a date, a time or a date and time, as the classification of the cell's
// number format decides; serial is the cell's number. Numbers outside the calendar (negative, past
// 9999-12-31, not finite) have no date text: the result is empty.
enum class DateKind { None, Date, DateTime, Time };
std::string date_text(double serial, DateKind kind, bool date1904);

// How the number format code `code` is classed, by the letters it uses.
DateKind classify_format(std::string_view code);

}  // namespace qutils::xls2txt::biff
