// The tab-separated shape of .xls workbooks, the BIFF record reader behind it, and the default text of
// numbers. Real workbooks come from tests/fixtures/xls (scripts/fixtures/xls.py); the record reader's
// corner cases are built here as BIFF streams, wrapped in an OLE2 container where the public entry
// points need one.
#include <gmock/gmock.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qutils/common.h"
#include "qutils/xls2txt/biff.h"
#include "qutils/xls2txt/xls2txt.h"

using qutils::ExtractError;
using qutils::xls2txt::number_repr;
using qutils::xls2txt::xls2txt;
using qutils::xls2txt::xls2txt_bytes;
namespace biff = qutils::xls2txt::biff;
using testing::HasSubstr;

namespace {

const std::string kOffice = std::string(LUMADEX_FIXTURES) + "/office/";
const std::string kXls = std::string(LUMADEX_FIXTURES) + "/xls/";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the text ends with a line feed";
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string failure_of(const std::string& path) {
    try {
        xls2txt(path);
    } catch (const ExtractError& e) {
        return e.what();
    }
    return "(no failure)";
}

// ---- BIFF streams built by hand

std::string u16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string u32(std::uint32_t v) {
    return u16(v & 0xFFFF) + u16(v >> 16);
}
std::string f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}
std::string rec(unsigned type, const std::string& body) {
    return u16(type) + u16(body.size()) + body;
}
std::string bof(unsigned kind, unsigned version = 0x0600) {
    return rec(0x0809, u16(version) + u16(kind) + std::string(12, '\0'));
}
std::string eof() {
    return rec(0x000A, "");
}
std::string xf(unsigned format) {
    return rec(0x00E0, u16(0) + u16(format) + std::string(16, '\0'));
}
// A BIFF8 string: count, option byte, characters (one byte each unless wide, then UTF-16LE).
std::string ustr(const std::string& chars, bool wide = false) {
    return u16(wide ? chars.size() / 2 : chars.size()) + std::string(1, wide ? '\1' : '\0') + chars;
}
std::string cell(unsigned row, unsigned col, unsigned ixfe) {
    return u16(row) + u16(col) + u16(ixfe);
}
std::string number(unsigned row, unsigned col, double v, unsigned ixfe = 0) {
    return rec(0x0203, cell(row, col, ixfe) + f64(v));
}
std::string label(unsigned row, unsigned col, const std::string& text) {
    return rec(0x0204, cell(row, col, 0) + ustr(text));
}
std::string labelsst(unsigned row, unsigned col, std::uint32_t index) {
    return rec(0x00FD, cell(row, col, 0) + u32(index));
}
std::string boolerr(unsigned row, unsigned col, unsigned value, bool error) {
    return rec(0x0205, cell(row, col, 0) + std::string(1, static_cast<char>(value)) +
                           std::string(1, error ? '\1' : '\0'));
}
// A FORMULA record whose cached result is the given eight bytes, followed by no formula tokens.
std::string formula(unsigned row, unsigned col, const std::string& result, unsigned ixfe = 0) {
    return rec(0x0006, cell(row, col, ixfe) + result + u16(0) + u32(0) + u16(0));
}
std::string special(unsigned kind, unsigned value) {
    return std::string(1, static_cast<char>(kind)) + '\0' + std::string(1, static_cast<char>(value)) +
           std::string(3, '\0') + u16(0xFFFF);
}

struct SheetSpec {
    std::string name;
    std::string records;
    unsigned type = 0;  // 0 worksheet, 2 chart
    int same_as = -1;   // the index of an earlier sheet whose bytes the BOUNDSHEET record points at
    long offset = -1;   // or a position of its own
};

