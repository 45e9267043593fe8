#include "qutils/zipfile.h"

#include <zip.h>

#include <algorithm>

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

std::string ZipFile::read(const std::string& name, std::uint64_t limit) const {
    auto stream = open(name, limit);
    std::string data;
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
