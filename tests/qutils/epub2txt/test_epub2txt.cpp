// EPUB text: one element per content document in manifest order, and books that must fail whole.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/epub2txt/epub2txt.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/media/" + name;
}

const std::string kRule = "------------------------------------------";

// book.epub's manifest: a style sheet, chapter1.xhtml, an image, chapter2.xhtml. Only the two chapters
// give elements; script, style and head text are dropped.
TEST(Epub, TwoChaptersGiveTwoElements) {
    EXPECT_EQ(qutils::epub2txt::process(fixture("book.epub")),
              "NAME : OEBPS/chapter1.xhtml\n" + kRule +
                  "\n\n第一章 开端\n春眠不觉晓，处处闻啼鸟。\nSecond paragraph & more.\n"
                  "NAME : OEBPS/chapter2.xhtml\n" +
                  kRule + "\n\n第二章\n甲\n乙\n单元\t格\n夜来风雨声\n花落知多少");
}

// LibreOffice lists its table of contents (the navigation document) first; it is not book text.
TEST(Epub, LibreOfficeBookSkipsTheNavigationDocument) {
    EXPECT_EQ(qutils::epub2txt::process(fixture("book-lo.epub")),
              "NAME : OEBPS/sections/section0001.xhtml\n" + kRule +
                  "\n\n中文文档标题\n这是第一页的正文，包含关键词：全文检索。\nEnglish words on page one: "
                  "quasarbloom.\n第二页的内容在这里。\nSecond page, plain ASCII.");
}

TEST(Epub, BrokenBooksFailWhole) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"gbk.epub", "UTF-8"}, Case{"deep.epub", "嵌套"}, Case{"bomb.epub", "压缩炸弹"},
          Case{"missing-chapter.epub", "chapter2.xhtml"}, Case{"nocontainer.epub", "container.xml"},
          Case{"notzip.pptx", "ZIP"}, Case{"missing.epub", "missing.epub"}}) {
        SCOPED_TRACE(c.file);
        try {
            const std::string text = qutils::epub2txt::process(fixture(c.file));
            ADD_FAILURE() << "no error, text: " << text;
        } catch (const qutils::ExtractError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << what;
        }
    }
}

}  // namespace
