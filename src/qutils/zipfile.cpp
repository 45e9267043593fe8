/*
 * Reads members of a ZIP archive through libzip while bounding how far they may inflate, and turns
 * relative member paths into archive names. A small read first tries to inflate the member whole
 * with libdeflate and otherwise falls back to a Stream, which hands out the bytes block by block.
 * Both routes add to inflated_, one running total kept for the life of the ZipFile, so earlier
 * reads leave less room for later ones. Failed reads throw ExtractError, but the read_small
 * methods return false for a member over its own limit. A Stream reports back to its ZipFile,
 * which must outlive it.
 */
#include "qutils/zipfile.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "qutils/common.h"

namespace qutils {

namespace {
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message may live inside the error object, so it is copied before zip_error_fini releases
    // it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}
}  // namespace

namespace {

// Whole megabytes are rounded down: 1572864 bytes give "1 MB", while 1048575 bytes are still
// written out as bytes.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) {
        return std::to_string(bytes >> 20) + " MB";
    }
    return std::to_string(bytes) + " 字节";
}

// Deflate cannot expand data more than about 1032 times; a header claiming more lies.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

}  // namespace

ZipFile::ZipFile(const std::string& path, std::uint64_t total_limit)
    : path_(path), total_limit_(total_limit) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive_) {
        // ZIP_CHECKCONS rejects some archives that are still readable; try once more without it.
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    if (!archive_) {
        throw ExtractError("不是有效的 ZIP 文件包（" + zip_error_text(code) + "）：" + path);
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // An unknown size is stored as 0. inflate_whole then finds every non-empty member larger than
    // the file and declines it, so reading still works, through the stream.
    file_size_ = ec ? 0 : static_cast<std::uint64_t>(size);
}

// The buffer is neither copied nor freed here (the 0 passed to libzip), so the caller must keep
// `bytes` alive and unchanged as long as this ZipFile.
ZipFile::ZipFile(const std::string& name, std::string_view bytes, std::uint64_t total_limit)
    : path_(name), total_limit_(total_limit), file_size_(bytes.size()) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive_) {
            // The error object is reset between the attempts, so the message reports the second,
            // more lenient one. A failed open leaves the source with us, which is why it can be
            // used again.
            zip_error_fini(&error);
            zip_error_init(&error);
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        }
        if (!archive_) {
            zip_source_free(source);  // the archive owns it only once it is open
        }
    }
    if (!archive_) {
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ExtractError("不是有效的 ZIP 文件包（" + why + "）：" + path_);
    }
    zip_error_fini(&error);
}

ZipFile::~ZipFile() {
    if (archive_) {
        // Closes the archive without writing anything back.
        zip_discard(archive_);
    }
}

bool ZipFile::has(const std::string& name) const {
    return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

// Entries whose name libzip cannot give are skipped, so a position in this list need not be the
// member's index; raw_names keeps the two aligned.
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

// The bytes are added before the check, so inflated_ can stand above total_limit_ once this has
// thrown. It changes state in a const method without a lock, so one ZipFile must not be read from
// two threads at once.
void ZipFile::count(std::uint64_t bytes) const {
    inflated_ += bytes;
    if (inflated_ > total_limit_) {
        refuse_total();
    }
}

void ZipFile::refuse_member(const std::string& name, std::uint64_t limit) const {
    throw ExtractError("文件包部件解压后超过 " + size_text(limit) + "，疑似压缩炸弹：" + name + "：" + path_);
}

void ZipFile::refuse_total() const {
    throw ExtractError("文件包读取的部件解压后合计超过 " + size_text(total_limit_) + "，疑似压缩炸弹：" +
                       path_);
}

std::uint64_t ZipFile::check_claimed_size(long long index, const std::string& name,
                                          std::uint64_t limit) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE)) {
        // With no size in the header the largest value is returned, which switches off the
        // comparison with the claim in Stream::read; the member limit and the total still apply.
        return std::numeric_limits<std::uint64_t>::max();
    }
    if (st.size > limit) {
        refuse_member(name, limit);
    }
    // Clamping inflated_ to the limit keeps the unsigned subtraction from wrapping round: with a
    // limit of 100 and 120 already counted, the room left is 0.
    if (st.size > total_limit_ - std::min(inflated_, total_limit_)) {
        refuse_total();
    }
    return st.size;
}

