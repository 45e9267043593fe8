// Handing files to the desktop: the CF_HDROP object on the real clipboard (read back as the shell
// reads it), the shell's default action, owner-less message boxes answered by a watcher thread, and
// the C runtime locale.
#include <doctest.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/win32/win32_api.h"
#include "test_support.h"

using platform::win32::to_utf8;

namespace {

// Tries the desktop helpers of `platform` on the real system: the clipboard, the shell's open
// action, message boxes and the C locale. Each test calls a helper and then looks at the outcome
// by another route, such as a separate clipboard reader, the list of top-level windows or a thread
// that answers the box. What such a thread finds is passed back in plain structs, read only after
// the thread has been joined. Clipboard, registry and locale are shared with whatever runs next,
// so the order of set-up, check and restore matters in the tests.
struct ClipboardContent {
    bool opened = false;
    std::vector<UINT> formats;
    std::string bytes;  // the whole global block (it may be longer than what was put there)
    std::vector<std::wstring> files;
};

// Reads the clipboard on a thread of its own: a clipboard left open by the caller's thread would
// refuse it.
ClipboardContent read_clipboard() {
    ClipboardContent content;
    std::thread reader([&content] {
        if (!OpenClipboard(nullptr)) {
            return;
        }
        content.opened = true;
        for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) {
            content.formats.push_back(f);
        }
        if (HANDLE data = GetClipboardData(CF_HDROP)) {
            const SIZE_T size = GlobalSize(data);
            if (const void* p = GlobalLock(data)) {
                content.bytes.assign(static_cast<const char*>(p), size);
                GlobalUnlock(data);
            }
            auto* drop = static_cast<HDROP>(data);
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // The first call returns the length without the terminating NUL, so one more
                // character is reserved for it; the second returns the characters copied, and
                // resizing to that drops the NUL again.
                std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
                name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
                content.files.push_back(name);
            }
        }
        // The handle from GetClipboardData belongs to the clipboard, so it is not freed here, and
        // everything needed is copied out before this call.
        CloseClipboard();
    });
    // The lambda writes into `content` by reference, so the thread must have ended before the
    // value is returned.
    reader.join();
    return content;
}

// Puts the low byte first, then the high byte: U+6587 becomes 87 65. A character beyond the basic
// plane is already two wchar_t units on Windows and gives four bytes.
std::string utf16le(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

// The length is given because the literal holds NULs; without it the string would stop after the
// first byte. The first test compares these 20 bytes with a DROPFILES whose pFiles is 20 and whose
// fWide is TRUE.
const std::string kHeader("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20);

// A folder of its own under the temporary folder, removed with what is in it.
struct TempDir {
    std::wstring path;
    // The process id keeps parallel runs apart, but two instances alive at once in one process
    // would share the folder. GetTempPathW ends its result with a backslash, so the name is
    // appended directly.
    TempDir() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = std::wstring(base) + L"lumadex-desktop-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempDir() {
        std::wstring from = path + L'\0';  // double NUL
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        // pFrom is a list of names: the NUL added above ends the name and the one from c_str()
        // ends the list. FOF_NO_UI keeps the deletion from opening a dialog that would hold up the
        // run.
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }
    // With `create` false only the path is built, which gives a name that does not exist. With
    // true an empty file is made and its handle, opened without sharing, is closed at once so that
    // other programs can open the file.
    std::wstring file(const std::wstring& name, bool create) const {
        const std::wstring p = path + L"\\" + name;
        if (create) {
            HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(h);
        }
        return p;
    }
};

// Wine's shell looks associations up in HKEY_CLASSES_ROOT only (not in the user's
// Software\Classes), and lets every process write there.
bool set_class_string(const std::wstring& key, const std::wstring& value) {
    // REG_SZ data is measured in bytes including the NUL: the 16 characters of "LumadexTest.Open"
    // give 34.
    const auto size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(), size) ==
           ERROR_SUCCESS;
}

