// The office way on Windows: the automation getters (ProgID order, attach before start, start-up
// settings) and the watchdog conversion, against a stand-in automation server that records every call.
// Each scenario registers its servers under fresh CLSIDs: once a local server has been killed, the
// system may refuse to start that class again for the rest of the session.
#include <doctest.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "office_scenario.h"
#include "platform/office.h"
#include "platform/win32/win32_api.h"
#include "qutils/com/com.h"
#include "qutils/killwindow.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using office_scenario::read_file;
using office_scenario::Scenario;
using office_scenario::write_file;
using platform::win32::to_utf8;
using qutils::com::Getter;

// A process that can no longer be opened counts as ended. Otherwise the handle is waited on for up
// to wait_ms, since it becomes signalled when the process exits; a timeout gives false.
// SYNCHRONIZE is the one right the wait needs.
bool process_ended(DWORD pid, DWORD wait_ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        return true;
    }
    const bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Counts without overlap, because the search resumes after the whole match: "aa" is found once in
// "aaa". `part` must not be empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

using test_support::StderrCapture;

// The last n lines. The min keeps the start iterator inside the vector: with 3 lines and n = 4 all
// 3 come back, so a comparison with 4 expected lines fails cleanly instead of reading before the
// beginning.
std::vector<std::string> tail(const std::vector<std::string>& lines, size_t n) {
    return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())),
                                    lines.end());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_CASE(
    "com: a start applies its kind's start-up settings in order; a second getter attaches, sets nothing") {
    Scenario s;
    s.register_server(L"Word.Application", L"word");
    s.register_server(L"Excel.Application", L"excel");
    s.register_server(L"PowerPoint.Application", L"powerpoint");
    // Each getter's result is a temporary, released when its CHECK ends. Kept in a variable, it
    // would still be held when the next getter runs, and a second hold on one thread is refused
    // (see the hold test below).
    CHECK(qutils::com::GetWord());
    CHECK(qutils::com::GetExcel());
    CHECK(qutils::com::GetPowerPoint());
    // The number after # tells the processes of one flavour apart. The sequences differ by kind:
    // PowerPoint gets no Visible setting, and Excel and PowerPoint each add a document of their
    // own after the settings. The comparison is exact, so an extra, missing or reordered call
    // fails the test.
    const std::vector<std::string> started{
        "word#1 start",
        "word#1 put Visible I4:0",
        "word#1 put DisplayAlerts I4:0",
        "excel#1 start",
        "excel#1 put Visible I4:0",
        "excel#1 put DisplayAlerts I4:0",
        "excel#1 get Workbooks",
        "excel#1 Workbooks.Add",
        "powerpoint#1 start",
        "powerpoint#1 put DisplayAlerts I4:0",
        "powerpoint#1 get Presentations",
        "powerpoint#1 Presentations.Add BOOL:false",
    };
    CHECK(s.calls() == started);
    CHECK(s.pids().size() == 3);

    // The running instance is found and only checked: no setting of the user's instance changes.
    {
        auto again = qutils::com::GetWord();
        REQUIRE(again);
        again->open(s.path_utf8(L"a.doc"));
    }
    // The second getter may add a check and the open call, but no "start" and no "put" line.
    // Appending to the first list also proves that nothing was recorded between the two steps.
    std::vector<std::string> expected = started;
    expected.push_back("word#1 check");
    expected.push_back("word#1 get Documents");
    expected.push_back("word#1 Documents.OpenNoRepairDialog BSTR:" + s.path_utf8(L"a.doc") +
                       " BOOL:false BOOL:true");
    CHECK(s.calls() == expected);
    CHECK(s.pids().size() == 3);
}

