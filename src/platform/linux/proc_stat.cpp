#include "platform/linux/proc_stat.h"

#include <cstdio>
#include <sstream>

namespace platform {

std::optional<ProcStat> parse_proc_stat(const std::string& line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    ProcStat out;
    std::string state;
    if (!(fields >> state >> out.ppid >> out.pgid) || state.size() != 1) {
        return std::nullopt;
    }
    out.state = state[0];
    // Fields 6 to 21 lie between the group and the start time (field 22).
    std::string skipped;
    for (int field = 6; field <= 21 && fields >> skipped; ++field) {
    }
    if (!(fields >> out.start_time)) {
        out.start_time = -1;
    }
    return out;
}

std::optional<ProcStat> linux_proc_stat(long long pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    // One line. The command name is at most 15 bytes and the fields read are the first 22, so a
    // kilobyte holds them whatever the numbers after them.
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return parse_proc_stat(std::string(buffer, n));
}

}  // namespace platform
