// Long-lived child processes that speak over pipes: the extraction workers. A child is started with an
// exact argument list and environment, its standard input and output as pipes to the caller, and
// nothing else of the caller's (no other descriptor or handle). It gets a limit on its memory and ends
// with the caller: on Linux it runs in a process group of its own, under an address-space limit
// (RLIMIT_AS), and receives SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG); on
// Windows it runs in a job object of its own with a per-process memory limit and kill-on-close, so
// that it and everything it started end when the caller's handle closes, even when the caller is killed.
//
// Reading waits in the kernel up to a deadline; nothing sleeps and looks again. Killing ends the
// child's whole tree (its group on Linux, its job on Windows). The destructor kills the tree and reaps
// the child: no zombie, no process left behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class ProcessError : public std::runtime_error {
  public:
    explicit ProcessError(const std::string& what) : std::runtime_error(what) {}
};

struct ChildSpec {
    std::string program;                   // path of the executable (UTF-8 on Windows)
    std::vector<std::string> args;         // argument 0 is the program itself
    std::vector<std::string> environment;  // "NAME=value"; nothing of the caller's own is passed on
    std::uint64_t memory_limit = 0;        // bytes; 0 means none
    bool inherit_stderr = false;           // else standard error goes to the null device
};

struct ExitStatus {
    bool exited = false;  // ended through exit(); code is valid
    int code = -1;        // exit code (on Windows also an exception's status, 0xC0000005...)
    int signal = 0;       // Linux: the signal that ended it
};

using Deadline = std::chrono::steady_clock::time_point;

class ChildProcess {
  public:
    // Starts the child. Raises ProcessError with the system's reason when it cannot be started.
    explicit ChildProcess(const ChildSpec& spec);
    // Kills the tree (when still running) and reaps the child.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id.
    long long id() const;

    // Writes all bytes to the child's standard input; false when the child no longer reads them (it
    // ended or closed the pipe). Never raises SIGPIPE.
    bool write_all(const char* data, std::size_t size);
    // Closes the child's standard input (end of requests).
    void close_input();

    // Reads what the child wrote on its standard output, waiting until `deadline`: the count of bytes
    // read (> 0), 0 at the end of the stream, -1 when the deadline passed first, -2 on a read error.
    long long read_some(char* buffer, std::size_t size, Deadline deadline);

    // Kills the child and everything it started. Safe to call more than once and from another thread
    // than the one reading.
    void kill_tree();

    // Waits until the child has ended or `deadline` passed; its status once it has ended (repeatable).
    std::optional<ExitStatus> wait(Deadline deadline);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
