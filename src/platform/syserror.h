// The readable text of a system error number, in the program's language: the errors a user meets when
// opening, reading or writing files have Chinese texts; any other error keeps the system's own text.
// Plain C++, built the same on every system.
#pragma once

#include <string>

namespace platform {

// The text of `errnum` (an errno value): "没有那个文件或目录" for ENOENT, "磁盘空间不足" for ENOSPC and
// so on; the C library's text for the errors without a text of ours.
std::string error_text(int errnum);

}  // namespace platform
