#include "qutils/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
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
        lift(read);
        lift(write);
    }

  private:
    // A caller started with a standard stream closed gets a pipe end there, which the child's own
    // standard streams would then replace: such an end is moved up first.
    static void lift(Fd& fd) {
        if (fd.get() > 2) {
            return;
        }
        const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            throw ExtractError(std::string("无法创建管道（") + platform::error_text(errno) + "）");
        }
        fd.reset(moved);
    }
};

std::vector<char*> c_array(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(&s[0]);
    }
    result.push_back(nullptr);
    return result;
}

// A mapping released however the start ends: the stack the child runs on until its exec.
class ChildStack {
  public:
    explicit ChildStack(std::size_t size) : size_(size) {
        base_ =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base_ == MAP_FAILED) {
            throw ExtractError(std::string("无法启动程序（") + platform::error_text(errno) + "）");
        }
    }
    ~ChildStack() { ::munmap(base_, size_); }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    // Stacks grow down on every architecture this builds for.
    void* top() const { return static_cast<char*>(base_) + size_; }

  private:
    std::size_t size_;
    void* base_;
};

// Everything the child needs, prepared by the parent: between the clone and the exec the child shares
// the parent's memory and may only make async-signal-safe calls, so it allocates nothing.
struct ChildSetup {
    pid_t starter = 0;  // the process of the starting thread
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int out = -1;
    int err = -1;
    int report = -1;  // close-on-exec: end of file means the exec succeeded, else it carries the errno
};

// Closes every descriptor from `from` up except `keep` (which is above 2).
void close_all_from(int from, int keep) {
#ifdef SYS_close_range
    if ((keep == from || ::syscall(SYS_close_range, from, keep - 1, 0) == 0) &&
        ::syscall(SYS_close_range, keep + 1, ~0u, 0) == 0) {
        return;
    }
#endif
    // Before Linux 5.9: every possible descriptor, which is slow only under a large limit.
    rlimit limit{};
    long max = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        max = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
    }
    for (int fd = from; fd < max; ++fd) {
        if (fd != keep) {
            ::close(fd);
        }
    }
}

[[noreturn]] void child_failed(const ChildSetup& setup) {
    const int error = errno;
    while (::write(setup.report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child's side of the start, run on its own stack while the parent thread is suspended.
int child_main(void* arg) {
    const ChildSetup& setup = *static_cast<const ChildSetup*>(arg);
    // Dies with the thread that started it, which waits for it: a caller killed outright (SIGKILL
    // cannot be handled) takes its program along instead of leaving it to run unwatched. If that
    // thread already ended before this took hold, the parent is someone else now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        child_failed(setup);
    }
    if (::getppid() != setup.starter) {
        ::_exit(127);
    }
    if (::setpgid(0, 0) != 0) {
        child_failed(setup);
    }
    // Every signal is blocked since before the clone, so no handler of the parent can run here on its
    // memory (libc's own, which cannot be blocked, are only sent to its threads by id). All dispositions go
    // back to the default (ignored ones too: a caller ignoring SIGPIPE must not hand that to the program),
    // then nothing stays blocked.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &default_action, nullptr);  // fails harmlessly on SIGKILL, SIGSTOP and libc's own
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) {
        child_failed(setup);
    }
    if (in != 0) {
        if (::dup2(in, 0) < 0) {
            child_failed(setup);
        }
        ::close(in);
    }
    // The pipe ends are above 2 and close-on-exec; dup2 gives the copies on 1 and 2 no such flag.
    if (::dup2(setup.out, 1) < 0 || ::dup2(setup.err, 2) < 0) {
        child_failed(setup);
    }
    // Descriptors other threads open without close-on-exec would otherwise reach the program.
    close_all_from(3, setup.report);
    if (setup.cwd && ::chdir(setup.cwd) != 0) {
        child_failed(setup);
    }
    ::execve(setup.path, setup.argv, setup.envp);
    child_failed(setup);
}

// Starts the child as a vfork does, without copying this process's memory (most of the cost of a fork
// here), but on a stack of its own so that it cannot disturb the suspended parent's frames. Sets `pid`
// and returns 0, or returns the error number when the program did not start (the failed child reaped).
int start_child(ChildSetup& setup, pid_t& pid) {
    Pipe report;
    report.create();
    setup.report = report.write.get();
    setup.starter = ::getpid();
    ChildStack stack(64 * 1024);

    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (child < 0) {
        return clone_error;
    }
    // The child has executed the program or ended by now (CLONE_VFORK); its copy of the write end is
    // closed either way, so the read below sees the end at once.
    report.write.reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(report.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == 0) {
        pid = child;
        return 0;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof error) && error != 0 ? error : EIO;
}

void append_capped(std::string& buffer, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
    const std::size_t room = buffer.size() < limit ? limit - buffer.size() : 0;
    if (n > room) {
        truncated = true;
        n = room;
    }
    buffer.append(data, n);
}

// The time limit of one run.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limited_(limit.count() > 0), at_(Clock::now() + std::max(limit, std::chrono::milliseconds(0))) {}
    bool limited() const { return limited_; }
    Clock::time_point at() const { return at_; }
    bool passed() const { return limited_ && Clock::now() >= at_; }
    // A poll timeout: -1 without a limit, else the time left rounded up, so that a poll that returns
    // for its timeout finds the deadline passed rather than spinning through the last millisecond.
    int poll_timeout() const {
        if (!limited_) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }

  private:
    bool limited_;
    Clock::time_point at_;
};

// The programs being waited for. A pid is listed from its start until just before its reaping; while it
// is listed its process is not reaped, so its pid still names its group and cannot be reused: killing
// the group is safe. Allocated once and never freed, since threads may still run at exit.
std::mutex g_running_mutex;
std::vector<pid_t>& running() {
    static auto* pids = new std::vector<pid_t>;
    return *pids;
}

