// WPS files in the Word 97 and Excel 97 formats, read without the office application: .wps through
// antiword as a .doc, .et through the BIFF reader in the CSV shape of the .xlsx route. Files the
// readers refuse keep the office way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/common.h"
#include "qutils/et2txt/et2txt.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"
#include "qutils/wps2txt/wps2txt.h"

namespace {

using namespace office_test;
using testing::HasSubstr;

const std::string kPpt = std::string(LUMADEX_FIXTURES) + "/ppt/";
const std::string kDigest = "0123456789abcdef0123456789abcdef";

// What the .xlsx route writes for LibreOffice's .xlsx re-save of ledger.et (tests/qutils/com
// compares the two).
const std::string kLedgerCsv =
    "-------- 1 - 账目\n"
    "名称,数量,单价\n"
    "苹果 ledger-et-2208,42,2.5\n"
    "香蕉,7,0.333333\n"
    "\n"
    "\"逗号,和\"\"引号\"\"\",0.000010,1234567.891\n"
    "-------- 2 - 汇总\n"
    "日期,45306\n"
    ",合计 total-et-3309\n";

class RouteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("LUMADEX_FAKE_OFFICE_DIR", dir_.path().c_str(), 1);
        write_file(dir_ / "mode", "ok");
        platform::set_office_helper_command({LUMADEX_FAKE_OFFICE});
        platform::set_office_start_limit(10);
    }
    void TearDown() override {
        qutils::KillAllOffice();
        platform::set_office_helper_command({});
        platform::set_office_start_limit(120);
    }
    std::size_t starts() const { return lines_of(dir_ / "starts").size(); }
    std::string text_of(const std::string& suffix, const std::string& path,
                        const std::string& antiword = "antiword") {
        return qutils::get_text({}, {}, suffix, path, kDigest, dir_.path(), antiword, 30);
    }

    TempDir dir_;
};

TEST_F(RouteTest, Word97WpsIsReadByAntiwordWithoutTheOfficeApplication) {
    EXPECT_TRUE(qutils::wps2txt::is_word_document(kPpt + "memo.wps"));
    const std::string text = text_of(".wps", kPpt + "memo.wps");
    EXPECT_THAT(text, HasSubstr("WPS 文字备忘录 memo-wps-7731"));
    EXPECT_THAT(text, HasSubstr("第二段：全文检索 second paragraph"));
    EXPECT_EQ(qutils::get_library_text({}, {}, ".wps", kPpt + "memo.wps", "antiword"), text);
    EXPECT_EQ(starts(), 0u);
}

TEST_F(RouteTest, OtherWpsFilesKeepTheOfficeWay) {
    // An older WPS format (no Word 97 container) and a Word 97 file without antiword beside the
    // program both go to the office application, as before.
    write_file(dir_ / "old.wps", std::string("\x0f\x00WPS 2000 document", 18) + std::string(512, 'x'));
    EXPECT_FALSE(qutils::wps2txt::is_word_document(dir_ / "old.wps"));
    for (const auto& [path, antiword] :
         {std::pair<std::string, std::string>{dir_ / "old.wps", "antiword"}, {kPpt + "memo.wps", ""}}) {
        SCOPED_TRACE(path);
        try {
            qutils::get_library_text({}, {}, ".wps", path, antiword);
            ADD_FAILURE() << "read without the office way";
        } catch (const qutils::NeedsOfficeWay& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
    EXPECT_THROW(text_of(".wps", dir_ / "old.wps"), std::exception);  // the stand-in's copy is no .docx
    EXPECT_EQ(starts(), 1u);
}

TEST_F(RouteTest, Excel97EtIsReadInTheCsvShapeWithoutTheOfficeApplication) {
    EXPECT_EQ(text_of(".et", kPpt + "ledger.et"), kLedgerCsv);
    EXPECT_EQ(qutils::get_library_text({}, {}, ".et", kPpt + "ledger.et", ""), kLedgerCsv);
    EXPECT_EQ(starts(), 0u);
}

TEST_F(RouteTest, EtFilesTheReaderRefusesKeepTheOfficeWay) {
    // An Excel 5.0 (BIFF5) workbook, a Word document and junk under .et.
    write_file(dir_ / "junk.et", std::string(2048, '\x07'));
    for (const std::string& path :
         {std::string(LUMADEX_FIXTURES) + "/xls/biff5.xls", kPpt + "memo.wps", dir_ / "junk.et"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(qutils::et2txt::et2txt(path), qutils::ExtractError);
        EXPECT_THROW(qutils::get_library_text({}, {}, ".et", path, ""), qutils::NeedsOfficeWay);
    }
    EXPECT_THROW(text_of(".et", dir_ / "junk.et"), std::exception);
    EXPECT_EQ(starts(), 1u);
}

}  // namespace
