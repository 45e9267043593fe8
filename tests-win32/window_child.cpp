// A helper process for the window killer's tests: shows `count` top-level windows titled `title`
// and either closes (exit code 42) or ignores WM_CLOSE.
//   window_child.exe <title> <count> obey|ignore
// It ends itself after a minute whatever happens, so a failed test leaves nothing behind.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {
bool g_obey = false;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            if (g_obey) {
                PostQuitMessage(42);
            }
            return 0;
        case WM_TIMER:
            PostQuitMessage(7);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) {
        return 2;
    }
    const std::wstring title = argv[1];
    const int count = _wtoi(argv[2]);
    g_obey = std::wcscmp(argv[3], L"obey") == 0;

    WNDCLASSW wc{};
    wc.lpfnWndProc = &window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"LumadexWindowChild";
    RegisterClassW(&wc);
    HWND first = nullptr;
    for (int i = 0; i < count; ++i) {
        HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
        if (!hwnd) {
            return 3;
        }
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        if (!first) {
            first = hwnd;
        }
    }
    SetTimer(first, 1, 60 * 1000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
