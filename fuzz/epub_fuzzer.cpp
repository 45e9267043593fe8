// An .epub file: the ZIP package, container.xml, the OPF spine, then each XHTML chapter to text.
// ExtractError is the expected answer to a broken input; anything else leaving the converter, and every
// sanitizer report, is a bug (or one of the library's, see tests/fixtures/fuzz/library/).
#include <cstddef>
#include <cstdint>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/epub2txt/epub2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.epub");
    try {
        qutils::epub2txt::process(file.write(data, size));
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