// A whole workbook stream: globals (BOF, `globals`, two XF records, the BOUNDSHEET records, EOF), then
// each sheet's substream. XF 0 is General, XF 1 the built-in date format 14. Names are one-byte text.
std::string workbook(const std::vector<SheetSpec>& sheets, const std::string& globals = "",
                     unsigned version = 0x0600) {
    const bool biff8 = version == 0x0600;
    const std::string head = bof(5, version) + globals + xf(0) + xf(14);
    std::size_t size = head.size() + eof().size();
    for (const auto& s : sheets) {
        size += 4 + (biff8 ? 8 : 7) + s.name.size();
    }
    std::string list, body;
    std::vector<std::size_t> offsets;
    for (const auto& s : sheets) {
        offsets.push_back(size + body.size());
        const std::size_t offset = s.offset >= 0    ? static_cast<std::size_t>(s.offset)
                                   : s.same_as >= 0 ? offsets[static_cast<std::size_t>(s.same_as)]
                                                    : offsets.back();
        list += rec(0x0085, u32(static_cast<std::uint32_t>(offset)) + '\0' +
                                std::string(1, static_cast<char>(s.type)) +
                                std::string(1, static_cast<char>(s.name.size())) +
                                (biff8 ? std::string(1, '\0') : "") + s.name);
        body += bof(0x10, version) + s.records + eof();
    }
    return head + list + eof() + body;
}

std::string text_of(const std::string& stream, std::size_t limit = qutils::xls2txt::kOutputLimit) {
    return biff::workbook_text(stream, limit);
}

std::string failure_of_bytes(const std::string& bytes) {
    try {
        xls2txt_bytes(bytes, "m.xls");
    } catch (const ExtractError& e) {
        return e.what();
    }
    return "(no failure)";
}

std::string reason_of(const std::string& stream) {
    try {
        biff::workbook_text(stream, qutils::xls2txt::kOutputLimit);
    } catch (const biff::Failure& e) {
        return e.what();
    }
    return "(no failure)";
}

struct Unref {
    void operator()(void* p) const { g_object_unref(p); }
};

// The stream in an OLE2 container, as Excel stores it.
std::string ole(const std::string& stream, const char* name = "Workbook") {
    std::unique_ptr<GsfOutput, Unref> memory(gsf_output_memory_new());
    {
        std::unique_ptr<GsfOutfile, Unref> container(gsf_outfile_msole_new(memory.get()));
        std::unique_ptr<GsfOutput, Unref> child(gsf_outfile_new_child(container.get(), name, FALSE));
        gsf_output_write(child.get(), stream.size(), reinterpret_cast<const guint8*>(stream.data()));
        gsf_output_close(child.get());
        gsf_output_close(GSF_OUTPUT(container.get()));
    }
    const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(gsf_output_size(memory.get())));
}

// The workbook stream of a fixture, for the tests that damage it.
std::string workbook_stream(const std::string& path) {
    const std::string file = read_file(path);
    std::unique_ptr<GsfInput, Unref> input(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()), file.size(), FALSE));
    std::unique_ptr<GsfInfile, Unref> container(gsf_infile_msole_new(input.get(), nullptr));
    std::unique_ptr<GsfInput, Unref> child(gsf_infile_child_by_name(container.get(), "Workbook"));
    std::string bytes(static_cast<std::size_t>(gsf_input_size(child.get())), '\0');
    gsf_input_read(child.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
    return bytes;
}

}  // namespace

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
    EXPECT_EQ(xls2txt(kOffice + "sheets.xls"),
              "数据\n"
              "name\t数量\t100.0\t2.5\n"
              "1e+16\t1e-05\t0.0001\t1.234567890123457e+17\n"
              "\n"  // a row without values
              "\tgap before\t-0.5\n"
              "Second\n"
              "\n"
              "\tb2\n");
}

