/*
 * Converts text between UTF-8 and UTF-16, words system errors and inspects window titles. The
 * conversions call the system twice, first for the length and then to fill a string of that size.
 * Error texts pass through the same conversion to reach UTF-8.
 */
#include "platform/win32/win32_api.h"

namespace platform::win32 {

// `out` is cleared first, so it is empty after a failure. Empty input returns early because the
// system call rejects a length of 0, which would look like invalid text.
bool to_wide(const std::string& text, std::wstring* out) {
    out->clear();
    if (text.empty()) {
        return true;
    }
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out->resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out->data(), n);
    return true;
}

std::wstring to_wide_lossy(const std::string& text) {
    std::wstring wide;
    if (to_wide(text, &wide)) {
        return wide;
    }
    // Reached only when the strict conversion failed; without MB_ERR_INVALID_CHARS the system
    // substitutes bad bytes instead of refusing the text.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n > 0) {
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    }
    return wide;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in `buffer`, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are supplied for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = (n > 0 && buffer) ? std::wstring(buffer, n) : std::wstring();
    if (buffer) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

std::string error_text(DWORD code) {
    std::string out = to_utf8(system_message(code));
    // The fallback word keeps the number readable even for codes the system has no text for.
    if (out.empty()) {
        out = "错误";
    }
    return out + " (" + std::to_string(code) + ")";
}

namespace {
std::wstring lower(const std::wstring& text) {
    if (text.empty()) {
        return text;
    }
    // The mapped length is asked for rather than assumed; if the mapping fails, the text is
    // returned unchanged.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(),
                                static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) {
        return text;
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()),
                  out.data(), n, nullptr, nullptr, 0);
    return out;
}
}  // namespace

bool title_matches(const std::wstring& title, const std::vector<std::wstring>& endings) {
    const std::wstring t = lower(title);
    for (const std::wstring& ending : endings) {
        // An empty ending would match every window on the desktop.
        if (ending.empty()) {
            continue;
        }
        const std::wstring e = lower(ending);
        // The size test must come first, or the unsigned subtraction would wrap. For "Foo - Bar"
        // and "BAR", 9 - 3 = 6 is where the comparison starts.
        if (t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return false;
}

namespace {
BOOL CALLBACK window_enumeration_handler(HWND hwnd, LPARAM param) {
    auto* list = reinterpret_cast<std::vector<std::pair<HWND, std::wstring>>*>(param);
    std::wstring title;
    const int length = GetWindowTextLengthW(hwnd);
    if (length > 0) {
        // GetWindowTextW writes a terminator too, so the buffer has one extra place; the second
        // resize cuts to what was really copied, which may differ from the length reported
        // earlier.
        title.resize(static_cast<size_t>(length) + 1);
        const int got = GetWindowTextW(hwnd, title.data(), length + 1);
        title.resize(static_cast<size_t>(got > 0 ? got : 0));
    }
    list->emplace_back(hwnd, std::move(title));
    // TRUE keeps the enumeration going; windows without a title are listed with an empty one.
    return TRUE;
}
}  // namespace

std::vector<std::pair<HWND, std::wstring>> top_level_windows() {
    std::vector<std::pair<HWND, std::wstring>> list;
    // EnumWindows returns only after the last callback, so passing the address of a local list is
    // sound.
    EnumWindows(&window_enumeration_handler, reinterpret_cast<LPARAM>(&list));
    return list;
}

}  // namespace platform::win32
