// A .pptx file through the slide text reader: the ZIP package, the presentation's slide list, then the
// shapes of every slide. ExtractError is the expected answer to a broken input.
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/pptx2txt/pptx2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.pptx");
    qutils::pptx2txt::Limits limits;
    // Small bounds, with the streamed path reached by parts above a few KB: a bomb costs milliseconds.
    limits.whole_part_limit = 4096;
    limits.package_limit = 2u << 20;
    limits.text_limit = 1u << 20;
    try {
        qutils::pptx2txt::pptx2txt_with_limits(file.write(data, size), limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