// Each kind of formula result, written out literally: a reader that skipped FORMULA records would
// leave these cells empty.
TEST(Xls2txt, FormulaResults) {
    const std::string errors_computed = "#DIV/0!\t#N/A\t#VALUE!\t#NAME?\t#VALUE!\t#VALUE!\t#REF!";
    const std::string expected =
        "公式\n"
        "2.0\t3.0\t5.0\t7.5\t0.6666666666666666\t4.0\t5.0\t6.0\n"  // numbers; a row of them is a MULRK
        "ab\t中文\tab中文\t\tAB\tab 中文!\n"                       // text results, one of them empty
        "FALSE\tTRUE\tTRUE\tTRUE\tFALSE\n" +                       // =A1>B1, =A1<B1, =TRUE(), TRUE, FALSE
        errors_computed +
        "\n" +  // =1/0, =NA(), ... as LibreOffice computes them
        "#NULL!\t#DIV/0!\t#VALUE!\t#REF!\t#NAME?\t#NUM!\t#N/A\n"  // the seven error values
        "2024-01-15\t2024-01-15 12:00:00\t13:30:00\t45306.0\n"    // dates, and a serial in General
        + repeat("ab", 5000) + "\t" + repeat("中", 5000) + "\n"   // results longer than a record
        +
        "1e+16\t1e-05\t-0.5\t1.4142135623730951\tline one\nline two\ttab\there\n"
        "Shared\n";  // shared formulas
    std::string shared;
    for (int i = 1; i <= 20; ++i) {
        shared += number_repr(i) + "\t" + number_repr(2 * i) + "\n";
    }
    EXPECT_EQ(xls2txt(kXls + "formulas.xls"), expected + shared);

    // The same workbook saved by Gnumeric: booleans and errors as BOOLERR cells, long results
    // continued without option bytes, and Excel's results for the formulas that fail.
    std::string gnumeric = expected + shared;
    gnumeric.replace(gnumeric.find(errors_computed), errors_computed.size(),
                     "#DIV/0!\t#N/A\t#VALUE!\t#NAME?\t#REF!\t#NUM!\t#NULL!");
    EXPECT_EQ(xls2txt(kXls + "formulas-gnumeric.xls"), gnumeric);
}

TEST(Xls2txt, Biff5TextInTheWorkbookCodePage) {
    EXPECT_EQ(xls2txt(kXls + "biff5.xls"),
              "Café\n"
              "2.0\t3.0\t5.0\t2.5\t-0.125\t1e+16\t1e-05\n"
              "café €5\tnaïve\tcafé €5naïve\t\tNAÏVE\n"  // windows-1252: € is 0x80
              "FALSE\tTRUE\tFALSE\n"
              "#DIV/0!\t#N/A\t#REF!\n"
              "2024-01-15\t2024-01-15 13:30:00\n"
              "Zweite Seite\n"
              "\n"
              "\n"
              "\t\tGrüße\n");
    EXPECT_EQ(xls2txt(kXls + "biff5-gbk.xls"),
              "Data\n"
              "中文文本\t1.5\t汉字\n"
              "繁體與简体\t全角：ＡＢＣ\n");
}

TEST(Xls2txt, DatesAndTimes) {
    // Column A holds each format code, column B a number in that format.
    const std::vector<std::string> in1900 = {
        "日期",
        "mm-dd-yy\t2024-01-15\t2024-01-16",  // C1 is =B1+1 in a date format
        "d-mmm-yy\t2024-01-15",
        "d-mmm\t2024-01-15",
        "mmm-yy\t2024-01-15",
        "h:mm AM/PM\t13:30:00",
        "h:mm:ss AM/PM\t13:30:00",
        "h:mm\t13:30:00",
        "h:mm:ss\t13:30:00",
        "m/d/yy h:mm\t2024-01-15 13:30:00",
        "mm:ss\t13:30:00",
        "[h]:mm:ss\t13:30:00",  // a time of day only: the day count is left out
        "yyyy\"年\"m\"月\"d\"日\"\t2024-01-15",
        "yyyy-mm-dd hh:mm\t2024-01-16 00:00:00",  // 45306.99999999 is midnight, not 24:00:00
        "yyyy-mm-dd\t1900-02-28",
        "yyyy-mm-dd\t1900-02-29",  // serial 60, the day Excel counts in 1900
        "yyyy-mm-dd\t1900-03-01",
        "yyyy-mm-dd\t1900-01-00",  // 0.25: a time before the first day
        "yyyy-mm-dd\t2100-03-01",  // 2100 is no leap year
        "yyyy-mm-dd\t9999-12-31",
        "yyyy-mm-dd\t-1.0",  // outside the calendar: the number
        "yyyy-mm-dd\t3000000.0",
        "0.00\t45306.0",
        "[Red]0.00\t5.0",
        "General\t45306.0",
    };
    EXPECT_EQ(lines(xls2txt(kXls + "dates.xls")), in1900);

    // The same serial numbers in a workbook that counts from 1904-01-01.
    std::vector<std::string> in1904 = in1900;
    const std::pair<int, const char*> changed[] = {
        {1, "mm-dd-yy\t2028-01-16\t2028-01-17"},
        {2, "d-mmm-yy\t2028-01-16"},
        {3, "d-mmm\t2028-01-16"},
        {4, "mmm-yy\t2028-01-16"},
        {9, "m/d/yy h:mm\t2028-01-16 13:30:00"},
        {12, "yyyy\"年\"m\"月\"d\"日\"\t2028-01-16"},
        {13, "yyyy-mm-dd hh:mm\t2028-01-17 00:00:00"},
        {14, "yyyy-mm-dd\t1904-02-29"},
        {15, "yyyy-mm-dd\t1904-03-01"},
        {16, "yyyy-mm-dd\t1904-03-02"},
        {17, "yyyy-mm-dd\t1904-01-01"},
        {18, "yyyy-mm-dd\t2104-03-02"},
        {19, "yyyy-mm-dd\t2958465.0"},  // past 9999-12-31 when counted from 1904
    };
    for (const auto& [line, text] : changed) {
        in1904[static_cast<std::size_t>(line)] = text;
    }
    EXPECT_EQ(lines(xls2txt(kXls + "dates1904.xls")), in1904);
}

