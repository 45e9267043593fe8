#include "qutils/textcodec.h"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/syserror.h"
#include "qutils/common.h"

namespace qutils {

const std::vector<std::string>& builtin_image_types() {
    static const std::vector<std::string> types{".psd", ".png", ".jpg", ".jpeg", ".raw", ".tiff", ".bmp"};
    return types;
}

const std::vector<std::string>& builtin_text_types() {
    static const std::vector<std::string> types{".txt", ".srt",      ".json", ".yaml", ".conf",
                                                ".md",  ".markdown", ".html", ".htm"};
    return types;
}

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Streaming decoder: bytes in `encoding` to UTF-8, invalid sequences skipped, CR LF / CR folded to LF.
class Decoder {
  public:
    explicit Decoder(const std::string& encoding) {
        UErrorCode status = U_ZERO_ERROR;
        from_.reset(ucnv_open(converter_name(encoding).c_str(), &status));
        if (U_FAILURE(status) || !from_) {
            throw ExtractError("不支持的文本编码：" + encoding);
        }
        ucnv_setToUCallBack(from_.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
        status = U_ZERO_ERROR;
        to_.reset(ucnv_open("UTF-8", &status));
        if (U_FAILURE(status) || !to_) {
            throw ExtractError("无法创建 UTF-8 编码器");
        }
    }

    void feed(const char* data, std::size_t size, bool flush, std::string& out) {
        const char* source = data;
        const char* source_end = data + size;
        for (;;) {
            UChar* target = units_;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(from_.get(), &target, units_ + kUnits, &source, source_end, nullptr, flush,
                           &status);
            append_units(units_, static_cast<std::size_t>(target - units_), out);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                continue;
            }
            if (U_FAILURE(status)) {
                throw ExtractError(std::string("文本解码失败：") + u_errorName(status));
            }
            break;
        }
    }

  private:
    // The detector names the two directions of the Hebrew and Arabic EBCDIC code pages ("IBM424_rtl");
    // the converter knows the code page itself.
    static std::string converter_name(const std::string& encoding) {
        for (const char* tail : {"_rtl", "_ltr"}) {
            const std::size_t at = encoding.size() >= 4 ? encoding.size() - 4 : std::string::npos;
            if (at != std::string::npos && encoding.compare(at, 4, tail) == 0) {
                return encoding.substr(0, at);
            }
        }
        return encoding;
    }

    void append_units(const UChar* units, std::size_t count, std::string& out) {
        // A byte-order mark opening the text is no part of it.
        std::size_t i = 0;
        if (!started_ && count > 0) {
            started_ = true;
            if (units[0] == 0xFEFF) {
                i = 1;
            }
        }
        // Fold line ends on UTF-16 units, then encode the run to UTF-8.
        std::size_t n = 0;
        for (; i < count; ++i) {
            const UChar c = units[i];
            if (pending_cr_) {
                pending_cr_ = false;
                if (c == u'\n') {
                    continue;  // the LF of a CR LF pair: its LF was already written for the CR
                }
            }
            if (c == u'\r') {
                folded_[n++] = u'\n';
                pending_cr_ = true;
            } else {
                folded_[n++] = c;
            }
        }
        if (n == 0) {
            return;
        }
        char bytes[kUnits * 3 + 4];
        char* target = bytes;
        const UChar* source = folded_;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(to_.get(), &target, bytes + sizeof bytes, &source, folded_ + n, nullptr, false,
                         &status);
        if (U_FAILURE(status)) {
            throw ExtractError(std::string("文本编码为 UTF-8 失败：") + u_errorName(status));
        }
        out.append(bytes, static_cast<std::size_t>(target - bytes));
    }

    static constexpr std::size_t kUnits = 16 * 1024;
    ConverterPtr from_;
    ConverterPtr to_;
    UChar units_[kUnits];
    UChar folded_[kUnits];
    bool pending_cr_ = false;
    bool started_ = false;
};

}  // namespace

