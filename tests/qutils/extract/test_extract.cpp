// The dispatcher's routing, the encoding guess, the lossy decoder and the office-title test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"

namespace {

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/extract/";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/lumadex-extract-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string getText(const std::string& path, const std::string& suffix,
                    const std::vector<std::string>& text = {}, const std::vector<std::string>& image = {}) {
    return qutils::get_text(image, text, suffix, path, "0123456789abcdef0123456789abcdef", "/tmp", "antiword",
                            5);
}

bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) {
            return false;
        }
        for (int k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) >> 6) != 2) {
                return false;
            }
        }
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TEST(DetectEncoding, GuessesAndFallsBackToUtf8) {
    EXPECT_EQ(qutils::detect_encoding(kFixtures + "empty.txt"), "utf8");
    EXPECT_EQ(qutils::detect_encoding(kFixtures + "no-such-file.txt"), "utf8");
    // The guess looks past an ASCII head of 1024 bytes.
    EXPECT_EQ(qutils::detect_encoding(kFixtures + "gbk_after_ascii.txt"), "GB18030");
    // Two GBK characters, both hanzi: GB18030 rather than a Latin code page.
    EXPECT_EQ(qutils::detect_encoding(kFixtures + "gbk_short.txt"), "GB18030");
    EXPECT_EQ(qutils::detect_encoding(kFixtures + "gbk_long.txt"), "GB18030");
}

TEST(DetectEncoding, ConfidenceThresholdDecides) {
    const std::string gbk = slurp(kFixtures + "gbk_long.txt");
    EXPECT_EQ(qutils::detect_encoding_bytes(gbk.data(), gbk.size(), 0.0), "GB18030");
    EXPECT_EQ(qutils::detect_encoding_bytes(gbk.data(), gbk.size(), 1.01), "utf8");
    // Only the first text_length bytes are judged: a GBK tail past them is not seen.
    const std::string mixed = std::string(2000, 'a') + gbk;
    EXPECT_EQ(qutils::detect_encoding_bytes(mixed.data(), mixed.size(), 0.0, 1024), "utf8");
}

TEST(PlainTextReader, DecodesAGbkTailAfterAnAsciiHead) {
    const std::string text = getText(kFixtures + "gbk_after_ascii.txt", ".txt");
    EXPECT_EQ(text, slurp(kFixtures + "gbk_after_ascii.expected"));
    EXPECT_NE(text.find("中文内容：关键词 tail"), std::string::npos);
    EXPECT_TRUE(validUtf8(text));
}

TEST(PlainTextReader, DecodesGbkAndFoldsLineEnds) {
    const std::string gbk = getText(kFixtures + "gbk_long.txt", ".txt");
    EXPECT_EQ(gbk.rfind("全文检索工具会把文档的文字提取出来", 0), 0u);
    EXPECT_EQ(getText(kFixtures + "crlf.txt", ".txt"), "第一行\nsecond\nthird\n\nlast\n");
    EXPECT_EQ(getText(kFixtures + "empty.txt", ".txt"), "");
    EXPECT_EQ(getText(kFixtures + "gbk_short.txt", ".txt"), "中文");
}

TEST(PlainTextReader, LineEndsAndCharactersSplitAcrossReadBlocks) {
    // The reader takes the file in 1 MiB blocks: a CR LF pair and a three-byte character that straddle a
    // block boundary must come out whole.
    TempDir dir;
    const std::size_t block = 1 << 20;
    std::string bytes(block - 1, 'x');
    bytes += "\r\n";  // CR is the last byte of the first block
    bytes += std::string(block - 2, 'y');
    bytes += "中";  // starts two bytes before the second block ends
    bytes += "\rz";
    const std::string text = getText(dir.file("big.txt", bytes), ".txt");
    std::string expected(block - 1, 'x');
    expected += "\n" + std::string(block - 2, 'y') + "中\nz";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
}

TEST(PlainTextReader, UnreadableFileAndUnknownEncodingRaise) {
    try {
        getText("/nonexistent/file.txt", ".txt");
        FAIL() << "a missing file must raise";
    } catch (const qutils::ExtractError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/file.txt"), std::string::npos);
    }
    EXPECT_THROW(qutils::decode_text("abc", 3, "no-such-encoding"), qutils::ExtractError);
    // Every name the detector can answer is accepted by the decoder, the directional EBCDIC ones too.
    EXPECT_EQ(qutils::decode_text("\xC1", 1, "IBM424_rtl"), qutils::decode_text("\xC1", 1, "IBM424"));
    EXPECT_NO_THROW(qutils::decode_text("\xC1", 1, "IBM420_ltr"));
    // A byte-order mark opening the text is dropped; one inside it stays.
    EXPECT_EQ(qutils::decode_text("\xEF\xBB\xBF"
                                  "a"
                                  "\xEF\xBB\xBF",
                                  7, "UTF-8"),
              "a\xEF\xBB\xBF");
    EXPECT_EQ(qutils::decode_text("\xFF\xFE"
                                  "a\0\r\0\n\0",
                                  8, "UTF-16LE"),
              "a\n");
    EXPECT_EQ(qutils::decode_text("a\r\nb\rc", 6, "utf8"), "a\nb\nc");
}

TEST(Routing, SuffixesAreExactAndRoutesKeepTheirOrder) {
    TempDir dir;
    const std::string content = "just some text\n";
    // No route takes a suffix in capitals or an unknown one: the error names the suffix.
    for (const std::string suffix : {".DOCX", ".xyz", ".Txt"}) {
        try {
            getText(dir.file("file" + suffix, content), suffix);
            FAIL() << suffix << " must fail";
        } catch (const qutils::ExtractError& e) {
            EXPECT_NE(std::string(e.what()).find(suffix), std::string::npos) << e.what();
        }
    }
    // ... unless the user lists it among the text suffixes.
    EXPECT_EQ(getText(kFixtures + "report.DOCX", ".DOCX", {".DOCX"}), "not a zip, just text\n");
    EXPECT_EQ(getText(dir.file("app.conf", content), ".conf"), content);
    EXPECT_EQ(getText(dir.file("extra.log", content), ".log", {".log"}), content);

    // A built-in route wins over the user's text suffixes, and the image route over the text route:
    // none of these files is read as plain text.
    struct Case {
        std::string suffix;
        std::vector<std::string> text, image;
    };
    for (const Case& c : {Case{".pdf", {".pdf"}, {}}, Case{".png", {".png"}, {}},
                          Case{".foo", {".foo"}, {".foo"}}, Case{".docx", {".docx"}, {}}}) {
        std::string out;
        try {
            out = getText(dir.file("routed" + c.suffix, content), c.suffix, c.text, c.image);
        } catch (const std::exception&) {
            continue;  // the format's converter rejected a plain-text file: it was asked, not the reader
        }
        EXPECT_NE(out, content) << c.suffix << " was read as plain text";
    }
}

TEST(Judge, MatchesTitleEndingsIgnoringCase) {
    const auto& endings = qutils::office_title_endings();
    struct Case {
        std::string title;
        bool expected;
    };
    for (const Case& c :
         {Case{"Report.docx - Word", true}, Case{"Word Notes - Notepad", false}, Case{"budget - EXCEL", true},
          Case{"报告.wps - WPS 文字", true}, Case{"slides - powerpoint", true}, Case{"", false}}) {
        EXPECT_EQ(qutils::judge(c.title, endings), c.expected) << c.title;
    }
    EXPECT_FALSE(qutils::judge("Report.docx - Word", {}));
}
