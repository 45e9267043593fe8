// Helpers shared by the Windows suites.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

// The path of `name` in the folder of the running test executable, where the helper programs are built.
inline std::wstring beside_self(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L'\\') + 1);
    return dir + name;
}

}  // namespace test_support