// Refuses a set of members before any is inflated. With a limit of 100, 30 already counted and
// claims of 40 and 50, the sum goes 70, then 120, and it throws. Names that are absent or have no
// stated size are passed over, and inflated_ itself is not changed.
void ZipFile::check_claimed_total(const std::vector<std::string>& names) const {
    std::uint64_t claimed = inflated_;
    for (const std::string& name : names) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(archive_, name.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            // Capping each claim just past the limit still triggers the refusal but keeps a huge
            // claimed size from overflowing the sum.
            claimed += std::min<std::uint64_t>(st.size, total_limit_ + 1);
            if (claimed > total_limit_) {
                refuse_total();
            }
        }
    }
}

std::unique_ptr<ZipFile::Stream> ZipFile::open(const std::string& name, std::uint64_t limit) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) {
        throw ExtractError("文件包中缺少部件 " + name + "：" + path_);
    }
    return open_at(index, name, limit);
}

std::unique_ptr<ZipFile::Stream> ZipFile::open_at(long long index, const std::string& name,
                                                  std::uint64_t limit) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        throw ExtractError("文件包部件已加密，无法读取 " + name + "：" + path_);
    }
    // An honest header of a bomb is refused before a byte is inflated; a lying one is caught by the
    // count of what is inflated.
    const std::uint64_t claimed = check_claimed_size(index, name, limit);
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        throw ExtractError("无法打开文件包部件 " + name + "（" + zip_strerror(archive_) + "）：" + path_);
    }
    return std::unique_ptr<Stream>(new Stream(file, name, limit, claimed, *this));
}

namespace {

// A deflated member inflated whole by libdeflate, two to three times as fast as zlib's streaming, with
// its CRC checked. Only for the plain case: deflate, not encrypted, a claimed size within `limit` and
// within what its compressed bytes can expand to, compressed bytes that the file can hold, an inflated
// result of exactly the claimed size and the claimed CRC. Anything else returns false and the member
// goes through libzip's stream, which counts the inflated bytes and words every failure. So no buffer
// is ever sized from a claim that the file's own bytes cannot back.
bool inflate_whole(zip_t* archive, zip_int64_t index, std::uint64_t limit, std::uint64_t file_size,
                   std::string* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_uint64_t wanted =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
    // The ratio test ties the claim to the compressed bytes: 10 of them allow at most 10 * 1032 +
    // 1024 = 11344 bytes. Since comp_size is first held to the file's size, both buffers below
    // stay in proportion to the real file.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & wanted) != wanted || st.comp_method != ZIP_CM_DEFLATE ||
        st.encryption_method != ZIP_EM_NONE || st.size > limit || st.size == 0 || st.comp_size > file_size ||
        st.size > st.comp_size * kMaxDeflateRatio + 1024 || st.size > (std::uint64_t(1) << 31)) {
        return false;
    }
    // ZIP_FL_COMPRESSED delivers the stored deflate data as it is, leaving the inflating to
    // libdeflate.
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
    // One decompressor per thread is kept and reused, which saves an allocation for each member; a
    // decompressor must not serve two threads at once.
    static thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) {
        return false;
    }
    std::string data(static_cast<std::size_t>(st.size), '\0');
    std::size_t inflated = 0;
    // Because `inflated` is passed, libdeflate reports success even when the output is shorter
    // than the buffer, so the length has to be compared separately. Longer output fails for lack
    // of space.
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
    std::string data;
    if (!read_small(name, limit, data)) {
        refuse_member(name, limit);
    }
    return data;
}

bool ZipFile::read_small(const std::string& name, std::uint64_t limit, std::string& out) const {
    out.clear();
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) {
        throw ExtractError("文件包中缺少部件 " + name + "：" + path_);
    }
    return read_small_at(static_cast<std::uint64_t>(index), name, limit, out);
}

