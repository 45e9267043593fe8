#include "qutils/image2txt/image2txt.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <libdeflate.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qutils/common.h"

namespace qutils::image2txt {

namespace {

// Exiv2's XMP toolkit is not thread-safe on its own; a search and an index run may read images at the
// same time, so the toolkit gets this lock.
std::mutex g_xmp_mutex;

void xmp_lock(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) {
        mutex->lock();
    } else {
        mutex->unlock();
    }
}

// Exiv2's warnings and errors go to the console log, one line each.
void exiv2_log(int level, const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const char* category = level >= Exiv2::LogMsg::error ? "Exiv2 error" : "Exiv2 warning";
    console_log(std::string(category) + ": " + text);
}

void initialise_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(&exiv2_log);
        Exiv2::XmpParser::initialize(&xmp_lock, &g_xmp_mutex);
    });
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_converter(const std::string& encode) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(encode.c_str(), &status));
    if (U_FAILURE(status) || !c) {
        throw ExtractError("不支持的编码：" + encode);
    }
    // Stop at the first character that has no mapping, in either direction.
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return c;
}

bool valid_utf8(const std::string& s) {
    if (s.size() > 0x7fffffff) {
        return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool is_utf8(const std::string& encode) {
    return encode == "utf8" || encode == "utf-8" || encode == "UTF-8";
}

// UTF-8 text to bytes in `encode`; false when a character has no mapping there.
bool encode_text(const std::string& text, const std::string& encode, std::string& out) {
    if (is_utf8(encode)) {
        out = text;
        return true;
    }
    if (text.size() > 0x3fffffff) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> units(text.size() + 1);
    int32_t count = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &count, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return false;  // not UTF-8 to begin with
    }
    Converter conv = open_converter(encode);
    std::vector<char> buffer(static_cast<std::size_t>(count) * 4 + 16);
    const int32_t n = ucnv_fromUChars(conv.get(), buffer.data(), static_cast<int32_t>(buffer.size()),
                                      units.data(), count, &status);
    if (U_FAILURE(status)) {
        return false;
    }
    out.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// Bytes in `encode` to UTF-8; false when they are not valid there.
bool decode_text_strict(const std::string& bytes, const std::string& encode, std::string& out) {
    if (is_utf8(encode)) {
        if (!valid_utf8(bytes)) {
            return false;
        }
        out = bytes;
        return true;
    }
    if (bytes.size() > 0x1fffffff) {
        return false;
    }
    Converter conv = open_converter(encode);
    std::vector<UChar> units(bytes.size() + 16);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(count) * 3 + 16);
    int32_t length = 0;
    u_strToUTF8(buffer.data(), static_cast<int32_t>(buffer.size()), &length, units.data(), count, &status);
    if (U_FAILURE(status)) {
        return false;
    }
    out.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

// Windows' title, comment, author, keywords and subject tags: UCS-2 that Exiv2 prints as UTF-8.
bool is_windows_xp_tag(const Exiv2::Exifdatum& md) {
    return md.groupName() == "Image" && md.tag() >= 0x9c9b && md.tag() <= 0x9c9f;
}

// The text of one Exif value, and whether it is already UTF-8 (no decoding from the chosen encoding).
// Binary blobs (maker notes, thumbnails, undefined bytes) have no single text.
bool exif_text(const Exiv2::Exifdatum& md, std::string& text, bool& utf8) {
    utf8 = false;
    if (is_windows_xp_tag(md)) {
        text = md.print();
        utf8 = true;
        return true;
    }
    // User comments carry their character set; Exiv2 turns a Unicode one into UTF-8.
    if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&md.value())) {
        utf8 = comment->charsetId() == Exiv2::CommentValue::unicode;
        text = comment->comment();
        return true;
    }
    if (md.typeId() == Exiv2::undefined) {
        return false;
    }
    text = md.toString();
    return true;
}

