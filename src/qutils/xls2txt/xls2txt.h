// The .xls converter: the tab-separated shape read by our own BIFF5/BIFF8 reader, with the office
// application as fallback.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qutils::xls2txt {

// Size of the tab-separated text. A small file can repeat one long shared string in every cell; a
// text past this size is refused.
inline constexpr std::size_t kOutputLimit = 512u << 20;

std::string process(const std::string& xls_path, const std::string& temp_xlsx_path, int limit_office_time);
// The tab-separated shape alone: for each sheet its name line, then one line per row up to the last
// row, the row's values joined by tabs. Formula cells give their stored result; booleans are TRUE or
// FALSE, error values the text Excel shows (#DIV/0!), numbers in a date or time format the date
// (2024-01-15), the date and time (2024-01-15 12:00:00) or the time (13:30:00). Raises ExtractError
// when the file is not a workbook the reader can read.
std::string xls2txt(const std::string& xls_path);
// The same for a file held in memory; `name` stands for it in error messages.
std::string xls2txt_bytes(std::string_view bytes, const std::string& name);
// The CSV shape of the .xlsx route for a BIFF8 workbook (biff::workbook_csv), as the .et route reads
// WPS spreadsheets saved in the Excel 97 format. Raises ExtractError for anything else.
std::string xls2csv(const std::string& xls_path);
std::string xls2txt_win32(const std::string& xls_path, const std::string& temp_xlsx_path,
                          int limit_office_time);

// The default text of a number: the shortest decimal that reads back as the same double, with ".0"
// on whole numbers, and exponent form from 1e16 and below 1e-4 (1e+16, 1e-05).
std::string number_repr(double value);

}  // namespace qutils::xls2txt
