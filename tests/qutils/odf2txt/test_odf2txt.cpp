// OpenDocument text: documents, workbooks and presentations saved by LibreOffice, the constructs they
// rarely hold (notes, frames, nested tables, repeated rows), and damaged and hostile packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../zipfile/zipwriter.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/odf2txt/odf2txt.h"

namespace {

using qutils::ExtractError;
using testing::HasSubstr;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/odf/" + name;
}

struct Document {
    const char* file;
    std::string text;
};

class OdfFixture : public ::testing::TestWithParam<Document> {};

TEST_P(OdfFixture, MatchesExactly) {
    EXPECT_EQ(qutils::odf2txt::process(fixture(GetParam().file)), GetParam().text);
}

// Small parts are parsed whole and large ones streamed; the text must not depend on which.
TEST_P(OdfFixture, StreamedPartsGiveTheSameText) {
    qutils::odf2txt::Limits streamed;
    streamed.whole_part_limit = 0;
    EXPECT_EQ(qutils::odf2txt::odf2txt_with_limits(fixture(GetParam().file), streamed), GetParam().text);
}

// The .pptx fixtures' slide text, as pptx2txt gives it for the same decks.
const std::string kSlidesText =
    "\n第1页\n标题 一\nsurrounded\nline\nbreak\n浅层文本\n深层文本"
    "\n\n第2页\n甲\n乙\n丙\n丁\n戊"
    "\n\n第3页\n正文";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OdfFixture,
    ::testing::Values(
        // A heading, <text:s/> and a tab, the blank between two spans, a table (an empty cell, a cell of two
        // paragraphs), then the page style's header and footer.
        Document{"text.odt",
                 "全文检索 测试\n第一段：春眠不觉晓，处处闻啼鸟。\ntwo  spaces\tand a tab\nbold italic "
                 "quasarbloom\n甲\t乙\n\t丁 second line\n表格之后\n页眉文字\n页脚文字\n"},
        // Tracked deletion left out, line breaks, a page-number field's shown value, a link.
        Document{"structure.odt",
                 "Title 标题\na\tb\nc\nd e\nkept inserted0link\n\nr1c1\tr1c2 more\n\tr2c2\nbefore box\n"
                 "content control \n"},
        // Sheets in the CSV shape: filled to the widest row, fields quoted where needed, numbers in six
        // decimals, percentages as stored, empty rows inside kept and after the last one not, a sheet that
        // starts at row 3, a hidden row's text, an empty sheet.
        Document{"sheets.ods",
                 "-------- 1 - 数据\n名称,数量,备注,,\n苹果,2.5,\"a,b\",,\none third,0.333333,\"say "
                 "\"\"hi\"\"\",,\n"
                 "1,100,,,wide\n,0.25,,,\n\nafter a gap,,,,\n"
                 "-------- 2 - Second\n\n\n,starts at row 3\nin a hidden row,\n"
                 "-------- 3 - Empty\n"},
        Document{"slides.odp", kSlidesText}, Document{"empty3.odp", "\n第1页\n\n第2页\n\n第3页"}));

// What LibreOffice writes from Office Open XML rarely holds: notes, frames, nested tables, runs of
// blanks, repeated rows and cells, comments. Written here as content.xml.
std::string package(const std::string& body, const std::string& styles = "") {
    const std::string ns =
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\"";
    testzip::Writer zip;
    zip.add("mimetype", "application/vnd.oasis.opendocument.text");
    zip.add("content.xml", "<?xml version=\"1.0\"?><office:document-content " + ns + "><office:body>" + body +
                               "</office:body></office:document-content>");
    if (!styles.empty()) {
        zip.add("styles.xml", "<?xml version=\"1.0\"?><office:document-styles " + ns +
                                  "><office:master-styles>" + styles +
                                  "</office:master-styles></office:document-styles>");
    }
    const std::string path = testing::TempDir() + "odf-case.odt";
    zip.save(path);
    return path;
}

