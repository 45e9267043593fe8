/*
 * Reads the top-level streams of an OLE2 container through libgsf, from a path or from bytes in
 * memory. Both ways of opening start libgsf first and then pass their input to container(), which
 * takes it over and builds the OLE2 layer on it. The resulting Impl is the only state of an
 * OleFile, and has() and read() both look a name up in it through index_of(). Errors from libgsf
 * are dropped once a null result has shown the failure, which then travels as Failure;
 * has_stream() turns that into false.
 */
#include "qutils/ole2/olefile.h"

#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "qutils/ole2/gsf.h"

namespace qutils::ole2 {

namespace {

using gsf::Infile;
using gsf::Input;

void init_gsf() {
    gsf::init();
}

void drop(GError* error) {
    gsf::drop(error);
}

}  // namespace

struct OleFile::Impl {
    // Declared before `ole`: members are destroyed in reverse order, so the container goes before
    // the input it reads from.
    Input file;
    Infile ole;

    // Position of the first child whose name matches, or -1. The lengths are compared first
    // because strncasecmp stops after name.size() characters: without that check "Book" would
    // match a child "Bookmark". It also means `name` needs no terminating zero.
    int index_of(std::string_view name) const {
        const int children = gsf_infile_num_children(ole.get());
        for (int i = 0; i < children; ++i) {
            const char* child = gsf_infile_name_by_index(ole.get(), i);
            if (child && std::string_view(child).size() == name.size() &&
                strncasecmp(child, name.data(), name.size()) == 0) {
                return i;
            }
        }
        return -1;
    }
};

OleFile::OleFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OleFile::OleFile(OleFile&&) noexcept = default;
OleFile& OleFile::operator=(OleFile&&) noexcept = default;
OleFile::~OleFile() = default;

namespace {

// Owns `input` from the second line on, so it is released even when the container is refused.
// open() has ruled out null already; a null here comes from the in-memory input.
std::unique_ptr<OleFile::Impl> container(GsfInput* input) {
    auto impl = std::make_unique<OleFile::Impl>();
    impl->file.reset(input);
    if (!impl->file) {
        throw Failure("内存不足");
    }
    GError* error = nullptr;
    impl->ole.reset(gsf_infile_msole_new(impl->file.get(), &error));
    drop(error);
    if (!impl->ole) {
        throw Failure("不是 OLE2 复合文档，或文件已损坏");
    }
    return impl;
}

}  // namespace

OleFile OleFile::open(const std::string& path) {
    init_gsf();
    GError* error = nullptr;
    GsfInput* input = gsf_input_stdio_new(path.c_str(), &error);
    drop(error);
    if (!input) {
        throw Failure("文件不存在或无法打开");
    }
    return OleFile(container(input));
}

OleFile OleFile::open_bytes(std::string_view bytes) {
    init_gsf();
    return OleFile(container(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                  static_cast<gsf_off_t>(bytes.size()), FALSE)));
}

bool OleFile::has(std::string_view name) const {
    return impl_->index_of(name) >= 0;
}

std::string OleFile::read(std::string_view name) const {
    const int index = impl_->index_of(name);
    // A missing name and a child libgsf cannot open both end as a null stream and give the same
    // message.
    const Input stream(index < 0 ? nullptr : gsf_infile_child_by_index(impl_->ole.get(), index));
    if (!stream) {
        throw Failure("文件中没有 " + std::string(name) + " 数据流");
    }
    // A stream's sectors lie inside the file, so a larger declared size is a lie.
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > gsf_input_size(impl_->file.get())) {
        throw Failure(std::string(name) + " 数据流的大小超出文件");
    }
    std::string bytes;
    // 64 KiB at a time: a stream of 150000 bytes is read as 65536, 65536 and 18928. `bytes` grows
    // only after a piece has been read, and a piece that cannot be read whole fails the stream.
    std::string chunk(std::size_t{1} << 16, '\0');
    for (gsf_off_t left = size; left > 0;) {
        const auto n =
            static_cast<std::size_t>(std::min<gsf_off_t>(left, static_cast<gsf_off_t>(chunk.size())));
        if (!gsf_input_read(stream.get(), n, reinterpret_cast<guint8*>(chunk.data()))) {
            throw Failure(std::string(name) + " 数据流读取失败");
        }
        bytes.append(chunk, 0, n);
        left -= static_cast<gsf_off_t>(n);
    }
    return bytes;
}

bool has_stream(const std::string& path, std::string_view name) {
    try {
        return OleFile::open(path).has(name);
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace qutils::ole2
