// The .xlsx converter: the CSV shape of every sheet, with the office application as fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qutils::xlsx2txt {

// Bounds that keep a damaged or hostile workbook from exhausting memory or time.
struct Limits {
    // Inflated bytes of the small parts together: workbook, relationships, styles, shared strings.
    // The shared strings of real workbooks stay in the tens of MB.
    std::uint64_t part_budget = 256ull << 20;
    // Inflated bytes of all worksheets together. Worksheets are streamed, so this bounds time rather
    // than memory: about 20 s of parsing on a slow machine.
    std::uint64_t sheet_budget = 2ull << 30;
    // Size of the CSV text. Repeated references to one long shared string, or rows declared as wide
    // as the sheet allows, can make a small file expand without bound; a text past this size is
    // refused as soon as it would pass it.
    std::size_t output_limit = 512u << 20;
};

std::string process(const std::string& xlsx_path, const std::string& temp_xlsx_path, int limit_office_time);
// The CSV shape alone (also the reader of office copies of .xls and .et files): a heading line
// "-------- N - name" for every sheet of the workbook's list, hidden ones too, then its rows as CSV
// records. Raises ExtractError when the package or any sheet cannot be read.
std::string xlsx2txt(const std::string& xlsx_path);
std::string xlsx2txt_with_limits(const std::string& xlsx_path, const Limits& limits);
// xlsx2txt of a workbook held in memory (an archive's member); `name` stands for its path in messages.
std::string xlsx2txt_from_bytes(std::string_view bytes, const std::string& name);
std::string xlsx2txt_win32(const std::string& xlsx_path, const std::string& temp_xlsx_path,
                           int limit_office_time);

}  // namespace qutils::xlsx2txt
