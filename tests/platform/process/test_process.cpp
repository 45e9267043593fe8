// The process layer on Linux: exact arguments and environment, nothing of the caller's inherited, the
// memory limit, deadlines, and no process or zombie left behind however the child ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

using platform::ChildProcess;
using platform::ChildSpec;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a spec that runs the probe with the mode word first in `args`. With the default `env` the
// child is given an empty environment list.
ChildSpec probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
    ChildSpec spec;
    spec.program = PROCESS_PROBE;
    // The list includes argv[0], so the program path goes first and the mode word lands in
    // argv[1], where the probe looks for it.
    spec.args = {PROCESS_PROBE};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.environment = std::move(env);
    return spec;
}

// Everything the child writes until it closes its output.
std::string read_all(ChildProcess& child) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const long long n = child.read_some(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(20));
        // Zero means the child closed its output; a negative count means a deadline or an error.
        // The latter fails the test, but the text gathered so far is still returned. The 20
        // seconds start anew for each read.
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "the output ended by a deadline or an error";
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Treats `sep` as a terminator: "a", NUL, NUL gives "a" and "", and text after the last separator
// is dropped. Empty items are kept, which the argument test relies on.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The state letter of a process ('Z' for a zombie), or 0 when it no longer exists.
char state_of(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return 0;
    }
    // The name in parentheses may itself contain blanks and parentheses, so the last ')' is the
    // one that counts. In "12 (a) b) S 1" it is at index 8, and the state letter is two further
    // on, at index 10.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Waits a little for a killed process that is not ours to be reaped by whoever inherited it.
