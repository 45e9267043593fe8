// A bounds-checked reader of one EXIF tag. Every offset in the block comes from the file and is
// checked against the block before it is followed.
#include "qutils/ocr/exif.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace qutils::ocr {

namespace {

// Upper limit on the bytes of a JPEG held in memory. A segment that ends past the bytes read makes
// jpeg_orientation give up and return 1.
constexpr std::size_t kJpegScan = 256 * 1024;
constexpr std::uint16_t kOrientationTag = 0x0112;

// The bytes 01 12 give 0x0112 in big-endian order and 0x1201 in little-endian order. The caller
// must have checked that both bytes exist.
std::uint16_t read16(const unsigned char* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const unsigned char* p, bool little) {
    // Each byte is widened before the shift: as a plain int, a byte of 0x80 or more shifted by 24
    // would not fit.
    return little ? (std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                     (std::uint32_t(p[3]) << 24))
                  : ((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                     std::uint32_t(p[3]));
}

// The orientation in IFD0 of a TIFF-structured EXIF block ("II*\0" or "MM\0*").
int tiff_orientation(const unsigned char* data, std::size_t size) {
    // Eight bytes hold the byte order, the number 42 and the offset of IFD0, so the fixed reads
    // below stay inside the block.
    if (size < 8) {
        return 1;
    }
    bool little;
    if (data[0] == 'I' && data[1] == 'I') {
        little = true;
    } else if (data[0] == 'M' && data[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    if (read16(data + 2, little) != 42) {
        return 1;
    }
    const std::uint32_t ifd = read32(data + 4, little);
    // The first test must come first: `size - ifd` is unsigned and would wrap if the offset lay
    // past the end. The second leaves room for the entry count.
    if (ifd > size || size - ifd < 2) {
        return 1;
    }
    const std::uint16_t count = read16(data + ifd, little);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with IFD0 at offset 8, they start at 10,
        // 22, 34 and so on.
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        // The count comes from the file and may promise more entries than the block holds, so each
        // one is checked before it is read.
        if (entry + 12 > size) {
            return 1;
        }
        if (read16(data + entry, little) == kOrientationTag) {
            // Type SHORT, one value, held in the entry itself.
            const std::uint16_t type = read16(data + entry + 2, little);
            const std::uint16_t value = read16(data + entry + 8, little);
            return type == 3 && value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

int jpeg_orientation(const std::vector<unsigned char>& b) {
    std::size_t i = 2;  // after SOI
    // `i` stands on a marker at the top of each round, and four bytes cover the marker and its
    // length field.
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) {
            return 1;
        }
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return 1;  // the pixel data starts: no EXIF block before it
        }
        // The length counts its own two bytes but not the marker, and is big-endian whatever order
        // the EXIF block uses. Below 2, `length - 2` would wrap.
        const std::size_t length = read16(&b[i + 2], false);
        if (length < 2 || i + 2 + length > b.size()) {
            return 1;
        }
        const unsigned char* segment = &b[i + 4];
        const std::size_t segment_size = length - 2;
        // Other metadata, such as XMP, also uses this marker, so the signature decides. The TIFF
        // block starts after its six bytes.
        if (marker == 0xE1 && segment_size >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
            return tiff_orientation(segment + 6, segment_size - 6);
        }
        i += 2 + length;
    }
    return 1;
}

int png_orientation(std::ifstream& in) {
    in.seekg(8);
    unsigned char header[8];
    while (in.read(reinterpret_cast<char*>(header), 8)) {
        const std::uint32_t length = read32(header, false);
        const std::string type(reinterpret_cast<char*>(header + 4), 4);
        // Checked before the buffer is allocated, so a chunk that claims more than 16 MiB ends the
        // search instead of taking that much memory.
        if (type == "IDAT" || type == "IEND" || length > (16u << 20)) {
            return 1;
        }
        if (type == "eXIf") {
            std::vector<unsigned char> data(length);
            if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length))) {
                return 1;
            }
            return tiff_orientation(data.data(), data.size());
        }
        in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);  // data and CRC
    }
    return 1;
}

}  // namespace

// Every failure gives 1, the orientation that leaves a picture as it is, so the caller needs no
// error path.
int exif_orientation(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return 1;
    }
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), 8);
    if (in.gcount() < 8) {
        return 1;
    }
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        std::vector<unsigned char> bytes(kJpegScan);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A file shorter than the buffer ends the read early. Cutting to the bytes received makes
        // the size checks in jpeg_orientation match real data.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return jpeg_orientation(bytes);
    }
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return png_orientation(in);
    }
    return 1;
}

}  // namespace qutils::ocr
