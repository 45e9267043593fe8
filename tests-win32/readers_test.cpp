// The readers that need no library in the Windows build, on the fixtures of the Linux tests: the .ppt
// reader (our own compound-file reader instead of libgsf), the .et reader (the BIFF reader, code pages
// through the system's tables instead of ICU) and the .wps route (antiword for a Word 97 document, the
// office way for the rest). Each gives the same text as on Linux (tests/qutils/ppt2txt, xls2txt,
// wps2txt).
#include <doctest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "office_scenario.h"
#include "platform/codepage.h"
#include "platform/office.h"
#include "platform/win32/win32_api.h"
#include "qutils/common.h"
#include "qutils/et2txt/et2txt.h"
#include "qutils/ppt2txt/ppt2txt.h"
#include "qutils/subprocess.h"
#include "qutils/wps2txt/wps2txt.h"
#include "qutils/xls2txt/xls2txt.h"
#include "test_support.h"
#include "tests/platform/codepage/codepage_cases.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(LUMADEX_FIXTURES_WIN);
const std::string kPpt = kFixtures + "/ppt/";

// tests/qutils/wps2txt: what the .xlsx route writes for the office re-save of ledger.et.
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

// A throw-away folder in the temporary folder.
class TempDir {
  public:
    TempDir() {
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = fs::path(temp) / (L"lumadex-readers-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(++counter));
        fs::create_directories(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path(const std::wstring& name) const { return dir_ / name; }
    std::string utf8(const std::wstring& name) const {
        return platform::win32::to_utf8(path(name).wstring());
    }

  private:
    fs::path dir_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The outcome of a route with no office application installed: its text, or the failure it raised.
struct RouteOutcome {
    std::string text;
    std::string failure;
    std::string log;
    bool copy_read = false;
};

template <class Route>
RouteOutcome run_route(const TempDir& dir, Route route) {
    RouteOutcome outcome;
    const qutils::com::Reader read_copy = [&](const std::string&) {
        outcome.copy_read = true;
        return std::string("copy");
    };
    test_support::StderrCapture capture(dir.path(L"stderr.txt"));
    try {
        outcome.text = route(read_copy);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    outcome.log = capture.finish();
    return outcome;
}

std::string process_child() {
    return platform::win32::to_utf8(test_support::beside_self(PROCESS_CHILD_EXE));
}

}  // namespace

TEST_CASE("a .ppt written by LibreOffice is read without an office application") {
    const std::string text = qutils::ppt2txt::ppt2txt(kPpt + "deck.ppt");
    CHECK(text.rfind("\n第1页\n演示文稿标题 deck-title-3301\n第一个要点 first-point-1102\n", 0) == 0);
    CHECK(text.find("\n第2页\n表格页 table-slide-4406\n名称\n数量\n备注\n") != std::string::npos);
    CHECK(text.find("\n第5页\n结束语 closing-5505\n谢谢 thanks-5506") != std::string::npos);
    CHECK(text.find("notes-only-9913") == std::string::npos);
    CHECK_THROWS_AS(qutils::ppt2txt::ppt2txt(kPpt + "damaged-cycle.ppt"), qutils::ExtractError);
    CHECK_THROWS_AS(qutils::ppt2txt::ppt2txt(kPpt + "damaged-cut.ppt"), qutils::ExtractError);
}

TEST_CASE("readers: an Excel 97 .et gives the CSV text of Linux, and the office way is not asked") {
    CHECK(qutils::et2txt::et2txt(kPpt + "ledger.et") == kLedgerCsv);
    TempDir dir;
    const RouteOutcome outcome = run_route(dir, [&](const qutils::com::Reader& read_copy) {
        return qutils::et2txt::route(kPpt + "ledger.et", dir.utf8(L"copy.xlsx"), 3, read_copy);
    });
    CHECK(outcome.text == kLedgerCsv);
    CHECK(outcome.failure.empty());
    CHECK_FALSE(outcome.copy_read);
    CHECK(outcome.log.find("尝试Win32转存") == std::string::npos);
}

TEST_CASE("readers: an .et the reader refuses takes the office way (WPS spreadsheets)") {
    TempDir dir;
    write_file(dir.path(L"junk.et"), std::string(2048, '\x07'));
    const std::string refused[] = {kFixtures + "/xls/biff5.xls", kPpt + "memo.wps", dir.utf8(L"junk.et"),
                                   kPpt + "ledger-missing.et"};
    for (const std::string& path : refused) {
        CAPTURE(path);
        CHECK_THROWS_AS(qutils::et2txt::et2txt(path), qutils::ExtractError);
        const RouteOutcome outcome = run_route(dir, [&](const qutils::com::Reader& read_copy) {
            return qutils::et2txt::route(path, dir.utf8(L"copy.xlsx"), 3, read_copy);
        });
        // No WPS here: the spreadsheet getter's last ProgID is named in the failure.
        CHECK(outcome.failure.find("ket.Application") != std::string::npos);
        CHECK(outcome.log.find("尝试Win32转存:" + path) != std::string::npos);
        CHECK_FALSE(outcome.copy_read);
    }
}

TEST_CASE("readers: BIFF5 text in the workbook's code page through the system's tables") {
    // tests/qutils/xls2txt: windows-1252 (€ is 0x80) and GBK (code page 936).
    const std::string western = qutils::xls2txt::xls2txt(kFixtures + "/xls/biff5.xls");
    CHECK(western.find("café €5\tnaïve\tcafé €5naïve\t\tNAÏVE\n") != std::string::npos);
    CHECK(western.find("\t\tGrüße\n") != std::string::npos);
    CHECK(qutils::xls2txt::xls2txt(kFixtures + "/xls/biff5-gbk.xls") ==
          "Data\n"
          "中文文本\t1.5\t汉字\n"
          "繁體與简体\t全角：ＡＢＣ\n");
}

TEST_CASE("readers: workbooks the BIFF reader refuses fail with their reason, as on Linux") {
    const std::string xls = kFixtures + "/xls/";
    const std::pair<std::string, const char*> cases[] = {
        {xls + "missing.xls", "文件不存在或无法打开"},
        {xls + "damaged-notole.xls", "或文件已损坏"},
        {xls + "damaged-truncated.xls", "OLE2"},
        {xls + "damaged-reclen.xls", "记录长度 65520 超过上限"},
        {xls + "damaged-sstindex.xls", "共享字符串索引 2147483632 超出范围"},
    };
    for (const auto& [path, reason] : cases) {
        CAPTURE(path);
        std::string what;
        try {
            qutils::xls2txt::xls2txt(path);
        } catch (const qutils::ExtractError& e) {
            what = e.what();
        }
        CHECK(what.find("无法读取 xls 工作簿（") == 0);
        CHECK(what.find(reason) != std::string::npos);
        CHECK(what.find(path) != std::string::npos);
    }
}

TEST_CASE("readers: the code-page decoder gives the text it gives on Linux") {
    for (const auto& c : codepage_cases::kCases) {
        CAPTURE(c.page);
        platform::CodePageDecoder decoder(c.page);
        REQUIRE(decoder.valid());
        std::u16string out = u"kept:";
        REQUIRE(decoder.decode(c.bytes, out));
        CHECK(out == u"kept:" + c.text);
    }
    for (const unsigned page : codepage_cases::kUnknownPages) {
        CAPTURE(page);
        platform::CodePageDecoder decoder(page);
        CHECK_FALSE(decoder.valid());
        std::u16string out;
        CHECK_FALSE(decoder.decode("abc", out));
    }
}

TEST_CASE("readers: a Word 97 .wps goes to antiword, an older .wps straight to the office way") {
    TempDir dir;
    write_file(dir.path(L"old.wps"), std::string("\x0f\x00WPS 2000 document", 18) + std::string(512, 'x'));
    CHECK(qutils::wps2txt::is_word_document(kPpt + "memo.wps"));
    CHECK_FALSE(qutils::wps2txt::is_word_document(dir.utf8(L"old.wps")));
    CHECK_FALSE(qutils::wps2txt::is_word_document(kPpt + "ledger.et"));

    // No antiword beside the program (nor on PATH): its failure is logged and the WPS word processor
    // is asked, as for a document antiword cannot read.
    const std::string antiword = dir.utf8(L"antiword\\antiword.exe");
    RouteOutcome outcome = run_route(dir, [&](const qutils::com::Reader& read_copy) {
        return qutils::wps2txt::route(kPpt + "memo.wps", dir.utf8(L"copy.docx"), antiword, 3, read_copy);
    });
    CHECK(outcome.log.find("无法启动 antiword（找不到可执行文件）：" + antiword) != std::string::npos);
    CHECK(outcome.log.find("尝试Win32转存:" + kPpt + "memo.wps") != std::string::npos);
    CHECK(outcome.failure.find("kwps.Application") != std::string::npos);
    CHECK_FALSE(outcome.copy_read);

    // An older WPS format, and any .wps when there is no antiword path: the office way without a try.
    for (const auto& [path, tool] :
         {std::pair<std::string, std::string>{dir.utf8(L"old.wps"), antiword}, {kPpt + "memo.wps", ""}}) {
        CAPTURE(path);
        outcome = run_route(dir, [&](const qutils::com::Reader& read_copy) {
            return qutils::wps2txt::route(path, dir.utf8(L"copy.docx"), tool, 3, read_copy);
        });
        CHECK(outcome.log.find("antiword") == std::string::npos);
        CHECK(outcome.log.find("尝试Win32转存") == std::string::npos);
        CHECK(outcome.failure.find("kwps.Application") != std::string::npos);
    }
}

TEST_CASE("readers: the helper-program runner of the .doc and .wps routes") {
    // Arguments reach the program as given, its output comes back whole, its exit code is kept.
    qutils::RunOptions options;
    options.environment = {"HOME=C:\\程序\\antiword"};
    qutils::RunResult r =
        qutils::run_process(process_child(), {process_child(), "args", "两 个", "a\"b"}, options);
    CHECK(r.succeeded());
    CHECK(r.out == process_child() + std::string(1, '\0') + "args" + std::string(1, '\0') + "两 个" +
                       std::string(1, '\0') + "a\"b" + std::string(1, '\0'));
    r = qutils::run_process(process_child(), {process_child(), "exit", "7"});
    CHECK(r.exited);
    CHECK(r.exit_code == 7);
    CHECK_FALSE(r.succeeded());

    // The given environment, and what a Windows program needs to start besides it.
    r = qutils::run_process(process_child(), {process_child(), "env"}, options);
    CHECK(r.out.find(std::string("HOME=C:\\程序\\antiword") + '\0') != std::string::npos);
    CHECK(r.out.find("SystemRoot=") != std::string::npos);

    // The output cap, and a program that outlives its time limit is ended near it.
    options.output_limit = 5;
    r = qutils::run_process(process_child(), {process_child(), "args", "0123456789"}, options);
    CHECK(r.out.size() == 5);
    CHECK(r.out_truncated);
    options.time_limit = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    r = qutils::run_process(process_child(), {process_child(), "hang"}, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    CHECK(r.timed_out);
    CHECK(took.count() < 15);

    // A program that is not there.
    CHECK_THROWS_AS(qutils::run_process("C:\\no-such-folder\\antiword.exe", {}), qutils::ExtractError);
    CHECK(qutils::find_in_path("no-such-program-8841").empty());
    // The program folder names antiword without its extension, as on Linux.
    const std::string bare = process_child().substr(0, process_child().size() - 4);
    CHECK(qutils::find_in_path(bare) == process_child());
    CHECK_FALSE(qutils::find_in_path("cmd").empty());
}

TEST_CASE("readers: the office way of the .et and .wps routes reaches the WPS applications") {
    office_scenario::Scenario s;
    s.register_server(L"ket.Application", L"et");
    s.register_server(L"kwps.Application", L"wps");
    office_scenario::write_file(s.path(L"junk.et"), std::string(2048, '\x07'));
    const qutils::com::Reader read_copy = [](const std::string& path) {
        return office_scenario::read_file(fs::u8path(path));
    };

    // The spreadsheet application re-saves what the reader refuses; its copy is the text.
    const std::string junk = s.path_utf8(L"junk.et");
    const std::string et_text = qutils::et2txt::route(junk, s.path_utf8(L"copy.xlsx"), 5, read_copy);
    CHECK(et_text.rfind("et SaveAs ", 0) == 0);
    CHECK(et_text.find(" of " + junk) != std::string::npos);
    CHECK_FALSE(fs::exists(s.path(L"copy.xlsx")));

    // A Word 97 .wps without antiword: the word processor's copy is the text.
    const std::string wps_text = qutils::wps2txt::route(kPpt + "memo.wps", s.path_utf8(L"copy.docx"),
                                                        s.path_utf8(L"antiword\\antiword.exe"), 5, read_copy);
    CHECK(wps_text.rfind("wps SaveAs ", 0) == 0);
    CHECK(wps_text.find(" of " + kPpt + "memo.wps") != std::string::npos);
    CHECK_FALSE(fs::exists(s.path(L"copy.docx")));
}
