// The .docx converter: the DOCX text extractor, with the office application as fallback.
#pragma once

#include <string>

namespace qutils::docx2txt_ {

// Text of a .docx document; on failure of the extractor, the office re-save through docx2txt_win32.
std::string process(const std::string& docx_path, const std::string& temp_docx_path, int limit_office_time);
// The DOCX text extractor alone (also the reader of office copies of .doc and .wps files).
std::string docx2txt(const std::string& docx_path);
// The office application way: re-save as .docx at temp_docx_path under the watchdog, then docx2txt.
std::string docx2txt_win32(const std::string& docx_path, const std::string& temp_docx_path,
                           int limit_office_time);

}  // namespace qutils::docx2txt_
