// The .ppt converter: our own reader of PowerPoint 97-2003 records (pptrecords.h), with the
// presentation application's re-save as .pptx as fallback.
#pragma once

#include <string>
#include <string_view>

namespace qutils::ppt2txt {

// Text of a .ppt presentation: ppt2txt; when that fails, the failure is logged and the office re-save
// through ppt2txt_win32 is the answer.
std::string process(const std::string& ppt_path, const std::string& temp_pptx_path, int limit_office_time);
// The reader alone: the slide text in the shape of the .pptx route (a heading LF 第N页 per slide, one
// line per paragraph or table cell). Raises ExtractError when the file is not a PowerPoint 97-2003
// presentation the reader can read (another format under the suffix, encrypted, damaged).
std::string ppt2txt(const std::string& ppt_path);
// The same for a file held in memory; `name` stands for it in error messages.
std::string ppt2txt_bytes(std::string_view bytes, const std::string& name);
std::string ppt2txt_win32(const std::string& ppt_path, const std::string& temp_pptx_path,
                          int limit_office_time);

}  // namespace qutils::ppt2txt
