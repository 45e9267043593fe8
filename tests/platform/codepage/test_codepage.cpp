// The code-page decoder of the platform layer, as the .xls reader uses it for Excel 5.0 byte strings.
#include <gtest/gtest.h>

#include <string>

#include "codepage_cases.h"
#include "platform/codepage.h"

namespace {

TEST(CodePageDecoder, DecodesTheCodePagesOfOldOfficeFiles) {
    for (const auto& c : codepage_cases::kCases) {
        SCOPED_TRACE(c.page);
        platform::CodePageDecoder decoder(c.page);
        ASSERT_TRUE(decoder.valid());
        std::u16string out = u"kept:";
        ASSERT_TRUE(decoder.decode(c.bytes, out));
        EXPECT_EQ(out, u"kept:" + c.text);
        // A decoder is used for many strings in turn; nothing of one string reaches the next.
        out.clear();
        ASSERT_TRUE(decoder.decode(c.bytes, out));
        EXPECT_EQ(out, c.text);
    }
}

TEST(CodePageDecoder, AnUnknownCodePageIsRefused) {
    for (const unsigned page : codepage_cases::kUnknownPages) {
        SCOPED_TRACE(page);
        platform::CodePageDecoder decoder(page);
        EXPECT_FALSE(decoder.valid());
        std::u16string out = u"kept";
        EXPECT_FALSE(decoder.decode("abc", out));
        EXPECT_EQ(out, u"kept");
    }
}

}  // namespace