TEST(Xls2txt, DateText) {
    using biff::DateKind;
    struct Case {
        double serial;
        DateKind kind;
        bool date1904;
        const char* text;
    } cases[] = {
        {1, DateKind::Date, false, "1900-01-01"},
        {59.5, DateKind::DateTime, false, "1900-02-28 12:00:00"},
        {61, DateKind::Date, false, "1900-03-01"},
        {2958465.99999, DateKind::DateTime, false, "9999-12-31 23:59:59"},
        {2958465.999999999, DateKind::DateTime, false, ""},  // rounds into year 10000
        {2958466, DateKind::Date, false, ""},
        {-0.5, DateKind::Time, false, ""},
        {0.999999999, DateKind::Time, false, "00:00:00"},
        {1.75, DateKind::Time, false, "18:00:00"},
        {0, DateKind::Date, true, "1904-01-01"},
        {2957003, DateKind::Date, true, "9999-12-31"},
        {2957004, DateKind::Date, true, ""},
        {45306, DateKind::None, false, ""},
        {std::nan(""), DateKind::Date, false, ""},
        {1e300, DateKind::DateTime, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(biff::date_text(c.serial, c.kind, c.date1904), c.text) << c.serial;
    }
}

TEST(Xls2txt, FormatClasses) {
    using biff::DateKind;
    const std::pair<const char*, DateKind> cases[] = {
        {"yyyy-mm-dd", DateKind::Date}, {"d-mmm", DateKind::Date},     {"yyyy/m/d h:mm", DateKind::DateTime},
        {"[h]:mm:ss", DateKind::Time},  {"mm:ss", DateKind::Time},     {"General", DateKind::None},
        {"0.00", DateKind::None},       {"[Red]0.00", DateKind::None}, {"#,##0 \"元\"", DateKind::None},
    };
    for (const auto& [code, kind] : cases) {
        EXPECT_EQ(biff::classify_format(code), kind) << code;
    }
}

TEST(Xls2txt, SharedStringsAcrossContinueRecords) {
    const auto got = lines(xls2txt(kXls + "sst-continue.xls"));
    ASSERT_EQ(got.size(), 2002u);
    EXPECT_EQ(got[0], "Strings");
    for (int i = 1; i <= 2000; ++i) {
        char first[32];
        std::snprintf(first, sizeof first, "row %04d text", i);
        const std::string want = std::string(first) + "\t第" + std::to_string(i) + "行文字\t" +
                                 number_repr(i) + "\t" + number_repr(i * 0.5);
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want);
    }
    EXPECT_EQ(got[2001], std::string(9000, 'x') + "\t" + repeat("汉", 5000));
}

