// The worker's sandbox rules, installed in a forked child of this test (they cannot be lifted again):
// which calls are refused, and how, and where writing is still allowed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "worker/sandbox.h"

namespace {

// Runs `body` in a forked child and returns what it reported: each failed check on a line of its own.
std::string in_child(const std::function<std::string()>& body) {
    // Made before the fork so that both processes hold both ends: the child writes to fds[1], the
    // parent reads from fds[0].
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child works on its own copy of the parent's memory, so a variable changed or an
        // expectation failed in here would not reach the test. Only the returned text does, which
        // is why the checks build strings.
        const std::string report = body();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[1024];
    ssize_t n;
    // Reading ends only when every write end is closed, hence the parent closes its own first. It
    // also has to come before waitpid: a child whose report overfills the pipe blocks in write
    // until someone reads.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal may leave an empty report, which would otherwise pass for
    // success. The number is the raw wait status: exit code 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += "the child did not end normally (status " + std::to_string(status) + ")\n";
    }
    return report;
}

// "" when `result` is the refusal `expected_errno`; else what happened.
std::string refused(const char* what, long result, int expected_errno) {
    // The call under test is evaluated as an argument, so errno is still its own here. The exact
    // code matters: a socket family the kernel lacks also gives -1, but with another errno, and is
    // reported.
    if (result == -1 && errno == expected_errno) {
        return "";
    }
    return std::string(what) + ": result " + std::to_string(result) + ", errno " + std::strerror(errno) +
           "\n";
}

// Any result from 0 up counts as success, so descriptors, process ids and the 0 of mkdir all fit.
std::string allowed(const char* what, long result) {
    return result >= 0 ? "" : std::string(what) + " refused: " + std::strerror(errno) + "\n";
}

std::string make_temp_dir() {
    // mkdtemp replaces the six X in place, so it needs this writable string; an empty result means
    // failure.
    std::string templ = ::testing::TempDir() + "sandbox-XXXXXX";
    return ::mkdtemp(templ.data()) ? templ : std::string();
}

std::string read_bytes(const std::string& path) {
    // A file that cannot be opened reads as "", so a deleted document also fails a comparison with
    // its text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int landlock_abi() {
    // With this flag the call creates no ruleset and returns the ABI version, or -1 where Landlock
    // is absent or disabled.
    return static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
}

}  // namespace

// Refusals are error codes the caller sees (a library probing for the network carries on), never a
// kill; the socket rule also holds when the family arrives with high bits set, which the kernel drops.
TEST(Sandbox, SeccompRefusesNetworkAndOtherProcesses) {
    const std::string report = in_child([] {
        std::string error;
        // Without the filter the calls below would really be carried out, so the child stops here.
        if (!sandbox::install_seccomp(error)) {
            return "install_seccomp: " + error + "\n";
        }
        std::string r;
        r += refused("socket(AF_INET)", ::socket(AF_INET, SOCK_STREAM, 0), EACCES);
        r += refused("socket(AF_INET, UDP)", ::socket(AF_INET, SOCK_DGRAM, 0), EACCES);
        r += refused("socket(AF_INET6)", ::socket(AF_INET6, SOCK_STREAM, 0), EACCES);
        r += refused("socket(AF_PACKET)", ::socket(AF_PACKET, SOCK_RAW, 0), EACCES);
        // The value is 0x100000002, which the kernel cuts to 2, AF_INET. It goes through syscall()
        // because the parameter of socket() is an int and would lose the high bit beforehand.
        r += refused("socket(AF_INET | 1 << 32)",
                     ::syscall(SYS_socket, (1UL << 32) | static_cast<unsigned long>(AF_INET), SOCK_STREAM, 0),
                     EACCES);
        r += refused("ptrace", ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr), EPERM);
        char buffer[8];
        iovec local{buffer, sizeof buffer};
        iovec remote{buffer, sizeof buffer};
        r += refused("process_vm_readv", ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0), EPERM);
        r += refused("process_vm_writev", ::process_vm_writev(::getppid(), &local, 1, &remote, 1, 0), EPERM);
        r += refused("keyctl", ::syscall(SYS_keyctl, 0, 0, 0, 0, 0), EPERM);
        r += refused("add_key", ::syscall(SYS_add_key, "user", "k", "v", 1, 0), EPERM);
        r += refused("request_key", ::syscall(SYS_request_key, "user", "k", nullptr, 0), EPERM);
        // The filter answers before the kernel looks at the arguments, so the null pointer does
        // not matter; unfiltered, it would normally give EFAULT, which refused() reports.
        r += refused("io_uring_setup", ::syscall(SYS_io_uring_setup, 1, nullptr), EPERM);
        // What converters and antiword need stays: local sockets, pipes, new processes.
        const int local_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        r += allowed("socket(AF_UNIX)", local_socket);
        ::close(local_socket);
        const pid_t pid = ::fork();
        // The grandchild must leave at once, or it would run on through this body and send a
        // second report.
        if (pid == 0) {
            ::_exit(0);
        }
        r += allowed("fork", pid);
        ::waitpid(pid, nullptr, 0);
        return r;
    });
    EXPECT_EQ(report, "");
}

