// The window killer: the title test, and real child processes whose windows it closes and ends.
#include <doctest.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/office.h"
#include "platform/win32/win32_api.h"
#include "test_support.h"

namespace {

const std::vector<std::wstring> kOfficeEndings{L"Word", L"PowerPoint", L"Excel", L"Office",
                                               L"文字", L"演示",       L"表格",  L"办公助手"};
// The same endings as above in UTF-8, which kill_all_office takes, while title_matches takes wide
// strings. Change both lists together.
const std::vector<std::string> kOfficeEndingsUtf8{"Word", "PowerPoint", "Excel", "Office",
                                                  "文字", "演示",       "表格",  "办公助手"};

// Guards the push in collect; the cases clear and read g_log directly, before and after the
// kill_all_office call.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void collect(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(line);
}

// rfind with position 0 can match only at the start of the line, so this counts lines that begin
// with the prefix.
size_t count_prefixed(const std::string& prefix) {
    return static_cast<size_t>(std::count_if(g_log.begin(), g_log.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

std::wstring child_exe() {
    return test_support::beside_self(L"" WINDOW_CHILD_EXE);
}

// Windows of another process titled `title`.
int windows_titled(const std::wstring& title) {
    int n = 0;
    for (const auto& [hwnd, t] : platform::win32::top_level_windows()) {
        // Compares the whole title, not just its ending, so a case counts its own windows.
        n += (t == title) ? 1 : 0;
    }
    return n;
}

// One helper process with a given number of windows of the same title. It keeps the process handle
// open until destruction, so the exit code can still be read after the process has ended.
struct Child {
    PROCESS_INFORMATION pi{};

    Child(const std::wstring& title, int count, const wchar_t* mode) {
        // CreateProcessW may write into the command line, so it needs this modifiable string. The
        // quotes keep a title with spaces as one argument.
        std::wstring command =
            L"\"" + child_exe() + L"\" \"" + title + L"\" " + std::to_wstring(count) + L" " + mode;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        REQUIRE(
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Polls for up to 10 seconds (200 times 50 ms), since the killer must not look before the
        // windows exist.
        for (int i = 0; i < 200 && windows_titled(title) < count; ++i) {
            Sleep(50);
        }
        // Equality also catches a window of the same title left over from elsewhere.
        REQUIRE(windows_titled(title) == count);
    }
    ~Child() {
        // Ends a child that the case left running on purpose, such as the Notepad one, so its
        // window does not leak into later cases.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 99);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    bool ended_within(DWORD ms) const { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
    DWORD exit_code() const {
        // Stays 12345 if the query fails. A process still running reports STILL_ACTIVE (259), so
        // wait with ended_within first.
        DWORD code = 12345;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

}  // namespace

// "Word Notes - Notepad" holds an ending at the wrong place and must not match, while "word" is
// nothing but an ending and must.
TEST_CASE("title test: endings only, case ignored, Chinese endings, empty endings never match") {
    struct Case {
        const wchar_t* title;
        bool matches;
    };
    const Case cases[] = {
        {L"Report.docx - Word", true},
        {L"Word Notes - Notepad", false},
        {L"budget - EXCEL", true},
        {L"slides.pptx - PowerPoint", true},
        {L"合同.wps - WPS 文字", true},
        {L"报表.et - WPS 表格", true},
        {L"WPS 办公助手", true},
        {L"文字处理说明.txt - 记事本", false},
        {L"", false},
        {L"word", true},
        {L"Lumadex", false},
    };
    for (const Case& c : cases) {
        CAPTURE(platform::win32::to_utf8(c.title));
        CHECK(platform::win32::title_matches(c.title, kOfficeEndings) == c.matches);
    }
    CHECK_FALSE(platform::win32::title_matches(L"Report.docx - Word", {}));
    // Every string ends with the empty string, so a plain suffix comparison would match any title
    // here.
    CHECK_FALSE(platform::win32::title_matches(L"Anything", {L""}));
}

TEST_CASE("window killer: a process that ignores WM_CLOSE is terminated") {
    // The log is shared by all cases, so each one empties it before counting.
    g_log.clear();
    Child child(L"季度报告.docx - Word", 1, L"ignore");
    platform::kill_all_office(kOfficeEndingsUtf8, &collect);
    CHECK(child.ended_within(5000));
    CHECK(child.exit_code() == 0);  // TerminateProcess with exit code 0
    CHECK(windows_titled(L"季度报告.docx - Word") == 0);
    CHECK(count_prefixed("processId = " + std::to_string(child.pi.dwProcessId)) == 1);
    CHECK(count_prefixed("handle = ") == 1);
}

TEST_CASE("window killer: a process that obeys WM_CLOSE ends by itself; other titles are left alone") {
    g_log.clear();
    Child office(L"budget - EXCEL", 1, L"obey");
    Child other(L"Word Notes - Notepad", 1, L"ignore");
    platform::kill_all_office(kOfficeEndingsUtf8, &collect);
    CHECK(office.ended_within(5000));
    // 42 shows that the child ended by itself: a terminated one would report 0, as in the case
    // above.
    CHECK(office.exit_code() == 42);
    CHECK_FALSE(other.ended_within(0));
    CHECK(windows_titled(L"Word Notes - Notepad") == 1);
    // One line for two children: the Notepad window was not even visited.
    CHECK(count_prefixed("processId = ") == 1);
}

TEST_CASE("window killer: two windows of one process, the second visit fails and is logged") {
    g_log.clear();
    Child child(L"合同.wps - WPS 文字", 2, L"ignore");
    platform::kill_all_office(kOfficeEndingsUtf8, &collect);
    CHECK(child.ended_within(5000));
    CHECK(count_prefixed("handle = ") == 1);
    // Every log line is either one of the steps' lines or a failure's description.
    const size_t steps = count_prefixed("processId = ") + count_prefixed("handle = ");
    // Ending the process at its first window leaves nothing to open for the second, so at least
    // one line must be neither a "processId = " nor a "handle = " line.
    CHECK(g_log.size() > steps);
    for (const std::string& line : g_log) {
        MESSAGE(line);
    }
}

TEST_CASE("window killer: no matching window returns at once") {
    g_log.clear();
    const DWORD start = GetTickCount();
    platform::kill_all_office({"Lumadex-no-such-window-ending"}, &collect);
    CHECK(g_log.empty());
    // Unsigned subtraction gives the right span even if the tick count wraps to zero in between.
    CHECK(GetTickCount() - start < 1000);
}
