// The HTML-to-text converter on any bytes (libxml2's HTML parser as SAX). Besides sanitizer reports,
// a text that is not UTF-8 for an input that is, or one with a CR left in it, is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/html2text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    std::string text;
    try {
        text = qutils::html2text(html);
    } catch (const qutils::ExtractError&) {
        return 0;
    }
    if (qutils::is_utf8(html) && !qutils::is_utf8(text)) {
        __builtin_trap();
    }
    if (text.find('\r') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