bool gone(long long pid) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        const char state = state_of(pid);
        // A zombie counts as gone: it has been killed, and when it is collected depends on the
        // process that inherited it.
        if (state == 0 || state == 'Z' || state == 'X') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ChildProcess, ArgumentsAndEnvironmentArriveVerbatim) {
    // These show up different kinds of damage: a shell would split the blank, lose the empty
    // string and expand $HOME, while the escaped bytes are not valid UTF-8 and would not survive a
    // text conversion.
    const std::vector<std::string> args = {
        "args", "two words", "", "tab\there", "新建 文本.txt", "\xd7\xca\xc1\xcf", "--flag=$HOME"};
    ChildProcess child(probe(args));
    std::vector<std::string> expected = {PROCESS_PROBE};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split(read_all(child), '\0'), expected);

    ::setenv("LUMADEX_PROCESS_TEST_SECRET", "caller", 1);
    const std::vector<std::string> env = {"A=1", "TMPDIR=/tmp/x y", "EMPTY=", "UTF=中文"};
    ChildProcess envChild(probe({"env"}, env));
    // The comparison is exact, so an added variable, a lost empty value or a changed order fails
    // as well as a leaked one.
    EXPECT_EQ(split(read_all(envChild), '\0'), env) << "nothing of the caller's environment is passed on";
    const auto status = envChild.wait(Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST(ChildProcess, NoDescriptorOfTheCallerIsInherited) {
    // Opened without close-on-exec on purpose: a fork+exec that does not close them would pass it on.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Both ends of a plain pipe add two more inheritable descriptors, so closing just one known
    // number would not be enough to pass.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ChildProcess child(probe({"fds"}));
    EXPECT_EQ(read_all(child), "");
    ::close(leaky);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(ChildProcess, MemoryLimitBecomesTheAddressSpaceLimit) {
    ChildSpec spec = probe({"rlimit"});
    // The limit is in bytes: 768 shifted left by 20 is 805306368, the number the probe must print.
    spec.memory_limit = std::uint64_t{768} << 20;
    ChildProcess limited(spec);
    EXPECT_EQ(read_all(limited), std::to_string(spec.memory_limit));
    ChildProcess unlimited(probe({"rlimit"}));
    EXPECT_EQ(read_all(unlimited), std::to_string(static_cast<unsigned long long>(RLIM_INFINITY)));
}

TEST(ChildProcess, ExitCodeAndEchoOverThePipes) {
    ChildProcess echo(probe({"echo"}));
    ASSERT_TRUE(echo.write_all("hello", 5));
    char buffer[16];
    EXPECT_EQ(echo.read_some(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(20)), 5);
    // Closing the input gives the probe's read its end of file. It then leaves its loop and exits,
    // so the remaining output is empty; without this, read_all would run into its deadline.
    echo.close_input();
    EXPECT_EQ(read_all(echo), "");

    ChildProcess exits(probe({"exit", "7"}));
    const auto status = exits.wait(Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 7);
    // Writing to a child that ended fails instead of raising SIGPIPE (which would end this test).
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(exits.write_all(big.data(), big.size()));
}

TEST(ChildProcess, DeadlineThenKillLeavesNoGroupMemberOrZombie) {
    long long pid = 0;
    long long grandchild = 0;
    {
        ChildProcess child(probe({"tree"}));
        pid = child.id();
        char buffer[64];
        const long long n = child.read_some(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(20));
        ASSERT_GT(n, 0);
        // The probe ends the number with a line feed, where stoll stops.
        grandchild = std::stoll(std::string(buffer, static_cast<std::size_t>(n)));
        const auto before = Clock::now();
        // Both probe processes hold the output open and write nothing more, so only the deadline
        // can end this read. It has to be told apart from the 0 of a closed output, and the next
        // check ensures it did not come early.
        EXPECT_EQ(child.read_some(buffer, sizeof buffer, before + std::chrono::milliseconds(300)), -1);
        EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(300));
        // An expired wait returns no status and leaves the child running, so the same object can
        // be waited on again below.
        EXPECT_FALSE(child.wait(Clock::now() + std::chrono::milliseconds(100))) << "still running";
        child.kill_tree();
        const auto status = child.wait(Clock::now() + std::chrono::seconds(20));
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->signal, SIGKILL);
        child.kill_tree();  // again, after the reap: harmless
        // Checked without polling, since the successful wait must already have collected the
        // child. An uncollected one would still have its /proc entry and give 'Z'.
        EXPECT_EQ(state_of(pid), 0) << "reaped, not a zombie";
    }
    // The grandchild is not a child of this test and cannot be waited for here, hence the polling.
    EXPECT_TRUE(gone(grandchild)) << "the grandchild in the child's group was killed with it";

    // The destructor alone does the same for a child nobody killed.
    {
        ChildProcess child(probe({"tree"}));
        pid = child.id();
        char buffer[64];
        const long long n = child.read_some(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(20));
        ASSERT_GT(n, 0);
        grandchild = std::stoll(std::string(buffer, static_cast<std::size_t>(n)));
    }
    // The object went out of scope at the brace above, so the destructor must have both killed and
    // collected the child before it returned. Only the grandchild is given time.
    EXPECT_EQ(state_of(pid), 0);
    EXPECT_TRUE(gone(grandchild));
}

TEST(ChildProcess, EndsWhenTheThreadThatStartedItEnds) {
    std::unique_ptr<ChildProcess> child;
    // The thread ends right after starting the probe, while the object lives on in `child`. The
    // destructor therefore cannot be what ends the process, and the tree mode never exits by
    // itself.
    std::thread starter([&child] { child = std::make_unique<ChildProcess>(probe({"tree"})); });
    starter.join();
    ASSERT_TRUE(child);
    const auto status = child->wait(Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the child outlived the thread that started it";
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotStartRaisesWithTheReason) {
    ChildSpec spec;
    spec.program = "/nonexistent/lumadex-nothing";
    spec.args = {spec.program};
    try {
        ChildProcess child(spec);
        // Reached only if the constructor returns, so a failed start has to be reported by the
        // constructor itself and not by a later read or wait.
        FAIL() << "started";
    } catch (const platform::ProcessError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/lumadex-nothing"), std::string::npos) << e.what();
    }
}