TEST(Xls2txt, SheetOf65536Rows) {
    const auto got = lines(xls2txt(kXls + "rows-65536.xls"));
    ASSERT_EQ(got.size(), 1u + 65536u);
    EXPECT_EQ(got[1], "first");
    EXPECT_EQ(got[32768], "\tmiddle");
    EXPECT_EQ(got[65536], "last\t\t65536.0");
    EXPECT_EQ(got[65535], "");
}

TEST(Xls2txt, FilesThatAreNotWorkbooksFailWithTheirReason) {
    const std::pair<std::string, const char*> cases[] = {
        {kXls + "damaged-notole.xls", "不是 Excel 97-2003 工作簿"},
        {kOffice + "openpyxl.xlsx", "不是 Excel 97-2003 工作簿"},
        {kOffice + "damaged-ole.xlsx", "不是 Excel 97-2003 工作簿"},
        {kXls + "missing.xls", "文件不存在或无法打开"},
        {kXls + "damaged-truncated.xls", "文件已损坏"},
        {kXls + "damaged-reclen.xls", "记录长度 65520 超过上限"},
        {kXls + "damaged-sstindex.xls", "共享字符串索引 2147483632 超出范围"},
    };
    for (const auto& [path, reason] : cases) {
        const std::string what = failure_of(path);
        EXPECT_THAT(what, HasSubstr("无法读取 xls 工作簿（")) << path;
        EXPECT_THAT(what, HasSubstr(reason)) << path;
        EXPECT_THAT(what, HasSubstr(path)) << path;
    }
}

TEST(Xls2txt, ReaderFailureIsLoggedAndGoesToTheOfficeWay) {
    const std::string path = kXls + "damaged-sstindex.xls";
    testing::internal::CaptureStderr();
    try {
        qutils::xls2txt::process(path, "/nonexistent/d.xlsx", 3);
    } catch (const std::exception&) {
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("共享字符串索引"));
    EXPECT_THAT(log, HasSubstr("尝试Win32转存:" + path));
}

// Every prefix of a real workbook stream, and bytes flipped all through it, end in a result or a
// Failure: never a crash, never an exception of another kind.
TEST(Xls2txt, DamagedStreamsFailCleanly) {
    const std::string stream = workbook_stream(kXls + "formulas.xls");
    ASSERT_GT(stream.size(), 20000u);
    for (std::size_t n = 0; n < stream.size(); n += 7) {
        EXPECT_NE(reason_of(stream.substr(0, n)), "(no failure)") << n;
    }
    std::string flipped = stream;
    for (std::size_t i = 0; i < stream.size(); i += 13) {
        flipped[i] = static_cast<char>(~flipped[i]);
        try {
            biff::workbook_text(flipped, qutils::xls2txt::kOutputLimit);
        } catch (const biff::Failure&) {
        }
        flipped[i] = stream[i];
    }
}

