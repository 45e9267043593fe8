// The .ppt converter: the presentation application re-saves the file as .pptx.
#pragma once

#include <string>

namespace qutils::ppt2txt {

std::string process(const std::string& ppt_path, const std::string& temp_pptx_path, int limit_office_time);
std::string ppt2txt_win32(const std::string& ppt_path, const std::string& temp_pptx_path,
                          int limit_office_time);

}  // namespace qutils::ppt2txt
