// The .wps converter. WPS writes its documents as Word 97 compound documents in nearly every version:
// those are read by antiword through the .doc route's own function; older WPS formats, and documents
// antiword fails on, are re-saved as .docx by the WPS word processor.
#pragma once

#include <string>

#include "qutils/com/com.h"

namespace qutils::wps2txt {

// Text of a .wps document: antiword (doc2txt::doc2txt_win with the re-join) when the file is a Word 97
// compound document and `antiword_path` is not empty, with wps2txt_win32 as fallback; otherwise
// wps2txt_win32 alone.
std::string process(const std::string& wps_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time);
// Whether the file is a Word 97 compound document: an OLE2 container with a "WordDocument" stream.
bool is_word_document(const std::string& wps_path);
std::string wps2txt_win32(const std::string& wps_path, const std::string& temp_docx_path,
                          int limit_office_time);
// What process does, with `read_copy` reading the application's .docx copy (process passes the .docx
// reader). The build without the .docx reader's libraries has this, not process.
std::string route(const std::string& wps_path, const std::string& temp_docx_path,
                  const std::string& antiword_path, int limit_office_time, const com::Reader& read_copy);

}  // namespace qutils::wps2txt
