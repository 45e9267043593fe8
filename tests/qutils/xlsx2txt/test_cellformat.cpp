// Number formats of the CSV shape: which rule a format code falls under and the text it gives.
#include <gtest/gtest.h>

#include <string>

#include "qutils/xlsx2txt/cellformat.h"

using namespace qutils::xlsx2txt;

namespace {
std::string with_code(const std::string& code, const std::string& stored, bool date1904 = false) {
    const NumberFormat f = classify_format(code);
    return number_text(stored, &f, true, date1904);
}
}  // namespace

TEST(CellFormat, NumbersWithoutDateFormats) {
    struct Case {
        const char* code;
        const char* stored;
        const char* text;
    } cases[] = {
        {"General", "2.50", "2.5"},
        {"General", "10", "10"},
        {"General", "0", "0"},
        {"General", "-0", "-0"},
        {"General", "007", "7"},
        {"General", "+5", "5"},
        {"General", ".5", "0.5"},
        {"General", "5.", "5"},
        {"General", "-12", "-12"},
        {"General", "123456789012345", "123456789012345"},
        {"General", "12345678901234567", "12345678901234567"},  // past the exact doubles: as written
        {"General", "123456789012.123456", "123456789012.123456"},
        {"General", "0.3333333333333333", "0.333333"},
        {"General", "1.1499999999999999", "1.15"},
        {"General", "999999.9999995", "1000000"},  // a tie in the sixth place rounds away from zero
        {"General", "-0.0000001", "-0"},
        {"General", "1E+20", "100000000000000000000.000000"},
        {"General", "1.5e-3", "0.001500"},
        {"General", "-1.5E-3", "-0.001500"},
        {"General", "1e5", "100000.000000"},
        {"General", "1.2345678901234567E+25", "12345678901234567000000000.000000"},
        {"General", "1E-10", "0.000000"},
        {"0", "3.7", "3.7"},
        {"#,##0.00", "1234.5678", "1234.5678"},  // a format no rule names
        {"@", "5", "5"},
        {"0.00%", "0.123456789", "0.123456789"},
        {"0%", "0.25", "0.25"},
        {"[h]:mm:ss;@", "3.5", "3.5"},  // an elapsed time is a number
        {"General", "abc", "abc"},      // not a number: as stored
        {"0.00", "1e400", "1e400"},     // past the doubles: as stored
        {"General", "nan", "nan"},
        {"General", "1e", "1e"},  // what the number readers refuse is written as stored
        {"0.00", "1.2.3", "1.2.3"},
        {"0.00", "--1", "--1"},
        {"0.00", ".", "."},
        {"0.0", "-.5", "-0.5"},
        {"General", "0e99999999999999999999", "0.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_code(c.code, c.stored), c.text) << c.code << " " << c.stored;
    }
}

// A code beginning with 0.0 fixes the decimals: the characters after its first point up to the next
// one, one more with a percent sign. The digits are those of the stored text, rounded half away from
// zero in decimal, never the binary value's.
TEST(CellFormat, FixedDecimalsFromTheStoredText) {
    struct Case {
        const char* code;
        const char* stored;
        const char* text;
    } cases[] = {
        // Red negatives in brackets: "00_);[red](0" are twelve characters.
        {"0.00_);[Red]\\(0.00\\)", "1.1499999999999999", "1.150000000000"},
        {"0.00_);[Red]\\(0.00\\)", "1234567.8899999999", "1234567.889999999900"},
        {"0.00_);[Red]\\(0.00\\)", "1.15", "1.150000000000"},
        {"0.00_);[Red]\\(0.00\\)", "-1.15", "-1.150000000000"},
        {"0.00;[Red]-0.00", "0.3333333333333333", "0.3333333333"},
        {"0.00;-0.00;0.0", "2", "2.00000"},
        {"0.0.0", "1.25", "1.3"},
        {"0.00", "1.1499999999999999", "1.15"},
        {"0.00", "1234567.8899999999", "1234567.89"},
        {"0.00", "0.125", "0.13"},  // a tie rounds away from zero
        {"0.00", "-0.125", "-0.13"},
        {"0.00", "2.675", "2.68"},
        {"0.00", "9.995", "10.00"},  // the carry runs through the point
        {"0.00", "999.999", "1000.00"},
        {"0.00", "0.0049", "0.00"},
        {"0.00", "-0.001", "-0.00"},
        {"0.00", "3", "3.00"},
        {"0.00", "12345678901234567", "12345678901234567.00"},
        {"0.0", "1.25", "1.3"},
        {"0.0", "0.05", "0.1"},
        {"0.0", "0.95", "1.0"},
        {"0.0", "-9.96", "-10.0"},
        {"0.0", "7", "7.0"},
        {"0.0", " 1.25 ", "1.3"},
        {"0.0%", "0.25", "0.250"},  // "0%" and one more for the percent sign
        {"0.0%", "0.0005", "0.001"},
        {"0.0;0.0%", "1.15", "1.1500"},
        {"0.00E+00", "0.25", "0.250000"},
        {"0.00000000000000000000", "1.1499999999999999", "1.14999999999999990000"},
        {"0.00000000000000000000", "0.05", "0.05000000000000000000"},
        // Exponent forms: 0.00 writes six decimals, the other codes the stored text.
        {"0.00", "1.5E-3", "0.001500"},
        {"0.00", "-1.5e-3", "-0.001500"},
        {"0.00", "1E+20", "100000000000000000000.000000"},
        {"0.0", "1E+20", "1E+20"},
        {"0.000", "1.5E-3", "1.5E-3"},
        {"0.00_);[Red]\\(0.00\\)", "1.5E-3", "1.5E-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_code(c.code, c.stored), c.text) << c.code << " " << c.stored;
    }
}

TEST(CellFormat, CellsWithoutStyle) {
    EXPECT_EQ(number_text("0.3333333333333333", nullptr, false, false), "0.3333333333333333");
    EXPECT_EQ(number_text("0.3333333333333333", nullptr, true, false), "0.333333");
    EXPECT_EQ(number_text(" 7 ", nullptr, true, false), "7");
}

TEST(CellFormat, DatesAndTimes) {
    struct Case {
        const char* code;
        const char* stored;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd", "45296", "2024-01-05"},
        {"mm-dd-yy", "45296", "01-05-24"},
        {"mm-dd-yy", "0.25", "12-30-99"},         // a known date format stays a date below 1
        {"yyyy-mm-dd", "0.5", "12:00"},           // another date code below 1 is a time
        {"h:mm", "45296.354166666664", "08:30"},  // a time format: the day fraction only
        {"[h]:mm:ss", "2.25", "06:00"},
        {"hh:mm:ss", "0.5732638888888889", "13:45"},
        {"yyyy-mm-dd hh:mm", "45296.35416666666", "2024-01-05 08:30"},  // not 08:29
        {"h:mm AM/PM", "45296.62996527777", "03:07 PM"},
        {"h:mm:ss AM/PM", "0.25", "06:00:00 AM"},
        {"m/d/yy h:mm", "1234.5678", "05/18/03 01:37"},  // a lone h is the 12-hour hour
        {"mmmm d, yyyy", "45296", "January 05, 2024"},
        {"dddd, mmm dd", "45296", "05, Jan 05"},
        {"d-mmm-yy", "45358", "07-Mar-24"},
        {"mmmmm", "45296", "January01"},
        {"mm:ss.0", "3.5", "01:00.0"},  // mm not after a colon is the month
        {"[$-409]d-mmm-yy;@", "45296", "05-Jan-24"},
        {"yyyy\\-mm\\-dd", "45296", "2024-01-05"},
        {"YYYY\"年\"M\"月\"D\"日\"", "45296", "2024\"年\"01\"月\"05\"日\""},
        {" yyyy ", "45296", "2024"},      // trimmed
        {"yyyy-mm-dd", "-2.5", "12:00"},  // negative: the time of the day fraction
        {"mm-dd-yy", "-2.5", "12-27-99"},
        {"yyyy-mm-dd", "2958466", "2958466"},  // past the year 9999: as stored
        {"yyyy-mm-dd", "1E+20", "1E+20"},
        {"h:mm", "0.99999999999", "00:00"},  // rounded to the millisecond like the applications
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_code(c.code, c.stored), c.text) << c.code << " " << c.stored;
    }
    EXPECT_EQ(with_code("yyyy-mm-dd", "1", true), "1904-01-02");
    EXPECT_EQ(with_code("yyyy-mm-dd", "1", false), "1899-12-31");
}

TEST(CellFormat, BuiltinCodes) {
    EXPECT_STREQ(builtin_format_code(0), "General");
    EXPECT_STREQ(builtin_format_code(14), "mm-dd-yy");
    EXPECT_STREQ(builtin_format_code(49), "@");
    EXPECT_EQ(builtin_format_code(5), nullptr);   // locale-specific
    EXPECT_EQ(builtin_format_code(50), nullptr);  // beyond the built-in range
    EXPECT_EQ(classify_format(builtin_format_code(20)).kind, FormatKind::Time);
    EXPECT_EQ(classify_format(builtin_format_code(22)).kind, FormatKind::Date);
    EXPECT_EQ(classify_format(builtin_format_code(10)).kind, FormatKind::Percent);
    EXPECT_EQ(classify_format(builtin_format_code(38)).kind, FormatKind::General);
}
