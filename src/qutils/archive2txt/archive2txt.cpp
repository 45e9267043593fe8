// Archives through libarchive, streamed: each member is inflated once, into memory when its reader takes
// bytes (office packages, pages, text) and it is not large, else into a private copy that is removed
// once read; memory holds texts and, for each level of nesting, at most one member.
#include "qutils/archive2txt/archive2txt.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/textcodec.h"
#include "qutils/zipfile.h"

namespace qutils::archive2txt {

namespace {

const std::string kMemberHeading = "【成员】";
const std::string kMemberFailed = "【成员读取失败】";

// Why one member could not be read; the others still are.
class MemberFailure : public std::runtime_error {
  public:
    explicit MemberFailure(const std::string& why) : std::runtime_error(why) {}
};

// A bound of the whole document was reached: the member that reached it fails with this reason and
// nothing more is read, at any level.
class StopReading : public MemberFailure {
  public:
    explicit StopReading(const std::string& why) : MemberFailure(why) {}
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Member names are handed out in the thread's character-type locale: a UTF-8 one gives names stored as
// Unicode (the zip UTF-8 flag, 7z, RAR) as UTF-8 and leaves names stored as bytes untouched, whatever
// locale the process runs in.
class Utf8Names {
  public:
    Utf8Names() {
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8_) {
            previous_ = uselocale(utf8_);
        }
    }
    ~Utf8Names() {
        if (utf8_) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

// The folder the members' copies live in while they are read; removed with all it holds. Its name is
// the one the extraction pool cleans up after a process that died.
class PrivateDir {
  public:
    PrivateDir() {
        std::string error;
        path_ = platform::make_private_dir(
            platform::temp_dir(), "lumadex-extract-" + std::to_string(platform::current_process_id()) + "-",
            error);
        if (path_.empty()) {
            throw ExtractError("无法创建压缩包成员的临时目录（" + error + "）：" + platform::temp_dir());
        }
    }
    ~PrivateDir() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(path_), ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// `bytes` decoded strictly from `encoding`; false when any sequence is invalid there.
bool decode_strict(const std::string& bytes, const char* encoding, std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(encoding, &status);
    if (U_FAILURE(status)) {
        return false;
    }
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string wide(bytes.size() * 2 + 1, u'\0');
    const int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(conv);
    if (U_FAILURE(status)) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    UConverter* out = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) {
        return false;
    }
    utf8.assign(wide.size() * 3 + 1, '\0');
    const int32_t m = ucnv_fromUChars(out, utf8.data(), static_cast<int32_t>(utf8.size()), wide.data(),
                                      static_cast<int32_t>(wide.size()), &status);
    ucnv_close(out);
    if (U_FAILURE(status)) {
        return false;
    }
    utf8.resize(static_cast<std::size_t>(m));
    return true;
}

// A name stored as bytes: UTF-8 when it is well-formed UTF-8 (names in Unicode come here that way, and
// archivers that store UTF-8 without saying so are common), else GB18030 when it is valid there (the
// archivers of Chinese Windows), else the code page of the ZIP format, which maps every byte.
std::string decode_name(const std::string& raw) {
    if (is_utf8(raw)) {
        return raw;
    }
    std::string utf8;
    if (decode_strict(raw, "GB18030", utf8) || decode_strict(raw, "ibm-437", utf8)) {
        return utf8;
    }
    std::string ascii;
    for (const char c : raw) {
        ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
    return ascii;
}

// The suffix of the last part of a member's path, with its dot; empty when it has none.
std::string suffix_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::string();
    }
    return base.substr(dot);
}

// The suffix as part of a file name of our own: letters, digits and "_" only.
bool plain_suffix(const std::string& suffix) {
    if (suffix.size() < 2 || suffix.size() > 16) {
        return false;
    }
    for (std::size_t i = 1; i < suffix.size(); ++i) {
        const char c = suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

std::string mb_text(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

std::string archive_error(archive* a) {
    const char* what = archive_error_string(a);
    return what ? what : "未知错误";
}

bool says_encrypted(const std::string& what) {
    return what.find("ncrypt") != std::string::npos || what.find("assphrase") != std::string::npos ||
           what.find("assword") != std::string::npos;
}

void add_line(std::string& text, const std::string& line, const std::string& path) {
    check_text_size(text.size() + line.size() + 1, path);
    if (!text.empty()) {
        text += '\n';
    }
    text += line;
}

// The same ZIP archive opened by our ZIP reader as well, whose members inflate through libdeflate at two
// to three times the speed of libarchive's zlib: members that go into memory are taken from it when
// their stored name names exactly one member, of the size libarchive gives. Anything else, and any
// failure there (damage, a wrong CRC, a lying size), is left to libarchive, which reads the member
// again and words the failure.
class ZipShortcut {
  public:
    ZipShortcut(const std::string& file, const std::string* bytes, const std::string& name,
                std::uint64_t total) {
        try {
            zip_ = bytes ? std::make_unique<ZipFile>(name, *bytes, total)
                         : std::make_unique<ZipFile>(file, total);
        } catch (const ExtractError&) {
            return;  // libarchive reads what libzip cannot
        }
        const std::vector<std::string> names = zip_->raw_names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto [at, added] = index_.emplace(names[i], static_cast<std::int64_t>(i));
            if (!added) {
                at->second = -1;  // stored twice: which one libarchive is at is not known
            }
        }
    }

    // The member stored as `raw_name`, of `declared` bytes (-1: not said), into `out` when it inflates
    // to at most `limit` bytes; false when it is left to libarchive.
    bool read(const char* raw_name, la_int64_t declared, std::uint64_t limit, std::string& out) {
        if (!zip_ || !raw_name) {
            return false;
        }
        const auto found = index_.find(raw_name);
        std::uint64_t size = 0;
        if (found == index_.end() || found->second < 0 ||
            !zip_->plain_size(static_cast<std::uint64_t>(found->second), size) ||
            (declared >= 0 && size != static_cast<std::uint64_t>(declared)) || size > limit) {
            return false;
        }
        try {
            return zip_->read_small_at(static_cast<std::uint64_t>(found->second), raw_name, limit, out) &&
                   out.size() == size;
        } catch (const ExtractError&) {
            return false;
        }
    }

  private:
    std::unique_ptr<ZipFile> zip_;
    std::unordered_map<std::string, std::int64_t> index_;
};

// A member inflated: its bytes in memory, or its private copy (`copy` set, `bytes` empty).
struct Inflated {
    std::string bytes;
    std::string copy;
};

// The bytes of `data` written to `fd` at `offset`; raises MemberFailure when they cannot be.
void write_at(int fd, const char* data, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw MemberFailure("无法写入临时副本（" + platform::error_text(errno) + "）");
        }
        done += static_cast<std::size_t>(n);
    }
}

class Reader {
  public:
    Reader(const std::string& path, const MemberReader& reader, const Limits& limits)
        : path_(path), reader_(reader), limits_(limits) {}

