// Image metadata text: the three groups, the encodings tried for the path, corrupt and unreadable
// images, and concurrent conversions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unicode/ustring.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qutils/common.h"
#include "qutils/image2txt/image2txt.h"

namespace {

using qutils::image2txt::anti_encode;
using qutils::image2txt::judge_encode;
using qutils::image2txt::process;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/media/" + name;
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/lumadex-image-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string copy(const std::string& from, const std::string& name) const {
        const std::string to = path_ + "/" + name;
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        return to;
    }

  private:
    std::string path_;
};

bool valid_utf8(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::size_t count_lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) {
        n += c == '\n';
    }
    return n;
}

const std::string kPhotoGroups =
    "\n\nEXIF信息：\nExif.Image.ImageDescription：西湖风景\nExif.Image.Artist：Zhang "
    "San\nExif.Image.ExifTag：98\n"
    "Exif.Photo.UserComment：用户备注\nExif.Image.XPKeywords：山水;湖泊"
    "\n\nIPTC信息：\nIptc.Envelope.CharacterSet：\x1b%G\nIptc.Application2.Keywords：杭州\n"
    "Iptc.Application2.Caption：lakeside"
    "\n\nXMP 信息：\nXmp.xmp.Rating：5\nXmp.dc.title：湖畔\nXmp.dc.subject：旅行";

TEST(Image, WithoutMetadataGivesEncodingLineAndHeaders) {
    EXPECT_EQ(process(fixture("nometa.png")), "信息编码：utf8\n\nEXIF信息：\n\nIPTC信息：\n\nXMP 信息：");
}

// Written by exiv2: Chinese Exif, IPTC and XMP texts, Windows keywords in UCS-2, a Unicode user
// comment; the undefined ExifVersion bytes have no text and are left out.
TEST(Image, AllThreeGroups) {
    EXPECT_EQ(process(fixture("photo.jpg")), "信息编码：utf8" + kPhotoGroups);
}

// PNG text chunks written by Pillow (scripts/fixtures/media.py): Latin-1 in tEXt and zTXt, Chinese
// in iTXt, plain and compressed; the XMP packet in iTXt stays in the XMP group alone.
TEST(Image, PngTextChunks) {
    EXPECT_EQ(process(fixture("pngtext.png")),
              "信息编码：utf8\n\nEXIF信息：\n\nIPTC信息：\n\nXMP 信息：\nXmp.dc.subject：海景"
              "\n\nPNG 信息：\nPNG.Author：Françoise Müller\nPNG.Comment：Café crème à Paris, été 2024"
              "\nPNG.Title：鲸落的照片 whale-fall\nPNG.Description：海边的日落，摄于厦门 sunset-png-3307"
              "\nPNG.Software：PIL");
}

// Text chunks that Exiv2 lets pass but that are no text of their kind (bytes that are not UTF-8 in
// an iTXt, a keyword beyond 79 bytes) are skipped one by one; what is sound is kept. (A chunk that
// does not parse or inflate fails Exiv2's reading of the whole image before the walk.)
TEST(Image, DamagedPngTextChunksAreSkipped) {
    std::ifstream in(fixture("nometa.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto chunk = [](const std::string& type, const std::string& data) {
        std::string c;
        for (int shift : {24, 16, 8, 0}) {
            c += static_cast<char>((data.size() >> shift) & 0xFF);
        }
        return c + type + data + "CRC!";  // the walk does not check CRCs; Exiv2 only warns
    };
    const std::string ihdr_end = png.substr(0, 8 + 25);  // signature and IHDR
    const std::string rest = png.substr(8 + 25);
    const std::string damaged = ihdr_end + chunk("iTXt", std::string("Bytes\0\0\0\0\0\xFF\xFE", 12)) +
                                chunk("tEXt", std::string(100, 'K') + std::string("\0long keyword", 13)) +
                                chunk("tEXt", std::string("Kept\0sound text", 15)) + rest;
    TempDir dir;
    const std::string path = dir.copy(fixture("nometa.png"), "damaged.png");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    const std::string text = process(path);
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_EQ(text.substr(text.find("PNG 信息：")), "PNG 信息：\nPNG.Kept：sound text");
}

TEST(Image, ChinesePathFailsAsGbkThenOpensAsUtf8) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* gbk_failure;
    };
    // The second name holds a character that GBK cannot write at all.
    for (const Case& c : {Case{"照片.jpg", "Failed to open"}, Case{"照片😀.jpg", "无法用 gbk 编码"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.copy(fixture("photo.jpg"), c.name);
        testing::internal::CaptureStderr();
        const std::string text = process(path);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, "信息编码：utf8" + kPhotoGroups);
        EXPECT_EQ(count_lines(log), 1u) << log;
        EXPECT_NE(log.find("gbk"), std::string::npos) << log;
        EXPECT_NE(log.find(c.gbk_failure), std::string::npos) << log;
        EXPECT_TRUE(valid_utf8(log)) << "the log names the path in UTF-8, not in GBK bytes: " << log;
    }
}

