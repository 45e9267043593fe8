// A .mobi file through libmobi, then the unpacked book decoded and turned to text.
// ExtractError is the expected answer to a broken input; anything else leaving the converter, and every
// sanitizer report, is a bug (or one of the library's, see tests/fixtures/fuzz/library/).
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/mobi2txt/mobi2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.mobi");
    try {
        qutils::mobi2txt::process(file.write(data, size));
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
