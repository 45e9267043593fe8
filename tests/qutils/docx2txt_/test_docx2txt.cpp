// The DOCX text extractor: document order, tables, breaks, text boxes and the parts after the body;
// damaged and hostile packages fail with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "../zipfile/zipwriter.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/docx2txt_/package.h"

using qutils::ExtractError;
using qutils::docx2txt_::docx2txt;
using qutils::docx2txt_::docx2txt_with_limits;
using testing::HasSubstr;

namespace {
const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office/";
}

TEST(Docx2txt, StructureInDocumentOrderThenBoxesHeadersFootersAndNotes) {
    EXPECT_EQ(docx2txt(kFixtures + "structure.docx"),
              "Title 标题\n"
              "a\tb\nc\nd e\n"
              "kept inserted7 link\n"  // no deleted text, no field instruction
              "\n"
              "r1c1\tr1c2 more\n"
              "\tr2c2\n"
              "before box\n"
              "content control\n"
              "box text\n"  // once, although the package holds it twice
              "header text\n"
              "footer text\n"
              "footnote text\n"  // the separators are not notes
              "endnote text\n");
}

// A phonetic guide (w:rt) is not part of the sentence: 北(běi)京(jīng) must be found as 北京.
TEST(Docx2txt, RubyKeepsTheBaseTextAndLeavesTheGuideOut) {
    EXPECT_EQ(docx2txt(kFixtures + "ruby.docx"), "首都是北京。\n漢字を読む\n上海\t城市\n");
}

