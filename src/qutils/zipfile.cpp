#include "qutils/zipfile.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "qutils/common.h"

namespace qutils {

namespace {
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}
}  // namespace

ZipFile::ZipFile(const std::string& path) : path_(path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive_) {
        // ZIP_CHECKCONS rejects some archives that are still readable; try once more without it.
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    if (!archive_) {
        throw ExtractError("不是有效的 ZIP 文件包（" + zip_error_text(code) + "）：" + path);
    }
}

ZipFile::~ZipFile() {
    if (archive_) {
        zip_discard(archive_);
    }
}

bool ZipFile::has(const std::string& name) const {
    return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

std::vector<std::string> ZipFile::names() const {
    std::vector<std::string> result;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) {
            result.emplace_back(name);
        }
    }
    return result;
}

std::unique_ptr<ZipFile::Stream> ZipFile::open(const std::string& name, std::uint64_t limit) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) {
        throw ExtractError("文件包中缺少部件 " + name + "：" + path_);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        throw ExtractError("文件包部件已加密，无法读取 " + name + "：" + path_);
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        throw ExtractError("无法打开文件包部件 " + name + "（" + zip_strerror(archive_) + "）：" + path_);
    }
    return std::unique_ptr<Stream>(new Stream(file, name, limit));
}

namespace {

// A deflated member inflated whole by libdeflate, two to three times as fast as zlib's streaming, with
// its CRC checked. Only for the plain case: deflate, not encrypted, a claimed size within `limit`, an
// inflated result of exactly the claimed size and the claimed CRC. Anything else returns false and the
// member goes through libzip's stream, which counts the inflated bytes and words every failure.
bool inflate_whole(zip_t* archive, zip_int64_t index, std::uint64_t limit, std::string* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_uint64_t wanted =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & wanted) != wanted || st.comp_method != ZIP_CM_DEFLATE ||
        st.encryption_method != ZIP_EM_NONE || st.size > limit || st.size == 0 ||
        st.comp_size > (std::uint64_t(1) << 31) || st.size > (std::uint64_t(1) << 31)) {
        return false;
    }
    zip_file_t* raw = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (!raw) {
        return false;
    }
    std::string compressed(static_cast<std::size_t>(st.comp_size), '\0');
    const zip_int64_t got = zip_fread(raw, compressed.data(), compressed.size());
    zip_fclose(raw);
    if (got != static_cast<zip_int64_t>(compressed.size())) {
        return false;
    }
    static thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) {
        return false;
    }
    std::string data(static_cast<std::size_t>(st.size), '\0');
    std::size_t inflated = 0;
    if (libdeflate_deflate_decompress(inflater.get(), compressed.data(), compressed.size(), data.data(),
                                      data.size(), &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != data.size() || libdeflate_crc32(0, data.data(), data.size()) != st.crc) {
        return false;
    }
    *out = std::move(data);
    return true;
}

}  // namespace

std::string ZipFile::read(const std::string& name, std::uint64_t limit) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    std::string data;
    if (index >= 0 && inflate_whole(archive_, index, limit, &data)) {
        return data;
    }
    auto stream = open(name, limit);
    // Reserve what the header claims, within the bound; the bound itself is enforced on inflated bytes.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, name.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, limit)));
    }
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = stream->read(buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        data.append(buffer, n);
    }
    return data;
}

ZipFile::Stream::Stream(zip_file* file, std::string name, std::uint64_t limit)
    : file_(file), name_(std::move(name)), limit_(limit) {}

ZipFile::Stream::~Stream() {
    zip_fclose(file_);
}

std::size_t ZipFile::Stream::read(char* buffer, std::size_t size) {
    const zip_int64_t n = zip_fread(file_, buffer, size);
    if (n < 0) {
        zip_error_t* error = zip_file_get_error(file_);
        throw ExtractError("文件包部件已损坏 " + name_ + "（" + zip_error_strerror(error) + "）");
    }
    total_ += static_cast<std::uint64_t>(n);
    if (total_ > limit_) {
        throw ExtractError("文件包部件解压后超过 " + std::to_string(limit_ >> 20) + " MB，疑似压缩炸弹：" +
                           name_);
    }
    return static_cast<std::size_t>(n);
}

std::string resolve_member(const std::string& folder, const std::string& relative) {
    const std::string joined =
        !relative.empty() && relative[0] == '/' ? relative.substr(1) : folder + relative;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& segment : segments) {
        if (!result.empty()) {
            result += '/';
        }
        result += segment;
    }
    return result;
}

}  // namespace qutils
