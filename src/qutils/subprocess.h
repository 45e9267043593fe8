// Running an external program with an argument list, a fixed environment and a time limit.
//
// The program is started directly (no shell), so no argument is ever interpreted as a command. It gets
// exactly the environment it is given, an empty standard input, and a process group of its own: when
// the time limit runs out the whole group is killed, so helpers that the program started cannot keep
// running. Standard output and standard error are captured up to a size cap each.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qutils {

struct RunOptions {
    // "NAME=value" entries; nothing of the caller's own environment is passed on.
    std::vector<std::string> environment;
    // Zero or less means no limit.
    std::chrono::milliseconds time_limit{0};
    // Bytes kept of each of standard output and standard error; the rest is read and dropped.
    std::size_t output_limit = 64u << 20;
    // Folder the program starts in; empty keeps the caller's.
    std::string working_directory;
};

struct RunResult {
    bool exited = false;     // ended through exit(); exit_code is valid
    int exit_code = -1;      //
    int signal = 0;          // the signal that ended it, when it did not exit
    bool timed_out = false;  // killed because the time limit ran out
    bool out_truncated = false;
    bool err_truncated = false;
    std::string out;
    std::string err;

    bool succeeded() const { return exited && exit_code == 0 && !timed_out; }
};

// Starts `program` with `args` (argument 0 is the program path itself) and waits for it to end.
// A program name without a slash is looked up in the caller's PATH. Raises ExtractError when the program
// cannot be started (missing, not executable); every outcome after a successful start is in the result.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The absolute path of `name` in the caller's PATH, or empty when it is not there.
std::string find_in_path(const std::string& name);

}  // namespace qutils
