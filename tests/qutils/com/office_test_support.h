// Helpers shared by the office fallback tests: throw-away folders, files, and the processes that an
// office process group leaves (or must not leave) behind.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace office_test {

class TempDir {
  public:
    TempDir() {
        std::string templ = std::filesystem::temp_directory_path().string() + "/lumadex-com-test-XXXXXX";
        if (::mkdtemp(&templ[0]) != nullptr) {
            path_ = templ;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

inline std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    std::string state;
    std::string comm;
};

inline bool read_process(int pid, ProcessInfo& info) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return false;
    }
    info.pid = pid;
    info.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> info.state >> info.ppid >> info.pgid;
    return true;
}

// Whether a process with this id still runs or is a dead child of this process that nobody reaped.
// A dead process waiting for the system to reap it is gone for our purposes.
inline bool process_exists(int pid) {
    ProcessInfo info;
    if (pid <= 0 || !read_process(pid, info)) {
        return false;
    }
    return info.state != "Z" || info.ppid == ::getpid();
}

// Every process of the system, with its group and command name (from /proc/<pid>/stat).
inline std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> result;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return result;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ProcessInfo info;
        if (!read_process(std::stoi(name), info)) {
            continue;
        }
        result.push_back(info);
    }
    ::closedir(dir);
    return result;
}

inline std::vector<ProcessInfo> processes_in_group(int pgid) {
    std::vector<ProcessInfo> members;
    for (const ProcessInfo& p : all_processes()) {
        if (p.pgid == pgid && process_exists(p.pid)) {
            members.push_back(p);
        }
    }
    return members;
}

}  // namespace office_test
