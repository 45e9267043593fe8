// RTF text: files written by LibreOffice, AbiWord and as Word writes them on Chinese Windows, the rules
// of the syntax case by case, and damaged and hostile files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/rtf2txt/rtf2txt.h"

namespace {

using qutils::ExtractError;
using testing::HasSubstr;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/rtf/" + name;
}

struct Document {
    const char* file;
    std::string text;
};

class RtfFixture : public ::testing::TestWithParam<Document> {};

TEST_P(RtfFixture, MatchesExactly) {
    EXPECT_EQ(qutils::rtf2txt::process(fixture(GetParam().file)), GetParam().text);
}

// word936.rtf: GBK bytes in a \fcharset134 font, \uN with \uc2 fallbacks, a hyperlink field (result
// only), a picture, an object and binary data (none of it), a table, a header, a footnote where it is
// anchored, symbols, a Big5 and a Cyrillic font, an unknown \* destination, a surrogate pair. The font
// table, style sheet, list table and document information (its title 标题不是正文) give no text.
const std::string kWord936 =
    "页眉文字\n第一段：中文内容\n中文 Unicode\n链接文字\n\n\n甲\t乙\n\t丁\n正文 脚注文字\n"
    "a\u00a0b\u2014c\u201cd\u201d{x} \\ 繁體 Привет\n\U0001F600";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RtfFixture,
    ::testing::Values(Document{"word936.rtf", kWord936},
                      Document{"libreoffice.rtf",
                               "页眉 header\n第一段：春眠不觉晓，处处闻啼鸟。\nEnglish words: quasarbloom "
                               "\u2014 \u201cquoted\u201d \u2018single\u2019 café\n甲\t乙\n丙\t丁\n表格之后 "
                               "\U0001F600 emoji"},
                      Document{
                          "abiword.rtf",
                          "AbiWord 段落：夜来风雨声\nsecond paragraph quasarbloom\n单元\t格\n\n花落知多少"},
                      // Cut in the middle: what was read stands.
                      Document{"truncated.rtf", "页眉文字\n第一段：中文内容\n中文 Unicode\n链接文字"}));

// The syntax, one rule per case, on bytes in memory.
TEST(RtfSyntax, Cases) {
    struct Case {
        const char* rtf;
        std::string text;
    };
    const Case cases[] = {
        // \uN skips \ucN fallback bytes: \'hh and literal characters count one each, a group ends it.
        {R"({\rtf1 {\uc2\u20013\'d6\'d0x}{\uc1\u20013 ab}{\uc3\u20013}c})", "中x中b中c"},
        {R"({\rtf1\uc0\u20013\u25991 x})", "中文x"},
        // A negative \uN is its UTF-16 unit; a lone surrogate is dropped.
        {R"({\rtf1\uc0\u-3913 \u-10179 x})", "\uf0b7x"},
        // \ansicpg is the code page of fonts with charset 0 and of text before any font.
        {R"({\rtf1\ansi\ansicpg936{\fonttbl{\f0\fcharset0 A;}}\f0 \'d6\'d0})", "中"},
        {R"({\rtf1\ansi\'e9})", "é"},
        // Each font's charset, also when one font follows another within a pair's bytes.
        {R"({\rtf1{\fonttbl{\f1\fcharset134 S;}{\f2\fcharset128 M;}{\f3\fcharset204 C;}}{\f1\'d6\'d0}{\f2\'82\'a0}{\f3\'c0})",
         "中あА"},
        // \cpg of a font wins over its charset.
        {R"({\rtf1{\fonttbl{\f1\fcharset0\cpg1251 C;}}\f1\'c0})", "А"},
        // \plain returns to the default font.
        {R"({\rtf1\deff1{\fonttbl{\f1\fcharset134 S;}{\f2\fcharset0 L;}}\f2\'e9\plain\'d6\'d0})", "é中"},
        // {\upr{ANSI}{\*\ud{Unicode}}}: the Unicode copy.
        {R"({\rtf1{\upr{ansi}{\*\ud{\u20013 ?}}}})", "中"},
        // Unknown destinations marked \* are left out; other unknown words are ignored, their text kept.
        {R"({\rtf1 a{\*\newthing b}{\oldthing c}d})", "acd"},
        // Fields: the result, not the instruction, also without \*.
        {R"({\rtf1{\field{\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link"},
        // Control symbols and line ends.
        {"{\\rtf1 a\\\nb\\tab c\\line d\\~e\\_f\\-g\\{\\}\\\\}", "a\nb\tc\nd\u00a0e-fg{}\\"},
        // CR and LF in the file are no text; other control bytes neither.
        {"{\\rtf1 a\r\nb\x01"
         "c}",
         "abc"},
        // A control word's delimiting blank is not text; a second one is.
        {R"({\rtf1\b  bold\b0 x})", " boldx"},
        // Table rows: cells by TAB, no TAB before the row's end.
        {R"({\rtf1\trowd\cellx1 a\cell b\cell\row\trowd\cellx1 c\cell\row})", "a\tb\nc"},
        // Text after the root group is no part of the document.
        {R"({\rtf1 in}out)", "in"},
        // Binary data is skipped by its count, whatever it holds.
        {"{\\rtf1 a{\\pict\\bin3 }{\\}b}", "ab"},
        // Leading blanks before the magic are allowed.
        {"\r\n {\\rtf1 x}", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(qutils::rtf2txt::rtf_text(c.rtf, "case.rtf"), c.text);
    }
}

// A long run of literal GBK bytes is decoded in pieces; a piece may end in the middle of a character,
// which must carry over to the next, also when the file is read in pieces of its own.
TEST(RtfSyntax, LongRunsKeepCharactersWhole) {
    std::string body;
    for (int i = 0; i < 700000; ++i) {
        body += "\xd6\xd0";  // 中 in GBK
    }
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg936 a" + body + "}";
    std::string expected = "a";
    for (int i = 0; i < 700000; ++i) {
        expected += "中";
    }
    EXPECT_EQ(qutils::rtf2txt::rtf_text(rtf, "long.rtf"), expected);

    const std::string path = testing::TempDir() + "long.rtf";
    std::ofstream(path, std::ios::binary) << rtf;
    EXPECT_EQ(qutils::rtf2txt::process(path), expected);
    std::filesystem::remove(path);
}