bool xmp_text(const Exiv2::Xmpdatum& md, std::string& text) {
    if (md.typeId() == Exiv2::langAlt) {
        const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&md.value());
        if (!alt) {
            return false;
        }
        // Every language's text, the default first, each once.
        std::vector<std::string> texts;
        const auto def = alt->value_.find("x-default");
        if (def != alt->value_.end()) {
            texts.push_back(def->second);
        }
        for (const auto& [lang, value] : alt->value_) {
            if (lang != "x-default" && std::find(texts.begin(), texts.end(), value) == texts.end()) {
                texts.push_back(value);
            }
        }
        text.clear();
        for (const std::string& t : texts) {
            text += text.empty() ? t : ", " + t;
        }
        return true;
    }
    text = md.toString();  // simple texts; arrays as their items joined with ", "
    return true;
}

// One group: its header, then "key：value" per entry. A failure while reading it is logged and leaves
// the header alone.
std::string read_group(const char* header, const std::function<void(std::string&)>& entries) {
    std::string group = header;
    try {
        std::string lines;
        entries(lines);
        group += lines;
    } catch (const std::exception& e) {
        console_log(std::string(header) + " " + e.what());
    }
    return group;
}

void add_entry(std::string& lines, const std::string& key, const std::string& value) {
    lines += '\n';
    lines += key;
    lines += "：";
    lines += value;
}

// PNG text chunks (tEXt, zTXt, iTXt) are no Exif, IPTC or XMP: they are read by a walk over the
// chunks. A text chunk or its inflated text beyond this is skipped, as are text chunks past the count.
constexpr std::size_t kPngTextLimit = 1u << 20;
constexpr std::size_t kPngTextChunks = 256;

std::string latin1_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// zlib data inflated whole; false when it is damaged or inflates beyond kPngTextLimit.
bool inflate_text(const std::string& compressed, std::string& out) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) {
        return false;
    }
    out.resize(kPngTextLimit);
    std::size_t length = 0;
    if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), out.data(),
                                   out.size(), &length) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    out.resize(length);
    return true;
}

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One text chunk's keyword and text (UTF-8); false for a damaged chunk, for text that is no text of
// its kind, and for the XMP packet and the raw profiles, which the other groups already read.
bool png_text(const std::string& type, const std::string& data, std::string& key, std::string& text) {
    const std::size_t nul = data.find('\0');
    if (nul == std::string::npos || nul == 0 || nul > 79) {
        return false;
    }
    const std::string keyword = data.substr(0, nul);
    if (keyword == "XML:com.adobe.xmp" || keyword.rfind("Raw profile type ", 0) == 0) {
        return false;
    }
    std::string raw;
    bool utf8 = false;
    if (type == "tEXt") {
        raw = data.substr(nul + 1);
    } else if (type == "zTXt") {
        if (nul + 2 > data.size() || data[nul + 1] != 0 || !inflate_text(data.substr(nul + 2), raw)) {
            return false;
        }
    } else {  // iTXt: flag, method, language tag, translated keyword, text
        if (nul + 3 > data.size()) {
            return false;
        }
        const bool compressed = data[nul + 1] != 0;
        if (compressed && data[nul + 2] != 0) {
            return false;
        }
        const std::size_t lang_end = data.find('\0', nul + 3);
        const std::size_t translated_end =
            lang_end == std::string::npos ? std::string::npos : data.find('\0', lang_end + 1);
        if (translated_end == std::string::npos) {
            return false;
        }
        raw = data.substr(translated_end + 1);
        if (compressed) {
            std::string inflated;
            if (!inflate_text(raw, inflated)) {
                return false;
            }
            raw.swap(inflated);
        }
        utf8 = true;
    }
    key = "PNG." + latin1_to_utf8(keyword);
    if (utf8) {
        if (!valid_utf8(raw)) {
            return false;
        }
        text = std::move(raw);
    } else {
        text = latin1_to_utf8(raw);
    }
    return true;
}

// The text chunks of a PNG file in file order, up to IEND or the first damaged chunk header.
void png_text_entries(const std::string& path, std::string& lines) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return;
    }
    std::size_t texts = 0;
    while (texts < kPngTextChunks && in.read(reinterpret_cast<char*>(head), 8)) {
        const std::uint32_t length = big_endian(head);
        const std::string type(reinterpret_cast<const char*>(head) + 4, 4);
        if (length > 0x7FFFFFFFu || type == "IEND") {
            return;
        }
        const bool text_chunk = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (!text_chunk || length > kPngTextLimit) {
            in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);  // data and CRC
            continue;
        }
        ++texts;
        std::string data(length, '\0');
        if (!in.read(data.data(), static_cast<std::streamsize>(length))) {
            return;  // cut off
        }
        in.seekg(4, std::ios::cur);
        std::string key, text;
        if (png_text(type, data, key, text)) {
            add_entry(lines, key, text);
        }
    }
}

}  // namespace

