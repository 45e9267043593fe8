// A saved web page (.mht): the MIME walk, quoted-printable and base64, charset choice, then HTML to
// text. ExtractError is the expected answer to a broken input; anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qutils/common.h"
#include "qutils/mht2txt/mht2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        qutils::mht2txt::from_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.mht");
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