TEST_CASE("com: each getter tries its ProgIDs in order, the WPS-only ones never the Microsoft one") {
    struct Row {
        const char* name;
        Getter getter;
        std::vector<std::pair<std::wstring, std::wstring>> registered;  // ProgID, stand-in flavour
        const char* chosen;
        const char* open_call;
    };
    // Rows with one registered server test the fallback to a later ProgID; rows with two test
    // which one is preferred. The two WPS-only getters must pass over a Microsoft server that is
    // registered and could be started.
    const Row rows[] = {
        {"GetExcel without Excel", Getter::Excel, {{L"ket.Application", L"et"}}, "et", "Workbooks.Open"},
        {"GetEtExcel beside Excel",
         Getter::EtExcel,
         {{L"Excel.Application", L"excel"}, {L"ket.Application", L"et"}},
         "et",
         "Workbooks.Open"},
        {"GetWord beside WPS",
         Getter::Word,
         {{L"Word.Application", L"word"}, {L"kwps.Application", L"wps"}},
         "word",
         "Documents.OpenNoRepairDialog"},
        {"GetWord without Word",
         Getter::Word,
         {{L"kwps.Application", L"wps"}},
         "wps",
         "Documents.OpenNoRepairDialog"},
        {"GetWpsWord beside Word",
         Getter::WpsWord,
         {{L"Word.Application", L"word"}, {L"kwps.Application", L"wps"}},
         "wps",
         "Documents.OpenNoRepairDialog"},
        {"GetPowerPoint without PowerPoint",
         Getter::PowerPoint,
         {{L"kwpp.Application", L"wpp"}},
         "wpp",
         "Presentations.Open"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        // A new scenario for each row keeps an earlier row's registrations and recorded calls out
        // of this one.
        Scenario s;
        for (const auto& [prog_id, flavour] : row.registered) {
            s.register_server(prog_id, flavour);
        }
        {
            auto app = qutils::com::get_application(row.getter);
            REQUIRE(app);
            app->open(s.path_utf8(L"x"));
        }
        const std::vector<std::string> calls = s.calls();
        REQUIRE(!calls.empty());
        CHECK(calls.front() == std::string(row.chosen) + "#1 start");
        // Comparing the position with 0 makes this a prefix test; the arguments after BSTR: are
        // left out, as the exact calls are checked in the conversion test.
        CHECK(calls.back().find(std::string(row.chosen) + "#1 " + row.open_call + " BSTR:") == 0);
        // One line from another flavour means the wrong server was at least started. For
        // "GetEtExcel beside Excel", an "excel#1 start" anywhere in the list fails here even if et
        // did the opening.
        for (const std::string& call : calls) {
            CHECK(call.rfind(std::string(row.chosen) + "#1 ", 0) == 0);
        }
    }
}

TEST_CASE("com: with no application registered the getters raise and log the last ProgID's failure") {
    Scenario s;
    struct Row {
        Getter getter;
        const char* last_prog_id;
    };
    // The failure that surfaces is that of the last ProgID tried. Word and WpsWord therefore
    // report the same name, although Word also tries Word.Application first.
    const Row rows[] = {{Getter::Word, "kwps.Application"},
                        {Getter::WpsWord, "kwps.Application"},
                        {Getter::Excel, "ket.Application"},
                        {Getter::EtExcel, "ket.Application"},
                        {Getter::PowerPoint, "kwpp.Application"}};
    for (const Row& row : rows) {
        CAPTURE(row.last_prog_id);
        StderrCapture capture(s.path(L"stderr.txt"));
        std::string failure;
        try {
            qutils::com::get_application(row.getter);
        } catch (const platform::OfficeError& e) {
            failure = e.what();
        }
        const std::string log = capture.finish();
        CHECK(failure.find(row.last_prog_id) != std::string::npos);
        CHECK(failure.find("0x800401F3") != std::string::npos);  // no such class registered
        CHECK(!failure.empty());
        // The log must hold the very text that was thrown. Searching for an empty string succeeds
        // at once, so this line proves something only together with the non-empty check above.
        CHECK(log.find(failure) != std::string::npos);
    }

    // The conversion's failure path runs too, and the copy is removed on failure as on success.
    write_file(s.path(L"stale.docx"), "older copy");
    StderrCapture capture(s.path(L"stderr.txt"));
    bool read = false;
    CHECK_THROWS_AS(
        qutils::com::watchdog_convert(Getter::Word, s.path_utf8(L"a.doc"), s.path_utf8(L"stale.docx"), 3,
                                      [&](const std::string&) {
                                          read = true;
                                          return std::string();
                                      }),
        platform::OfficeError);
    CHECK(capture.finish().find("调用关闭全部Office") != std::string::npos);
    // No application means no converted copy, so the reader callback must not have run on the
    // stale file.
    CHECK_FALSE(read);
    CHECK(GetFileAttributesW(s.path(L"stale.docx").c_str()) == INVALID_FILE_ATTRIBUTES);
}

TEST_CASE("com: a running instance that does not answer is passed over and a new one started") {
    Scenario s;
    const std::wstring clsid = s.register_server(L"Word.Application", L"word");
    // The instance is running before the getter is called, so attaching is tried first and has to
    // fail before a new process may be started.
    s.launch(clsid, L"word", L"--no-answer");
    {
        auto app = qutils::com::GetWord();
        REQUIRE(app);
        app->open(s.path_utf8(L"b.doc"));
    }
    // The refused check comes before word#2's start, and word#1 receives nothing after it: neither
    // settings nor a document go to the instance that did not answer.
    const std::vector<std::string> expected{
        "word#1 start no-answer",
        "word#1 check refused",
        "word#2 start",
        "word#2 put Visible I4:0",
        "word#2 put DisplayAlerts I4:0",
        "word#2 get Documents",
        "word#2 Documents.OpenNoRepairDialog BSTR:" + s.path_utf8(L"b.doc") + " BOOL:false BOOL:true",
    };
    CHECK(s.calls() == expected);
}

TEST_CASE(
    "com: a watchdog conversion of each kind sends the exact calls, returns the text, deletes the copy") {
    struct Row {
        Getter getter;
        const wchar_t* prog_id;
        const char* flavour;
        const wchar_t* copy;
        std::vector<std::string> calls;  // with {src} and {copy} for the paths
        // Passed as the last argument of the conversion; it decides whether the log carries the
        // elapsed-time line.
        bool timed;
    };
    const Row rows[] = {
        {Getter::Word,
         L"Word.Application",
         "word",
         L"0123456789abcdef0123456789abcdef.docx",
         {"get Documents", "Documents.OpenNoRepairDialog BSTR:{src} BOOL:false BOOL:true",
          "Document.SaveAs BSTR:{copy} I4:12", "Document.Close"},
         false},
        {Getter::Excel,
         L"Excel.Application",
         "excel",
         L"0123456789abcdef0123456789abcdef.xlsx",
         {"get Workbooks", "Workbooks.Open BSTR:{src} I4:0 BOOL:true", "Document.SaveAs BSTR:{copy} I4:51",
          "Document.Close"},
         false},
        {Getter::PowerPoint,
         L"PowerPoint.Application",
         "powerpoint",
         L"0123456789abcdef0123456789abcdef.pptx",
         {"get Presentations", "Presentations.Open BSTR:{src} BOOL:true BOOL:false BOOL:false",
          "Document.SaveAs BSTR:{copy}", "Document.Close"},
         true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.flavour);
        Scenario s;
        const std::string flavour = row.flavour;
        // Widening char by char is correct here because the flavour names are plain ASCII.
        s.register_server(row.prog_id, std::wstring(flavour.begin(), flavour.end()));
        // A name with Chinese characters and a space shows that the path survives the way from
        // UTF-8 to the automation string and back into the recorded call.
        const std::string source = s.path_utf8(L"季度 报告.doc");
        const std::string copy = s.path_utf8(row.copy);
        write_file(s.path(L"季度 报告.doc"), "the original");
        StderrCapture capture(s.path(L"stderr.txt"));
        const std::string text = qutils::com::watchdog_convert(
            row.getter, source, copy, 3, [](const std::string& path) { return read_file(fs::u8path(path)); },
            row.timed);
        const std::string log = capture.finish();

        std::vector<std::string> expected;
        // The call is taken by value because the marks are replaced in it. A row holds each mark
        // at most once per call, so one find per mark is enough: "Document.SaveAs BSTR:{copy}
        // I4:12" becomes the same line with the real path.
        for (std::string call : row.calls) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"{src}", source}, {"{copy}", copy}}) {
                const size_t at = call.find(mark);
                if (at != std::string::npos) {
                    call.replace(at, mark.size(), value);
                }
            }
            // Index 2 must stay the SaveAs call in each row: the text check below cuts its
            // arguments out of expected[2], from "BSTR:" on. For Word the text is thus "word
            // SaveAs BSTR:", the copy's path, " I4:12 of " and the source's path.
            expected.push_back(std::string(row.flavour) + "#1 " + call);
        }
        // The start-up calls come first and have their own test, so the last four lines are
        // compared, which also shows that nothing follows Document.Close.
        CHECK(tail(s.calls(), expected.size()) == expected);
        // What the application wrote is what the reader returned; the copy is gone afterwards.
        CHECK(text == std::string(row.flavour) + " SaveAs " + expected[2].substr(expected[2].find("BSTR:")) +
                          " of " + source);
        CHECK_FALSE(fs::exists(s.path(row.copy)));
        CHECK(read_file(s.path(L"季度 报告.doc")) == "the original");
        // Comparing the two booleans tests both directions: the timing line is present for the
        // timed row and absent for the others.
        CHECK((log.find("耗时：") != std::string::npos) == row.timed);
        CHECK(log.find("调用关闭全部Office") == std::string::npos);
    }
}

