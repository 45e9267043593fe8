// Linux side of the process locale: neutral for every category, UTF-8 for the character types, so
// that multi-byte conversions read the file names and texts this system writes.
#include <clocale>

#include "platform/desktop.h"

namespace platform {

void set_c_locale() {
    std::setlocale(LC_ALL, "C");
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
        std::setlocale(LC_CTYPE, "");
    }
}

}  // namespace platform
