// The external program runner: no shell, only the given environment, exit status, output caps and a
// time limit that ends the program's whole process group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "platform/linux/proc_stat.h"
#include "qutils/common.h"
#include "qutils/subprocess.h"

using qutils::run_process;
using qutils::RunOptions;

namespace {

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid) {
    const std::optional<platform::ProcStat> stat = platform::linux_proc_stat(pid);
    return stat && stat->state != 'Z';
}

// Waits a little for a killed process to be gone, since its parent (init) reaps it on its own time.
bool gone_soon(pid_t pid) {
    for (int i = 0; i < 500 && process_alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !process_alive(pid);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace

TEST(Subprocess, ArgumentsReachTheProgramVerbatim) {
    const auto r = run_process("printf", {"printf", "%s|", "a b", "$(id)", ";", "*", ""});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.out, "a b|$(id)|;|*||");
}

TEST(Subprocess, OnlyTheGivenEnvironmentIsPassed) {
    setenv("LUMADEX_SHOULD_NOT_LEAK", "1", 1);
    RunOptions options;
    options.environment = {"HOME=/nowhere"};
    const auto r = run_process("/usr/bin/env", {"env"}, options);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.out, "HOME=/nowhere\n");
}

TEST(Subprocess, ReportsExitCodeSignalAndStandardError) {
    auto r = run_process("/bin/sh", {"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    r = run_process("/bin/sh", {"sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(Subprocess, WorkingDirectoryIsApplied) {
    RunOptions options;
    options.working_directory = "/tmp";
    const auto r = run_process("/bin/pwd", {"pwd"}, options);
    EXPECT_EQ(r.out, "/tmp\n");

    // A program named relative to the caller's folder is still found from there.
    char folder[] = "/tmp/lumadex-subprocess-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string tool = std::string(folder) + "/tool";
    std::ofstream(tool) << "#!/bin/sh\npwd\n";
    ::chmod(tool.c_str(), 0755);
    char caller[4096];
    ASSERT_NE(::getcwd(caller, sizeof caller), nullptr);
    ASSERT_EQ(::chdir(folder), 0);
    options.working_directory = "/";
    qutils::RunResult relative;
    EXPECT_NO_THROW(relative = run_process("./tool", {"tool"}, options));
    EXPECT_EQ(relative.out, "/\n");
    EXPECT_EQ(::chdir(caller), 0);
    std::remove(tool.c_str());
    ::rmdir(folder);
}

TEST(Subprocess, ProgramThatCannotStartRaises) {
    // Executable files whose exec fails only in the started child: no interpreter, no known format.
    char folder[] = "/tmp/lumadex-subprocess-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string no_interpreter = std::string(folder) + "/no-interpreter";
    const std::string no_format = std::string(folder) + "/no-format";
    std::ofstream(no_interpreter) << "#!/nonexistent/interpreter\n";
    std::ofstream(no_format) << "\x7f"
                                "ELF garbage";
    for (const auto& tool : {no_interpreter, no_format}) {
        ::chmod(tool.c_str(), 0755);
        EXPECT_THROW(run_process(tool, {"tool"}), qutils::ExtractError) << tool;
        std::remove(tool.c_str());
    }
    ::rmdir(folder);

    EXPECT_THROW(run_process("/nonexistent/tool", {"tool"}), qutils::ExtractError);
    EXPECT_THROW(run_process("no-such-tool-lumadex", {"x"}), qutils::ExtractError);
    EXPECT_THROW(run_process("/etc/hostname", {"x"}), qutils::ExtractError);  // not executable
    RunOptions bad_cwd;
    bad_cwd.working_directory = "/nonexistent";
    EXPECT_THROW(run_process("/bin/true", {"true"}, bad_cwd), qutils::ExtractError);
}

TEST(Subprocess, OutputBeyondTheCapIsDroppedButDrained) {
    RunOptions options;
    options.output_limit = 1000;
    const auto r = run_process("/bin/sh", {"sh", "-c", "head -c 3000000 /dev/zero; echo done >&2"}, options);
    EXPECT_TRUE(r.succeeded());  // the program was never blocked on a full pipe
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.out_truncated);
    EXPECT_EQ(r.err, "done\n");
    EXPECT_FALSE(r.err_truncated);
}

TEST(Subprocess, TimeLimitKillsTheWholeProcessGroup) {
    RunOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    // The helper is started in the background and keeps the output pipe open.
    const auto r = run_process("/bin/sh", {"sh", "-c", "sleep 30 & echo $!; wait"}, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(gone_soon(static_cast<pid_t>(std::stol(r.out))));
}

TEST(Subprocess, ChildClosingItsStreamsEarlyIsStillTimed) {
    RunOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_process("/bin/sh", {"sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Subprocess, ChildEndingWhileItsHelperHoldsTheStreamsIsStillTimed) {
    RunOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    // The shell ends at once; the helper it leaves keeps standard output open.
    const auto r = run_process("/bin/sh", {"sh", "-c", "sleep 30 & echo $!; exit 0"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(r.exited) << "the program's own end is reported as it was";
    EXPECT_EQ(r.exit_code, 0);
    const pid_t helper = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(gone_soon(helper));
}

TEST(Subprocess, HelpersLeftBehindEndWithTheProgram) {
    // Streams closed, so nothing waits for the helper: the program ends, and its group with it.
    const auto r = run_process("/bin/sh", {"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"});
    EXPECT_TRUE(r.succeeded());
    const pid_t helper = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(gone_soon(helper));
}

TEST(Subprocess, NoDescriptorOfTheCallerReachesTheProgram) {
    // Opened without close-on-exec, as a careless library would.
    const int stray = ::open("/dev/null", O_RDONLY);
    int stray_pipe[2];
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::pipe(stray_pipe), 0);
    const auto r = run_process("/bin/sh", {"sh", "-c", "ls -l /proc/$$/fd"});
    ::close(stray);
    ::close(stray_pipe[0]);
    ::close(stray_pipe[1]);
    ASSERT_TRUE(r.succeeded()) << r.err;
    for (const int fd : {stray, stray_pipe[0], stray_pipe[1]}) {
        EXPECT_EQ(r.out.find(" " + std::to_string(fd) + " -> "), std::string::npos) << fd << " in\n" << r.out;
    }
    // Standard output and standard error are the only pipes it holds.
    std::size_t pipes = 0;
    for (std::size_t at = r.out.find("pipe:"); at != std::string::npos; at = r.out.find("pipe:", at + 1)) {
        ++pipes;
    }
    EXPECT_EQ(pipes, 2u) << r.out;
}

TEST(Subprocess, ManyShortRunsLeaveNoDescriptorAndNoZombie) {
    const std::size_t before = open_descriptors();
    RunOptions limited;
    limited.time_limit = std::chrono::seconds(20);
    for (int i = 0; i < 200; ++i) {
        const auto r = run_process("/bin/true", {"true"}, i % 2 ? limited : RunOptions{});
        ASSERT_TRUE(r.succeeded()) << "run " << i;
    }
    RunOptions bad_cwd;
    bad_cwd.working_directory = "/nonexistent";
    EXPECT_THROW(run_process("/bin/true", {"true"}, bad_cwd), qutils::ExtractError);  // fails after the start
    EXPECT_EQ(open_descriptors(), before);
    // No child of this process is left, ended or not.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Subprocess, RunningProgramsCanBeEndedFromAnotherThread) {
    // A caller about to end on a signal ends the programs that its other threads are waiting for.
    char folder[] = "/tmp/lumadex-subprocess-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string marks[2] = {std::string(folder) + "/0", std::string(folder) + "/1"};
    std::future<qutils::RunResult> runs[2];
    for (int i = 0; i < 2; ++i) {
        RunOptions options;
        options.time_limit = std::chrono::seconds(i == 0 ? 0 : 60);
        runs[i] = std::async(std::launch::async, [options, mark = marks[i]] {
            // The mark appears whole (renamed into place) and only after the process id went to the output.
            return run_process(
                "/bin/sh",
                {"sh", "-c", "sleep 60 & echo $!; echo $! > \"$0.new\"; mv \"$0.new\" \"$0\"; wait", mark},
                options);
        });
    }
    for (int i = 0; i < 1000 && !(std::ifstream(marks[0]) && std::ifstream(marks[1])); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Again while a run is still going: the ending only reaches programs already started.
    for (int i = 0; i < 100; ++i) {
        qutils::kill_running_programs();
        if (runs[0].wait_for(std::chrono::milliseconds(50)) == std::future_status::ready &&
            runs[1].wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
            break;
        }
    }
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const auto r = run.get();
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_FALSE(r.timed_out);
        ASSERT_FALSE(r.out.empty());
        EXPECT_TRUE(gone_soon(static_cast<pid_t>(std::stol(r.out))));
    }
    for (const auto& mark : marks) {
        std::remove(mark.c_str());
    }
    ::rmdir(folder);
}

TEST(Subprocess, ProgramDiesWithItsCallerKilledOutright) {
    // A caller killed with SIGKILL (a worker at its deadline) cannot end its programs itself, and its
    // time limit dies with it: the program must not run on. Once with and once without a limit, which
    // wait in different ways.
    for (const int limit_seconds : {0, 60}) {
        char folder[] = "/tmp/lumadex-subprocess-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const std::string mark = std::string(folder) + "/pid";
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            RunOptions options;
            options.time_limit = std::chrono::seconds(limit_seconds);
            // The shell becomes the sleep, so the mark names the very process that was started.
            run_process("/bin/sh",
                        {"sh", "-c", "echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 60", mark},
                        options);
            ::_exit(0);
        }
        pid_t program = 0;
        for (int i = 0; i < 1000 && program == 0; ++i) {
            std::ifstream in(mark);
            if (!(in >> program)) {
                program = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_GT(program, 0) << "the caller never started its program";
        EXPECT_TRUE(process_alive(program));
        ::kill(caller, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(caller, &status, 0), caller);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Its new parent reaps it; gone means not running, reaped or not.
        EXPECT_TRUE(gone_soon(program)) << "limit " << limit_seconds << "s";
        ::kill(program, SIGKILL);  // never leave it behind when the check failed
        std::remove(mark.c_str());
        ::rmdir(folder);
    }
}