TEST_CASE(
    "com: a hung Open is ended by the watchdog near the limit; the old copy stays; the next one starts "
    "afresh") {
    Scenario s;
    // The switch makes the server block inside the open call, so the conversion cannot return
    // until the watchdog ends the process.
    const std::wstring clsid = s.register_server(L"Word.Application", L"word", L"--hang=OpenNoRepairDialog");
    write_file(s.path(L"copy.docx"), "an older copy");
    StderrCapture capture(s.path(L"stderr.txt"));
    bool read = false;
    std::string failure;
    const auto start = std::chrono::steady_clock::now();
    try {
        qutils::com::watchdog_convert(Getter::Word, s.path_utf8(L"hang.doc"), s.path_utf8(L"copy.docx"), 3,
                                      [&](const std::string&) {
                                          read = true;
                                          return std::string();
                                      });
    } catch (const platform::OfficeError& e) {
        failure = e.what();
    }
    const double elapsed = seconds_since(start);
    const std::string log = capture.finish();
    MESSAGE("hung conversion ended after " << elapsed << " s: " << failure);

    CHECK(failure.find("OpenNoRepairDialog") != std::string::npos);
    // The lower bound shows that the 3 second limit was not cut short. The upper one leaves room
    // for ending the process and cleaning up, yet fails if the caller stays blocked.
    CHECK(elapsed >= 3.0);
    CHECK(elapsed < 15.0);
    CHECK_FALSE(read);
    CHECK(GetFileAttributesW(s.path(L"copy.docx").c_str()) == INVALID_FILE_ATTRIBUTES);  // removed on failure
    const std::vector<DWORD> pids = s.pids();
    // REQUIRE stops the test here on any other count, since pids[0] is read next.
    REQUIRE(pids.size() == 1);
    CHECK(process_ended(pids[0], 3000));
    // Once by the timer, once more by the failure path.
    CHECK(count_of(log, "调用关闭全部Office") == 2);
    CHECK(log.find("processId = " + std::to_string(pids[0])) != std::string::npos);

    // The ended instance's class starts again: the next conversion gets a new process.
    s.set_switches(clsid, L"word", std::wstring());
    const std::string text =
        qutils::com::watchdog_convert(Getter::Word, s.path_utf8(L"next.doc"), s.path_utf8(L"next.docx"), 3,
                                      [](const std::string& path) { return read_file(fs::u8path(path)); });
    CHECK(text.find(" of " + s.path_utf8(L"next.doc")) != std::string::npos);
    const std::vector<std::string> calls = s.calls();
    REQUIRE(!calls.empty());
    // word#2 as the last caller shows that the new process carried the work through to closing the
    // document.
    CHECK(calls.back() == "word#2 Document.Close");
    CHECK(s.pids().size() == 2);
}

