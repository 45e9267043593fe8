// Running an external program with an argument list, a fixed environment and a time limit.
//
// The program is started directly (no shell), so no argument is ever interpreted as a command. It gets
// exactly the environment it is given, an empty standard input, no other descriptor of the caller, and
// a process group of its own: when the time limit runs out the whole group is killed, and when the
// program ends, whatever it left running in its group is killed too, so no helper it started outlives
// the call. On Linux the program is also killed when the thread that started it ends: the call waits
// for it, so that happens only when the caller itself dies (killed with SIGKILL, a worker at its
// deadline), and the program does not run on unwatched with its time limit gone. Helpers the program
// started itself are not covered by that. Standard output and standard error are captured up to a size
// cap each.
//
// Waiting costs nothing while the program runs: the streams and the end of the program are waited for
// in the kernel (a pidfd; on kernels before Linux 5.3, a blocking wait with a timer thread keeping the
// time limit), never by sleeping and looking again. The caller must not ignore SIGCHLD, or the program
// would be reaped behind the runner's back.
//
// On Windows (subprocess_win32.cpp) the program runs in a job object of its own, which ends it and all
// it started; its standard error is not captured there.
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
    bool exited = false;  // ended through exit(); exit_code is valid
    int exit_code = -1;   //
    int signal = 0;       // the signal that ended it, when it did not exit
    // The group was killed because the time limit ran out: the program itself, or helpers of it that
    // still held its output streams after it had ended (then `exited` and `exit_code` say how it ended).
    bool timed_out = false;
    bool out_truncated = false;
    bool err_truncated = false;
    std::string out;
    std::string err;

    bool succeeded() const { return exited && exit_code == 0 && !timed_out; }
};

// Starts `program` with `args` (argument 0 is the program path itself) and waits for it to end.
// A program name without a slash is looked up in the caller's PATH. Raises ExtractError when the program
// cannot be started (missing, not executable, working directory missing); every outcome after a
// successful start is in the result.
// Safe to call from several threads at once; nothing is left behind (no zombie, no descriptor).
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Kills the process group of every program that a run_process call is waiting for at this moment; those
// calls then return with the program ended by SIGKILL. For a process that is about to end on a signal,
// so that its programs do not run on without it. Safe from any thread, but not from a signal handler.
void kill_running_programs();

// The absolute path of `name` in the caller's PATH, or empty when it is not there.
std::string find_in_path(const std::string& name);

// Whether `path` names a regular file this user may run (on Windows: a regular file; whether it is a
// program shows only when it is started).
bool is_executable_file(const std::string& path);

}  // namespace qutils