    // Reads the archive `file`, or the one held in `bytes` when that is given, whose members' paths
    // begin with `prefix`; `name` is its own name (a compressed single file takes it without its
    // ".gz"). Raises MemberFailure when it cannot be read at all, StopReading when a bound of the
    // document was reached inside it.
    void read_archive(const std::string& file, const std::string* bytes, const std::string& name,
                      const std::string& prefix, int depth);

    std::string text;

  private:
    Inflated inflate_member(archive* a, archive_entry* entry, const std::string& suffix, bool in_memory,
                            ZipShortcut* shortcut, std::uint64_t archive_size,
                            std::uint64_t& archive_inflated);
    // Counts `grown` more bytes inflated; raises StopReading past the total or the ratio bound.
    void count_inflated(std::uint64_t grown, std::uint64_t archive_size, std::uint64_t& archive_inflated);
    // A new private copy's path, and its descriptor open for writing.
    int create_copy(const std::string& suffix, std::string& copy);
    void read_member(archive* a, archive_entry* entry, ZipShortcut* shortcut, const std::string& member_path,
                     std::uint64_t size, std::uint64_t& inflated, int depth);
    void fail(const std::string& member_path, const std::string& why) {
        add_line(text, kMemberFailed + member_path + "：" + why, path_);
    }

