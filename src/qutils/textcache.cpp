#include "qutils/textcache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/system.h"
#include "qutils/common.h"

namespace qutils {

namespace {

long current_pid() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

}  // namespace

namespace textcache {

namespace {

constexpr std::int64_t kChunk = 256 * 1024;
const char kTempPrefix[] = ".lumadex-tmp-";

// An open file that is removed again unless it was renamed into place. Written with the C library
// rather than QFile: QFile forgets the reason of a failed flush when it closes ("Unknown error"), and
// a full disk must be reported as such.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        static std::atomic<std::uint64_t> counter{0};
        std::string folder = platform::parent_path(target);
        if (folder.empty()) {
            folder = ".";
        }
        name_ = platform::join_path(
            folder, kTempPrefix + std::to_string(current_pid()) + "-" +
                        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + "-" +
                        std::to_string(counter.fetch_add(1)));
        file_ = platform::create_new_file(name_);
        if (file_ == nullptr) {
            throw ExtractError("无法创建临时文件（" + platform::error_text(errno) + "）：" + name_);
        }
    }
    ~TempFile() {
        if (!committed_) {
            if (file_ != nullptr) {
                std::fclose(file_);
            }
            platform::remove_file(name_);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const char* data, std::size_t size) {
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) {
            fail(errno);
        }
    }

    // Flushes and closes the file; the last buffered bytes reach the disk here, so a full disk may
    // only show now.
    void close() {
        errno = 0;
        if (std::fflush(file_) != 0) {
            fail(errno);
        }
        const int closed = std::fclose(file_);
        const int closeError = errno;
        file_ = nullptr;
        if (closed != 0) {
            fail(closeError);
        }
    }

    void commit(const std::string& target) {
        close();
        std::string error;
        if (!platform::replace_file(name_, target, &error)) {
            throw ExtractError("无法写入文件（" + error + "）：" + target);
        }
        committed_ = true;
    }

    // Closes the file and hands its name over: it is no longer removed here.
    std::string release() {
        close();
        committed_ = true;
        return name_;
    }

  private:
    [[noreturn]] void fail(int error) const {
        throw ExtractError("写入文件失败（" +
                           (error != 0 ? platform::error_text(error) : std::string("未知错误")) + "）：" +
                           name_);
    }

