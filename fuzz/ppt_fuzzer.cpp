// The .ppt record reader on its two streams without the OLE2 container around them, so that every
// mutation reaches the records: the input is the length of the "Current User" stream (two bytes, little
// endian), that stream, then the "PowerPoint Document" stream. The reader may only answer with text or
// one of its three errors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qutils/ppt2txt/pptrecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace records = qutils::ppt2txt::records;
    if (size < 2) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t user_size = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    try {
        // A small limit keeps inputs that repeat one slide from spending the run on copies.
        records::slides_text(input.substr(2, user_size), input.substr(2 + user_size), std::size_t{64} << 20);
    } catch (const records::Failure&) {
    } catch (const records::Encrypted&) {
    } catch (const records::TooLarge&) {
    }
    return 0;
}
