#include "qutils/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/syserror.h"
#include "qutils/common.h"

namespace qutils {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    void create() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw ExtractError(std::string("无法创建管道（") + platform::error_text(errno) + "）");
        }
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> c_array(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(&s[0]);
    }
    result.push_back(nullptr);
    return result;
}

// Marks every descriptor from 3 up close-on-exec, so the program inherits only its three streams.
// Runs between fork and exec: async-signal-safe calls only.
void cloexec_from_3() {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    struct rlimit rl {};
    rlim_t top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < top) {
        top = rl.rlim_cur;
    }
    for (rlim_t fd = 3; fd < top; ++fd) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

[[noreturn]] void child_exec(const char* program, char* const* argv, char* const* envp, const char* cwd,
                             int out_fd, int err_fd, int report_fd) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
        ::sigaction(sig, &dfl, nullptr);
    }
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
        (cwd && ::chdir(cwd) != 0)) {
        const int e = errno;
        (void)!::write(report_fd, &e, sizeof e);
        ::_exit(127);
    }
    cloexec_from_3();
    ::execve(program, argv, envp);
    const int e = errno;
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

void append_capped(std::string& buffer, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
    const std::size_t room = buffer.size() < limit ? limit - buffer.size() : 0;
    if (n > room) {
        truncated = true;
        n = room;
    }
    buffer.append(data, n);
}

}  // namespace

std::string find_in_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return is_executable_file(name) ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) {
            dir = ".";
        }
        const std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    const std::string resolved = find_in_path(program);
    if (resolved.empty()) {
        throw ExtractError("无法启动程序（找不到可执行文件）：" + program);
    }
    std::vector<std::string> argv_strings = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<std::string> env_strings = options.environment;
    std::vector<char*> argv = c_array(argv_strings);
    std::vector<char*> envp = c_array(env_strings);
    const char* cwd = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

    Pipe out, err, report;
    out.create();
    err.create();
    report.create();

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw ExtractError(std::string("无法启动程序（") + platform::error_text(errno) + "）：" + program);
    }
    if (pid == 0) {
        child_exec(resolved.c_str(), argv.data(), envp.data(), cwd, out.write.get(), err.write.get(),
                   report.write.get());
    }
    // Both sides set the group, so a kill right after fork already reaches the child.
    ::setpgid(pid, pid);
    out.write.reset();
    err.write.reset();
    report.write.reset();

    int start_errno = 0;
    ssize_t got;
    do {
        got = ::read(report.read.get(), &start_errno, sizeof start_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof start_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ExtractError(std::string("无法启动程序（") + platform::error_text(start_errno) + "）：" +
                           resolved);
    }

    const bool limited = options.time_limit.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.time_limit;
    auto remaining_ms = [&]() -> int {
        if (!limited) {
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30)));
    };

    RunResult result;
    char buffer[64 * 1024];
    bool out_open = true;
    bool err_open = true;
    while ((out_open || err_open) && !result.timed_out) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open) {
            fds[n++] = {out.read.get(), POLLIN, 0};
        }
        if (err_open) {
            fds[n++] = {err.read.get(), POLLIN, 0};
        }
        const int timeout = remaining_ms();
        if (limited && timeout == 0) {
            result.timed_out = true;
            break;
        }
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const bool is_out = fds[i].fd == out.read.get();
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                (is_out ? out_open : err_open) = false;
                continue;
            }
            if (is_out) {
                append_capped(result.out, buffer, static_cast<std::size_t>(r), options.output_limit,
                              result.out_truncated);
            } else {
                append_capped(result.err, buffer, static_cast<std::size_t>(r), options.output_limit,
                              result.err_truncated);
            }
        }
    }

    // The streams are closed (or the time is up); wait for the exit within what is left of the limit.
    int status = 0;
    for (;;) {
        if (result.timed_out) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        const pid_t w = ::waitpid(pid, &status, limited ? WNOHANG : 0);
        if (w == pid) {
            break;
        }
        if (w < 0 && errno != EINTR) {
            break;
        }
        if (w == 0) {
            if (remaining_ms() == 0) {
                result.timed_out = true;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!result.timed_out) {
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    } else {
        result.signal = SIGKILL;
    }
    return result;
}

}  // namespace qutils
