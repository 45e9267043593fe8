// The .doc converter: antiword, with the office application as fallback.
#pragma once

#include <string>

namespace qutils::doc2txt {

std::string process(const std::string& doc_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time);
std::string doc2txt_win32(const std::string& doc_path, const std::string& temp_docx_path,
                          int limit_office_time);

}  // namespace qutils::doc2txt
