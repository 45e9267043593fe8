// The .wps converter: the WPS word processor re-saves the document as .docx.
#pragma once

#include <string>

namespace qutils::wps2txt {

std::string process(const std::string& wps_path, const std::string& temp_docx_path, int limit_office_time);
std::string wps2txt_win32(const std::string& wps_path, const std::string& temp_docx_path,
                          int limit_office_time);

}  // namespace qutils::wps2txt
