// CHM files through libchm: the directory is enumerated once, the table of contents (the .hhc site
// map) gives the topics' order, and each topic is retrieved in pieces, never by the size the
// directory claims.
#include "qutils/chm2txt/chm2txt.h"

#include <chm_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/fs.h"
#include "qutils/common.h"
#include "qutils/html2text.h"

namespace qutils::chm2txt {

namespace {

// A topic holding a whole book stays well below 64 MB; all topics together below the text limit.
constexpr std::uint64_t kTopicLimit = 64ull << 20;
constexpr std::uint64_t kTotalLimit = 512ull << 20;
// The longest object name libchm looks at; it stops reading a directory chunk at a longer one.
constexpr std::uint64_t kMaxPathLength = CHM_MAX_PATHLEN;
// A directory of more objects than this is no help file but an attempt to make us list it.
constexpr std::size_t kMaxObjects = 200000;

struct ChmClose {
    void operator()(chmFile* h) const { chm_close(h); }
};
using ChmPtr = std::unique_ptr<chmFile, ChmClose>;

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Listing {
    std::vector<std::string> topics;  // directory order
    std::string toc;                  // the first .hhc
    bool too_many = false;
};

int collect(chmFile*, chmUnitInfo* ui, void* context) {
    auto* listing = static_cast<Listing*>(context);
    if (listing->topics.size() >= kMaxObjects) {
        listing->too_many = true;
        return CHM_ENUMERATOR_SUCCESS;
    }
    const std::string path(ui->path, strnlen(ui->path, CHM_MAX_PATHLEN));
    const std::string low = lower(path);
    if (ends_with(low, ".htm") || ends_with(low, ".html")) {
        listing->topics.push_back(path);
    } else if (ends_with(low, ".hhc") && listing->toc.empty()) {
        listing->toc = path;
    }
    return CHM_ENUMERATOR_CONTINUE;
}

// The object's bytes, at most `limit` of them; false when it cannot be resolved or read.
bool retrieve(chmFile* h, const std::string& path, std::uint64_t limit, std::string& out) {
    chmUnitInfo ui{};
    if (chm_resolve_object(h, path.c_str(), &ui) != CHM_RESOLVE_SUCCESS) {
        return false;
    }
    out.clear();
    unsigned char buffer[64 * 1024];
    std::uint64_t at = 0;
    while (at < ui.length) {
        if (at >= limit) {
            return false;
        }
        const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, ui.length - at);
        const LONGINT64 n = chm_retrieve_object(h, &ui, buffer, at, static_cast<LONGINT64>(want));
        if (n <= 0) {
            break;  // the rest cannot be read: what came is kept
        }
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A "Local" value of the site map as an object path: no fragment, "%xx" decoded, "/" in front, "\"
// as "/", "." and ".." folded without climbing out.
std::string object_path(const std::string& local) {
    std::string decoded;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const char c = local[i];
        if (c == '#' || c == '?') {
            break;
        }
        if (c == '%' && i + 2 < local.size() && hex_value(local[i + 1]) >= 0 &&
            hex_value(local[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(local[i + 1]) * 16 + hex_value(local[i + 2]));
            i += 2;
        } else {
            decoded += c == '\\' ? '/' : c;
        }
    }
    // "ms-its:file.chm::/topic.htm" names a topic of this file too.
    const std::size_t its = decoded.find("::");
    if (its != std::string::npos) {
        decoded.erase(0, its + 2);
    }
    // The object names of a CHM file are paths of their own file system, "/"-rooted: folded as the
    // platform folds an absolute path, without climbing out of the root.
    const std::string path = platform::absolute_path("/" + decoded);
    return path == "/" ? std::string() : path;
}

// The "Local" values of the site map, in order: <param name="Local" value="...">.
std::vector<std::string> toc_topics(const std::string& sitemap) {
    std::vector<std::string> topics;
    const std::string low = lower(sitemap);
    std::size_t at = 0;
    while ((at = low.find("<param", at)) != std::string::npos) {
        const std::size_t end = low.find('>', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string tag = low.substr(at, end - at);
        const std::size_t name = tag.find("name");
        if (name != std::string::npos && tag.find("\"local\"", name) != std::string::npos) {
            const std::size_t value = tag.find("value");
            const std::size_t open = value == std::string::npos ? value : tag.find('"', value);
            const std::size_t close = open == std::string::npos ? open : tag.find('"', open + 1);
            if (close != std::string::npos) {
                topics.push_back(sitemap.substr(at + open + 1, close - open - 1));
            }
        }
        at = end;
    }
    return topics;
}

std::uint32_t u32(const unsigned char* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint64_t u64(const unsigned char* p) {
    return u32(p) | (std::uint64_t(u32(p + 4)) << 32);
}

// Where the directory's chunks begin: after the ITSP header.
std::uint64_t first_chunk(std::uint64_t dir_offset, const unsigned char* itsp) {
    return dir_offset + u32(itsp + 8);
}

bool read_at(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A directory entry's number: 7 bits a byte, high bit set on all but the last, as libchm reads it (any
// number of bytes, the value wrapping); false when it runs past `end`.
bool encint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) {
    value = 0;
    while (p < end) {
        const unsigned char b = *p++;
        value = (value << 7) + (b & 0x7f);
        if (!(b & 0x80)) {
            return true;
        }
    }
    return false;
}

// libchm's chm_open divides by half the LZX window size of the control data without checking it, and
// goes on with that data even when it could not read or accept it; chm_retrieve_object divides by the
// blocks between resets and by the reset table's block length (tests/fixtures/fuzz/library/README). So
// every control-data and reset-table entry that any directory chunk of the file names is checked here
// first, the way libchm would take it; a file with one it would trip over is refused. True when none is
// wrong.
bool control_data_sound(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;  // chm_open fails on its own
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    unsigned char itsf[0x60];
    if (!read_at(fd, 0, itsf, sizeof itsf) || std::memcmp(itsf, "ITSF", 4) != 0) {
        return true;
    }
    const std::uint64_t dir_offset = u64(itsf + 0x48);
    const std::uint64_t dir_len = u64(itsf + 0x50);
    const std::uint64_t data_offset = u32(itsf + 4) >= 3 ? u64(itsf + 0x58) : dir_offset + dir_len;
    unsigned char itsp[0x54];
    if (!read_at(fd, dir_offset, itsp, sizeof itsp) || std::memcmp(itsp, "ITSP", 4) != 0) {
        return true;
    }
    const std::uint32_t block_len = u32(itsp + 16);
    // libchm allocates a whole directory block of the size the header gives; real files use 4 KB.
    if (block_len > (1u << 20)) {
        return false;
    }
    if (block_len < 20) {
        return false;  // too small for a chunk's own header, which libchm reads past the block's end
    }
    // chm_enumerate follows the chain of listing chunks from the first without a bound, until a chunk
    // numbered -1: a chain that comes back on itself would hold it for ever. It reaches a chunk the way
    // libchm computes the place, in 64-bit unsigned arithmetic that wraps, so a negative number names a
    // chunk before the directory.
    {
        std::set<std::int64_t> seen;
        std::int64_t page = static_cast<std::int32_t>(u32(itsp + 32));
        unsigned char head[20];
        const auto place = [&](std::int64_t number) {
            return first_chunk(dir_offset, itsp) + static_cast<std::uint64_t>(number) * block_len;
        };
        while (page != -1 && place(page) < (std::uint64_t(1) << 62) &&
               read_at(fd, place(page), head, sizeof head) && std::memcmp(head, "PMGL", 4) == 0) {
            if (!seen.insert(page).second) {
                return false;
            }
            page = static_cast<std::int32_t>(u32(head + 16));
        }
    }
    // libchm finds these by a comparison that ignores case (strcasecmp): "::DataSpace/StoRage/..." is
    // the control data to it.
    const std::string wanted = lower("::DataSpace/Storage/MSCompressed/ControlData");
    const std::string reset_table = lower(
        "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/"
        "ResetTable");
    std::vector<unsigned char> chunk(block_len);
    const std::uint64_t first = dir_offset + u32(itsp + 8);
    // Every chunk to the end of the file: libchm follows the directory's index wherever it points.
    for (std::uint64_t at = first; read_at(fd, at, chunk.data(), block_len); at += block_len) {
        if (std::memcmp(chunk.data(), "PMGL", 4) != 0) {
            continue;
        }
        const std::uint32_t free_space = u32(chunk.data() + 4);
        if (free_space > block_len - 20) {
            continue;
        }
        const unsigned char* p = chunk.data() + 20;
        // libchm takes every entry that starts before the free space, even one that runs on into it:
        // so an entry is read to the end of the block.
        const unsigned char* used = chunk.data() + block_len - free_space;
        const unsigned char* end = chunk.data() + block_len;
        while (p < used) {
            std::uint64_t name_len = 0, space = 0, start = 0, length = 0;
            if (!encint(p, end, name_len) || name_len > kMaxPathLength ||
                name_len > static_cast<std::uint64_t>(end - p)) {
                break;
            }
            const std::string name =
                lower(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(name_len)));
            p += name_len;
            if (!encint(p, end, space) || !encint(p, end, start) || !encint(p, end, length)) {
                break;
            }
            if (space != 0) {
                // chm_open reads the control data and the reset table as if they were stored plainly; in
                // the compressed space it would decompress with none of the figures it divides by set.
                if (name == wanted || name == reset_table) {
                    return false;
                }
                continue;
            }
            if (name == reset_table) {
                // chm_retrieve_object divides by the table's block length too, and allocates a buffer of
                // that length (plus a little) for each block without checking it: real files use 32 KB.
                unsigned char table[0x28];
                if (length >= sizeof table && read_at(fd, data_offset + start, table, sizeof table) &&
                    (u64(table + 0x20) == 0 || u64(table + 0x20) > (1u << 20))) {
                    return false;
                }
                continue;
            }
            if (name != wanted) {
                continue;
            }
            // What chm_open reads of it: at most 4 KB, else it gives up cleanly.
            if (length > 0x1000) {
                continue;
            }
            unsigned char data[0x1000];
            if (length < 0x18 || !read_at(fd, data_offset + start, data, static_cast<std::size_t>(length)) ||
                std::memcmp(data + 4, "LZXC", 4) != 0) {
                return false;
            }
            const std::uint32_t version = u32(data + 8);
            std::uint32_t reset_interval = u32(data + 12);
            std::uint32_t window_size = u32(data + 16);
            if (version == 2) {
                reset_interval *= 0x8000u;
                window_size *= 0x8000u;
            } else if (version != 1) {
                return false;
            }
            // chm_retrieve_object divides by the blocks between resets that these make.
            if (window_size / 2 == 0 || reset_interval == 0 ||
                reset_interval / (window_size / 2) * u32(data + 20) == 0) {
                return false;
            }
            // The LZX decoder takes its window from the lowest bit set and only has windows of 2^15 to
            // 2^21 bytes; for any other libchm decompresses with the decoder it failed to make.
            int window_bits = 0;
            while (!(window_size & (1u << window_bits))) {
                ++window_bits;
            }
            if (window_bits < 15 || window_bits > 21) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::string process(const std::string& chm_path) {
    if (!control_data_sound(chm_path)) {
        throw ExtractError("CHM 文件已损坏（目录或压缩参数无效）：" + chm_path);
    }
    ChmPtr h(chm_open(chm_path.c_str()));
    if (!h) {
        throw ExtractError("不是可读取的 CHM 文件：" + chm_path);
    }
    Listing listing;
    chm_enumerate(h.get(), CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collect, &listing);
    if (listing.too_many) {
        throw ExtractError("CHM 文件的目录项过多：" + chm_path);
    }

    // The table of contents' topics that the file holds, then every other topic.
    std::vector<std::string> order;
    std::set<std::string> known(listing.topics.begin(), listing.topics.end());
    std::set<std::string> taken;
    std::string sitemap;
    if (!listing.toc.empty() && retrieve(h.get(), listing.toc, kTopicLimit, sitemap)) {
        for (const std::string& local : toc_topics(decode_html(sitemap, std::string()))) {
            const std::string path = object_path(local);
            if (known.count(path) && taken.insert(path).second) {
                order.push_back(path);
            }
        }
    }
    for (const std::string& path : listing.topics) {
        if (taken.insert(path).second) {
            order.push_back(path);
        }
    }
    if (order.empty()) {
        throw ExtractError("CHM 文件中没有网页主题：" + chm_path);
    }

    std::string text;
    std::uint64_t read = 0;
    std::string bytes;
    for (const std::string& path : order) {
        if (!retrieve(h.get(), path, kTopicLimit, bytes)) {
            continue;
        }
        read += bytes.size();
        if (read > kTotalLimit) {
            throw ExtractError("CHM 文件解压后超过上限（" + std::to_string(kTotalLimit >> 20) + " MB）：" +
                               chm_path);
        }
        std::string body;
        try {
            body = html2text(decode_html(bytes, std::string()));
        } catch (const ExtractError&) {
            continue;  // a topic nested past the converter's bound: the others still count
        }
        if (body.empty()) {
            continue;
        }
        check_text_size(text.size() + body.size() + 1, chm_path);
        if (!text.empty()) {
            text += '\n';
        }
        text += body;
    }
    return text;
}

}  // namespace qutils::chm2txt