namespace {

// The byte-order marks, longest first (UTF-32LE begins like UTF-16LE).
const char* bom_encoding(const unsigned char* p, std::size_t n) {
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) {
        return "UTF-32LE";
    }
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) {
        return "UTF-32BE";
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        return "UTF-8";
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        return "UTF-16LE";
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        return "UTF-16BE";
    }
    return nullptr;
}

// UTF-16 without a mark: text in 8-bit encodings holds no NUL byte, while UTF-16 holds one in every
// Latin character, all on the same side of the unit. Chinese alone has few zero bytes, but real text
// has line ends, digits and blanks. Taken only when the units also make sense as text: surrogates in
// pairs, no U+0000, hardly any other control character.
// Bytes that are valid UTF-8 as well (Latin text in UTF-16 is, NUL bytes and all) need a fair share
// of zero bytes: one stray NUL in a UTF-8 file does not make it UTF-16.
const char* utf16_by_zero_bytes(const unsigned char* p, std::size_t n, bool valid_utf8) {
    const std::size_t units = n / 2;
    std::size_t zero_even = 0, zero_odd = 0;
    for (std::size_t i = 0; i < units * 2; i += 2) {
        zero_even += p[i] == 0;
        zero_odd += p[i + 1] == 0;
    }
    if (valid_utf8 && std::max(zero_even, zero_odd) * 8 < units) {
        return nullptr;
    }
    bool little;
    if (zero_odd > 0 && zero_odd >= 4 * zero_even) {
        little = true;
    } else if (zero_even > 0 && zero_even >= 4 * zero_odd) {
        little = false;
    } else {
        return nullptr;
    }
    std::size_t controls = 0;
    bool after_high = false;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = little ? (p[2 * i] | (p[2 * i + 1] << 8)) : ((p[2 * i] << 8) | p[2 * i + 1]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit == 0 || (low && !after_high) || (after_high && !low)) {
            return nullptr;
        }
        after_high = high;
        if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r' && unit != '\f') {
            ++controls;
        }
    }
    if (controls * 20 > units) {
        return nullptr;
    }
    return little ? "UTF-16LE" : "UTF-16BE";
}

// Valid UTF-8 (plain ASCII included); an incomplete sequence at the very end counts only when the
// bytes were cut there from a longer file. When they are valid, `zero` tells whether they hold a NUL
// byte. This check sees every byte of most text files: runs of ASCII go eight bytes at a time, runs
// of the three-byte characters of CJK text one character per step.
bool valid_utf8(const unsigned char* p, std::size_t n, bool cut, bool& zero) {
    zero = false;
    constexpr std::uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::uint64_t zeros = 0;
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            zeros |= p[i] == 0;
            ++i;
            for (std::uint64_t word; i + 8 <= n; i += 8) {
                std::memcpy(&word, p + i, 8);
                if ((word & kHigh) != 0) {
                    break;
                }
                zeros |= (word - kLow) & ~word & kHigh;  // a NUL byte among the eight
            }
            continue;
        }
        // E1..EC and EE..EF take any continuation bytes; E0 and ED limit their second byte.
        while (i + 3 <= n && (p[i] & 0xF0) == 0xE0 && p[i] != 0xE0 && p[i] != 0xED &&
               (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
        }
        if (i == n || p[i] < 0x80) {
            continue;
        }
        const unsigned char c = p[i];
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;  // overlong
            hi = c == 0xED ? 0x9F : 0xBF;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;  // overlong
            hi = c == 0xF4 ? 0x8F : 0xBF;  // beyond U+10FFFF
        } else {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == n) {
                zero = zeros != 0;
                return cut;  // cut off at the end: every byte so far was right
            }
            const unsigned char t = p[i + k];
            if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    zero = zeros != 0;
    return true;
}

