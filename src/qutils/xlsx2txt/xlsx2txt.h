// The .xlsx converter: the CSV shape of every sheet, with the office application as fallback.
#pragma once

#include <string>

namespace qutils::xlsx2txt {

std::string process(const std::string& xlsx_path, const std::string& temp_xlsx_path, int limit_office_time);
// The CSV shape alone (also the reader of office copies of .xls and .et files).
std::string xlsx2txt(const std::string& xlsx_path);
std::string xlsx2txt_win32(const std::string& xlsx_path, const std::string& temp_xlsx_path,
                           int limit_office_time);

}  // namespace qutils::xlsx2txt
