/*
 * Opens an OLE2 compound document held in memory and hands out the streams at the top level of its
 * directory by name. The constructor does the parsing, and its order is fixed: the header leads to
 * the sector table, the table to the directory, and the directory's root entry to the mini stream.
 * Afterwards read() looks a name up in the list of streams and follows that entry's chain, through
 * fat_ for large streams or minifat_ for those below the cutoff. A broken chain or a wrong
 * directory number raises Failure.
 */
#include "qutils/ole2/compound.h"

#include <algorithm>
#include <utility>

namespace qutils::ole2 {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kEntrySize = 128;

// Little-endian: bytes 34 12 give 0x1234. The casts to uint8_t keep bytes from 0x80 up from
// sign-extending; the index is not checked, so callers must know that i + 1 lies inside s.
std::uint16_t u16_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[i]) | static_cast<std::uint8_t>(s[i + 1])
                                                                            << 8);
}
std::uint32_t u32_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(u16_at(s, i)) | static_cast<std::uint32_t>(u16_at(s, i + 2)) << 16;
}

// Folds ASCII letters only; other characters have to match exactly.
char16_t fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

Compound::Compound(std::string bytes) : bytes_(std::move(bytes)) {
    const std::string_view s = bytes_;
    if (s.size() < 512 || s.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        throw Failure("不是 OLE2 复合文档，或文件已损坏");
    }
    const std::uint16_t shift = u16_at(s, 0x1E);
    // The mini sector shift must be 6 because read() has the resulting 64 bytes (1 << 6) written
    // in.
    if ((shift != 9 && shift != 12) || u16_at(s, 0x20) != 6) {
        throw Failure("OLE2 扇区大小不对");
    }
    sector_ = std::size_t{1} << shift;
    cutoff_ = u32_at(s, 0x38);
    // Sectors that lie whole in the file; a sector number at or past this is no sector.
    const std::size_t sectors = s.size() / sector_ - 1;
    const auto in_file = [&](std::uint32_t n) { return n < sectors; };

    // The FAT's own sectors: 109 in the header, the rest in the chain of DIFAT sectors.
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t fat_count = u32_at(s, 0x2C);
    if (fat_count > sectors) {
        throw Failure("OLE2 分配表扇区数超出文件");
    }
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
        fat_sectors.push_back(u32_at(s, 0x4C + 4 * i));
    }
    std::uint32_t difat = u32_at(s, 0x44);
    // Entered only when the header's 109 slots were too few. A 512-byte sector adds 127 numbers
    // and keeps its last four bytes for the next link, so 240 FAT sectors take two hops (109 + 127
    // = 236, then 4 more).
    for (std::size_t hops = 0; fat_sectors.size() < fat_count; ++hops) {
        if (!in_file(difat) || hops > sectors) {
            throw Failure("OLE2 分配表索引链断开");
        }
        // The header fills the first sector-sized slot, so sector n starts at (n + 1) * sector_:
        // with 512-byte sectors, sector 2 is at 1536.
        const std::size_t at = (difat + 1) * sector_;
        for (std::size_t i = 0; i + 1 < sector_ / 4 && fat_sectors.size() < fat_count; ++i) {
            fat_sectors.push_back(u32_at(s, at + 4 * i));
        }
        difat = u32_at(s, at + sector_ - 4);
    }
    for (const std::uint32_t n : fat_sectors) {
        if (!in_file(n)) {
            throw Failure("OLE2 分配表扇区超出文件");
        }
        for (std::size_t i = 0; i < sector_ / 4; ++i) {
            // Appending in list order makes the index in fat_ the sector number, which chain()
            // relies on.
            fat_.push_back(u32_at(s, (n + 1) * sector_ + 4 * i));
        }
    }

    // The directory: the root entry first, the streams at the top level in the tree under its child.
    const std::string directory = regular(u32_at(s, 0x30), std::uint64_t{0} - 1);
    const auto entry_at = [&](std::uint32_t i) -> std::string_view {
        if (i >= directory.size() / kEntrySize) {
            throw Failure("OLE2 目录项编号超出目录");
        }
        return std::string_view(directory).substr(i * kEntrySize, kEntrySize);
    };
    const std::string_view root = entry_at(0);
    if (static_cast<std::uint8_t>(root[66]) != 5) {
        throw Failure("OLE2 目录缺少根项");
    }
    const std::uint64_t ministream_size = u32_at(root, 120);
    // A stack of entry numbers replaces recursion, so a degenerate tree cannot exhaust the call
    // stack. Only siblings (offsets 68 and 72) are pushed, never the child of a storage, which
    // keeps nested streams out.
    std::vector<std::uint32_t> pending{u32_at(root, 76)};
    std::vector<bool> seen(directory.size() / kEntrySize, false);
    while (!pending.empty()) {
        const std::uint32_t i = pending.back();
        pending.pop_back();
        if (i == kNoStream) {
            continue;
        }
        const std::string_view e = entry_at(i);
        // entry_at() has already refused numbers outside the directory, so seen[i] is in range
        // here.
        if (seen[i]) {
            throw Failure("OLE2 目录树成环");
        }
        seen[i] = true;
        pending.push_back(u32_at(e, 68));
        pending.push_back(u32_at(e, 72));
        if (static_cast<std::uint8_t>(e[66]) != 2) {
            continue;
        }
        Entry entry;
        // The stored length is in bytes and counts the terminator: 18 gives 9 units, and the zero
        // in the ninth ends an 8-character name.
        const std::size_t length = std::min<std::size_t>(u16_at(e, 64), 64) / 2;
        for (std::size_t k = 0; k < length; ++k) {
            const char16_t c = static_cast<char16_t>(u16_at(e, 2 * k));
            if (c == 0) {
                break;
            }
            entry.name.push_back(c);
        }
        entry.start = u32_at(e, 116);
        // Below major version 4 the upper half of the size field is ignored.
        entry.size = u16_at(s, 0x1A) >= 4
                         ? (static_cast<std::uint64_t>(u32_at(e, 124)) << 32 | u32_at(e, 120))
                         : u32_at(e, 120);
        streams_.push_back(std::move(entry));
    }
    // The mini stream and its table, for streams below the cutoff.
    if (ministream_size > 0) {
        ministream_ = regular(u32_at(root, 116), ministream_size);
        const std::string table = regular(u32_at(s, 0x3C), std::uint64_t{0} - 1);
        for (std::size_t i = 0; i + 4 <= table.size(); i += 4) {
            minifat_.push_back(u32_at(table, i));
        }
    }
}

