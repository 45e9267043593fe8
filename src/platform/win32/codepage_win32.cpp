// Windows side of the code-page decoder: the system's own tables (MultiByteToWideChar).
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/codepage.h"

namespace platform {

namespace {

// The code pages MultiByteToWideChar refuses MB_ERR_INVALID_CHARS for.
bool takes_no_flags(UINT page) {
    return page == 42 || (page >= 50220 && page <= 50229) || (page >= 57002 && page <= 57011) ||
           page == 65000;
}

// Converts `bytes` whole into `out`; false when some byte sequence is not defined (or with `flags` 0,
// never for that reason).
bool convert(UINT page, DWORD flags, const char* bytes, int size, std::u16string& out) {
    const int n = MultiByteToWideChar(page, flags, bytes, size, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    if (MultiByteToWideChar(page, flags, bytes, size, reinterpret_cast<wchar_t*>(&out[at]), n) != n) {
        out.resize(at);
        return false;
    }
    return true;
}

}  // namespace

struct CodePageDecoder::Impl {
    UINT page = 0;
    bool valid = false;
    UINT max_char_size = 1;
};

CodePageDecoder::CodePageDecoder(unsigned page) : impl_(std::make_unique<Impl>()) {
    impl_->page = page;
    CPINFO info{};
    impl_->valid = page != CP_ACP && page != CP_OEMCP && page != CP_MACCP && page != CP_THREAD_ACP &&
                   page != CP_SYMBOL && IsValidCodePage(page) && GetCPInfo(page, &info);
    impl_->max_char_size = impl_->valid ? info.MaxCharSize : 1;
}

CodePageDecoder::~CodePageDecoder() = default;

bool CodePageDecoder::valid() const {
    return impl_->valid;
}

bool CodePageDecoder::decode(std::string_view bytes, std::u16string& out) {
    const Impl& d = *impl_;
    if (!d.valid) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() > (std::size_t{1} << 30)) {
        return false;
    }
    const int size = static_cast<int>(bytes.size());
    if (takes_no_flags(d.page)) {
        return convert(d.page, 0, bytes.data(), size, out);
    }
    if (convert(d.page, MB_ERR_INVALID_CHARS, bytes.data(), size, out)) {
        return true;
    }
    if (d.max_char_size > 2) {
        // UTF-8 and GB 18030 characters are longer than a lead and a trail byte: there the system's
        // replacement character stands for what is not defined.
        return convert(d.page, 0, bytes.data(), size, out);
    }
    // Some bytes are not defined in the code page: character by character (a lead byte and its trail
    // byte together in a double-byte code page), dropping each that does not convert.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = 1;
        if (d.max_char_size == 2 && IsDBCSLeadByteEx(d.page, static_cast<BYTE>(bytes[i])) &&
            i + 1 < bytes.size()) {
            len = 2;
        }
        if (!convert(d.page, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(len), out) &&
            len == 2) {
            len = 1;  // not a character: the lead byte is dropped and the next byte read on its own
        }
        i += len;
    }
    return true;
}

}  // namespace platform
