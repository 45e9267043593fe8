// Saved web pages: the page parts of the MIME message decoded by their transfer encoding and charset,
// through the HTML converter; pictures, styles and scripts give nothing; damaged messages.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/mht2txt/mht2txt.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/mht/" + name;
}

TEST(Mht, SavedPagesGiveTheirText) {
    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case& c : {
             // GB2312 named in the part header, quoted-printable with soft breaks inside characters.
             Case{"ie-gbk.mht",
                  "网页存档测试\n朱镕基说：这是一段很长的中文文字，用来检验 quoted-printable "
                  "的软换行是否正确地连接在一起，不能在中间断开。\nSecond paragraph & more."},
             // Charset only in <meta charset>; "=3D" escapes; script and style left out.
             Case{"chrome-utf8.mhtml", "谷歌浏览器保存的页面，含有 emoji 😀 与“引号”。\nline=with=equals"},
             // Base64, charset only in http-equiv.
             Case{"meta-gbk.mht", "只在 meta 里写明编码的页面"},
             // multipart/alternative inside multipart/related: the HTML part, not its plain twin.
             Case{"nested.mht", "内层网页的文字"},
             Case{"plain-only.mht", "只有纯文本的部分"},
         }) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(qutils::get_text({}, {}, std::string(c.file).substr(std::string(c.file).rfind('.')),
                                   fixture(c.file), "", "", "", 5),
                  c.text);
    }
}

TEST(Mht, DamagedMessages) {
    // Cut inside the page: what came of it is kept.
    const std::string cut = qutils::mht2txt::process(fixture("truncated.mht"));
    EXPECT_EQ(cut.rfind("网页存档测试", 0), 0u) << cut;

    for (const char* file : {"no-text.mht", "missing.mht"}) {
        SCOPED_TRACE(file);
        try {
            const std::string text = qutils::mht2txt::process(fixture(file));
            ADD_FAILURE() << "no error, text: " << text;
        } catch (const qutils::ExtractError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
    // Multiparts nested past any saved page's depth fail; an unknown charset falls back to the guess.
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "Content-Type: multipart/related; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    }
    EXPECT_THROW(qutils::mht2txt::from_bytes(deep, "deep.mht"), qutils::ExtractError);
    EXPECT_EQ(qutils::mht2txt::from_bytes("Content-Type: text/html; charset=x-unknown\r\n\r\n<p>ascii</p>",
                                          "u.mht"),
              "ascii");
}

}  // namespace