// Lists the whole chain before the caller copies anything, so a bad link fails even past the bytes
// wanted. In a table {1, 2, 0} the walk from 0 collects three entries and throws on the fourth
// step.
std::vector<std::uint32_t> Compound::chain(const std::vector<std::uint32_t>& table,
                                           std::uint32_t start) const {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t n = start; n != kEndOfChain;) {
        // A chain visits each entry of its table at most once.
        if (n >= table.size() || sectors.size() >= table.size()) {
            throw Failure("OLE2 扇区链断开或成环");
        }
        sectors.push_back(n);
        n = table[n];
    }
    return sectors;
}

// The bytes of a chain of regular sectors, cut to `size` (all of them when size is the largest value).
std::string Compound::regular(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    if (start == kEndOfChain) {
        return out;
    }
    for (const std::uint32_t n : chain(fat_, start)) {
        const std::size_t at = (static_cast<std::size_t>(n) + 1) * sector_;
        if (at + sector_ > bytes_.size()) {
            throw Failure("OLE2 扇区超出文件");
        }
        out.append(bytes_, at, sector_);
        // Whole sectors are appended, then trimmed below: 700 bytes take two 512-byte sectors, cut
        // from 1024.
        if (out.size() >= size) {
            break;
        }
    }
    if (size != std::uint64_t{0} - 1) {
        if (out.size() < size) {
            throw Failure("OLE2 数据流比它的扇区链长");
        }
        out.resize(static_cast<std::size_t>(size));
    }
    return out;
}

// With duplicate names the entry the directory walk reached first wins. The pointer refers into
// streams_.
const Compound::Entry* Compound::find(std::string_view name) const {
    for (const Entry& e : streams_) {
        if (e.name.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = fold(e.name[i]) == fold(static_cast<char16_t>(static_cast<unsigned char>(name[i])));
        }
        if (same) {
            return &e;
        }
    }
    return nullptr;
}

bool Compound::has(std::string_view name) const {
    return find(name) != nullptr;
}

std::string Compound::read(std::string_view name) const {
    const Entry* e = find(name);
    if (!e) {
        throw Failure("文件中没有 " + std::string(name) + " 数据流");
    }
    if (e->size > bytes_.size()) {
        throw Failure(std::string(name) + " 数据流的大小超出文件");
    }
    // A size equal to the cutoff counts as large: with a cutoff of 4096, 4095 bytes come from the
    // mini stream and 4096 from regular sectors.
    if (e->size >= cutoff_) {
        return regular(e->start, e->size);
    }
    std::string out;
    if (e->size == 0) {
        return out;
    }
    for (const std::uint32_t n : chain(minifat_, e->start)) {
        // Mini sectors count from the start of the mini stream, with no header to skip: number 3
        // is at 192.
        const std::size_t at = static_cast<std::size_t>(n) * 64;
        if (at + 64 > ministream_.size()) {
            throw Failure(std::string(name) + " 数据流超出迷你流");
        }
        out.append(ministream_, at, 64);
        if (out.size() >= e->size) {
            break;
        }
    }
    if (out.size() < e->size) {
        throw Failure("OLE2 数据流比它的扇区链长");
    }
    out.resize(static_cast<std::size_t>(e->size));
    return out;
}

}  // namespace qutils::ole2