    const std::string& path_;
    const MemberReader& reader_;
    const Limits& limits_;
    PrivateDir dir_;
    std::uint64_t inflated_ = 0;
    std::size_t entries_ = 0;
    unsigned long copies_ = 0;
};

void Reader::read_archive(const std::string& file, const std::string* bytes, const std::string& name,
                          const std::string& prefix, int depth) {
    ArchivePtr a(archive_read_new());
    if (!a) {
        throw std::bad_alloc();
    }
    // Only the formats and compressions of the catalogue, each by its built-in decoder: libarchive would
    // otherwise read an mtree file's references to files on this machine, or start an outside program
    // for a compression it was built without.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_lzma(a.get());
    archive_read_support_filter_zstd(a.get());
    archive_read_support_filter_compress(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_tar(a.get());
    const std::string own_suffix = suffix_of(name);
    // A .gz that holds no tar is one compressed file.
    if (own_suffix == ".gz") {
        archive_read_support_format_raw(a.get());
    }
    const int opened = bytes ? archive_read_open_memory(a.get(), bytes->data(), bytes->size())
                             : archive_read_open_filename(a.get(), file.c_str(), 64 * 1024);
    if (opened != ARCHIVE_OK) {
        const std::string what = archive_error(a.get());
        throw MemberFailure(says_encrypted(what) ? "需要密码" : "不是可读取的压缩包（" + what + "）");
    }
    const std::uint64_t size = bytes ? bytes->size() : platform::file_size(file).value_or(0);
    std::uint64_t inflated = 0;
    bool any = false;
    std::unique_ptr<ZipShortcut> shortcut;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            const std::string what = archive_error(a.get());
            const std::string why = says_encrypted(what) ? "需要密码" : "压缩包已损坏（" + what + "）";
            if (!any) {
                throw MemberFailure(why);
            }
            fail(prefix.empty() ? name : prefix.substr(0, prefix.size() - 1), why + "，其余成员无法读取");
            return;
        }
        any = true;
        if (archive_format(a.get()) == ARCHIVE_FORMAT_RAW) {
            // Only a real compression makes a raw stream a member; a plain file is no archive.
            if (archive_filter_count(a.get()) < 2) {
                throw MemberFailure("不是可读取的压缩包");
            }
        }
        if (++entries_ > limits_.members) {
            fail(prefix.empty() ? name : prefix.substr(0, prefix.size() - 1),
                 "成员超过 " + std::to_string(limits_.members) + " 个，其余成员未读取");
            throw StopReading(std::string());
        }
        if (archive_entry_filetype(entry) != AE_IFREG) {
            continue;  // folders, links, devices: no text of their own
        }
        std::string member;
        if (archive_format(a.get()) == ARCHIVE_FORMAT_RAW) {
            member = own_suffix.empty() ? name : name.substr(0, name.size() - own_suffix.size());
        } else {
            const char* raw = archive_entry_pathname(entry);
            member = decode_name(raw ? raw : "");
        }
        if (!shortcut && (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
            shortcut = std::make_unique<ZipShortcut>(file, bytes, name, limits_.total);
        }
        read_member(a.get(), entry, shortcut.get(), prefix + member, size, inflated, depth);
    }
}

void Reader::read_member(archive* a, archive_entry* entry, ZipShortcut* shortcut,
                         const std::string& member_path, std::uint64_t archive_size, std::uint64_t& inflated,
                         int depth) {
    const std::string suffix = suffix_of(member_path);
    const bool nested = is_archive_suffix(suffix);
    if (!nested && (!plain_suffix(suffix) || !reader_.can_read(suffix))) {
        return;
    }
    try {
        if (archive_entry_is_encrypted(entry)) {
            throw MemberFailure("需要密码");
        }
        if (nested && depth >= limits_.depth) {
            throw MemberFailure("压缩包嵌套超过 " + std::to_string(limits_.depth) + " 层，未读取");
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.total - inflated_) {
            throw MemberFailure("解压后超过上限（" + mb_text(limits_.total) + "）");
        }
        const bool in_memory =
            nested || (reader_.reads_bytes && reader_.read_bytes && reader_.reads_bytes(suffix));
        Inflated member = inflate_member(a, entry, suffix, in_memory, shortcut, archive_size, inflated);
        struct Remove {
            const std::string& path;
            ~Remove() {
                if (!path.empty()) {
                    platform::remove_file(path);
                }
            }
        } remove{member.copy};
        if (nested) {
            const std::size_t slash = member_path.rfind('/');
            read_archive(member.copy, member.copy.empty() ? &member.bytes : nullptr,
                         slash == std::string::npos ? member_path : member_path.substr(slash + 1),
                         member_path + "/", depth + 1);
            return;
        }
        std::string body;
        if (member.copy.empty()) {
            try {
                body = reader_.read_bytes(suffix, member.bytes, member_path);
            } catch (const MemberNeedsCopy&) {
                const int fd = create_copy(suffix, member.copy);
                struct Close {
                    int fd;
                    ~Close() { ::close(fd); }
                } close{fd};
                write_at(fd, member.bytes.data(), member.bytes.size(), 0);
                std::string().swap(member.bytes);
                body = reader_.read(suffix, member.copy);
            }
        } else {
            body = reader_.read(suffix, member.copy);
        }
        while (!body.empty() && body.back() == '\n') {
            body.pop_back();
        }
        add_line(text, kMemberHeading + member_path, path_);
        if (!body.empty()) {
            add_line(text, body, path_);
        }
    } catch (const StopReading& e) {
        if (*e.what()) {
            fail(member_path, e.what());
        }
        throw StopReading(std::string());
    } catch (const MemberFailure& e) {
        fail(member_path, e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        if (reader_.fatal && reader_.fatal(e)) {
            throw;
        }
        // The document's size bound is the document's failure, not a member's.
        if (text.size() >= kTextLimit) {
            throw;
        }
        const std::string what = e.what();
        fail(member_path, what.empty() ? "读取失败" : what);
    }
}

int Reader::create_copy(const std::string& suffix, std::string& copy) {
    const std::string path = platform::join_path(dir_.path(), "m" + std::to_string(++copies_) + suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw MemberFailure("无法写入临时副本（" + platform::error_text(errno) + "）");
    }
    copy = path;
    return fd;
}

void Reader::count_inflated(std::uint64_t grown, std::uint64_t archive_size,
                            std::uint64_t& archive_inflated) {
    inflated_ += grown;
    archive_inflated += grown;
    if (inflated_ > limits_.total) {
        throw StopReading("解压总量超过上限（" + mb_text(limits_.total) + "），其余成员未读取");
    }
    if (archive_inflated > limits_.ratio_floor && archive_inflated / limits_.ratio > archive_size) {
        throw StopReading("解压比例超过 " + std::to_string(limits_.ratio) +
                          " 倍（疑似压缩炸弹），其余成员未读取");
    }
}

Inflated Reader::inflate_member(archive* a, archive_entry* entry, const std::string& suffix, bool in_memory,
                                ZipShortcut* shortcut, std::uint64_t archive_size,
                                std::uint64_t& archive_inflated) {
    Inflated member;
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (in_memory && shortcut &&
        shortcut->read(archive_entry_pathname(entry), declared,
                       std::min(limits_.memory_member, limits_.total - std::min(inflated_, limits_.total)),
                       member.bytes)) {
        count_inflated(member.bytes.size(), archive_size, archive_inflated);
        return member;  // libarchive skips the data it did not hand out
    }
    member.bytes.clear();
    int fd = -1;
    // Closes the copy, if there is one, and removes it unless the member was inflated whole.
    struct Discard {
        Inflated& member;
        int& fd;
        bool keep = false;
        ~Discard() {
            if (fd >= 0) {
                ::close(fd);
            }
            if (!keep && !member.copy.empty()) {
                platform::remove_file(member.copy);
            }
        }
    } discard{member, fd};
    if (!in_memory || declared > static_cast<la_int64_t>(limits_.memory_member)) {
        fd = create_copy(suffix, member.copy);
    } else if (declared > 0) {
        member.bytes.reserve(static_cast<std::size_t>(declared));
    }
    std::uint64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &length, &offset);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // A warning here is damage found in the data (a wrong CRC): its text would be garbage.
        if (r < ARCHIVE_OK) {
            const std::string what = archive_error(a);
            throw MemberFailure(says_encrypted(what) ? "需要密码" : "已损坏（" + what + "）");
        }
        if (offset < 0) {
            throw MemberFailure("已损坏（成员数据的位置无效）");
        }
        // Sparse members jump ahead: the jump inflates as much as the bytes.
        const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + length;
        if (block_end > end) {
            const std::uint64_t grown = block_end - end;
            end = block_end;
            count_inflated(grown, archive_size, archive_inflated);
        }
        // Larger than its header said, or than memory should hold: the rest goes to a copy.
        if (fd < 0 && block_end > limits_.memory_member) {
            fd = create_copy(suffix, member.copy);
            write_at(fd, member.bytes.data(), member.bytes.size(), 0);
            std::string().swap(member.bytes);
        }
        const char* data = static_cast<const char*>(block);
        if (fd >= 0) {
            write_at(fd, data, length, static_cast<std::uint64_t>(offset));
        } else if (length > 0) {  // an empty block may come without an address
            if (member.bytes.size() < block_end) {
                member.bytes.resize(static_cast<std::size_t>(block_end));
            }
            std::memcpy(&member.bytes[static_cast<std::size_t>(offset)], data, length);
        }
    }
    if (fd >= 0) {
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
            throw MemberFailure("无法写入临时副本（" + platform::error_text(errno) + "）");
        }
    } else {
        member.bytes.resize(static_cast<std::size_t>(end));
    }
    discard.keep = true;
    return member;
}

}  // namespace

bool is_archive_suffix(const std::string& suffix) {
    return suffix == ".zip" || suffix == ".rar" || suffix == ".7z" || suffix == ".tar" || suffix == ".gz" ||
           suffix == ".tgz";
}

std::string process(const std::string& path, const MemberReader& reader, const Limits& limits) {
    const Utf8Names names;
    Reader r(path, reader, limits);
    // The text is about as large as the archive, often twice: reserved up front it is not copied over
    // and over as it grows (pages are only touched when written). Within reason for a worker's memory.
    r.text.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(platform::file_size(path).value_or(0) * 2, limits.memory_member)));
    try {
        r.read_archive(path, nullptr, platform::file_name(path), std::string(), 0);
    } catch (const StopReading&) {
        // The member that reached the bound has said so.
    } catch (const MemberFailure& e) {
        throw ExtractError("无法读取压缩包：" + std::string(e.what()) + "：" + path);
    }
    return std::move(r.text);
}

}  // namespace qutils::archive2txt
