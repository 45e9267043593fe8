#include "qutils/image2txt/image2txt.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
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
    check_text_size(exif.size() + iptc.size() + xmp.size() + 64, path);
    return "信息编码：" + encode + "\n\n" + exif + "\n\n" + iptc + "\n\n" + xmp;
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
