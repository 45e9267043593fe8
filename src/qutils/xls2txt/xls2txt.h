// The .xls converter: the tab-separated shape read with FreeXL, with the office application as fallback.
#pragma once

#include <string>

namespace qutils::xls2txt {

std::string process(const std::string& xls_path, const std::string& temp_xlsx_path, int limit_office_time);
std::string xls2txt_win32(const std::string& xls_path, const std::string& temp_xlsx_path,
                          int limit_office_time);

}  // namespace qutils::xls2txt