TEST(RtfLimits, BadFilesFailWithTheirReason) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"notrtf.rtf", "不是 RTF 文件"}, Case{"deep.rtf", "嵌套过深"},
                          Case{"missing.rtf", "无法打开文件"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_THAT([&] { qutils::rtf2txt::process(fixture(c.file)); },
                    testing::ThrowsMessage<ExtractError>(AllOf(HasSubstr(c.says), HasSubstr(c.file))));
    }
}

// Counts and sizes in the file are never believed: a \bin of 10^20 bytes, a \uc of 2^31, a control word
// of 5000 letters and a parameter of 20 digits, \u out of range, broken \'hh.
TEST(RtfLimits, HostileFileReadsWhatItHas) {
    EXPECT_EQ(qutils::rtf2txt::process(fixture("hostile.rtf")), "before A afterzz end ");
}

TEST(RtfLimits, DepthAndTextBounds) {
    qutils::rtf2txt::Limits limits;
    limits.depth_limit = 3;
    EXPECT_EQ(qutils::rtf2txt::rtf_text("{\\rtf1{{x}}}", "d.rtf", limits), "x");
    EXPECT_THAT([&] { qutils::rtf2txt::rtf_text("{\\rtf1{{{x}}}}", "d.rtf", limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("超过 3 层")));
    limits = {};
    limits.text_limit = 4;
    EXPECT_EQ(qutils::rtf2txt::rtf_text("{\\rtf1 abcd}", "t.rtf", limits), "abcd");
    EXPECT_THAT([&] { qutils::rtf2txt::rtf_text("{\\rtf1 abcde}", "t.rtf", limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("提取的文本超过")));
    EXPECT_THAT([&] { qutils::rtf2txt::rtf_text("{\\rtf1 ab\\u20013 c}", "t.rtf", limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("提取的文本超过")));
}

TEST(RtfDispatch, RtfSuffixGoesToTheReader) {
    EXPECT_EQ(qutils::get_text({}, {}, ".rtf", fixture("word936.rtf"), "d41d8cd98f00b204e9800998ecf8427e",
                               "/tmp", "", 5),
              kWord936);
}

}  // namespace