TEST_CASE("com: an exception raised inside the application reaches the caller with its description") {
    Scenario s;
    // Opening succeeds and saving fails, so the error arises halfway through a conversion, with a
    // document open.
    s.register_server(L"Excel.Application", L"excel", L"--fail=SaveAs");
    StderrCapture capture(s.path(L"stderr.txt"));
    std::string failure;
    try {
        qutils::com::watchdog_convert(Getter::Excel, s.path_utf8(L"c.xls"), s.path_utf8(L"c.xlsx"), 3,
                                      [](const std::string&) { return std::string(); });
    } catch (const platform::OfficeError& e) {
        failure = e.what();
    }
    const std::string log = capture.finish();
    MESSAGE(failure);
    // The message must combine three things: the server's own description, the error code and the
    // ProgID of the application that raised it.
    CHECK(failure.find("文档已损坏，无法完成“SaveAs”。") != std::string::npos);
    CHECK(failure.find("0x800A1066") != std::string::npos);
    CHECK(failure.find("Excel.Application") != std::string::npos);
    CHECK_FALSE(fs::exists(s.path(L"c.xlsx")));
    CHECK(log.find("调用关闭全部Office") != std::string::npos);
    const std::vector<DWORD> pids = s.pids();
    REQUIRE(pids.size() == 1);
    // An ordinary error ends the application too, not just a hang: the failure path closes it, and
    // the wait allows up to 3 seconds for the process to go.
    CHECK(process_ended(pids[0], 3000));
}

