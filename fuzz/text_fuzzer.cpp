// The plain-text route on any bytes: the encoding guess, then decoding in the guessed encoding and in
// one chosen by the first byte, so that every decoder sees bytes that do not fit it. The text must be
// UTF-8 without a CR; the GBK name decoder must give UTF-8 whenever it accepts.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "qutils/common.h"
#include "qutils/extract.h"

namespace {

// Encodings the detector names, and the ones the readers pass themselves.
const char* const kEncodings[] = {"utf8",         "UTF-8",    "GB18030",    "GBK",         "Big5",
                                  "Shift_JIS",    "EUC-JP",   "EUC-KR",     "ISO-2022-JP", "ISO-2022-CN",
                                  "UTF-16LE",     "UTF-16BE", "UTF-32LE",   "UTF-32BE",    "ISO-8859-1",
                                  "windows-1252", "KOI8-R",   "IBM424_rtl", "IBM420_ltr",  "windows-1251"};

void check(const std::string& text) {
    if (!qutils::is_utf8(text) || text.find('\r') != std::string::npos) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string guessed = qutils::detect_encoding_bytes(bytes, size);
    try {
        check(qutils::decode_text(bytes, size, guessed));
    } catch (const qutils::ExtractError&) {
    }
    if (size > 0) {
        const char* chosen = kEncodings[data[0] % std::size(kEncodings)];
        try {
            check(qutils::decode_text(bytes + 1, size - 1, chosen));
        } catch (const qutils::ExtractError&) {
        }
    }
    std::string name;
    if (qutils::decode_gbk_name(std::string(bytes, size < 256 ? size : 256), name) &&
        !qutils::is_utf8(name)) {
        __builtin_trap();
    }
    return 0;
}
