// The external program runner: no shell, only the given environment, exit status, output caps and a
// time limit that ends the program's whole process group.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qutils/common.h"
#include "qutils/subprocess.h"

using qutils::run_process;
using qutils::RunOptions;

namespace {

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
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
}

TEST(Subprocess, ProgramThatCannotStartRaises) {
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
    const pid_t helper = static_cast<pid_t>(std::stol(r.out));
    for (int i = 0; i < 200 && process_alive(helper); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(process_alive(helper));
}

TEST(Subprocess, ChildClosingItsStreamsEarlyIsStillTimed) {
    RunOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    const auto r = run_process("/bin/sh", {"sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
    EXPECT_TRUE(r.timed_out);
}