// Names that are not UTF-8 (GBK bytes from a Windows archive, Latin-1) reach Exiv2 as the file system's
// bytes on the first try; the encoding line names the decoding of the metadata texts, UTF-8.
TEST(Image, NamesThatAreNotUtf8OpenAsTheirBytes) {
    TempDir dir;
    for (const char* name : {"\xd5\xd5\xc6\xac.jpg", "caf\xe9.jpg"}) {
        const std::string path = dir.copy(fixture("photo.jpg"), name);
        testing::internal::CaptureStderr();
        const std::string text = process(path);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, "信息编码：utf8" + kPhotoGroups) << name;
        EXPECT_TRUE(log.empty()) << "no failed try: " << log;
    }
}

// A broken Exif directory costs the Exif entries only; Exiv2's complaint is one console line.
TEST(Image, CorruptExifKeepsTheOtherGroups) {
    testing::internal::CaptureStderr();
    const std::string text = process(fixture("corrupt-exif.jpg"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.substr(0, text.find("\n\nIPTC")), "信息编码：utf8\n\nEXIF信息：");
    EXPECT_NE(text.find("Iptc.Application2.Keywords：杭州"), std::string::npos);
    EXPECT_NE(text.find("Xmp.dc.title：湖畔"), std::string::npos);
    EXPECT_NE(log.find(": Exiv2 error: "), std::string::npos) << log;
}

TEST(Image, UnreadableImagesFailAfterThreeLoggedTries) {
    for (const char* name : {"notimage.png", "truncated.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        EXPECT_THROW(process(fixture(name)), qutils::ExtractError);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_lines(log), 3u) << log;
        for (const char* encoding : {"（utf8", "（gbk", "（ISO-8859-1"}) {
            EXPECT_NE(log.find(encoding), std::string::npos) << log;
        }
    }
}

TEST(Image, JudgeAndAntiEncode) {
    struct Case {
        const char* word;
        const char* encoding;
    };
    for (const Case& c : {Case{"/photos/a.jpg", "utf8"}, Case{"/照片/a.jpg", "gbk"}, Case{"\u4e00", "gbk"},
                          Case{"\u9fff", "gbk"}, Case{"\u4dff\ua000", "utf8"}, Case{"\u3400", "utf8"},
                          Case{"ぁ한", "utf8"}, Case{"\U00020000", "utf8"}, Case{"", "utf8"}}) {
        EXPECT_EQ(judge_encode(c.word), c.encoding) << c.word;
    }
    EXPECT_EQ(anti_encode("gbk"), "utf8");
    EXPECT_EQ(anti_encode("utf8"), "gbk");
    EXPECT_EQ(anti_encode("ISO-8859-1"), "gbk");
}

// A search and an index run may read images at the same time; XMP parsing must survive it.
TEST(Image, ConcurrentConversionsAgree) {
    const std::string expected = process(fixture("photo.jpg"));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                mismatches[t] += process(fixture("photo.jpg")) != expected;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
