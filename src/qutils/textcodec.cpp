#include "qutils/textcodec.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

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

bool is_ascii(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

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

std::string detect_encoding_bytes(const char* data, std::size_t size, double min_confidence,
                                  std::size_t text_length) {
    size = std::min(size, text_length);
    if (size == 0) {
        return "utf8";  // nothing to judge: the detector gives no confidence
    }
    if (is_ascii(data, size)) {
        return "utf8";  // "ascii" is read as "utf8"
    }
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_FAILURE(status)) {
        return "utf8";
    }
    std::string name = "utf8";
    ucsdet_setText(detector, data, static_cast<int32_t>(size), &status);
    const UCharsetMatch* match = U_SUCCESS(status) ? ucsdet_detect(detector, &status) : nullptr;
    if (U_SUCCESS(status) && match) {
        const int32_t confidence = ucsdet_getConfidence(match, &status);
        const char* detected = ucsdet_getName(match, &status);
        if (U_SUCCESS(status) && detected && confidence / 100.0 >= min_confidence) {
            name = detected;
        }
    }
    ucsdet_close(detector);
    return name;
}

std::string detect_encoding(const std::string& text_file, double min_confidence, std::size_t text_length) {
    std::ifstream in(text_file, std::ios::binary);
    if (!in) {
        return "utf8";
    }
    std::string head(text_length, '\0');
    in.read(&head[0], static_cast<std::streamsize>(text_length));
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
