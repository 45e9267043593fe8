// Windows-only helpers of the platform layer that its tests reach directly: UTF-8/UTF-16
// conversion, system error texts, the title test of the window killer, and the two shell calls
// behind elevation, which can be replaced because no test system shows a consent prompt.
#pragma once

#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>
#include <utility>
#include <vector>

namespace platform::win32 {

// UTF-8 to UTF-16; false when `text` is not valid UTF-8.
bool to_wide(const std::string& text, std::wstring* out);
// UTF-8 to UTF-16 for showing: bytes that are not valid UTF-8 become U+FFFD instead of losing the text.
std::wstring to_wide_lossy(const std::string& text);
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string to_utf8(const std::wstring& text);

// The system's description of an error or HRESULT code, without the trailing line end; empty when the
// system has none.
std::wstring system_message(DWORD code);
// The system's description of an error code, with the code: "拒绝访问。 (5)".
std::string error_text(DWORD code);

// True when `title`, lower-cased, ends with the lower-cased form of some non-empty entry of
// `endings`. Lower-casing is the invariant locale's, so it matches the same way on every system.
bool title_matches(const std::wstring& title, const std::vector<std::wstring>& endings);

// Every top-level window with its title, in enumeration order.
std::vector<std::pair<HWND, std::wstring>> top_level_windows();

// The calls behind is_user_admin and run_as_admin. A null member means the system's own
// (IsUserAnAdmin, ShellExecuteExW).
struct ElevationCalls {
    BOOL(WINAPI* is_user_an_admin)() = nullptr;
    BOOL(WINAPI* shell_execute_ex)(SHELLEXECUTEINFOW*) = nullptr;
};
void set_elevation_calls(const ElevationCalls& calls);

}  // namespace platform::win32
