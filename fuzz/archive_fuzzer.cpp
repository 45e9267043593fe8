// An archive (.zip .rar .7z .tar .gz): libarchive's readers, the member names' decoding, the private
// copies and the bounds. Members are read by a light reader (the plain-text one for .txt), so that the
// run spends its time in the archive code. ExtractError is the expected answer to a broken input;
// anything else leaving the converter, and every sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzfile.h"
#include "qutils/archive2txt/archive2txt.h"
#include "qutils/common.h"
#include "qutils/textcodec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A gzip stream is named .gz, so that a compressed single file is taken too.
    static fuzz::InputFile zip("fuzz.zip");
    static fuzz::InputFile gz("fuzz.gz");
    static const bool private_tmp = [] {
        // The members' copies go beside the input, in memory.
        ::setenv("TMPDIR", zip.path().substr(0, zip.path().rfind('/')).c_str(), 1);
        return true;
    }();
    (void)private_tmp;
    fuzz::InputFile& file = size >= 2 && data[0] == 0x1f && data[1] == 0x8b ? gz : zip;
    qutils::archive2txt::MemberReader reader;
    reader.can_read = [](const std::string& suffix) { return suffix == ".txt" || suffix == ".md"; };
    reader.read = [](const std::string&, const std::string& copy) { return qutils::read_text_file(copy); };
    qutils::archive2txt::Limits limits;
    limits.total = 16u << 20;  // the bounds' logic is the same; smaller copies keep the run fast
    try {
        qutils::archive2txt::process(file.write(data, size), reader, limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
