// A whole .xlsx file through the CSV reader: the ZIP package, workbook, relationships, styles, shared
// strings, then every worksheet streamed. ExtractError is the expected answer to a broken input.
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.xlsx");
    qutils::xlsx2txt::Limits limits;
    // Small bounds, with the streamed path reached by parts above a few KB: a bomb costs milliseconds.
    limits.part_budget = 2u << 20;
    limits.sheet_budget = 2u << 20;
    limits.output_limit = 1u << 20;
    try {
        qutils::xlsx2txt::xlsx2txt_with_limits(file.write(data, size), limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
