// Reading members whole: a sound archive reads back byte for byte, and an archive whose headers lie
// about a member (its CRC, its inflated size) never hands back wrong or cut-off bytes as if they were
// the member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/zipfile.h"

namespace {

using ::testing::HasSubstr;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/zip/" + name;
}

// What scripts/fixtures/zip.py puts into part.xml.
std::string body() {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
        text += "<w:t>行 " + std::to_string(i) + " line of text</w:t>\n";
    }
    return text;
}

TEST(ZipFileRead, SoundArchiveReadsBackExactly) {
    qutils::ZipFile zip(fixture("sound.zip"));
    EXPECT_EQ(zip.read("part.xml"), body());
    EXPECT_EQ(zip.read("stored.txt"), "stored bytes");
    // The same member again, and within a bound just large enough.
    EXPECT_EQ(zip.read("part.xml", body().size()), body());
    EXPECT_THAT([&] { zip.read("part.xml", body().size() - 1); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("压缩炸弹")));
}

// Each lying archive either fails with a readable error or yields the member's true bytes; it never
// yields anything else.
TEST(ZipFileRead, LyingHeadersNeverYieldWrongBytes) {
    for (const char* name : {"bad-crc.zip", "size-short.zip", "size-long.zip"}) {
        SCOPED_TRACE(name);
        qutils::ZipFile zip(fixture(name));
        try {
            const std::string data = zip.read("part.xml");
            EXPECT_EQ(data, body());
        } catch (const qutils::ExtractError& e) {
            EXPECT_THAT(e.what(), HasSubstr("part.xml"));
        }
    }
}

TEST(ZipFileRead, WrongCrcFails) {
    qutils::ZipFile zip(fixture("bad-crc.zip"));
    EXPECT_THAT([&] { zip.read("part.xml"); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("文件包部件已损坏 part.xml")));
}

}  // namespace