std::wstring child_exe() {
    return test_support::beside_self(L"" WINDOW_CHILD_EXE);
}

HWND window_titled(const std::wstring& title) {
    for (const auto& [hwnd, t] : platform::win32::top_level_windows()) {
        if (t == title) {
            return hwnd;
        }
    }
    return nullptr;
}

// What the watcher saw of the box it answered.
struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool has_ok = false;
    bool has_yes_no = false;
};

struct BoxSearch {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // #32770 is the window class of system dialog boxes. The process id keeps boxes of other
    // programs out, and an invisible box is passed over until a later round finds it shown.
    if (pid == search->pid && std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        // FALSE ends the enumeration and makes EnumWindows itself return FALSE, so the caller
        // looks at `found` and not at that result.
        return FALSE;
    }
    return TRUE;
}

// Waits for a dialog box of this process, notes what it shows and presses `button` on it.
std::thread answer_box(SeenBox* seen, int button, std::atomic<bool>* found) {
    return std::thread([=] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            BoxSearch search{GetCurrentProcessId()};
            EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                HWND box = search.found;
                wchar_t buffer[512] = {};
                GetWindowTextW(box, buffer, 512);
                seen->caption = buffer;
                GetDlgItemTextW(box, 0xFFFF, buffer, 512);  // the text's static control
                seen->text = buffer;
                seen->has_ok = GetDlgItem(box, IDOK) != nullptr;
                seen->has_yes_no = GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr;
                found->store(true);
                // Imitates a click on the button. The message is posted, so this thread does not
                // wait for the box to handle it, and everything noted about the box is read before
                // it can close.
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
                return;
            }
            Sleep(50);
        }
    });
}

}  // namespace

// Each case gives the text expected after the header: every path ends in a NUL and one more ends
// the list. C:\a.txt has 8 characters and so gives 10 units, while an empty list gives the closing
// NUL alone. Malformed UTF-8 is expected to yield one U+FFFD per bad byte.
TEST_CASE("desktop: clipboard block, its header and its file list byte for byte") {
    struct Case {
        std::vector<std::string> paths;
        std::wstring files;  // what follows the header, NULs included
    };
    const Case cases[] = {
        {{"C:\\a.txt"}, std::wstring(L"C:\\a.txt\0\0", 10)},
        {{"C:/docs/a.txt"}, std::wstring(L"C:\\docs\\a.txt\0\0", 15)},
        {{"a", "/b"}, std::wstring(L"a\0\\b\0\0", 6)},
        {{"D:\\文档\\报告 1.docx"}, std::wstring(L"D:\\文档\\报告 1.docx\0\0", 17)},
        {{"\xF0\x9F\x98\x80"}, std::wstring(L"\xD83D\xDE00\0\0", 4)},  // beyond the basic plane
        // Malformed UTF-8: a stray byte, a cut sequence, an overlong "/", an encoded surrogate.
        {{"x\xFFy"}, std::wstring(L"x\xFFFDy\0\0", 5)},
        {{"\xE6\x96"}, std::wstring(L"\xFFFD\xFFFD\0\0", 4)},
        {{"\xC0\xAF"}, std::wstring(L"\xFFFD\xFFFD\0\0", 4)},
        {{"\xED\xA0\x80"}, std::wstring(L"\xFFFD\xFFFD\xFFFD\0\0", 5)},
        {{}, std::wstring(L"\0", 1)},
    };
    for (const Case& c : cases) {
        CAPTURE(c.paths.size() == 1 ? c.paths[0] : std::to_string(c.paths.size()) + " paths");
        CHECK(platform::dropfiles_block(c.paths) == kHeader + utf16le(c.files));
    }
    const std::string one = platform::dropfiles_block({"C:\\a.txt"});
    // 20 bytes of header plus 10 units of 2 bytes; the last four bytes are the path's NUL and the
    // list's NUL.
    CHECK(one.size() == 40);
    CHECK(one.substr(36) == std::string(4, '\0'));
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    CHECK(sizeof(DROPFILES) == 20);
    CHECK(one.compare(0, 20, reinterpret_cast<const char*>(&header), 20) == 0);
}

