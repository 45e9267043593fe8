// OleFile over our own compound-file reader (compound.h), for the build without libgsf.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "qutils/ole2/compound.h"
#include "qutils/ole2/olefile.h"

namespace qutils::ole2 {

struct OleFile::Impl {
    explicit Impl(std::string bytes) : file(std::move(bytes)) {}
    Compound file;
};

OleFile::OleFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OleFile::OleFile(OleFile&&) noexcept = default;
OleFile& OleFile::operator=(OleFile&&) noexcept = default;
OleFile::~OleFile() = default;

OleFile OleFile::open(const std::string& path) {
    // Paths are UTF-8 everywhere in the program.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        throw Failure("文件不存在或无法打开");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("文件读取失败");
    }
    return OleFile(std::make_unique<Impl>(std::move(bytes)));
}

OleFile OleFile::open_bytes(std::string_view bytes) {
    return OleFile(std::make_unique<Impl>(std::string(bytes)));
}

bool OleFile::has(std::string_view name) const {
    return impl_->file.has(name);
}

std::string OleFile::read(std::string_view name) const {
    return impl_->file.read(name);
}

bool has_stream(const std::string& path, std::string_view name) {
    // A file that does not start as a compound file is not read whole to learn that.
    static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    char head[sizeof kSignature] = {};
    {
        std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
        if (!in.read(head, sizeof head) || !std::equal(head, head + sizeof head, kSignature)) {
            return false;
        }
    }
    try {
        return OleFile::open(path).has(name);
    } catch (const Failure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;  // larger than the memory there is: not read as a compound file
    }
}

}  // namespace qutils::ole2
