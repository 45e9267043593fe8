// The DOCX text extractor: document order, tables, breaks, text boxes and the parts after the body;
// damaged and hostile packages fail with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/docx2txt_/package.h"

using qutils::ExtractError;
using qutils::docx2txt_::docx2txt;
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
        {"damaged-bomb.docx", "压缩炸弹"},  // 300 MB of zeros in 1 KB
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
