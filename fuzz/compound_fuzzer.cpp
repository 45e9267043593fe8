// Our own OLE2 compound-file reader (the Windows build's container of .ppt files) on a whole file, then
// the .ppt records of what it reads. Only Failure and the record reader's errors may leave it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qutils/ole2/compound.h"
#include "qutils/ppt2txt/pptrecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace records = qutils::ppt2txt::records;
    try {
        const qutils::ole2::Compound file(std::string(reinterpret_cast<const char*>(data), size));
        for (const char* name : {"WordDocument", "Workbook", "\x05SummaryInformation"}) {
            if (file.has(name)) {
                file.read(name);
            }
        }
        records::slides_text(file.read("Current User"), file.read("PowerPoint Document"),
                             std::size_t{64} << 20);
    } catch (const qutils::ole2::Failure&) {
    } catch (const records::Failure&) {
    } catch (const records::Encrypted&) {
    } catch (const records::TooLarge&) {
    }
    return 0;
}
