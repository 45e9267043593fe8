// An archive (.zip .rar .7z .tar .gz): libarchive's readers, the member names' decoding, the bounds,
// members held in memory (.txt, and nested archives; in a .zip taken through the ZIP reader) and private
// copies (.md). Members are read by a light reader (the plain-text one), so that the run spends its time
// in the archive code. ExtractError is the expected answer to a broken input;
// anything else leaving the converter, and every sanitizer report, is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
    reader.reads_bytes = [](const std::string& suffix) { return suffix == ".txt"; };
    reader.read_bytes = [](const std::string&, std::string_view bytes, const std::string&) {
        return qutils::decode_text(bytes.data(), bytes.size(),
                                   qutils::detect_encoding_bytes(bytes.data(), bytes.size()));
    };
    qutils::archive2txt::Limits limits;
    limits.total = 16u << 20;  // the bounds' logic is the same; smaller copies keep the run fast
    limits.memory_member = 1u << 20;
    try {
        qutils::archive2txt::process(file.write(data, size), reader, limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