TEST(Xls2txt, RecordReaderCells) {
    // Cells out of order, one written twice, a row past the last value declared by DIMENSIONS, an
    // embedded chart whose records are not the sheet's.
    const std::string dims = rec(0x0200, u32(0) + u32(4) + u16(0) + u16(3) + u16(0));
    const std::string chart = bof(0x20) + number(0, 0, 99) + eof();
    const std::string cells = dims + number(1, 2, 3) + label(0, 1, "b") + number(0, 0, 1) + number(0, 0, 2) +
                              chart + boolerr(1, 0, 1, false) + boolerr(1, 1, 0x24, true) +
                              number(2, 0, 45306, 1) +
                              rec(0x00BE, u16(2) + u16(1) + u16(0) + u16(0) + u16(2));
    EXPECT_EQ(text_of(workbook({{"S", cells}, {"Chart", "", 2}})),
              "S\n"
              "2.0\tb\n"
              "TRUE\t#NUM!\t3.0\n"
              "2024-01-15\n"  // MULBLANK cells have no value
              "\n"
              "Chart\n");

    // RK and MULRK numbers: whole, divided by 100, the high bits of a double.
    const std::string mulrk =
        rec(0x00BD, u16(0) + u16(1) + u16(0) + u32(5u << 2 | 2 | 1) + u16(0) + u32(0x3FF00000u) + u16(2));
    EXPECT_EQ(
        text_of(workbook(
            {{"R", rec(0x027E, cell(0, 0, 0) + u32(static_cast<std::uint32_t>(-7) << 2 | 2)) + mulrk}})),
        "R\n-7.0\t0.05\t1.0\n");

    // UTF-16 text: a surrogate pair is one character, a lone surrogate the replacement character.
    const std::string utf16 = u16(0xD83D) + u16(0xDE00) + u16(0xD800) + u16('a');
    EXPECT_EQ(text_of(workbook({{"U", rec(0x0204, cell(0, 0, 0) + ustr(utf16, true))}})),
              "U\n😀\uFFFDa\n");

    // A BIFF5 workbook: LABEL text and sheet names in the code page of its CODEPAGE record.
    const std::string gbk_label = rec(0x0204, cell(0, 0, 0) + u16(4) + "\xD6\xD0\xCE\xC4");
    const std::string gbk_string = formula(0, 1, special(0, 0)) + rec(0x0207, u16(4) + "\xBA\xBA\xD7\xD6");
    EXPECT_EQ(text_of(workbook({{"\xB1\xED", gbk_label + gbk_string}}, rec(0x0042, u16(936)), 0x0500)),
              "表\n中文\t汉字\n");  // counts are of bytes, not of characters
    EXPECT_EQ(text_of(workbook({{"\xE9", ""}}, "", 0x0500)), "é\n");  // Windows Latin 1 without CODEPAGE
    EXPECT_THAT(reason_of(workbook({{"S", ""}}, rec(0x0042, u16(1)), 0x0500)), HasSubstr("不支持的代码页 1"));
}

TEST(Xls2txt, RecordReaderSharedStrings) {
    // One table over five records: "abcdef" begun as one-byte characters and continued as UTF-16,
    // "中文x" begun as UTF-16 and continued as one-byte characters, "hi" with its character count
    // split between two records and its rich-text runs and phonetic data straddling the next
    // boundary, then "z".
    const std::string sst = rec(0x00FC, u32(4) + u32(4) + u16(6) + '\0' + "ab") +
                            rec(0x003C, "\x01" + u16('c') + u16('d') + u16('e') + u16('f') + u16(3) + "\x01" +
                                            u16(0x4E2D) + u16(0x6587)) +
                            rec(0x003C, std::string("\0x\x02", 3)) +
                            rec(0x003C, std::string("\0\x0C", 2) + u16(1) + u32(3) + "hi" + "RU") +
                            rec(0x003C, "N!" + std::string("pho") + u16(1) + '\0' + "z");
    const std::string cells = labelsst(0, 0, 0) + labelsst(0, 1, 1) + labelsst(0, 2, 2) + labelsst(0, 3, 3);
    EXPECT_EQ(text_of(workbook({{"S", cells}}, sst)), "S\nabcdef\t中文x\thi\tz\n");
    EXPECT_THAT(reason_of(workbook({{"S", labelsst(0, 0, 4)}}, sst)),
                HasSubstr("共享字符串索引 4 超出范围（共 4 个）"));

    // A table that declares more strings than it holds keeps those it holds; a string cut short fails.
    const std::string short_table = rec(0x00FC, u32(9) + u32(9) + ustr("one"));
    EXPECT_EQ(text_of(workbook({{"S", labelsst(0, 0, 0)}}, short_table)), "S\none\n");
    EXPECT_THAT(reason_of(workbook({{"S", ""}}, rec(0x00FC, u32(1) + u32(1) + u16(5) + '\0' + "on"))),
                HasSubstr("SST 记录中的数据被截断"));
}

