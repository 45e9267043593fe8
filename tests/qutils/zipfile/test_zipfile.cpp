// Reading members whole: a sound archive reads back byte for byte, and an archive whose headers lie
// about a member (its CRC, its inflated size) never hands back wrong or cut-off bytes as if they were
// the member. All members read from one archive together are bounded, streamed or whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qutils/common.h"
#include "qutils/zipfile.h"
#include "zipwriter.h"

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

TEST(ZipFileRead, ReadSmallHandsBackWhatIsTooLargeToHoldWhole) {
    qutils::ZipFile zip(fixture("sound.zip"));
    std::string out = "stale";
    EXPECT_FALSE(zip.read_small("part.xml", body().size() - 1, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(zip.inflated(), 0u);  // the header said so: nothing was inflated
    EXPECT_TRUE(zip.read_small("part.xml", body().size(), out));
    EXPECT_EQ(out, body());
    EXPECT_EQ(zip.inflated(), body().size());
}

// An archive held in memory (an outer archive's member) reads as its file does, its name standing for the
// path in every message; bytes that are no archive, or a cut one, fail with that name.
TEST(ZipFileRead, ArchiveInMemoryReadsAsItsFile) {
    const auto bytes_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"sound.zip", "bad-crc.zip", "size-short.zip", "size-long.zip"}) {
        SCOPED_TRACE(name);
        const std::string bytes = bytes_of(fixture(name));
        const qutils::ZipFile zip("外层.zip/" + std::string(name), bytes);
        EXPECT_EQ(zip.size(), bytes.size());
        try {
            EXPECT_EQ(zip.read("part.xml"), body());
        } catch (const qutils::ExtractError& e) {
            EXPECT_THAT(e.what(), HasSubstr("part.xml"));
            EXPECT_THAT(e.what(), HasSubstr("外层.zip/"));
            EXPECT_STRNE(name, "sound.zip");
        }
    }
    const std::string sound = bytes_of(fixture("sound.zip"));
    for (const std::string& bytes : {std::string("not a zip at all"), sound.substr(0, sound.size() / 2)}) {
        EXPECT_THAT([&] { qutils::ZipFile("成员.docx", bytes); },
                    ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("不是有效的 ZIP 文件包")));
        EXPECT_THAT([&] { qutils::ZipFile("成员.docx", bytes); },
                    ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("成员.docx")));
    }
}

class ZipFileTotal : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("lumadex-zipfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // One MB of zeros as "zeros.bin" (its headers claiming `claimed` bytes), and "small.txt".
    std::string package(std::int64_t claimed = -1) {
        testzip::Writer writer;
        writer.add("zeros.bin",
                   std::make_shared<const testzip::Blob>(testzip::deflate(std::string(kMB, '\0'))), claimed);
        writer.add("small.txt", "abc");
        const std::string path = (dir_ / "package.zip").string();
        writer.save(path);
        return path;
    }

    static constexpr std::size_t kMB = 1u << 20;
    std::filesystem::path dir_;
};

// 512 MB by default, counted over every read of every member, whole or streamed.
TEST_F(ZipFileTotal, MembersReadTogetherStopAtTheTotal) {
    const std::string path = package();
    {
        qutils::ZipFile zip(path);
        EXPECT_EQ(zip.total_limit(), 512u * kMB);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(zip.read("zeros.bin").size(), kMB);
        }
        EXPECT_THAT([&] { zip.read("zeros.bin"); }, ::testing::ThrowsMessage<qutils::ExtractError>(
                                                        HasSubstr("合计超过 512 MB，疑似压缩炸弹")));
        EXPECT_EQ(zip.inflated(), 512u * kMB);  // refused before inflating the 513th copy
    }
    qutils::ZipFile zip(path, 3 * kMB);
    zip.read("zeros.bin");
    auto stream = zip.open("zeros.bin");
    char buffer[4096];
    while (stream->read(buffer, sizeof buffer) > 0) {
    }
    zip.read("zeros.bin");
    EXPECT_EQ(zip.inflated(), 3 * kMB);
    EXPECT_THAT([&] { zip.read("small.txt"); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("疑似压缩炸弹：" + path)));
}

TEST_F(ZipFileTotal, ClaimedSizesAreCheckedBeforeAnythingIsInflated) {
    qutils::ZipFile zip(package(), 3 * kMB);
    zip.check_claimed_total({"zeros.bin", "zeros.bin", "zeros.bin", "missing.bin"});
    EXPECT_THAT(
        [&] {
            zip.check_claimed_total({"zeros.bin", "zeros.bin", "zeros.bin", "small.txt"});
        },
        ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("压缩炸弹")));
    EXPECT_EQ(zip.inflated(), 0u);
    // A member's own bound, also said by its header.
    EXPECT_THAT([&] { zip.open("zeros.bin", kMB - 1); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("zeros.bin")));
    EXPECT_EQ(zip.inflated(), 0u);
}

// A header that claims a small size must not let a bomb past the checks made from headers.
TEST_F(ZipFileTotal, MemberLargerThanItsHeaderClaimsIsDamaged) {
    qutils::ZipFile zip(package(1000));
    EXPECT_THAT([&] { zip.read("zeros.bin"); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("文件包已损坏：zeros.bin")));
    std::string out;
    EXPECT_THAT([&] { zip.read_small("zeros.bin", 8 * kMB, out); },
                ::testing::ThrowsMessage<qutils::ExtractError>(HasSubstr("文件包已损坏")));
    EXPECT_LT(zip.inflated(), 2 * 64 * 1024u);
}

}  // namespace
