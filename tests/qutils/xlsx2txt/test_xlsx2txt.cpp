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

// Fixed decimals take their digits from the stored text, whether a spreadsheet application wrote
// seventeen significant digits or a generator library the shortest form; General and exponent forms
// show no digit of the binary value either. Columns: the stored text, then the formats of the header.
TEST(Xlsx2txt, NumbersShowTheDigitsOfTheFile) {
    const std::string xlsx = std::string(LUMADEX_FIXTURES) + "/xlsx/";
    EXPECT_EQ(
        xlsx2txt(xlsx + "numbers.xlsx"),
        "-------- 1 - Numbers\n"
        "stored,accounting,0.00,0.0,0.0%,0.00%,sections,20 places,General,no style\n"
        "1.1499999999999999,1.150000000000,1.15,1.1,1.150,1.1499999999999999,1.1500000000,"
        "1.14999999999999990000,1.15,1.15\n"
        "1234567.8899999999,1234567.889999999900,1234567.89,1234567.9,1234567.890,1234567.8899999999,"
        "1234567.8899999999,1234567.88999999990000000000,1234567.89,1234567.89\n"
        "1.15,1.150000000000,1.15,1.2,1.150,1.15,1.1500000000,1.15000000000000000000,1.15,1.15\n"
        "-1.15,-1.150000000000,-1.15,-1.2,-1.150,-1.15,-1.1500000000,-1.15000000000000000000,-1.15,-1.15\n"
        "0.125,0.125000000000,0.13,0.1,0.125,0.125,0.1250000000,0.12500000000000000000,0.125,0.125\n"
        "-0.125,-0.125000000000,-0.13,-0.1,-0.125,-0.125,-0.1250000000,-0.12500000000000000000,-0.125,-0."
        "125\n"
        "9.995,9.995000000000,10.00,10.0,9.995,9.995,9.9950000000,9.99500000000000000000,9.995,9.995\n"
        "2.675,2.675000000000,2.68,2.7,2.675,2.675,2.6750000000,2.67500000000000000000,2.675,2.675\n"
        "0.05,0.050000000000,0.05,0.1,0.050,0.05,0.0500000000,0.05000000000000000000,0.05,0.05\n"
        "1.5E-3,1.5E-3,0.001500,1.5E-3,1.5E-3,1.5E-3,1.5E-3,1.5E-3,0.001500,0.001500\n"
        "-1.5E-3,-1.5E-3,-0.001500,-1.5E-3,-1.5E-3,-1.5E-3,-1.5E-3,-1.5E-3,-0.001500,-0.001500\n"
        "1.2345678901234567E+25,1.2345678901234567E+25,12345678901234567000000000.000000,"
        "1.2345678901234567E+25,1.2345678901234567E+25,1.2345678901234567E+25,1.2345678901234567E+25,"
        "1.2345678901234567E+25,12345678901234567000000000.000000,12345678901234567000000000.000000\n"
        "123456789012.123456,123456789012.123456000000,123456789012.12,123456789012.1,123456789012.123,"
        "123456789012.123456,123456789012.1234560000,123456789012.12345600000000000000,123456789012.123456,"
        "123456789012.123456\n"
        "12345678901234567,12345678901234567.000000000000,12345678901234567.00,12345678901234567.0,"
        "12345678901234567.000,12345678901234567,12345678901234567.0000000000,"
        "12345678901234567.00000000000000000000,12345678901234567,12345678901234567\n"
        "0.0005,0.000500000000,0.00,0.0,0.001,0.0005,0.0005000000,0.00050000000000000000,0.0005,0.0005\n"
        "-0.0000001,-0.000000100000,-0.00,-0.0,-0.000,-0.0000001,-0.0000001000,-0.00000010000000000000,-0,-"
        "0\n"
        "999999.9999995,999999.999999500000,1000000.00,1000000.0,1000000.000,999999.9999995,999999."
        "9999995000,"
        "999999.99999950000000000000,1000000,1000000\n"
        "0.3333333333333333,0.333333333333,0.33,0.3,0.333,0.3333333333333333,0.3333333333,"
        "0.33333333333333330000,0.333333,0.333333\n"
        "100,100.000000000000,100.00,100.0,100.000,100,100.0000000000,100.00000000000000000000,100,100\n");
    EXPECT_EQ(xlsx2txt(xlsx + "numbers-openpyxl.xlsx"),
              "-------- 1 - Numbers\n"
              "stored,0.00_);[Red]\\(0.00\\),0.00,0.0,0.0%,0.00%\n"
              "1.15,1.150000000000,1.15,1.2,1.150,1.15\n"
              "1234567.89,1234567.890000000000,1234567.89,1234567.9,1234567.890,1234567.89\n"
              "-1.15,-1.150000000000,-1.15,-1.2,-1.150,-1.15\n"
              "0.125,0.125000000000,0.13,0.1,0.125,0.125\n"
              "2.675,2.675000000000,2.68,2.7,2.675,2.675\n"
              "0.05,0.050000000000,0.05,0.1,0.050,0.05\n"
              "0.0015,0.001500000000,0.00,0.0,0.002,0.0015\n");
}

// Rows are filled with empty fields to the width the sheet declares, XFD included; a cell named again
// in its row replaces the earlier one.
TEST(Xlsx2txt, DeclaredWidthAndRepeatedCells) {
    const std::string xlsx = std::string(LUMADEX_FIXTURES) + "/xlsx/";
    std::string expected = "-------- 1 - Wide\n";
    for (int r = 1; r <= 2000; ++r) {
        expected += std::to_string(r) + std::string(16383, ',') + "\n";
    }
    EXPECT_EQ(xlsx2txt(xlsx + "wide-rows.xlsx"), expected);
    EXPECT_EQ(xlsx2txt(xlsx + "repeated-cells.xlsx"),
              "-------- 1 - Repeated\n" + std::string(1024, 'x') + ",last\n");
}
