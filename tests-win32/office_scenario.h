// The office way's tests: a throw-away folder, the office ProgIDs pointed at the stand-in automation
// server (fake_office/) under fresh CLSIDs, and the servers' call log. Each scenario registers its
// servers under fresh CLSIDs: once a local server has been killed, the system may refuse to start that
// class again for the rest of the session.
#pragma once

#include <doctest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_api.h"
#include "test_support.h"

namespace office_scenario {

namespace fs = std::filesystem;
using platform::win32::to_utf8;

inline const wchar_t* const kProgIds[] = {L"Word.Application",       L"kwps.Application",
                                          L"Excel.Application",      L"ket.Application",
                                          L"PowerPoint.Application", L"kwpp.Application"};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool set_default(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LONG rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

// A throw-away folder, the ProgIDs pointed at stand-in servers under fresh CLSIDs, and the servers'
// call log. Ends the servers and removes the registrations when it goes.
class Scenario {
  public:
    Scenario() {
        static std::atomic<int> counter{0};
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = fs::path(temp) /
               (L"lumadex-com-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        fs::create_directories(dir_);
        for (const wchar_t* prog_id : kProgIds) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id);
        }
    }
    ~Scenario() {
        end_servers();
        for (const auto& [prog_id, clsid] : registered_) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id.c_str());
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid).c_str());
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // Points `prog_id` at a new CLSID whose local server is the stand-in of `flavour`.
    std::wstring register_server(const std::wstring& prog_id, const std::wstring& flavour,
                                 const std::wstring& switches = std::wstring()) {
        GUID guid;
        REQUIRE(SUCCEEDED(CoCreateGuid(&guid)));
        wchar_t text[64];
        REQUIRE(StringFromGUID2(guid, text, 64) > 0);
        const std::wstring clsid = text;
        REQUIRE(set_default(prog_id + L"\\CLSID", clsid));
        REQUIRE(set_default(L"CLSID\\" + clsid, prog_id));
        REQUIRE(set_default(L"CLSID\\" + clsid + L"\\LocalServer32", command_line(clsid, flavour, switches)));
        registered_.emplace_back(prog_id, clsid);
        return clsid;
    }

    // Gives an already registered class other switches, as another build of the same application.
    void set_switches(const std::wstring& clsid, const std::wstring& flavour, const std::wstring& switches) {
        REQUIRE(set_default(L"CLSID\\" + clsid + L"\\LocalServer32", command_line(clsid, flavour, switches)));
    }

    // Starts a stand-in by hand (not through COM) and waits until it has registered itself.
    void launch(const std::wstring& clsid, const std::wstring& flavour, const std::wstring& switches) {
        std::wstring command = command_line(clsid, flavour, switches);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        REQUIRE(
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        for (int i = 0; i < 200 && read_file(log()).find(" registered") == std::string::npos; ++i) {
            Sleep(50);
        }
        REQUIRE(read_file(log()).find(" registered") != std::string::npos);
    }

    fs::path path(const std::wstring& name) const { return dir_ / name; }
    std::string path_utf8(const std::wstring& name) const { return to_utf8(path(name).wstring()); }
    fs::path log() const { return dir_ / L"calls.log"; }

    // The calls in arrival order, each as "<flavour>#<n> <call>", n counting the processes of that
    // flavour in order of their first line ("registered" lines left out).
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::map<std::string, std::map<std::string, int>> ordinal;
        std::istringstream lines(read_file(log()));
        for (std::string line; std::getline(lines, line);) {
            const size_t a = line.find(' ');
            const size_t b = line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos) {
                continue;
            }
            const std::string flavour = line.substr(0, a);
            const std::string pid = line.substr(a + 1, b - a - 1);
            const std::string call = line.substr(b + 1);
            auto& of_flavour = ordinal[flavour];
            if (!of_flavour.count(pid)) {
                const int next = static_cast<int>(of_flavour.size()) + 1;
                of_flavour[pid] = next;
            }
            if (call != "registered") {
                out.push_back(flavour + "#" + std::to_string(of_flavour[pid]) + " " + call);
            }
        }
        return out;
    }

    std::vector<DWORD> pids() const {
        std::set<DWORD> seen;
        std::vector<DWORD> out;
        std::istringstream lines(read_file(log()));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string flavour;
            DWORD pid = 0;
            if (words >> flavour >> pid && seen.insert(pid).second) {
                out.push_back(pid);
            }
        }
        return out;
    }

    void end_servers() const {
        for (DWORD pid : pids()) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
            if (process) {
                TerminateProcess(process, 77);
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
    }

  private:
    std::wstring command_line(const std::wstring& clsid, const std::wstring& flavour,
                              const std::wstring& switches) const {
        return L"\"" + test_support::beside_self(L"" FAKE_OFFICE_EXE) + L"\" --clsid=" + clsid +
               L" --flavour=" + flavour + L" \"--log=" + log().wstring() + L"\"" +
               (switches.empty() ? L"" : L" " + switches);
    }

    fs::path dir_;
    std::vector<std::pair<std::wstring, std::wstring>> registered_;
};

}  // namespace office_scenario
