// A stand-in worker for the process layer's tests; what it does is chosen by its first argument:
//   args          writes every argument (as the C runtime parsed it) followed by a null byte; exits 9
//                 when CommandLineToArgvW reads the command line differently
//   env           writes every entry of its environment block followed by a null byte
//   echo          copies standard input to standard output until the end of input
//   exit <n>      exits with code n
//   crash         dies of an access violation
//   hang          sleeps (a minute at most, so a failed test leaves nothing behind for long)
//   grandchild    starts "hang" as a child of its own, writes its process id and a new line, hangs
//   alloc <mb>    commits and touches memory 1 MB at a time up to <mb> MB; writes "failed <n>" when
//                 the system refuses the n-th MB (exit 0), else "done" (exit 5)
//   limits        writes its job's limit flags and per-process memory limit: "<flags> <bytes>"
//   handle <h>    exits 0 when <h> (a handle value of the parent) is no handle here, else 8
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void write_out(const std::string& bytes) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    }
    return out;
}

int hang() {
    Sleep(60 * 1000);
    return 7;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        int shell_argc = 0;
        wchar_t** shell_argv = CommandLineToArgvW(GetCommandLineW(), &shell_argc);
        std::string out;
        for (int i = 0; i < argc; ++i) {
            out += utf8(argv[i]);
            out += '\0';
        }
        write_out(out);
        if (!shell_argv || shell_argc != argc) {
            return 9;
        }
        for (int i = 0; i < argc; ++i) {
            if (std::wcscmp(shell_argv[i], argv[i]) != 0) {
                return 9;
            }
        }
        return 0;
    }
    if (mode == L"env") {
        wchar_t* block = GetEnvironmentStringsW();
        std::string out;
        for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
            out += utf8(e);
            out += '\0';
        }
        FreeEnvironmentStringsW(block);
        write_out(out);
        return 0;
    }
    if (mode == L"echo") {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            write_out(std::string(buffer, n));
        }
        return 0;
    }
    if (mode == L"exit" && argc > 2) {
        return _wtoi(argv[2]);
    }
    if (mode == L"crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (mode == L"hang") {
        return hang();
    }
    if (mode == L"grandchild") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            return 4;
        }
        write_out(std::to_string(pi.dwProcessId) + "\n");
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return hang();
    }
    if (mode == L"alloc" && argc > 2) {
        const int limit_mb = _wtoi(argv[2]);
        for (int mb = 1; mb <= limit_mb; ++mb) {
            auto* block =
                static_cast<char*>(VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            if (!block) {
                write_out("failed " + std::to_string(mb) + "\n");
                return 0;
            }
            for (int i = 0; i < (1 << 20); i += 4096) {
                block[i] = 1;
            }
        }
        write_out("done\n");
        return 5;
    }
    if (mode == L"limits") {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                       nullptr)) {
            write_out("no job\n");
            return 6;
        }
        write_out(std::to_string(info.BasicLimitInformation.LimitFlags) + " " +
                  std::to_string(info.ProcessMemoryLimit) + "\n");
        return 0;
    }
    if (mode == L"handle" && argc > 2) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        DWORD flags = 0;
        return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 8 : 0;
    }
    return 2;
}
