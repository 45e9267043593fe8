// A .chm help file: libchm's directory and LZX decoding, the table of contents, each topic to text.
// ExtractError is the expected answer to a broken input; anything else, and every sanitizer report, is a
// bug (or one of the library's, see tests/fixtures/fuzz/library/).
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/chm2txt/chm2txt.h"
#include "qutils/common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.chm");
    try {
        qutils::chm2txt::process(file.write(data, size));
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
