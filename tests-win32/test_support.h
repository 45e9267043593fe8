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

inline bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine hands a crash to its debugger and waits for it for ever; on Windows the job's
// die-on-unhandled-exception flag ends the child at once. While this lives, a debugger that leaves
// at once (`program` started with `args`) stands in, so that a crash ends as it does there.
class QuickDebugger {
  public:
    QuickDebugger(const std::wstring& program, const std::wstring& args) {
        had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"Debugger", RRF_RT_REG_SZ, nullptr, old_,
                            &old_size_) == ERROR_SUCCESS;
        const std::wstring quick = L"\"" + program + L"\" " + args;
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Debugger", REG_SZ, quick.c_str(),
                        static_cast<DWORD>((quick.size() + 1) * sizeof(wchar_t)));
    }
    ~QuickDebugger() {
        if (had_) {
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Debugger", REG_SZ, old_, old_size_);
        } else {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Debugger");
        }
    }
    QuickDebugger(const QuickDebugger&) = delete;
    QuickDebugger& operator=(const QuickDebugger&) = delete;

  private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
    wchar_t old_[1024] = L"";
    DWORD old_size_ = sizeof old_;
    bool had_ = false;
};

}  // namespace test_support
