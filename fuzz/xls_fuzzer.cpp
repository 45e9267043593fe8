// An .xls file as the converter reads it: the OLE2 container (libgsf), then the BIFF records of its
// workbook stream. A clear ExtractError is the expected answer to most inputs; anything else that
// leaves the converter, and every sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qutils/common.h"
#include "qutils/xls2txt/xls2txt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        qutils::xls2txt::xls2txt_bytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                       "fuzz.xls");
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
