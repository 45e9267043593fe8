// The ZIP reader on any file: the member list, every member read whole, read only when small, and
// streamed in pieces, under small limits; then the part name resolver on the member names. Every
// failure must be an ExtractError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/zipfile.h"

namespace {

// A resolved name never leaves the package: no leading "/", no "." or ".." segment, no empty one.
void check_resolved(const std::string& name) {
    if (name.empty()) {
        return;
    }
    if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string::npos) {
        __builtin_trap();
    }
    const std::string wrapped = "/" + name + "/";
    if (wrapped.find("/../") != std::string::npos || wrapped.find("/./") != std::string::npos) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("fuzz.zip");
    const std::string& path = file.write(data, size);
    try {
        qutils::ZipFile zip(path, 8u << 20);
        const std::vector<std::string> names = zip.names();
        try {
            zip.check_claimed_total(names);
        } catch (const qutils::ExtractError&) {
        }
        for (const std::string& name : names) {
            check_resolved(qutils::resolve_member("word/", name));
            if (!zip.has(name)) {
                __builtin_trap();  // a listed name must be found again
            }
            try {
                zip.read(name, 1u << 20);
            } catch (const qutils::ExtractError&) {
            }
            try {
                std::string out;
                zip.read_small(name, 4096, out);
            } catch (const qutils::ExtractError&) {
            }
            try {
                auto stream = zip.open(name, 2u << 20);
                char buffer[4096];
                while (stream->read(buffer, sizeof buffer) > 0) {
                }
            } catch (const qutils::ExtractError&) {
            }
        }
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
