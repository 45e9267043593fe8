// What the .xls reader's ways into a file share: the Linux one over libgsf (xls2txt.cpp) and the one
// over our own compound-file reader (xls2txt_own.cpp) for the build without libgsf.
#pragma once

#include <functional>
#include <string>

namespace qutils::xls2txt::workbook {

// The result of `read`, which finds the workbook stream and hands it to the BIFF reader; the reader's
// failures (damaged, encrypted, too large, out of memory) become ExtractError naming `name`.
std::string read_guarded(const std::string& name, const std::function<std::string()>& read);

}  // namespace qutils::xls2txt::workbook