std::string judge_encode(const std::string& word) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(word.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(word.size(), 0x7fffffff));
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c >= 0x4E00 && c <= 0x9FFF) {
            return "gbk";
        }
    }
    return "utf8";
}

std::string anti_encode(const std::string& encode) {
    return encode == "gbk" ? "utf8" : "gbk";
}

std::string get_meta(const std::string& path, const std::string& encode) {
    initialise_exiv2();
    std::string native;
    if (!encode_text(path, encode, native)) {
        throw ExtractError("路径无法用 " + encode + " 编码表示：" + path);
    }
    // Only local files: Exiv2 would fetch a path that looks like an address over the network.
    if (Exiv2::fileProtocol(native) != Exiv2::pFile) {
        throw ExtractError("不是本地文件路径：" + path);
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(native).release());
        if (!image.get()) {
            throw ExtractError("无法打开图像（" + encode + "）：" + path);
        }
        image->readMetadata();
    } catch (const Exiv2::AnyError& e) {
        // Exiv2 names the file by the bytes it was given; the log shows the path as UTF-8.
        std::string what = e.what();
        if (native != path) {
            for (std::size_t at = what.find(native); at != std::string::npos;
                 at = what.find(native, at + path.size())) {
                what.replace(at, native.size(), path);
            }
        }
        throw ExtractError("无法读取图像元数据（" + encode + "，" + what + "）：" + path);
    }
#pragma GCC diagnostic pop

    const std::string exif = read_group("EXIF信息：", [&](std::string& lines) {
        for (const Exiv2::Exifdatum& md : image->exifData()) {
            std::string raw;
            bool utf8 = false;
            if (!exif_text(md, raw, utf8)) {
                continue;
            }
            std::string value;
            if (utf8) {
                value = raw;
            } else if (!decode_text_strict(raw, encode, value)) {
                continue;
            }
            add_entry(lines, md.key(), value);
        }
    });
    const std::string iptc = read_group("IPTC信息：", [&](std::string& lines) {
        for (const Exiv2::Iptcdatum& md : image->iptcData()) {
            std::string value;
            if (!decode_text_strict(md.toString(), encode, value)) {
                continue;
            }
            add_entry(lines, md.key(), value);
        }
    });
    const std::string xmp = read_group("XMP 信息：", [&](std::string& lines) {
        for (const Exiv2::Xmpdatum& md : image->xmpData()) {
            std::string raw;
            std::string value;
            if (!xmp_text(md, raw) || !decode_text_strict(raw, encode, value)) {
                continue;
            }
            add_entry(lines, md.key(), value);
        }
    });
    // A PNG's own text chunks, when it has any, read by the path Exiv2 opened.
    std::string png;
    if (image->imageType() == Exiv2::ImageType::png) {
        const std::string group =
            read_group("PNG 信息：", [&](std::string& lines) { png_text_entries(native, lines); });
        if (group != "PNG 信息：") {
            png = "\n\n" + group;
        }
    }
    check_text_size(exif.size() + iptc.size() + xmp.size() + png.size() + 64, path);
    return "信息编码：" + encode + "\n\n" + exif + "\n\n" + iptc + "\n\n" + xmp + png;
}

std::string process(const std::string& path) {
    const std::string first = judge_encode(path);
    const std::string second = anti_encode(first);
    try {
        return get_meta(path, first);
    } catch (const std::exception& e) {
        console_log(e.what());
    }
    try {
        return get_meta(path, second);
    } catch (const std::exception& e) {
        console_log(e.what());
    }
    try {
        return get_meta(path, "ISO-8859-1");
    } catch (const std::exception& e) {
        console_log(e.what());
        throw;
    }
}

}  // namespace qutils::image2txt