// Small parts are parsed whole and large ones streamed; the text must not depend on which.
TEST(Docx2txt, StreamedPartsGiveTheSameTextAsPartsReadWhole) {
    qutils::docx2txt_::Limits streamed;
    streamed.whole_part_limit = 0;
    for (const char* file : {"structure.docx", "libreoffice.docx", "ruby.docx"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(docx2txt_with_limits(kFixtures + file, streamed), docx2txt(kFixtures + file));
    }
    // The damaged ones fail the same way streamed.
    for (const auto& [file, message] : {std::pair{"damaged-malformed.docx", "XML"},
                                        {"damaged-deep.docx", "嵌套"},
                                        {"damaged-missing.docx", "word/document.xml"}}) {
        SCOPED_TRACE(file);
        EXPECT_THAT([&] { docx2txt_with_limits(kFixtures + file, streamed); },
                    testing::ThrowsMessage<ExtractError>(HasSubstr(message)));
    }
}

// A document.xml past the size read whole (written at run time: 12 MB of paragraphs, tables, text boxes
// and notes' worth of structure) is streamed by default, and gives the text of reading it whole.
TEST(Docx2txt, LargeDocumentIsStreamedWithTheSameText) {
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    std::string body;
    for (int i = 0; body.size() < (12u << 20); ++i) {
        body +=
            "<w:p><w:r><w:t xml:space=\"preserve\">段落 " + std::to_string(i) +
            " &amp; </w:t><w:tab/><w:t>x</w:t></w:r><w:r><w:ruby><w:rt><w:r><w:t>pīn</w:t></w:r></w:rt>"
            "<w:rubyBase><w:r><w:t>拼</w:t></w:r></w:rubyBase></w:ruby></w:r></w:p>"
            "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
            "<w:tc><w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>box " +
            std::to_string(i) +
            "</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
    testzip::Writer writer;
    writer.add("word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + w +
                                        "><w:body>" + body + "</w:body></w:document>");
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("lumadex-docx-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-large.docx");
    writer.save(path.string());
    qutils::docx2txt_::Limits whole;
    whole.whole_part_limit = 64u << 20;
    const std::string streamed = docx2txt(path.string());
    EXPECT_EQ(streamed, docx2txt_with_limits(path.string(), whole));
    EXPECT_THAT(streamed, testing::StartsWith("段落 0 & \tx拼\na b\t\n段落 1 & \tx拼\n"));
    EXPECT_THAT(streamed, HasSubstr("\nbox 0\nbox 1\n"));
    std::filesystem::remove(path);
}

// An entity that no DTD declares (found by fuzz_ooxml_parts, tests/fixtures/fuzz/fuzz_ooxml_parts/): the
// streaming parser must report the part as malformed, not look the name up in a document it never built.
TEST(Docx2txt, UndeclaredEntityInAStreamedPartFailsClearly) {
    testzip::Writer writer;
    writer.add("word/document.xml",
               "<?xml version=\"1.0\"?><w:document "
               "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
               "<w:t>a&nbsp;b</w:t></w:r></w:p></w:body></w:document>");
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("lumadex-docx-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-entity.docx");
    writer.save(path.string());
    qutils::docx2txt_::Limits streamed;
    streamed.whole_part_limit = 0;
    EXPECT_THAT([&] { docx2txt_with_limits(path.string(), streamed); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("word/document.xml")));
    std::filesystem::remove(path);
}

TEST(Docx2txt, TextPastTheLimitIsRefused) {
    const std::string text = docx2txt(kFixtures + "structure.docx");
    for (const std::uint64_t whole : {qutils::docx2txt_::kWholePartLimit, std::uint64_t(0)}) {
        qutils::docx2txt_::Limits limits;
        limits.whole_part_limit = whole;
        limits.text_limit = text.size() - 1;
        EXPECT_THAT([&] { docx2txt_with_limits(kFixtures + "structure.docx", limits); },
                    testing::ThrowsMessage<ExtractError>(HasSubstr("提取的文本超过")));
        limits.text_limit = text.size();
        EXPECT_EQ(docx2txt_with_limits(kFixtures + "structure.docx", limits), text);
    }
}

TEST(Docx2txt, ReadsAnOfficeApplicationsCopy) {
    const std::string text = docx2txt(kFixtures + "libreoffice.docx");
    EXPECT_THAT(text, HasSubstr("第一段文字。第一段文字。"));
    EXPECT_THAT(text,
                HasSubstr("the line width.\nSecond paragraph with English words that is long enough to be "
                          "wrapped by the tool for sure, yes indeed it is. 句号。\n"));
}

TEST(Docx2txt, DamagedAndHostilePackagesFailClearly) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"damaged-ole.docx", "OLE"},     // an encrypted document
        {"damaged-notzip.docx", "ZIP"},  //
        {"damaged-missing.docx", "word/document.xml"},
        {"damaged-malformed.docx", "XML"},
        {"damaged-deep.docx", "嵌套"},
        {"damaged-bomb.docx", "压缩炸弹"},  // 600 MB of zeros in 1.5 KB
        {"does-not-exist.docx", "does-not-exist.docx"},
    };
    for (const auto& c : cases) {
        try {
            docx2txt(kFixtures + c.file);
            ADD_FAILURE() << c.file << " was read";
        } catch (const ExtractError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.file;
        }
    }
}

TEST(Docx2txt, DamagedPackageIsLoggedAndGoesToTheOfficeWay) {
    const std::string path = kFixtures + "damaged-malformed.docx";
    testing::internal::CaptureStderr();
    try {
        qutils::docx2txt_::process(path, "/nonexistent/d.docx", 3);
    } catch (const std::exception&) {
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("XML"));
    EXPECT_THAT(log, HasSubstr("尝试Win32转存:" + path));
}

TEST(DocxPackage, ResolvesRelationshipTargets) {
    using qutils::docx2txt_::resolve_target;
    EXPECT_EQ(resolve_target("word/document.xml", "header1.xml"), "word/header1.xml");
    EXPECT_EQ(resolve_target("word/document.xml", "/word/endnotes.xml"), "word/endnotes.xml");
    EXPECT_EQ(resolve_target("xl/workbook.xml", "../xl/./worksheets/s.xml"), "xl/worksheets/s.xml");
    EXPECT_EQ(resolve_target("/", "xl/workbook.xml"), "xl/workbook.xml");
    EXPECT_EQ(resolve_target("a.xml", "../../../etc/passwd"), "etc/passwd");  // stays inside the package
}
