// The .et converter: the WPS spreadsheet application re-saves the workbook as .xlsx.
#pragma once

#include <string>

namespace qutils::et2txt {

std::string process(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time);
std::string et2txt_win32(const std::string& et_path, const std::string& temp_xlsx_path,
                         int limit_office_time);

}  // namespace qutils::et2txt