// The filter holds for every thread of the process, also one started before it was installed.
TEST(Sandbox, SeccompCoversThreadsStartedBefore) {
    const std::string report = in_child([] {
        std::mutex mutex;
        std::condition_variable cv;
        bool installed = false;
        std::string r;
        // A seccomp filter applies to the installing thread and those it starts later, unless it
        // is synchronised to all. This thread exists beforehand and tries its socket only after
        // the install.
        std::thread early([&] {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return installed; });
            r += refused("socket(AF_INET) on a thread started before", ::socket(AF_INET, SOCK_STREAM, 0),
                         EACCES);
        });
        std::string error;
        // No early return on failure: the waiting thread must still be woken and joined, as
        // destroying a joinable std::thread terminates the process.
        const bool ok = sandbox::install_seccomp(error);
        {
            std::lock_guard<std::mutex> lock(mutex);
            installed = true;
        }
        cv.notify_all();
        // After the join, r can be read without the lock.
        early.join();
        return ok ? r : "install_seccomp: " + error + "\n";
    });
    EXPECT_EQ(report, "");
}

// Writing anything (files, folders, renames, truncation) is confined to the writable folders and
// /dev/null; reading stays allowed everywhere; a program started afterwards (antiword) is bound too.
TEST(Sandbox, LandlockConfinesWritesNotReads) {
    if (landlock_abi() < 1) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    const std::string writable = make_temp_dir();
    const std::string other = make_temp_dir();
    const std::string doc = other + "/doc.txt";
    std::ofstream(doc) << "document text";
    const std::string report = in_child([&] {
        const sandbox::LandlockResult result = sandbox::install_landlock({writable, other + "/missing"});
        std::string r;
        if (!result.enforced) {
            return "not enforced: " + result.error + "\n";
        }
        // The size is checked first because it guards the [0]; rfind from position 0 asks whether
        // the entry starts with the folder's path.
        if (result.skipped.size() != 1 || result.skipped[0].rfind(other + "/missing: ", 0) != 0) {
            r += "the missing folder was not reported\n";
        }
        const int fd = ::open((writable + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        r += allowed("create in the writable folder", fd);
        ::close(fd);
        r += allowed("mkdir in the writable folder", ::mkdir((writable + "/sub").c_str(), 0700));
        r += allowed("rename within the writable folder",
                     ::rename((writable + "/new").c_str(), (writable + "/sub/new").c_str()));
        r += allowed("write /dev/null", ::open("/dev/null", O_WRONLY | O_CLOEXEC));
        r += allowed("read elsewhere", ::open(doc.c_str(), O_RDONLY | O_CLOEXEC));

        r += refused("create elsewhere",
                     ::open((other + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), EACCES);
        r += refused("open for writing elsewhere", ::open(doc.c_str(), O_WRONLY | O_CLOEXEC), EACCES);
        r += refused("mkdir elsewhere", ::mkdir((other + "/sub").c_str(), 0700), EACCES);
        r += refused("unlink elsewhere", ::unlink(doc.c_str()), EACCES);
        // Landlock governs truncation only from ABI 3; on older kernels the call would succeed and
        // empty the document that the parent compares below.
        if (result.abi >= 3) {
            r += refused("truncate elsewhere", ::truncate(doc.c_str(), 0), EACCES);
        }
        // Landlock may answer a move between folders with EXDEV, as if they were on different file
        // systems, so either code counts as a refusal.
        const int moved = ::rename((writable + "/sub/new").c_str(), (other + "/moved").c_str());
        if (!(moved == -1 && (errno == EACCES || errno == EXDEV))) {
            r += "rename out of the writable folder was allowed\n";
        }
        const int shell = std::system(("/bin/sh -c 'echo x > " + other + "/from-shell' 2>/dev/null").c_str());
        if (shell == 0) {
            r += "a started program wrote elsewhere\n";
        }
        return r;
    });
    EXPECT_EQ(report, "");
    // The parent is not restricted and checks the disk itself, independently of what the child
    // reported.
    EXPECT_EQ(read_bytes(doc), "document text");
    EXPECT_FALSE(std::ifstream(other + "/new").good());
    EXPECT_FALSE(std::ifstream(other + "/moved").good());
    EXPECT_FALSE(std::ifstream(other + "/from-shell").good());
    EXPECT_TRUE(std::ifstream(writable + "/sub/new").good());
}

TEST(Sandbox, EnvironmentKeepsOnlyTrustedNames) {
    // Run in a child so that the changed variables do not leak into other tests.
    const std::string report = in_child([] {
        ::setenv("LD_PRELOAD", "/tmp/evil.so", 1);
        ::setenv("LD_LIBRARY_PATH", "/tmp", 1);
        ::setenv("GCONV_PATH", "/tmp", 1);
        ::setenv("HOME", "/root", 1);
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("TMPDIR", "/tmp/private", 1);
        ::setenv("LANG", "zh_CN.UTF-8", 1);
        ::unsetenv("LC_ALL");
        sandbox::scrub_environment();
        std::string r;
        for (char** e = environ; *e != nullptr; ++e) {
            r += *e;
            r += "\n";
        }
        return r;
    });
    // The whole environment is compared, order included: PATH was set before TMPDIR but comes
    // after it here, and any other variable inherited from the test run would show up as a
    // difference.
    EXPECT_EQ(report, "TMPDIR=/tmp/private\nPATH=/usr/bin:/bin\nLANG=zh_CN.UTF-8\n");
}
