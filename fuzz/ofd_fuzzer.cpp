// An .ofd file: the ZIP package, OFD.xml, each document's page list, its pages, templates and
// annotations. ExtractError is the expected answer to a broken input; anything else leaving the
// converter, and every sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/ofd2txt/ofd2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.ofd");
    qutils::ofd2txt::Limits limits;
    limits.whole_part_limit = 4096;
    limits.package_limit = 2u << 20;
    limits.text_limit = 1u << 20;
    try {
        qutils::ofd2txt::ofd2txt_with_limits(file.write(data, size), limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