// Whether the bytes are GB18030 through and through with a fair share of two-byte Chinese: at least
// two characters of GB2312's hanzi rows, making at least half of all bytes above ASCII. Latin text
// read as GB18030 fails the structure (an accented letter before a blank or a stop) or makes pairs of
// an accented letter with an ASCII letter, which are no hanzi.
bool mostly_gb18030_chinese(const unsigned char* p, std::size_t n, bool cut) {
    std::size_t high_bytes = 0, hanzi = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b == 0x80 || b == 0xFF) {
            return false;
        }
        if (i + 1 >= n) {
            return cut;
        }
        const unsigned char t = p[i + 1];
        if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) {
            if (b >= 0xB0 && b <= 0xF7 && t >= 0xA1) {
                ++hanzi;
            }
            high_bytes += t >= 0x80 ? 2 : 1;
            i += 2;
            continue;
        }
        if (t >= 0x30 && t <= 0x39) {  // four bytes
            if (i + 3 >= n) {
                return cut;
            }
            if (p[i + 2] < 0x81 || p[i + 2] > 0xFE || p[i + 3] < 0x30 || p[i + 3] > 0x39) {
                return false;
            }
            high_bytes += 3;
            i += 4;
            continue;
        }
        return false;
    }
    return hanzi >= 2 && hanzi * 2 * 2 >= high_bytes;
}

struct DetectorDeleter {
    void operator()(uchardet_t d) const { uchardet_delete(d); }
};

// The detector's names as the decoder knows them. GB18030 holds GB2312 and GBK; every name not
// listed here is opened as it is, and one the decoder lacks falls back.
struct NameMap {
    const char* detector;
    const char* decoder;
    bool multibyte;
};
constexpr NameMap kNames[] = {
    {"GB18030", "GB18030", true},
    {"GB2312", "GB18030", true},
    {"GBK", "GB18030", true},
    {"HZ-GB-2312", "HZ-GB-2312", true},
    {"BIG5", "Big5", true},
    {"EUC-TW", "x-euc-tw", true},
    {"SHIFT_JIS", "Shift_JIS", true},
    {"EUC-JP", "EUC-JP", true},
    {"EUC-KR", "EUC-KR", true},
    {"UHC", "windows-949", true},
    {"ISO-2022-JP", "ISO-2022-JP", true},
    {"ISO-2022-KR", "ISO-2022-KR", true},
    {"ISO-2022-CN", "ISO-2022-CN", true},
    {"UTF-8", "utf8", true},
    {"UTF-16LE", "UTF-16LE", true},
    {"UTF-16BE", "UTF-16BE", true},
    {"UTF-32LE", "UTF-32LE", true},
    {"UTF-32BE", "UTF-32BE", true},
    {"MAC-CYRILLIC", "x-mac-cyrillic", false},
    {"WINDOWS-1252", "windows-1252", false},
    {"ISO-8859-1", "ISO-8859-1", false},
};

bool decoder_knows(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &status);
    if (c) {
        ucnv_close(c);
    }
    return U_SUCCESS(status) && c;
}

}  // namespace

