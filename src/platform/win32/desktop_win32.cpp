// Windows side of handing files to the desktop: the CF_HDROP clipboard object, ShellExecuteW's
// default action, owner-less message boxes and the C runtime locale.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <clocale>
#include <cstring>

#include "platform/desktop.h"
#include "platform/win32/win32_api.h"

namespace platform {

using win32::error_text;

namespace {

// A clipboard that another program holds is usually let go within milliseconds (clipboard managers,
// remote-desktop mirrors), so a few short retries spare the user a needless failure.
bool open_clipboard(DWORD* error) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (OpenClipboard(nullptr)) {
            return true;
        }
        *error = GetLastError();
        if (attempt + 1 < kAttempts) {
            Sleep(20);
        }
    }
    return false;
}

std::string clipboard_failure(const char* what, DWORD code) {
    return std::string(what) + "（" + (code != 0 ? error_text(code) : std::string("剪贴板正被其他窗口占用")) +
           "）";
}

// ShellExecuteW's result codes 0 to 32. Those from 26 up are its own (SE_ERR_*) and mean something
// else as system error codes, so they get their own texts; the others are system error codes.
std::string shell_execute_text(INT_PTR code) {
    const char* own = nullptr;
    switch (code) {
        case 0:
            own = "系统内存或资源不足";
            break;
        case SE_ERR_SHARE:
            own = "发生共享冲突";
            break;
        case SE_ERR_ASSOCINCOMPLETE:
            own = "文件关联不完整或无效";
            break;
        case SE_ERR_DDETIMEOUT:
            own = "DDE 事务超时";
            break;
        case SE_ERR_DDEFAIL:
            own = "DDE 事务失败";
            break;
        case SE_ERR_DDEBUSY:
            own = "其他 DDE 事务正在进行，无法完成";
            break;
        case SE_ERR_NOASSOC:
            own = "没有与该文件关联的应用程序";
            break;
        case SE_ERR_DLLNOTFOUND:
            own = "找不到指定的动态链接库";
            break;
        default:
            break;
    }
    if (own) {
        return std::string(own) + " (" + std::to_string(code) + ")";
    }
    return error_text(static_cast<DWORD>(code));
}

}  // namespace

ShellResult set_clipboard_files(const std::vector<std::string>& utf8_paths) {
    const std::string block = dropfiles_block(utf8_paths);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
    if (!memory) {
        return ShellResult::failure(clipboard_failure("无法分配剪贴板内存", GetLastError()));
    }
    void* bytes = GlobalLock(memory);
    if (!bytes) {
        const DWORD code = GetLastError();
        GlobalFree(memory);
        return ShellResult::failure(clipboard_failure("无法分配剪贴板内存", code));
    }
    std::memcpy(bytes, block.data(), block.size());
    GlobalUnlock(memory);

    DWORD code = 0;
    if (!open_clipboard(&code)) {
        GlobalFree(memory);
        return ShellResult::failure(clipboard_failure("无法打开剪贴板", code));
    }
    ShellResult result = ShellResult::success();
    if (!EmptyClipboard()) {
        result = ShellResult::failure(clipboard_failure("无法清空剪贴板", GetLastError()));
    } else if (!SetClipboardData(CF_HDROP, memory)) {
        result = ShellResult::failure(clipboard_failure("无法写入剪贴板", GetLastError()));
    } else {
        memory = nullptr;  // the clipboard owns it now
    }
    CloseClipboard();
    if (memory) {
        GlobalFree(memory);
    }
    return result;
}

ShellResult shell_open(const std::string& utf8_path) {
    std::wstring path;
    if (!win32::to_wide(utf8_path, &path)) {
        return ShellResult::failure("无法打开（路径不是有效的 UTF-8 文本）：" + utf8_path);
    }
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    const std::string shown = win32::to_utf8(path);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::string what = folder ? "无法打开文件夹" : "无法打开文件";
    if (path.empty()) {
        return ShellResult::failure(what + "（路径为空）");
    }

    // Shell extensions behind the default verb may need COM on this thread; a thread that already has
    // it in another mode keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (result > 32) {
        return ShellResult::success();
    }
    return ShellResult::failure(what + "（ShellExecuteW 错误：" + shell_execute_text(result) + "）：" +
                                shown);
}

BoxAnswer message_box(const std::string& caption, const std::string& text, BoxButtons buttons) {
    const bool question = buttons == BoxButtons::YesNo;
    const UINT style =
        (question ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION) | MB_SETFOREGROUND;
    const int answer = MessageBoxW(nullptr, win32::to_wide_lossy(text).c_str(),
                                   win32::to_wide_lossy(caption).c_str(), style);
    if (!question) {
        return BoxAnswer::Ok;
    }
    return answer == IDYES ? BoxAnswer::Yes : BoxAnswer::No;
}

void set_c_locale() {
    std::setlocale(LC_ALL, "en");
    std::setlocale(LC_CTYPE, "chinese");
}

}  // namespace platform
