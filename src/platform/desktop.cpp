// The clipboard block of the Windows shell, built byte by byte so that every system makes (and can
// test) the same bytes.
#include "platform/desktop.h"

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

void put_unit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFFu));
    out.push_back(static_cast<char>((unit >> 8) & 0xFFu));
}

void put_code_point(std::string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        put_unit(out, 0xD800 + (cp >> 10));
        put_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
        put_unit(out, cp);
    }
}

// One code point from `s` at `i`, advancing `i`; a malformed sequence gives U+FFFD and skips only its
// lead byte, so the bytes after it are read again as they are.
std::uint32_t next_code_point(const std::string& s, std::size_t& i) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

}  // namespace

std::string dropfiles_block(const std::vector<std::string>& utf8_paths) {
    constexpr std::uint32_t kHeaderSize = 20;
    std::string block;
    put_le32(block, kHeaderSize);  // pFiles
    put_le32(block, 0);            // pt.x
    put_le32(block, 0);            // pt.y
    put_le32(block, 0);            // fNC
    put_le32(block, 1);            // fWide, then three bytes of padding
    for (const std::string& path : utf8_paths) {
        for (std::size_t i = 0; i < path.size();) {
            const std::uint32_t cp = next_code_point(path, i);
            put_code_point(block, cp == '/' ? '\\' : cp);
        }
        put_unit(block, 0);
    }
    put_unit(block, 0);
    return block;
}

}  // namespace platform