class RunningEntry {
  public:
    RunningEntry() = default;
    ~RunningEntry() { release(); }
    RunningEntry(const RunningEntry&) = delete;
    RunningEntry& operator=(const RunningEntry&) = delete;
    // Runs `spawn` (which sets the pid and returns 0, or returns an error number) under the lock, so
    // that kill_running_programs either waits for the start or sees the program.
    template <class Spawn>
    int start(Spawn&& spawn) {
        std::lock_guard<std::mutex> lock(g_running_mutex);
        pid_t pid = 0;
        const int error = spawn(pid);
        if (error == 0) {
            running().push_back(pid);
            pid_ = pid;
        }
        return error;
    }
    pid_t pid() const { return pid_; }
    void release() {
        if (pid_ > 0) {
            std::lock_guard<std::mutex> lock(g_running_mutex);
            auto& pids = running();
            pids.erase(std::find(pids.begin(), pids.end(), pid_));
            pid_ = 0;
        }
    }

  private:
    pid_t pid_ = 0;
};

// Blocks until `pid` has ended, leaving it unreaped (WNOWAIT). False when it cannot be waited for.
bool wait_unreaped(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// A descriptor that becomes readable when `pid` ends (Linux 5.3 and later), or -1: an older kernel
// (ENOSYS), a sandbox that refuses the call, or no descriptor left.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Without a pidfd: a blocking wait, with a timer thread that kills the group at the deadline.
bool await_exit_with_timer(pid_t pid, const Deadline& deadline) {
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    bool fired = false;
    std::thread timer;
    try {
        timer = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_until(lock, deadline.at(), [&] { return ended; })) {
                fired = true;
                ::kill(-pid, SIGKILL);  // still unreaped: the group is the program's
            }
        });
    } catch (const std::system_error&) {
        // Nothing can keep the time, and waiting without it could last forever: end the program now.
        // The result says it was killed, which is true, and not that its time ran out.
        ::kill(-pid, SIGKILL);
    }
    wait_unreaped(pid);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    wake.notify_one();
    if (timer.joinable()) {
        timer.join();
    }
    return !fired;
}

// Waits until the program has ended, without reaping it. False when the deadline came first.
bool await_exit(pid_t pid, const Deadline& deadline) {
    if (!deadline.limited()) {
        wait_unreaped(pid);
        return true;
    }
    const Fd pidfd(open_pidfd(pid));
    while (pidfd.get() >= 0) {
        pollfd p{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, deadline.poll_timeout());
        if (ready > 0) {
            return true;
        }
        if (ready == 0 && deadline.passed()) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            break;
        }
    }
    return await_exit_with_timer(pid, deadline);
}

// Reads both streams until both are closed; false when the deadline came first.
bool drain(int out_fd, int err_fd, const Deadline& deadline, std::size_t limit, RunResult& result) {
    char buffer[64 * 1024];
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open) {
            fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_open) {
            fds[n++] = {err_fd, POLLIN, 0};
        }
        const int ready = ::poll(fds, n, deadline.poll_timeout());
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;  // cannot happen with valid descriptors; the exit is still waited for
        }
        if (ready == 0) {
            if (deadline.passed()) {
                return false;
            }
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const bool is_out = fds[i].fd == out_fd;
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                (is_out ? out_open : err_open) = false;
                continue;
            }
            if (is_out) {
                append_capped(result.out, buffer, static_cast<std::size_t>(r), limit, result.out_truncated);
            } else {
                append_capped(result.err, buffer, static_cast<std::size_t>(r), limit, result.err_truncated);
            }
        }
    }
    return true;
}

}  // namespace

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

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
    std::string resolved = find_in_path(program);
    if (resolved.empty()) {
        throw ExtractError("无法启动程序（找不到可执行文件）：" + program);
    }
    if (resolved[0] != '/') {
        // Found from the caller's folder: the program starts in another one when working_directory is set.
        char here[4096];
        if (::getcwd(here, sizeof here)) {
            resolved = std::string(here) + "/" + resolved;
        }
    }
    std::vector<std::string> argv_strings = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<std::string> env_strings = options.environment;
    std::vector<char*> argv = c_array(argv_strings);
    std::vector<char*> envp = c_array(env_strings);
    const char* cwd = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

    Pipe out, err;
    out.create();
    err.create();

    ChildSetup setup;
    setup.path = resolved.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.cwd = cwd;
    setup.out = out.write.get();
    setup.err = err.write.get();
    RunningEntry entry;
    const int start_error = entry.start([&](pid_t& pid) { return start_child(setup, pid); });
    if (start_error != 0) {
        throw ExtractError(std::string("无法启动程序（") + platform::error_text(start_error) + "）：" +
                           resolved);
    }
    const pid_t pid = entry.pid();
    out.write.reset();
    err.write.reset();

    int status = 0;
    auto reap = [&] {
        entry.release();
        pid_t w;
        while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        return w == pid;
    };

    RunResult result;
    const Deadline deadline(options.time_limit);
    result.timed_out = !drain(out.read.get(), err.read.get(), deadline, options.output_limit, result) ||
                       !await_exit(pid, deadline);
    // The program has ended or its time is up. Either way nothing of its group may run on: at the
    // deadline that ends the program itself, after its own end the helpers it left. It is not reaped
    // yet, so the group is still its own.
    ::kill(-pid, SIGKILL);
    if (!reap()) {
        return result;  // not ours to wait for (SIGCHLD ignored): neither exited nor signalled
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

void kill_running_programs() {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    for (const pid_t pid : running()) {
        ::kill(-pid, SIGKILL);
    }
}

}  // namespace qutils