TEST(OdfConstructs, Cases) {
    struct Case {
        std::string body;
        std::string styles;
        std::string text;
    };
    const Case cases[] = {
        // A note's citation is no text, its body follows the document; a frame's text follows the body;
        // a comment is left out; runs of blanks and white space in the markup.
        {"<office:text><text:p>a<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>"
         "note</text:p></text:note-body></text:note>b<draw:frame><draw:text-box><text:p>box</text:p>"
         "</draw:text-box></draw:frame><office:annotation><text:p>comment</text:p></office:annotation>"
         "</text:p><text:p>x<text:s text:c=\"3\"/>y \n  z</text:p></office:text>",
         "<style:master-page><style:header-left><text:p>left</text:p></style:header-left>"
         "<style:footer-first><text:p>first</text:p></style:footer-first></style:master-page>",
         "ab\nx   y z\nbox\nleft\nfirst\nnote\n"},
        // A table in a cell stays on its row; lists and sections are read through.
        {"<office:text><table:table><table:table-row><table:table-cell><text:p>a</text:p><table:table>"
         "<table:table-row><table:table-cell><text:p>b</text:p></table:table-cell><table:table-cell><text:p>c"
         "</text:p></table:table-cell></table:table-row></table:table></table:table-cell><table:table-cell>"
         "<text:list><text:list-item><text:p>d</text:p></text:list-item></text:list></table:table-cell>"
         "</table:table-row></table:table><text:section><text:h>e</text:h></text:section></office:text>",
         "", "a b\tc\td\ne\n"},
        // Repeated cells and rows with values are written out; a row repeated without values counts as
        // empty lines only before a row with values; covered cells are empty fields.
        {"<office:spreadsheet><table:table table:name=\"S\"><table:table-row "
         "table:number-rows-repeated=\"2\">"
         "<table:table-cell office:value-type=\"string\" "
         "table:number-columns-repeated=\"3\"><text:p>v</text:p>"
         "</table:table-cell></table:table-row><table:table-row table:number-rows-repeated=\"2\"/>"
         "<table:table-row><table:covered-table-cell/><table:table-cell office:value-type=\"boolean\" "
         "office:boolean-value=\"true\"/><table:table-cell office:value-type=\"currency\" "
         "office:value=\"1.5\">"
         "<text:p>¥1.50</text:p></table:table-cell><table:table-cell office:value-type=\"date\" "
         "office:date-value=\"2024-01-05\"><text:p>2024/1/5</text:p></table:table-cell></table:table-row>"
         "<table:table-row table:number-rows-repeated=\"1000000\"/></table:table></office:spreadsheet>",
         "", "-------- 1 - S\nv,v,v,\nv,v,v,\n\n\n,TRUE,1.5,2024/1/5\n"},
        // A drawing is read as pages; a page's notes are not.
        {"<office:drawing><draw:page><draw:g><draw:rect><text:p> r </text:p></draw:rect></draw:g>"
         "<presentation:notes><draw:frame><draw:text-box><text:p>notes</text:p></draw:text-box></draw:frame>"
         "</presentation:notes></draw:page></office:drawing>",
         "", "\n第1页\nr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string path = package(c.body, c.styles);
        EXPECT_EQ(qutils::odf2txt::process(path), c.text);
        qutils::odf2txt::Limits streamed;
        streamed.whole_part_limit = 0;
        EXPECT_EQ(qutils::odf2txt::odf2txt_with_limits(path, streamed), c.text);
        std::filesystem::remove(path);
    }
}

TEST(OdfDamaged, BadPackagesFailWithTheirReason) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"notzip.ods", "ZIP"}, Case{"truncated.odt", "ZIP"}, Case{"nocontent.odt", "content.xml"},
          Case{"encrypted.odt", "已加密"}, Case{"malformed.odt", "XML 部件格式错误"}, Case{"dtd.odt", "DTD"},
          Case{"deep.odt", "嵌套过深"}, Case{"bomb.odt", "压缩炸弹"}, Case{"missing.odt", "missing.odt"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_THAT([&] { qutils::odf2txt::process(fixture(c.file)); },
                    testing::ThrowsMessage<ExtractError>(AllOf(HasSubstr(c.says), HasSubstr(c.file))));
    }
    const std::string path = package("<office:chart/>");
    EXPECT_THAT([&] { qutils::odf2txt::process(path); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("不是可读取的 OpenDocument 文档")));
    std::filesystem::remove(path);
}

// A value repeated over every column of a million rows stands for 32 GB of text in a few bytes of markup:
// refused at the text bound, without holding the sheet meanwhile.
TEST(OdfDamaged, RepeatsStopAtTheTextBound) {
    const std::string path = package(
        "<office:spreadsheet><table:table table:name=\"S\"><table:table-row "
        "table:number-rows-repeated=\"1048576\">"
        "<table:table-cell office:value-type=\"string\" "
        "table:number-columns-repeated=\"99999\"><text:p>v</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet>");
    qutils::odf2txt::Limits limits;
    limits.text_limit = 1u << 20;
    EXPECT_THAT([&] { qutils::odf2txt::odf2txt_with_limits(path, limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("超过")));
    std::filesystem::remove(path);
}

TEST(OdfDamaged, TextBound) {
    const std::string text = qutils::odf2txt::process(fixture("text.odt"));
    qutils::odf2txt::Limits limits;
    limits.text_limit = text.size();
    EXPECT_EQ(qutils::odf2txt::odf2txt_with_limits(fixture("text.odt"), limits), text);
    limits.text_limit = text.size() - 1;
    EXPECT_THAT([&] { qutils::odf2txt::odf2txt_with_limits(fixture("text.odt"), limits); },
                testing::ThrowsMessage<ExtractError>(HasSubstr("超过")));
}

TEST(OdfDispatch, SuffixesGoToTheReader) {
    for (const char* name : {"text.odt", "sheets.ods", "slides.odp"}) {
        SCOPED_TRACE(name);
        const std::string suffix = std::filesystem::path(name).extension().string();
        EXPECT_EQ(qutils::get_text({}, {}, suffix, fixture(name), "d41d8cd98f00b204e9800998ecf8427e", "/tmp",
                                   "", 5),
                  qutils::odf2txt::process(fixture(name)));
    }
}

}  // namespace