TEST_CASE("desktop: files placed on the clipboard read back as CF_HDROP alone, in order") {
    const std::vector<std::vector<std::string>> lists{
        {"C:\\a.txt"},
        {"C:/用户/文档/报告 2024.docx"},
        {"D:\\资料\\a b.xlsx", "C:/x/y.txt", "E:\\z.pdf"},
    };
    for (const auto& paths : lists) {
        CAPTURE(paths[0]);
        const platform::ShellResult r = platform::set_clipboard_files(paths);
        REQUIRE_MESSAGE(r.ok, r.message);

        const ClipboardContent got = read_clipboard();
        REQUIRE(got.opened);  // closed again by the call
        CHECK(got.formats == std::vector<UINT>{CF_HDROP});
        const std::string block = platform::dropfiles_block(paths);
        REQUIRE(got.bytes.size() >= block.size());
        CHECK(got.bytes.substr(0, block.size()) == block);
        REQUIRE(got.files.size() == paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            // Paths go in with either slash and are expected back with backslashes only.
            std::string expected = paths[i];
            for (char& c : expected) {
                c = c == '/' ? '\\' : c;
            }
            CHECK(to_utf8(got.files[i]) == expected);
        }
    }
}

// The holder thread opens the clipboard for a window of its own, signals `held` and keeps it open
// until `release` is set or 30 seconds pass. Closing the clipboard and destroying the window both
// have to happen on that same thread.
TEST_CASE("desktop: a clipboard held by another thread fails with a text and stays usable") {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> opened{false};
    std::thread holder([&] {
        HWND window =
            CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        opened = OpenClipboard(window) != FALSE;
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        if (opened) {
            CloseClipboard();
        }
        DestroyWindow(window);
    });
    WaitForSingleObject(held, 10000);
    REQUIRE(opened);

    const platform::ShellResult busy = platform::set_clipboard_files({"C:\\busy.txt"});
    // Released and joined before the second call, which needs the clipboard free again.
    SetEvent(release);
    holder.join();
    CloseHandle(held);
    CloseHandle(release);
    CHECK_FALSE(busy.ok);
    CHECK_MESSAGE(busy.message.rfind("无法打开剪贴板（", 0) == 0, busy.message);

    const platform::ShellResult r = platform::set_clipboard_files({"C:\\after.txt"});
    REQUIRE_MESSAGE(r.ok, r.message);
    const ClipboardContent got = read_clipboard();
    REQUIRE(got.opened);
    REQUIRE(got.files.size() == 1);
    CHECK(got.files[0] == L"C:\\after.txt");
}

TEST_CASE("desktop: shell open failures carry the shell's code and a readable text") {
    TempDir dir;
    const std::string missing = to_utf8(dir.file(L"不存在.txt", false));
    const platform::ShellResult gone = platform::shell_open(missing);
    CHECK_FALSE(gone.ok);
    MESSAGE(gone.message);
    CHECK(gone.message.rfind("无法打开文件（ShellExecuteW 错误：", 0) == 0);
    CHECK(gone.message.find(platform::win32::error_text(ERROR_FILE_NOT_FOUND)) != std::string::npos);
    CHECK(gone.message.find("）：" + missing) != std::string::npos);

    // Nothing in a fresh prefix opens this kind of file; forward slashes reach the shell as "\".
    std::string unknown = to_utf8(dir.file(L"a b.lumadexnone", true));
    const std::string shown = unknown;
    for (char& c : unknown) {
        c = c == '\\' ? '/' : c;
    }
    const platform::ShellResult none = platform::shell_open(unknown);
    CHECK_FALSE(none.ok);
    MESSAGE(none.message);
    CHECK(none.message.rfind("无法打开文件（ShellExecuteW 错误：没有与该文件关联的应用程序 (31)", 0) == 0);
    CHECK(none.message.find("）：" + shown) != std::string::npos);

    CHECK(platform::shell_open("").message == "无法打开文件（路径为空）");
    CHECK_FALSE(platform::shell_open("C:\\\xFF.txt").ok);
}