// Names come as the bytes stored in the archive, without conversion. An unavailable name becomes
// an empty string, so that position i is the index to give to plain_size and read_small_at.
std::vector<std::string> ZipFile::raw_names() const {
    std::vector<std::string> result;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        result.emplace_back(name ? name : "");
    }
    return result;
}

// Returns false, leaving `size` untouched, when the header lacks a size or an encryption method,
// or the member is encrypted. The size is the header's claim, not a measured one.
bool ZipFile::plain_size(std::uint64_t index, std::uint64_t& size) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE) {
        return false;
    }
    size = st.size;
    return true;
}

// True means `out` holds the whole member, which may be empty; false means it exceeds `limit` and
// `out` is empty. Damage, encryption or passing the archive's total throws instead.
bool ZipFile::read_small_at(std::uint64_t member, const std::string& name, std::uint64_t limit,
                            std::string& out) const {
    out.clear();
    const auto index = static_cast<zip_int64_t>(member);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size > limit) {
        return false;
    }
    const std::uint64_t left = total_limit_ - std::min(inflated_, total_limit_);
    // The smaller of the two bounds is passed, so a claim beyond the remaining total is declined
    // here and then refused by open_at.
    if (inflate_whole(archive_, index, std::min(limit, left), file_size_, &out)) {
        // inflate_whole bypasses the Stream, so its bytes must be added to the total here.
        count(out.size());
        return true;
    }
    // The stream counts every inflated byte against the archive's total; this member's own bound is
    // checked here, so that a member larger than its header said is handed back to be streamed.
    auto stream = open_at(index, name, std::numeric_limits<std::uint64_t>::max());
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = stream->read(buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        // Reached only when the header gives no size, since Stream::read throws once a member
        // passes a stated one. With a limit of 100000, blocks of 65536 and 40000 bytes would make
        // 105536, so the second is not appended. Bytes counted so far stay in inflated_.
        if (out.size() + n > limit) {
            out.clear();
            // clear() alone may keep the memory, so it is given back before the caller goes on to
            // stream the member.
            out.shrink_to_fit();
            return false;
        }
        out.append(buffer, n);
    }
}

ZipFile::Stream::Stream(zip_file* file, std::string name, std::uint64_t limit, std::uint64_t claimed,
                        const ZipFile& owner)
    : file_(file), name_(std::move(name)), limit_(limit), claimed_(claimed), owner_(owner) {}

ZipFile::Stream::~Stream() {
    zip_fclose(file_);
}

// Returns 0 at the end of the member. Checks run after each block, so a member can overshoot a
// bound by at most one buffer before this throws; the contents of `buffer` must not be used then.
std::size_t ZipFile::Stream::read(char* buffer, std::size_t size) {
    const zip_int64_t n = zip_fread(file_, buffer, size);
    if (n < 0) {
        zip_error_t* error = zip_file_get_error(file_);
        throw ExtractError("文件包部件已损坏 " + name_ + "（" + zip_error_strerror(error) + "）：" +
                           owner_.path());
    }
    total_ += static_cast<std::uint64_t>(n);
    if (total_ > limit_) {
        owner_.refuse_member(name_, limit_);
    }
    // A member that inflates past the size its header gives is damaged or forged; a bomb whose headers
    // claim little would otherwise pass every check made from the headers.
    if (total_ > claimed_) {
        throw ExtractError("文件包部件解压后比其声明的大小（" + size_text(claimed_) + "）大，文件包已损坏：" +
                           name_ + "：" + owner_.path());
    }
    owner_.count(static_cast<std::uint64_t>(n));
    return static_cast<std::size_t>(n);
}

// `folder` is joined as it stands, so it must be empty or end in a slash; a `relative` starting
// with a slash ignores it. For example, "xl/worksheets/" and "../media/./a.png" give
// "xl/media/a.png".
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
            // A ".." with nothing left to remove is dropped, so the result cannot climb above the
            // archive's root.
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