    std::string name_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace

bool is_digest(const std::string& name) {
    if (name.size() != 32) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void fold_line_ends(std::string& text) {
    if (text.find('\r') == std::string::npos) {
        return;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

namespace {

// Writes `text` with each LF as CR LF.
void write_crlf(TempFile& temp, const std::string& text) {
    std::unique_ptr<char[]> buffer(new char[kChunk * 2]);
    std::size_t used = 0;
    for (const char c : text) {
        if (c == '\n') {
            buffer[used++] = '\r';
        }
        buffer[used++] = c;
        if (used >= static_cast<std::size_t>(kChunk)) {
            temp.write(buffer.get(), used);
            used = 0;
        }
    }
    if (used > 0) {
        temp.write(buffer.get(), used);
    }
}

}  // namespace

void write_atomically(const std::string& path, const std::string& text) {
    TempFile temp(path);
    write_crlf(temp, text);
    temp.commit(path);
}

std::string write_temporary(const std::string& folder, const std::string& text) {
    // The temporary is named beside a target in `folder`; the target's own name plays no part.
    TempFile temp(platform::join_path(folder, "x"));
    write_crlf(temp, text);
    return temp.release();
}

void remove_refused(const std::string& path) {
    // remove_all takes a link away without following it, and a folder with what is in it.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::u8path(path), ec);
}

void commit_temporary(const std::string& temporary, const std::string& path) {
    // The temporary was written by another process (the extraction worker): only a plain file of its
    // own goes into the cache, never a link to, or a second name of, a file elsewhere.
    std::string why;
    if (!platform::sole_regular_file(temporary, why)) {
        remove_refused(temporary);
        throw ExtractError("拒绝放入缓存的临时文件（" + why + "）：" + temporary);
    }
    std::string error;
    if (!platform::replace_file(temporary, path, &error)) {
        platform::remove_file(temporary);
        throw ExtractError("无法写入文件（" + error + "）：" + path);
    }
    // What was checked may have been swapped before the rename: look at what now has the name.
    if (!platform::sole_regular_file(path, why)) {
        remove_refused(path);
        throw ExtractError("拒绝放入缓存的临时文件（" + why + "）：" + temporary);
    }
}

bool is_temporary_name(const std::string& name) {
    return name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0;
}

void remove_stale_temporaries(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(folder, entries)) {
        return;
    }
    for (const platform::DirEntry& entry : entries) {
        if (!is_temporary_name(entry.name)) {
            continue;
        }
        // A folder or link of that name is nothing a writer makes, but a worker could leave one.
        const long pid = std::strtol(entry.name.c_str() + sizeof kTempPrefix - 1, nullptr, 10);
        if (!platform::process_exists(pid)) {
            remove_refused(platform::join_path(folder, entry.name));
        }
    }
}

bool text_contains(std::string_view text, std::string_view keyword) {
    return text.find(keyword) != std::string_view::npos;
}

namespace {

// Folds one piece of a stream in place (CR LF and lone CR to LF) and returns its new length. `afterCr`
// carries a CR that ended the previous piece, whose LF may open this one.
std::size_t fold_piece(char* piece, std::size_t length, bool& afterCr) {
    if (afterCr && length > 0 && piece[0] == '\n') {
        std::memmove(piece, piece + 1, --length);
    }
    afterCr = false;
    char* cr = static_cast<char*>(std::memchr(piece, '\r', length));
    if (cr == nullptr) {
        return length;
    }
    char* out = cr;
    const char* end = piece + length;
    for (const char* in = cr; in < end; ++in) {
        if (*in != '\r') {
            *out++ = *in;
            continue;
        }
        *out++ = '\n';
        if (in + 1 == end) {
            afterCr = true;
        } else if (in[1] == '\n') {
            ++in;
        }
    }
    return static_cast<std::size_t>(out - piece);
}

}  // namespace

namespace {

// How common each byte is in the texts the cache holds, roughly (higher is more common): the lead
// bytes of Chinese characters (E4 to E9) and of CJK punctuation, line ends, blanks, the frequent
// Latin letters. Only the order matters; it picks the keyword byte that memchr looks for.
struct ByteRanks {
    unsigned char rank[256];
    constexpr ByteRanks() : rank() {
        for (int c = 0; c < 256; ++c) {
            rank[c] = 20;  // control bytes, rare lead bytes
        }
        for (int c = 0x80; c <= 0xbf; ++c) {
            rank[c] = 110;  // continuation bytes: two per Chinese character, spread over 64 values
        }
        for (int c = 0xe4; c <= 0xe9; ++c) {
            rank[c] = 250;
        }
        rank[0xe3] = rank[0xef] = 140;  // 、。「」 and the full-width punctuation
        rank[0x80] = rank[0x8c] = rank[0xbc] = 150;
        for (int c = '0'; c <= '9'; ++c) {
            rank[c] = 120;
        }
        for (int c = 'A'; c <= 'Z'; ++c) {
            rank[c] = 90;
        }
        const char* letters = "etaoinshrdlcumwfgypbvkjxqz";  // English order of frequency
        for (int i = 0; letters[i] != '\0'; ++i) {
            rank[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(200 - 5 * i);
        }
        rank[' '] = rank['\n'] = rank['\r'] = 240;
        rank[','] = rank['.'] = 130;
    }
};
constexpr ByteRanks kRanks;

// Searches for a keyword in pieces of one file. glibc's memchr scans with vector instructions while
// memmem where the C library has it (glibc's is vectorised); mingw's has none.
const void* find_bytes(const char* text, std::size_t size, const char* keyword, std::size_t n) {
#if defined(_WIN32)
    const std::string_view found(text, size);
    const std::size_t at = found.find(std::string_view(keyword, n));
    return at == std::string_view::npos ? nullptr : text + at;
#else
    return ::memmem(text, size, keyword, n);
#endif
}

}  // namespace

// string_view::find and memmem move forward from the keyword's first byte, which in Chinese text is a
// lead byte met every third byte; so the scan looks for the keyword's rarest byte and compares around
// it. Should that byte be common after all (a keyword of frequent letters), memmem takes over.
KeywordFinder::KeywordFinder(std::string_view keyword) : keyword_(keyword) {
    for (std::size_t i = 1; i < keyword.size(); ++i) {
        if (kRanks.rank[static_cast<unsigned char>(keyword[i])] <
            kRanks.rank[static_cast<unsigned char>(keyword[rare_])]) {
            rare_ = i;
        }
    }
}

const char* KeywordFinder::find(const char* text, std::size_t size) {
    const std::size_t n = keyword_.size();
    if (n > size || n == 0) {
        return n == 0 ? text : nullptr;
    }
    if (useMemmem_) {
        return static_cast<const char*>(find_bytes(text, size, keyword_.data(), n));
    }
    const char needle = keyword_[rare_];
    const char* p = text + rare_;
    const char* const end = text + size - (n - 1 - rare_);  // one past the last place the byte can be
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, needle, static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
        const char* start = p - rare_;
        if (std::memcmp(start, keyword_.data(), n) == 0) {
            return start;
        }
        ++p;
        // Far more false starts than the text's length explains: the byte is common here.
        if (++misses_ > 64 + (scanned_ + static_cast<std::size_t>(p - text)) / 64) {
            useMemmem_ = true;
            return static_cast<const char*>(
                find_bytes(start + 1, static_cast<std::size_t>(text + size - start - 1), keyword_.data(), n));
        }
    }
    scanned_ += size;
    return nullptr;
}

bool file_contains(const std::string& path, const std::string& keyword) {
    if (keyword.find('\r') != std::string::npos) {
        return false;
    }
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法读取缓存文件（" + error + "）：" + path);
    }
    if (keyword.empty()) {
        return true;
    }
    // A keyword without line ends matches the raw bytes exactly where it matches the folded text, since
    // folding changes CR and LF bytes only; so only a keyword holding LF needs the fold.
    const bool fold = keyword.find('\n') != std::string::npos;
    // The buffer holds the last keyword-length-minus-one bytes before the new piece, so that a match
    // across two pieces is seen; each piece is read behind them. A small entry (most are) is read in
    // one piece of its own size, with one byte to spare to see the end without another call.
    const std::size_t keep = keyword.size() - 1;
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(file.size() + 1, static_cast<std::uint64_t>(kChunk)));
    std::unique_ptr<char[]> buffer(new char[chunk + keep]);
    KeywordFinder finder(keyword);
    std::size_t carried = 0;
    std::uint64_t total = 0;
    bool afterCr = false;
    for (;;) {
        char* piece = buffer.get() + carried;
        const long long n = file.read(piece, chunk, error);
        if (n < 0) {
            throw ExtractError("读取缓存文件失败（" + error + "）：" + path);
        }
        if (n == 0) {
            return false;
        }
        total += static_cast<std::uint64_t>(n);
        std::size_t length = static_cast<std::size_t>(n);
        if (fold) {
            length = fold_piece(piece, length, afterCr);
        }
        const std::size_t filled = carried + length;
        if (finder.in(buffer.get(), filled)) {
            return true;
        }
        if (static_cast<std::size_t>(n) < chunk && total >= file.size()) {
            return false;  // a short read that reached the size the entry had: the end
        }
        carried = std::min(keep, filled);
        std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
    }
}

}  // namespace textcache

}  // namespace qutils