std::string detect_encoding_bytes(const char* data, std::size_t size, double min_confidence,
                                  std::size_t text_length) {
    const bool cut = size > text_length;
    size = std::min(size, text_length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (size == 0) {
        return "utf8";  // nothing to judge
    }
    if (const char* bom = bom_encoding(p, size)) {
        return bom;
    }
    // UTF-16 of Latin text is valid UTF-8 too, NUL bytes and all: the zero bytes are looked at first.
    bool zero = false;
    const bool utf8 = valid_utf8(p, size, cut, zero);
    if (zero || (!utf8 && std::memchr(p, 0, size) != nullptr)) {
        if (const char* utf16 = utf16_by_zero_bytes(p, size, utf8)) {
            return utf16;
        }
    }
    if (utf8) {
        return "utf8";  // ASCII included
    }
    // The detector answers a name or nothing, without a confidence: a name counts as certain.
    if (min_confidence > 1.0) {
        return "utf8";
    }
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
    std::string answer;
    // Fed in pieces: once one of its probers is sure, the detector takes no more of the bytes.
    constexpr std::size_t kPiece = 4096;
    bool fed = detector != nullptr;
    for (std::size_t at = 0; fed && at < size; at += kPiece) {
        fed = uchardet_handle_data(detector.get(), data + at, std::min(kPiece, size - at)) == 0;
    }
    if (fed) {
        uchardet_data_end(detector.get());
        const char* name = uchardet_get_charset(detector.get());
        answer = name ? name : "";
    }
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string decoder_name = answer;
    bool multibyte = false;
    for (const NameMap& m : kNames) {
        if (answer == m.detector) {
            decoder_name = m.decoder;
            multibyte = m.multibyte;
            break;
        }
    }
    if (answer == "ASCII") {
        decoder_name.clear();  // not what the bytes are: they are above ASCII and not UTF-8
    }
    if (!multibyte && mostly_gb18030_chinese(p, size, cut)) {
        return "GB18030";
    }
    if (decoder_name.empty() || !decoder_knows(decoder_name)) {
        return "utf8";
    }
    return decoder_name;
}

std::string detect_encoding(const std::string& text_file, double min_confidence, std::size_t text_length) {
    std::ifstream in(text_file, std::ios::binary);
    if (!in) {
        return "utf8";
    }
    // One byte more than is judged tells whether the bytes were cut from a longer file.
    std::string head(text_length + 1, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    if (in.bad()) {
        return "utf8";
    }
    head.resize(static_cast<std::size_t>(in.gcount()));
    return detect_encoding_bytes(head.data(), head.size(), min_confidence, text_length);
}

bool is_utf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // Whole names and paths are far below the 2 GiB that U8_NEXT counts in.
        std::int32_t at = 0;
        const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(length - i, 4));
        UChar32 c;
        U8_NEXT(p + i, at, rest, c);
        if (c < 0) {
            return false;
        }
        i += static_cast<std::size_t>(at);
    }
    return true;
}

bool decode_gbk_name(const std::string& bytes, std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("GBK", &status);
    if (U_FAILURE(status)) {
        return false;
    }
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // GBK never gives more UTF-16 units than bytes.
    std::vector<UChar> units(bytes.size() + 1);
    const int32_t count = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(conv);
    if (U_FAILURE(status)) {
        return false;
    }
    // The converter maps GBK's user-defined areas and the single byte 0xFF to private-use characters.
    for (int32_t i = 0; i < count; ++i) {
        const UChar u = units[static_cast<std::size_t>(i)];
        if (u >= 0xE000 && u <= 0xF8FF) {
            return false;
        }
    }
    UConverter* to = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) {
        return false;
    }
    std::string out(static_cast<std::size_t>(count) * 3 + 1, '\0');
    const int32_t written =
        ucnv_fromUChars(to, out.data(), static_cast<int32_t>(out.size()), units.data(), count, &status);
    ucnv_close(to);
    if (U_FAILURE(status)) {
        return false;
    }
    out.resize(static_cast<std::size_t>(written));
    utf8 = std::move(out);
    return true;
}

std::string decode_text(const char* data, std::size_t size, const std::string& encoding) {
    Decoder decoder(encoding);
    std::string out;
    out.reserve(size);
    decoder.feed(data, size, true, out);
    return out;
}

std::string read_text_file(const std::string& path) {
    const std::string encoding = detect_encoding(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + path);
    }
    Decoder decoder(encoding);
    std::string out;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        out.reserve(static_cast<std::size_t>(size));
    }
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    for (;;) {
        in.read(buffer.get(), 1 << 20);
        const std::streamsize n = in.gcount();
        if (in.bad()) {
            throw ExtractError("读取文件失败：" + path);
        }
        decoder.feed(buffer.get(), static_cast<std::size_t>(n), n == 0 || in.eof(), out);
        if (n == 0 || in.eof()) {
            break;
        }
    }
    return out;
}

}  // namespace qutils