TEST_CASE("desktop: shell open starts the application associated with the file") {
    TempDir dir;
    // The extension names a class and the class holds the open command, so the shell needs both
    // keys to find the program. The quotes round %1 keep a path with a space, as here, one
    // argument.
    REQUIRE(set_class_string(L".lumadexopen", L"LumadexTest.Open"));
    REQUIRE(set_class_string(L"LumadexTest.Open\\shell\\open\\command",
                             L"\"" + child_exe() + L"\" desktop-open-child 1 obey \"%1\""));
    const std::string file = to_utf8(dir.file(L"打开 我.lumadexopen", true));

    const platform::ShellResult r = platform::shell_open(file);
    CHECK_MESSAGE(r.ok, r.message);
    HWND child = nullptr;
    for (int i = 0; i < 200 && !child; ++i) {
        child = window_titled(L"desktop-open-child");
        Sleep(50);
    }
    CHECK(child != nullptr);
    if (child) {
        DWORD pid = 0;
        GetWindowThreadProcessId(child, &pid);
        // Opened before the window is told to close: once the process has ended, its id could no
        // longer be relied on to find it.
        HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
        PostMessageW(child, WM_CLOSE, 0, 0);
        if (process) {
            if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) {
                TerminateProcess(process, 99);
                FAIL("the opened program did not end");
            }
            CloseHandle(process);
        }
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".lumadexopen");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"LumadexTest.Open");
}

TEST_CASE("desktop: message boxes without owner show caption and text and return the answer") {
    struct Case {
        platform::BoxButtons buttons;
        int press;
        platform::BoxAnswer expected;
    };
    const Case cases[] = {
        {platform::BoxButtons::Ok, IDOK, platform::BoxAnswer::Ok},
        {platform::BoxButtons::YesNo, IDYES, platform::BoxAnswer::Yes},
        {platform::BoxButtons::YesNo, IDNO, platform::BoxAnswer::No},
    };
    const std::string text = "提示：Luma Dex程序后台运行中\n是否停止当前正在运行的Luma Dex？";
    for (const Case& c : cases) {
        CAPTURE(c.press);
        SeenBox seen;
        std::atomic<bool> found{false};
        std::thread watcher = answer_box(&seen, c.press, &found);
        const platform::BoxAnswer answer = platform::message_box("Luma Dex", text, c.buttons);
        watcher.join();
        REQUIRE(found);
        CHECK(answer == c.expected);
        CHECK(to_utf8(seen.caption) == "Luma Dex");
        CHECK(to_utf8(seen.text) == text);
        CHECK(seen.has_ok == (c.buttons == platform::BoxButtons::Ok));
        CHECK(seen.has_yes_no == (c.buttons == platform::BoxButtons::YesNo));
    }
}

TEST_CASE("desktop: the C runtime locale reads GBK while numbers stay English") {
    platform::set_c_locale();
    // A null locale only asks for the current name. It is copied into a string because a later
    // setlocale call may overwrite the buffer returned.
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    MESSAGE("LC_CTYPE=" << ctype << " LC_NUMERIC=" << numeric);
    CHECK((ctype.find("936") != std::string::npos || ctype.find("Chinese") != std::string::npos));
    CHECK(numeric.find("English") != std::string::npos);

    wchar_t wide[8] = {};
    // Two bytes make one character here, so the four bytes convert to 2 wide characters, the NUL
    // not counted.
    CHECK(std::mbstowcs(wide, "\xD6\xD0\xCE\xC4", 8) == 2);  // "中文" in GBK
    CHECK(std::wstring(wide) == L"中文");
    // The locale belongs to the whole process, so it is set back to "C" for whatever runs after
    // this test.
    std::setlocale(LC_ALL, "C");
}
