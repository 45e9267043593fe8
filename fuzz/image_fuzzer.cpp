// An image file through the metadata reader: Exiv2 opens it by its content, then the EXIF, IPTC and
// XMP texts are decoded in the guessed encoding. ExtractError (or Exiv2's own error, which the reader
// lets through to its caller's catch of std::exception) is the expected answer to a broken input.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/image2txt/image2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.jpg");
    try {
        qutils::image2txt::process(file.write(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
