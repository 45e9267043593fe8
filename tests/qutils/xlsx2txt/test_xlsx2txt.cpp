// The CSV shape of .xlsx workbooks, on workbooks written by a generator library and by an office
// application, and the failures of damaged, hostile and oversized packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

using qutils::ExtractError;
using qutils::xlsx2txt::xlsx2txt;
using testing::HasSubstr;

namespace {
const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office/";

const char* const kShapes =
    "-------- 1 - Data\n"
    "text,\"a,b\",\"line1\nline2\",\"say \"\"hi\"\"\",\n"  // filled to the dimension's five columns
    "TRUE,FALSE,2.5,10,0.333333\n"
    "1.2,1.23,0.25,0.12345,1234.5\n"  // 0.0, 0.00, 0% showing 25%, 0.00%, #,##0
    "2024-01-05,13:45,2024-01-05 08:30,01-05-24,07-Mar-24\n"
    "100000000000000000000.000000,0.000000,-3,123456789.123457,\n"  // exponent-stored numbers
    "\"January 05, 2024\",03:07 PM,15/03/2023 18:00:00,12:00,3.000\n"
    "\n"
    "merged,,,,\n"  // the merged range is not expanded
    "\n"
    "link,,,,\n"
    "-------- 2 - Row3\n"
    "\n"
    "\n"
    ",starts at row 3\n"
    "\n"
    "1,\n"
    "-------- 3 - Hidden\n"
    "hidden sheet\n"
    "-------- 4 - 汇总\n"
    "中文,\n"
    "\n"  // the hidden row
    "after the hidden row,\n"
    "-------- 5 - Empty\n";
}  // namespace

TEST(Xlsx2txt, WorkbookFromAGeneratorLibrary) {
    EXPECT_EQ(xlsx2txt(kFixtures + "openpyxl.xlsx"), kShapes);
}

TEST(Xlsx2txt, SameWorkbookSavedByAnOfficeApplication) {
    std::string expected = kShapes;
    // The application writes its own codes for two formats and cells for the whole merged range.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace(",01-05-24,", ",01/05/2024,");
    replace("\"January 05, 2024\"", "\"January 05\"\", \"\"2024\"");
    replace("merged,,,,\n\n", "merged,,,,\n,,,,\n");
    EXPECT_EQ(xlsx2txt(kFixtures + "libreoffice.xlsx"), expected);
}

TEST(Xlsx2txt, DateSystem1904) {
    EXPECT_EQ(xlsx2txt(kFixtures + "date1904.xlsx"), "-------- 1 - Sheet\n2024-01-05,1904-01-02\n");
}

TEST(Xlsx2txt, CellKindsAndLayouts) {
    EXPECT_EQ(xlsx2txt(kFixtures + "cells.xlsx"),
              "-------- 1 - Cells\n"
              "plain,rich text ,inline,formula\n"                 // phonetic runs left out
              "0.3333333333333333,0.333333,0.001500,#DIV/0!,,\n"  // no style and no type; span of six
              "\"2024\"\"年\"\"01\"\"月\"\"05\"\"日\"\"\",0.250,01/05/24 06:00,08:30\n"
              ",,,\n"  // a row of one empty cell is still a record
              "\n"
              "no reference,7,,\n");  // cells without a reference take the next column
}

TEST(Xlsx2txt, DamagedAndHostilePackagesFailClearly) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"damaged-ole.xlsx", "OLE"},
        {"damaged-notzip.docx", "ZIP"},
        {"damaged-noworkbook.xlsx", "xl/workbook.xml"},
        {"damaged-missingsheet.xlsx", "xl/worksheets/sheet2.xml"},
        {"damaged-malformed.xlsx", "XML"},
        {"damaged-sharedindex.xlsx", "共享字符串"},
        {"damaged-cellref.xlsx", "ZZZZ1"},
        {"damaged-dtd.xlsx", "sheet1.xml"},  // entity expansion is refused
        {"does-not-exist.xlsx", "does-not-exist.xlsx"},
    };
    for (const auto& c : cases) {
        try {
            xlsx2txt(kFixtures + c.file);
            ADD_FAILURE() << c.file << " was read";
        } catch (const ExtractError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.file;
        }
    }
}

TEST(Xlsx2txt, LimitsStopInflationAndRunawayText) {
    // Within the default bounds both files are ordinary work.
    const std::string rows = xlsx2txt(kFixtures + "large-rows.xlsx");
    EXPECT_EQ(rows.size(), std::string("-------- 1 - S\n").size() + 120000 * 5);
    EXPECT_EQ(xlsx2txt(kFixtures + "large-shared.xlsx").size(),
              std::string("-------- 1 - S\n").size() + 4000 * 10241);

    qutils::xlsx2txt::Limits small;
    small.sheet_budget = 1 << 20;  // the sheet inflates to 4 MB
    try {
        qutils::xlsx2txt::xlsx2txt_with_limits(kFixtures + "large-rows.xlsx", small);
        ADD_FAILURE() << "inflation past the bound";
    } catch (const ExtractError& e) {
        EXPECT_THAT(e.what(), HasSubstr("压缩炸弹"));
    }
    small = {};
    small.output_limit = 1 << 20;  // 4000 references to one 10 KB string
    try {
        qutils::xlsx2txt::xlsx2txt_with_limits(kFixtures + "large-shared.xlsx", small);
        ADD_FAILURE() << "text past the bound";
    } catch (const ExtractError& e) {
        EXPECT_THAT(e.what(), HasSubstr("MB"));
    }
}

TEST(Xlsx2txt, DamagedWorkbookIsLoggedAndGoesToTheOfficeWay) {
    const std::string path = kFixtures + "damaged-malformed.xlsx";
    testing::internal::CaptureStderr();
    try {
        qutils::xlsx2txt::process(path, "/nonexistent/d.xlsx", 3);
    } catch (const std::exception&) {
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("XML"));
    EXPECT_THAT(log, HasSubstr("尝试Win32转存:" + path));
}
