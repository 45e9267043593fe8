// Linux side of the code-page decoder: an ICU converter, opened once per decoder.
#include <unicode/ucnv.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace platform {

namespace {

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU's names for a Windows code page number, most specific first.
std::vector<std::string> converter_names(unsigned page) {
    const std::string number = std::to_string(page);
    switch (page) {
        case 20127:
            return {"US-ASCII"};
        case 10000:
            return {"macintosh"};
        default:
            return {"windows-" + number, "cp" + number, "ibm-" + number};
    }
}

}  // namespace

struct CodePageDecoder::Impl {
    std::unique_ptr<UConverter, ConverterClose> converter;
};

CodePageDecoder::CodePageDecoder(unsigned page) : impl_(std::make_unique<Impl>()) {
    for (const auto& name : converter_names(page)) {
        UErrorCode status = U_ZERO_ERROR;
        impl_->converter.reset(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && impl_->converter) {
            status = U_ZERO_ERROR;
            // Bytes the code page does not define are dropped, as the plain-text reader drops them.
            ucnv_setToUCallBack(impl_->converter.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr,
                                &status);
            return;
        }
        impl_->converter.reset();
    }
}

CodePageDecoder::~CodePageDecoder() = default;

bool CodePageDecoder::valid() const {
    return impl_->converter != nullptr;
}

bool CodePageDecoder::decode(std::string_view bytes, std::u16string& out) {
    if (!impl_->converter) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() > (std::size_t{1} << 30)) {
        return false;  // beyond what one ICU call takes
    }
    // Every byte gives at most one UTF-16 unit in the code pages Office writes; the second pass covers
    // any that would give more.
    std::vector<UChar> units(bytes.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(impl_->converter.get(), units.data(), static_cast<int32_t>(units.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        units.resize(static_cast<std::size_t>(n) + 1);
        status = U_ZERO_ERROR;
        n = ucnv_toUChars(impl_->converter.get(), units.data(), static_cast<int32_t>(units.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status)) {
        return false;
    }
    out.append(units.begin(), units.begin() + n);
    return true;
}

}  // namespace platform
