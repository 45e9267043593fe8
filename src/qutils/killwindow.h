// Ends the office applications that conversions drive: at the end of every run, when a watchdog fires,
// and on a failed conversion.
#pragma once

#include <string>
#include <vector>

namespace qutils {

// The office title endings: "Word", "PowerPoint", "Excel", "Office", "文字", "演示", "表格", "办公助手".
const std::vector<std::string>& office_title_endings();

// True when `text`, lower-cased, ends with the lower-cased form of some entry of `suffix_list`.
bool judge(const std::string& text, const std::vector<std::string>& suffix_list);

// Logs "调用关闭全部Office" and ends the office applications. On Windows every window whose title ends
// like an Office or WPS window (and its process); on Linux the office processes this program started,
// never the user's own. Never raises.
void KillAllOffice();

}  // namespace qutils
