// The fields of /proc/<pid>/stat that the office clean-up and the tests read. The second field (the
// command name in parentheses) may itself hold blanks and ')', so the fields are read after the last
// ')' of the line.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct ProcStat {
    char state = '?';           // 'R', 'S', 'D', 'Z' (zombie), 'X' (dead)...
    long long ppid = 0;         // the parent's process id
    long long pgid = 0;         // the process group
    long long start_time = -1;  // clock ticks after boot when it started
};

// The fields of one line of /proc/<pid>/stat; nullopt when the line is not one.
std::optional<ProcStat> parse_proc_stat(const std::string& line);

// The fields of process `pid`; nullopt when it does not exist (any more) or the file cannot be read.
std::optional<ProcStat> linux_proc_stat(long long pid);

}  // namespace platform
