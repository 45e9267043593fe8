// The .pptx converter: the slide text, with the office application as fallback.
#pragma once

#include <string>

namespace qutils::pptx2txt {

std::string process(const std::string& pptx_path, const std::string& temp_pptx_path, int limit_office_time);
// The slide text alone (also the reader of office copies of .ppt files).
std::string pptx2txt(const std::string& pptx_path);
std::string pptx2txt_win32(const std::string& pptx_path, const std::string& temp_pptx_path,
                           int limit_office_time);

}  // namespace qutils::pptx2txt
