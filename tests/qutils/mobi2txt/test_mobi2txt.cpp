// MOBI text: the book's markup across text records, the encoding guess, and books that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/mobi2txt/mobi2txt.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/media/" + name;
}

// book.mobi spans two 4096-byte text records, split inside a UTF-8 character.
TEST(Mobi, BookTextAcrossRecords) {
    std::string expected = "第一章 山居\n空山新雨后，天气晚来秋。\n明月松间照，清泉石上流。";
    for (int i = 1; i <= 120; ++i) {
        expected += "\n段落 " + std::to_string(i) + "：竹喧归浣女，莲动下渔舟。";
    }
    expected += "\nChapter Two\nEnglish text: quasarbloom & friends.";
    EXPECT_EQ(qutils::mobi2txt::process(fixture("book.mobi")), expected);
}

TEST(Mobi, EncodingOfTheMainText) {
    // GBK bytes in a book that declares UTF-8: the guess reads them as GB18030.
    EXPECT_EQ(qutils::mobi2txt::process(fixture("gbk.mobi")), "GBK 中文 text");
    // A book that declares cp1252 arrives as UTF-8.
    EXPECT_EQ(qutils::mobi2txt::process(fixture("cp1252.mobi")), "Café crème brûlée");
}

TEST(Mobi, UnreadableBooksFailClearly) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"encrypted.mobi", "DRM"}, Case{"hugeclaim.mobi", "恶意"}, Case{"truncated.mobi", "损坏"},
          Case{"notmobi.mobi", "不支持"}, Case{"missing.mobi", "无法打开文件"}}) {
        SCOPED_TRACE(c.file);
        try {
            qutils::mobi2txt::process(fixture(c.file));
            ADD_FAILURE() << "no error";
        } catch (const qutils::ExtractError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << what;
        }
    }
}

}  // namespace
