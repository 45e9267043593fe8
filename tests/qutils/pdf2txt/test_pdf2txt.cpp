// PDF text: every page in reading order, Chinese text, and documents that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/pdf2txt/pdf2txt.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/media/" + name;
}

// Two pages rendered by LibreOffice from Chinese and English paragraphs.
const std::string kChineseText =
    "中文文档标题\n这是第一页的正文，包含关键词：全文检索。\nEnglish words on page one: quasarbloom."
    "\n\n第二页的内容在这里。\nSecond page, plain ASCII.";

TEST(Pdf, ChineseTwoPagesInOrder) {
    EXPECT_EQ(qutils::pdf2txt::process(fixture("chinese.pdf")), kChineseText);
}

// Every cross-reference offset and the startxref pointer are wrong: the table is rebuilt by scanning.
TEST(Pdf, BrokenCrossReferenceTableIsRebuilt) {
    EXPECT_EQ(qutils::pdf2txt::process(fixture("broken-xref.pdf")), kChineseText);
}

TEST(Pdf, UnreadableDocumentsFailClearly) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"encrypted.pdf", "密码"}, Case{"truncated.pdf", "已损坏"},
                          Case{"notpdf.pdf", "已损坏"}, Case{"missing.pdf", "无法打开文件"}}) {
        SCOPED_TRACE(c.file);
        try {
            qutils::pdf2txt::process(fixture(c.file));
            ADD_FAILURE() << "no error";
        } catch (const qutils::ExtractError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << what;
        }
    }
}

}  // namespace