TEST_CASE(
    "com: one conversion drives the applications at a time; a second hold on the same thread is refused") {
    Scenario s;
    s.register_server(L"Word.Application", L"word");
    auto held = qutils::com::GetWord();
    REQUIRE(held);
    // Waiting for ourselves would never end.
    CHECK_THROWS_AS(qutils::com::GetWord(), platform::OfficeError);

    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> got{false};
    std::thread other([&] {
        auto app = qutils::com::GetWord();
        got = static_cast<bool>(app);
    });
    // Gives the other thread time to reach the getter. It must still be waiting there afterwards,
    // as `held` has not been released.
    Sleep(500);
    CHECK_FALSE(got.load());
    // The release has to come before the join: the other thread is waiting for this hold, so
    // joining first would block both threads.
    held.reset();
    other.join();
    CHECK(got.load());
    CHECK(s.pids().size() == 1);  // the other thread attached to the same instance
}

TEST_CASE("com: the window title test of the killer without ICU") {
    // The test looks at the end of the title: "Word Notes - Notepad" contains Word but does not
    // end with it. With an empty list of endings no title matches, not even a real Word one.
    const std::vector<std::string>& endings = qutils::office_title_endings();
    CHECK(qutils::judge("Report.docx - Word", endings));
    CHECK(qutils::judge("budget - EXCEL", endings));
    CHECK(qutils::judge("合同.wps - WPS 文字", endings));
    CHECK_FALSE(qutils::judge("Word Notes - Notepad", endings));
    CHECK_FALSE(qutils::judge("Report.docx - Word", {}));
}

TEST_CASE("com: a worker thread prepared for office applications is in a single-threaded apartment") {
    // Starts as S_OK, a value the final check rejects, so the test cannot pass unless the worker
    // really stored a result.
    HRESULT second = S_OK;
    // The apartment belongs to a thread, so a thread of its own keeps the test runner's COM state
    // out of the result and unchanged by it.
    std::thread worker([&] {
        platform::prepare_office_thread(nullptr);
        // Asking for the multithreaded model is the probe: COM answers RPC_E_CHANGED_MODE when the
        // thread is already in a single-threaded apartment, and succeeds when it is in none.
        second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A successful CoInitializeEx must be balanced by CoUninitialize; the expected refusal
        // takes no reference and must not be.
        if (SUCCEEDED(second)) {
            CoUninitialize();
        }
    });
    worker.join();
    CHECK(second == RPC_E_CHANGED_MODE);
}
