// Archives through libarchive, streamed: each member is inflated once into a private copy, read by the
// converter of its suffix and removed again, so that memory holds texts and never whole members.
#include "qutils/archive2txt/archive2txt.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/textcodec.h"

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

class Reader {
  public:
    Reader(const std::string& path, const MemberReader& reader, const Limits& limits)
        : path_(path), reader_(reader), limits_(limits) {}

    // Reads the archive `file` whose members' paths begin with `prefix`; `name` is its own name (a
    // compressed single file takes it without its ".gz"). Raises MemberFailure when it cannot be read at
    // all, StopReading when a bound of the document was reached inside it.
    void read_archive(const std::string& file, const std::string& name, const std::string& prefix, int depth);

    std::string text;

  private:
    std::string copy_member(archive* a, archive_entry* entry, const std::string& suffix,
                            std::uint64_t archive_size, std::uint64_t& archive_inflated);
    void read_member(archive* a, archive_entry* entry, const std::string& member_path, std::uint64_t size,
                     std::uint64_t& inflated, int depth);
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

void Reader::read_archive(const std::string& file, const std::string& name, const std::string& prefix,
                          int depth) {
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
    if (archive_read_open_filename(a.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
        const std::string what = archive_error(a.get());
        throw MemberFailure(says_encrypted(what) ? "需要密码" : "不是可读取的压缩包（" + what + "）");
    }
    const std::uint64_t size = platform::file_size(file).value_or(0);
    std::uint64_t inflated = 0;
    bool any = false;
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
        read_member(a.get(), entry, prefix + member, size, inflated, depth);
    }
}

void Reader::read_member(archive* a, archive_entry* entry, const std::string& member_path,
                         std::uint64_t archive_size, std::uint64_t& inflated, int depth) {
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
        const std::string copy = copy_member(a, entry, suffix, archive_size, inflated);
        struct Remove {
            const std::string& path;
            ~Remove() { platform::remove_file(path); }
        } remove{copy};
        if (nested) {
            const std::size_t slash = member_path.rfind('/');
            read_archive(copy, slash == std::string::npos ? member_path : member_path.substr(slash + 1),
                         member_path + "/", depth + 1);
            return;
        }
        std::string body = reader_.read(suffix, copy);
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

std::string Reader::copy_member(archive* a, archive_entry* entry, const std::string& suffix,
                                std::uint64_t archive_size, std::uint64_t& archive_inflated) {
    (void)entry;
    const std::string copy = platform::join_path(dir_.path(), "m" + std::to_string(++copies_) + suffix);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw MemberFailure("无法写入临时副本（" + platform::error_text(errno) + "）");
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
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
            platform::remove_file(copy);
            const std::string what = archive_error(a);
            throw MemberFailure(says_encrypted(what) ? "需要密码" : "已损坏（" + what + "）");
        }
        if (offset < 0) {
            platform::remove_file(copy);
            throw MemberFailure("已损坏（成员数据的位置无效）");
        }
        // Sparse members jump ahead: the jump inflates as much as the bytes.
        const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + length;
        if (block_end > end) {
            const std::uint64_t grown = block_end - end;
            end = block_end;
            inflated_ += grown;
            archive_inflated += grown;
        }
        if (inflated_ > limits_.total) {
            platform::remove_file(copy);
            throw StopReading("解压总量超过上限（" + mb_text(limits_.total) + "），其余成员未读取");
        }
        if (archive_inflated > limits_.ratio_floor && archive_inflated / limits_.ratio > archive_size) {
            platform::remove_file(copy);
            throw StopReading("解压比例超过 " + std::to_string(limits_.ratio) +
                              " 倍（疑似压缩炸弹），其余成员未读取");
        }
        const char* data = static_cast<const char*>(block);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(fd, data + done, length - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                platform::remove_file(copy);
                throw MemberFailure("无法写入临时副本（" + platform::error_text(error) + "）");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
        const int error = errno;
        platform::remove_file(copy);
        throw MemberFailure("无法写入临时副本（" + platform::error_text(error) + "）");
    }
    return copy;
}

}  // namespace

bool is_archive_suffix(const std::string& suffix) {
    return suffix == ".zip" || suffix == ".rar" || suffix == ".7z" || suffix == ".tar" || suffix == ".gz" ||
           suffix == ".tgz";
}

std::string process(const std::string& path, const MemberReader& reader, const Limits& limits) {
    const Utf8Names names;
    Reader r(path, reader, limits);
    try {
        r.read_archive(path, platform::file_name(path), std::string(), 0);
    } catch (const StopReading&) {
        // The member that reached the bound has said so.
    } catch (const MemberFailure& e) {
        throw ExtractError("无法读取压缩包：" + std::string(e.what()) + "：" + path);
    }
    return std::move(r.text);
}

}  // namespace qutils::archive2txt
