// An OpenDocument file (.odt, .ods, .odp): the ZIP package, the manifest, content.xml and styles.xml.
// ExtractError is the expected answer to a broken input; anything else leaving the converter, and every
// sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/odf2txt/odf2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.odt");
    qutils::odf2txt::Limits limits;
    // Small bounds, with the streamed path reached by parts above a few KB: a bomb costs milliseconds.
    limits.whole_part_limit = 4096;
    limits.package_limit = 2u << 20;
    limits.text_limit = 1u << 20;
    try {
        qutils::odf2txt::odf2txt_with_limits(file.write(data, size), limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
