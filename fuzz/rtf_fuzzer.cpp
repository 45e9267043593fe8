// An .rtf file through the RTF reader: groups, control words, \uN fallbacks, code pages, \bin data.
// ExtractError is the expected answer to a broken input; anything else leaving the reader, and every
// sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qutils/common.h"
#include "qutils/rtf2txt/rtf2txt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qutils::rtf2txt::Limits limits;
    limits.text_limit = 1u << 20;
    try {
        qutils::rtf2txt::rtf_text(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.rtf",
                                  limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
