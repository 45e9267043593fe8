// Text in a Windows code page (the byte strings of old Office files, which name their code page by its
// Windows number: 936 for simplified Chinese, 1252 for Western European...) turned into UTF-16.
// Linux converts with ICU, Windows with the system's own tables (MultiByteToWideChar). Plain C++.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class CodePageDecoder {
  public:
    // A decoder for Windows code page `page` (20127 US-ASCII, 10000 Mac Roman, 1252, 936...); one whose
    // valid() is false when the system has no table for that code page.
    explicit CodePageDecoder(unsigned page);
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    bool valid() const;
    // Appends the UTF-16 units of `bytes` to `out`. Bytes the code page does not define are dropped
    // (on Windows, in the code pages with characters of more than two bytes, UTF-8 and GB 18030, the
    // system's replacement character stands for them). False when the conversion failed as a whole (out
    // is then left as it was).
    bool decode(std::string_view bytes, std::u16string& out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
