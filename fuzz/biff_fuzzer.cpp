// The BIFF record reader on a workbook stream alone, without the OLE2 container around it, so that
// every mutation reaches the records. The reader may only answer with text or one of its three errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qutils/xls2txt/biff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace biff = qutils::xls2txt::biff;
    try {
        // A small limit keeps inputs that multiply one shared string from spending the run on copies.
        biff::workbook_text(std::string_view(reinterpret_cast<const char*>(data), size),
                            std::size_t{64} << 20);
    } catch (const biff::Failure&) {
    } catch (const biff::Encrypted&) {
    } catch (const biff::TooLarge&) {
    }
    return 0;
}
