// Helpers shared by the Windows suites.
#pragma once

#include <doctest.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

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

// Standard error into a file for a while: the console log of the extraction layer writes there.
class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = _dup(2);
        const int fd = _wopen(file_.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        REQUIRE(fd >= 0);
        _dup2(fd, 2);
        _close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string finish() {
        restore();
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            _dup2(saved_, 2);
            _close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace test_support
