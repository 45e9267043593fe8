// The process layer on Linux: fork and exec with everything the child needs prepared beforehand, since
// between the two only async-signal-safe calls are allowed in a threaded program.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/syserror.h"

namespace platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Milliseconds from now to `deadline` for poll(): -1 for no limit, never negative otherwise.
int poll_timeout(Deadline deadline) {
    if (deadline == Deadline::max()) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Rounded up, so that a wake-up just before the deadline does not spin with a zero timeout.
    return static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Closes every descriptor from `first` up; async-signal-safe.
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) {
        return;
    }
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (max > 0 ? max : 65536); ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Reports errno to the parent over the status pipe and ends; async-signal-safe.
[[noreturn]] void child_fail(int status_fd) {
    const int error = errno;
    ssize_t ignored = ::write(status_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Puts `fd` on `target` without close-on-exec; async-signal-safe.
bool place(int fd, int target) {
    if (fd == target) {
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(fd, target) == target;
}

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    int in_fd = -1;   // the child's standard input, our end
    int out_fd = -1;  // the child's standard output, our end
    int pidfd = -1;
    std::mutex mutex;  // guards `reaped` against a kill from another thread
    bool reaped = false;
    ExitStatus status;

    // Reaps the child when it has ended; under `mutex`.
    bool try_reap() {
        if (reaped) {
            return true;
        }
        int raw = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &raw, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            if (WIFEXITED(raw)) {
                status.exited = true;
                status.code = WEXITSTATUS(raw);
            } else if (WIFSIGNALED(raw)) {
                status.signal = WTERMSIG(raw);
            }
            close_fd(pidfd);
            return true;
        }
        if (r < 0) {  // ECHILD: someone else reaped it; nothing of it is left to kill
            reaped = true;
            close_fd(pidfd);
            return true;
        }
        return false;
    }
};

ChildProcess::ChildProcess(const ChildSpec& spec) : impl_(std::make_unique<Impl>()) {
    // Everything exec needs is built before the fork.
    std::vector<char*> argv;
    for (const std::string& a : spec.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    if (argv.empty()) {
        argv.push_back(const_cast<char*>(spec.program.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : spec.environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    int status_pipe[2] = {-1, -1};
    int null_fd = -1;
    auto cleanup = [&] {
        for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1], &status_pipe[0],
                        &status_pipe[1], &null_fd}) {
            close_fd(*fd);
        }
    };
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0 ||
        ::pipe2(status_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        cleanup();
        throw ProcessError("无法创建管道（" + error_text(error) + "）");
    }
    if (!spec.inherit_stderr) {
        null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    const rlim_t limit = spec.memory_limit == 0 ? RLIM_INFINITY : static_cast<rlim_t>(spec.memory_limit);
    const pid_t parent = ::getpid();
    sigset_t all;
    sigfillset(&all);
    sigset_t old;
    // No signal handler of ours may run in the child before its dispositions are reset.
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);  // the starting thread's process ended before the request above took hold
        }
        for (int s = 1; s < NSIG; ++s) {
            ::signal(s, SIG_DFL);
        }
        const int err_fd = spec.inherit_stderr ? 2 : null_fd;
        // The status pipe moves above the three standard numbers first, so the dup2s cannot hit it.
        int status_fd = status_pipe[1];
        if (status_fd <= 2) {
            status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
        }
        if (status_fd < 0 || !place(to_child[0], 0) || !place(from_child[1], 1) ||
            (err_fd >= 0 && !place(err_fd, 2))) {
            child_fail(status_fd < 0 ? status_pipe[1] : status_fd);
        }
        if (status_fd != 3) {
            if (::dup3(status_fd, 3, O_CLOEXEC) != 3) {
                child_fail(status_fd);
            }
            status_fd = 3;
        }
        close_from(4);
        if (limit != RLIM_INFINITY) {
            const struct rlimit rl = {limit, limit};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) {
                child_fail(status_fd);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(spec.program.c_str(), argv.data(), envp.data());
        child_fail(status_fd);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        cleanup();
        throw ProcessError("无法启动进程（" + error_text(fork_error) + "）：" + spec.program);
    }
    // Also in the parent, so that a kill of the group right after the start cannot miss the child.
    ::setpgid(pid, pid);
    close_fd(to_child[0]);
    close_fd(from_child[1]);
    close_fd(status_pipe[1]);
    close_fd(null_fd);
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close_fd(status_pipe[0]);
    impl_->pid = pid;
    if (n > 0) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        cleanup();
        throw ProcessError("无法启动进程（" + error_text(child_error) + "）：" + spec.program);
    }
    impl_->in_fd = to_child[1];
    impl_->out_fd = from_child[0];
    impl_->pidfd = open_pidfd(pid);
}

ChildProcess::~ChildProcess() {
    close_fd(impl_->in_fd);
    close_fd(impl_->out_fd);
    kill_tree();
    wait(Deadline::max());
    close_fd(impl_->pidfd);
}

long long ChildProcess::id() const {
    return impl_->pid;
}

bool ChildProcess::write_all(const char* data, std::size_t size) {
    if (impl_->in_fd < 0) {
        return false;
    }
    // SIGPIPE is held back on this thread and, when the write raised it, taken off again.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool ok = true;
    bool broke = false;
    while (size > 0) {
        const ssize_t n = ::write(impl_->in_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            broke = errno == EPIPE;
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (broke && !was_pending) {
        const struct timespec zero = {0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void ChildProcess::close_input() {
    close_fd(impl_->in_fd);
}

long long ChildProcess::read_some(char* buffer, std::size_t size, Deadline deadline) {
    if (impl_->out_fd < 0) {
        return 0;
    }
    for (;;) {
        pollfd p{impl_->out_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -2;
        }
        if (ready == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            continue;
        }
        const ssize_t n = ::read(impl_->out_fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return -2;
        }
        return n;
    }
}

void ChildProcess::kill_tree() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // While the leader is unreaped its id cannot be reused, so the group is still ours. A reaped leader
    // may leave members behind; they are killed before reaping (the destructor), never after.
    if (!impl_->reaped && impl_->pid > 0) {
        ::kill(-impl_->pid, SIGKILL);
        ::kill(impl_->pid, SIGKILL);  // in case the group could not be made (setpgid lost a race with exec)
    }
}

std::optional<ExitStatus> ChildProcess::wait(Deadline deadline) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            if (impl_->try_reap()) {
                return impl_->status;
            }
        }
        const int timeout = poll_timeout(deadline);
        if (timeout == 0) {
            return std::nullopt;
        }
        if (impl_->pidfd >= 0) {
            pollfd p{impl_->pidfd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout);
            if (ready < 0 && errno != EINTR) {
                close_fd(impl_->pidfd);  // fall back below
            }
            continue;
        }
        // No process descriptor (an old kernel or a sandbox refusing it): look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout < 0 ? 5 : std::min(timeout, 5)));
    }
}

}  // namespace platform