TEST(Xls2txt, RecordReaderRejects) {
    const std::string ok = number(0, 0, 1);
    const std::pair<std::string, const char*> cases[] = {
        {"", "工作簿数据流为空"},
        {rec(0x0009, u16(2) + u16(0x10)), "不支持 Excel 2.x 至 4.x"},
        {bof(5, 0x0400), "不支持的 BIFF 版本 0x0400"},
        {bof(0x10), "不以全局区开头"},
        {bof(5) + xf(0), "全局区缺少 EOF 记录"},
        {bof(5) + u16(0x00E0) + u16(9000) + std::string(9000, '\0'), "记录长度 9000 超过上限"},
        {bof(5) + u16(0x00E0) + u16(20) + std::string(10, '\0'), "记录被截断"},
        {workbook({{"S", number(0, 256, 1)}}), "列号 256 超出范围"},
        {workbook({{"S", number(0, 0, 1, 2)}}), "格式索引 2 超出范围"},
        {workbook({{"S", rec(0x0203, cell(0, 0, 0))}}), "NUMBER 记录过短"},
        {workbook({{"S", rec(0x00BD, u16(0) + u16(0) + u16(0) + u32(2) + u16(3))}}),
         "MULRK 记录的长度与列范围不符"},
        {workbook({{"S", boolerr(0, 0, 0x63, true)}}), "未知的错误值 0x0063"},
        {workbook({{"S", formula(0, 0, special(0, 0)) + ok}}), "缺少 STRING 记录"},
        {workbook({{"S", formula(0, 0, special(9, 0))}}), "未知的公式结果类型 9"},
        {workbook({{"S", rec(0x0200, u32(0) + u32(65537) + u32(0) + u16(0))}}), "行数 65537 超出范围"},
        {workbook({{"S", rec(0x0204, cell(0, 0, 0) + u16(5) + '\0' + "ab")}}), "LABEL 记录中的数据被截断"},
        {workbook({{"S", ok}}).substr(0, workbook({{"S", ok}}).size() - 4), "缺少 EOF 记录"},
    };
    for (const auto& [stream, reason] : cases) {
        EXPECT_THAT(reason_of(stream), HasSubstr(reason));
    }
    // Sheets that start outside the stream or inside a record, and sheets that all point at the
    // same bytes, which would make the work grow with their number.
    EXPECT_THAT(reason_of(workbook({{"A", ok, 0, -1, 1L << 30}})), HasSubstr("工作表「A」的位置超出数据流"));
    EXPECT_THAT(reason_of(workbook({{"A", ok, 0, -1, 4}})), HasSubstr("工作表「A」不以 BOF 记录开头"));
    std::string many;
    for (int i = 0; i < 50; ++i) {
        many += number(static_cast<unsigned>(i), 0, i);
    }
    EXPECT_THAT(reason_of(workbook({{"A", many}, {"B", "", 0, 0}, {"C", "", 0, 0}})), HasSubstr("互相重叠"));
}

TEST(Xls2txt, EncryptedAndOversizedWorkbooks) {
    const std::string encrypted = ole(bof(5) + rec(0x002F, u16(1) + std::string(52, '\0')) + eof());
    try {
        xls2txt_bytes(encrypted, "secret.xls");
        ADD_FAILURE() << "no failure";
    } catch (const ExtractError& e) {
        EXPECT_STREQ(e.what(), "xls 工作簿有密码保护，无法读取：secret.xls");
    }

    // One shared string in many cells: the text grows past the limit although the file stays small.
    std::string cells;
    for (unsigned r = 0; r < 200; ++r) {
        cells += labelsst(r, 0, 0);
    }
    const std::string sst = rec(0x00FC, u32(200) + u32(1) + ustr(std::string(100, 'w')));
    const std::string stream = workbook({{"S", cells}}, sst);
    EXPECT_EQ(text_of(stream, 30000).size(), 2 + 200 * 101u);
    EXPECT_THROW(text_of(stream, 10000), biff::TooLarge);

    // The public entry point reads the same stream from an OLE2 container, under either stream name.
    EXPECT_EQ(xls2txt_bytes(ole(stream), "m.xls"), text_of(stream));
    EXPECT_EQ(xls2txt_bytes(ole(stream, "Book"), "m.xls"), text_of(stream));
    EXPECT_THAT(failure_of_bytes(ole(stream, "Other")), HasSubstr("文件中没有工作簿"));
}
