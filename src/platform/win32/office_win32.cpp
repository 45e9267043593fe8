// Windows side of ending the office applications: every top-level window whose title ends like an
// Office or WPS window is asked to close and its process is terminated, whoever started it. The
// COM automation of the conversions lives beside this file.
#include <string>
#include <vector>

#include "platform/office.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

std::string hex_handle(HANDLE h) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return buffer;
}

// Closes one window and terminates its process. Returns the failure's text, or empty on success.
std::string end_window(HWND hwnd, const std::string& title, LogFn log) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == 0) {
        return "无法取得窗口的进程（" + win32::error_text(GetLastError()) + "）：" + title;
    }
    log("processId = " + std::to_string(pid));
    if (pid == GetCurrentProcessId()) {
        // Terminating ourselves would end the search that asked for the clean-up.
        return "窗口属于本程序，不予关闭：" + title;
    }
    if (!PostMessageW(hwnd, WM_CLOSE, 0, 0)) {
        return "无法向窗口发送关闭消息（" + win32::error_text(GetLastError()) + "）：" + title;
    }
    Sleep(2000);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process) {
        return "无法打开进程 " + std::to_string(pid) + "（" + win32::error_text(GetLastError()) + "）：" +
               title;
    }
    log("handle = " + hex_handle(process));
    std::string failure;
    if (!TerminateProcess(process, 0)) {
        failure =
            "无法结束进程 " + std::to_string(pid) + "（" + win32::error_text(GetLastError()) + "）：" + title;
    }
    CloseHandle(process);
    if (failure.empty()) {
        Sleep(1000);
    }
    return failure;
}

}  // namespace

void kill_all_office(const std::vector<std::string>& title_endings, LogFn log) {
    std::vector<std::wstring> endings;
    for (const std::string& e : title_endings) {
        std::wstring w;
        if (win32::to_wide(e, &w)) {
            endings.push_back(std::move(w));
        }
    }
    // The whole list is taken before any window is touched.
    const auto windows = win32::top_level_windows();
    for (const auto& [hwnd, title] : windows) {
        if (!win32::title_matches(title, endings)) {
            continue;
        }
        const std::string failure = end_window(hwnd, win32::to_utf8(title), log);
        if (!failure.empty()) {
            log(failure);
        }
    }
}

}  // namespace platform
