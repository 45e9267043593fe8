// What the code-page decoder gives on every system (ICU on Linux, the system's tables on Windows): one
// table for the Linux test and the Windows suite.
#pragma once

#include <string>

namespace codepage_cases {

struct Case {
    unsigned page;
    std::string bytes;
    std::u16string text;
};

inline const Case kCases[] = {
    {1252, "caf\xE9 \x80 5", u"café € 5"},       // Windows Latin 1: € is 0x80
    {936, "\xD6\xD0\xCE\xC4 GBK", u"中文 GBK"},  // simplified Chinese
    {950, "\xA4\xA4\xA4\xE5", u"中文"},          // traditional Chinese (Big5)
    {10000, "\x8E\x9A", u"éö"},                  // Mac Roman (Excel's 32768)
    {20127, "plain ASCII", u"plain ASCII"},      // US-ASCII (Excel's 367)
    {936, "\xD6\xD0\xD6", u"中"},                // a lead byte without its trail byte is dropped
    {936, "", u""},
};

// Code pages no system has.
inline const unsigned kUnknownPages[] = {0xFFFF, 12345};

}  // namespace codepage_cases
