// The archive converter (.zip .rar .7z .tar .gz .tgz): one document whose text is the text of each
// member Lumadex can read, in archive order, each under the line "【成员】" + its path in the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qutils::archive2txt {

// The bounds against hostile archives. Members, nested archives' members included, inflate to
// `total` bytes together; once an archive has inflated `ratio_floor` bytes it may not inflate more
// than `ratio` times its own size; at most `members` entries are looked at; archives nest `depth`
// deep at most (the document itself is depth 1). A member up to `memory_member` bytes whose reader takes
// bytes, or a nested archive up to that size, is held in memory; a larger one is inflated into a copy
// (office documents and pages are far smaller).
struct Limits {
    std::uint64_t total = 512ull << 20;
    std::uint64_t ratio = 200;
    std::uint64_t ratio_floor = 32ull << 20;
    std::size_t members = 10000;
    int depth = 2;
    std::uint64_t memory_member = 64ull << 20;
};

// What reads a member that is not an archive: `can_read(suffix)` says whether a member of that suffix
// is read at all (others are left out silently); `read(suffix, copy)` returns the text of the member's
// private copy at `copy` (whose name ends in `suffix`), or raises with the reason. A reader may raise
// an exception that must end the whole document (the office way is needed, memory ran out): those
// listed by `fatal` are passed on rather than turned into a failed member.
//
// Members whose suffix `reads_bytes` accepts are inflated into memory instead of a copy and given to
// `read_bytes(suffix, bytes, name)`, `name` being the member's path in the archive; a member larger
// than Limits::memory_member still gets a copy and `read`. `read_bytes` raises MemberNeedsCopy when only the
// reader of a copy can go on (the office way): the member is then written to a copy and read from it.
// Without `reads_bytes` every member gets a copy.
struct MemberReader {
    std::function<bool(const std::string& suffix)> can_read;
    std::function<std::string(const std::string& suffix, const std::string& copy)> read;
    std::function<bool(const std::exception& e)> fatal;
    std::function<bool(const std::string& suffix)> reads_bytes;
    std::function<std::string(const std::string& suffix, std::string_view bytes, const std::string& name)>
        read_bytes;
};

// Raised by MemberReader::read_bytes when the member must be read from a copy after all.
class MemberNeedsCopy : public std::runtime_error {
  public:
    MemberNeedsCopy() : std::runtime_error("needs a copy") {}
};

// True for the suffixes this converter reads: ".zip" ".rar" ".7z" ".tar" ".gz" ".tgz".
bool is_archive_suffix(const std::string& suffix);

// The text of the archive at `path`. Raises ExtractError when the file is not an archive libarchive
// can read, its headers are encrypted, or it is damaged before its first member; a member that fails
// (damaged, encrypted, too large, nested too deep, its reader failed) adds the line
// "【成员读取失败】path：reason" and the others still count. Members go to their readers one at a time,
// from memory or from a copy in a private folder under the temporary folder, each copy under a name of
// our own, never under its own path.
std::string process(const std::string& path, const MemberReader& reader, const Limits& limits = Limits());

}  // namespace qutils::archive2txt
