// The tab-separated shape of .xls workbooks and the default text of numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qutils/common.h"
#include "qutils/xls2txt/xls2txt.h"

using qutils::ExtractError;
using qutils::xls2txt::number_repr;
using qutils::xls2txt::xls2txt;
using testing::HasSubstr;

namespace {
const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office/";
}

TEST(Xls2txt, NumberText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {100, "100.0"},  // the keyword 100 matches, 100.00 does not
        {3, "3.0"},
        {2.5, "2.5"},
        {0, "0.0"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {9999999999999998, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {1e100, "1e+100"},
        {-1e-100, "-1e-100"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_repr(c.value), c.text);
    }
    EXPECT_EQ(number_repr(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(number_repr(std::nan("")), "nan");
}

TEST(Xls2txt, SheetsRowsAndTabs) {
    EXPECT_EQ(xls2txt(kFixtures + "sheets.xls"),
              "数据\n"
              "name\t数量\t100.0\t2.5\n"
              "1e+16\t1e-05\t0.0001\t1.234567890123457e+17\n"
              "\n"  // a row without values
              "\tgap before\t-0.5\n"
              "Second\n"
              "\n"
              "\tb2\n");
}

TEST(Xls2txt, FilesThatAreNotWorkbooksFail) {
    for (const char* file : {"damaged-notzip.docx", "openpyxl.xlsx", "damaged-ole.xlsx", "missing.xls"}) {
        EXPECT_THROW(xls2txt(kFixtures + file), ExtractError) << file;
    }
}

TEST(Xls2txt, ReaderFailureIsLoggedAndGoesToTheOfficeWay) {
    const std::string path = kFixtures + "damaged-notzip.docx";
    testing::internal::CaptureStderr();
    try {
        qutils::xls2txt::process(path, "/nonexistent/d.xlsx", 3);
    } catch (const std::exception&) {
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("尝试Win32转存:" + path));
}
