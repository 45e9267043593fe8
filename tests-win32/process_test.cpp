// The worker processes on Windows, against process_child.exe: argument quoting, the exact
// environment, reads with a deadline, exit and crash codes, and the job object that ends the child's
// whole tree (kill_tree, the destructor) and limits its memory.
#include <doctest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/win32/win32_api.h"
#include "test_support.h"

using platform::ChildProcess;
using platform::ChildSpec;
using Clock = std::chrono::steady_clock;

namespace {

std::string child_exe() {
    return platform::win32::to_utf8(test_support::beside_self(PROCESS_CHILD_EXE));
}

ChildSpec spec_for(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = child_exe();
    spec.args = {spec.program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    // What the C runtime and the system libraries need to start; nothing of ours.
    spec.environment = {"SystemRoot=C:\\windows", "PATH=C:\\windows\\system32"};
    return spec;
}

Clock::time_point in_ms(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Everything the child writes until the end of its output (bounded by `ms`).
std::string read_all(ChildProcess& child, int ms = 20000) {
    std::string out;
    char buffer[7];  // small on purpose: the rest of a read must wait for the next call
    const auto deadline = in_ms(ms);
    for (;;) {
        const long long n = child.read_some(buffer, sizeof buffer, deadline);
        if (n <= 0) {
            REQUIRE_MESSAGE(n == 0, "read_some gave " << n);
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
        parts.push_back(text.substr(start, nul - start));
    }
    return parts;
}

std::string read_line(ChildProcess& child, int ms = 20000) {
    std::string line;
    char c = 0;
    const auto deadline = in_ms(ms);
    while (child.read_some(&c, 1, deadline) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

using test_support::running_under_wine;

bool process_ended(DWORD pid, DWORD ms) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) {
        return true;  // already gone
    }
    const bool ended = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

}  // namespace

TEST_CASE("process: arguments reach the child verbatim") {
    // Blanks, quotes, backslashes before quotes and at the end, empty arguments, Chinese text.
    const std::vector<std::string> args = {"plain",
                                           "two words",
                                           "",
                                           "say \"hi\"",
                                           "C:\\path with blank\\",
                                           "trail\\\\",
                                           "a\\\"b",
                                           "\\\\\"",
                                           "tab\there",
                                           "new\nline",
                                           "报告 2024.doc",
                                           "\"",
                                           "\\",
                                           "a\\b\\c",
                                           "end quote\"",
                                           " "};
    ChildSpec spec = spec_for({"args"});
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    ChildProcess child(spec);
    const std::vector<std::string> seen = split_nul(read_all(child));
    const auto status = child.wait(in_ms(10000));
    REQUIRE(status);
    CHECK_MESSAGE(status->code == 0, "the runtime and CommandLineToArgvW disagree");
    REQUIRE(seen.size() == args.size() + 2);
    CHECK(seen[0] == child_exe());
    for (std::size_t i = 0; i < args.size(); ++i) {
        CHECK(seen[i + 2] == args[i]);
    }
}

TEST_CASE("process: the child gets exactly the given environment, and nothing inheritable of ours") {
    SetEnvironmentVariableW(L"LUMADEX_PARENT_ONLY", L"leak");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = CreateEventW(&inherit, TRUE, TRUE, nullptr);
    REQUIRE(event);

    ChildSpec spec = spec_for({"env"});
    spec.environment.push_back("zeta=last");
    spec.environment.push_back("Alpha=一 二");
    spec.environment.push_back("EMPTY=");
    std::vector<std::string> env;
    {
        ChildProcess child(spec);
        env = split_nul(read_all(child));
    }
    // Ours arrive in the order Windows keeps (by name, case aside). The system adds its own entries
    // (wine its WINE* ones, and it sets SystemRoot itself): nothing of the parent's environment is there.
    const std::vector<std::string> expected = {"Alpha=一 二", "EMPTY=", "PATH=C:\\windows\\system32",
                                               "zeta=last"};
    std::vector<std::string> ours;
    for (const std::string& e : env) {
        CHECK(e.find("LUMADEX_PARENT_ONLY") == std::string::npos);
        for (const std::string& x : expected) {
            if (e == x) {
                ours.push_back(e);
            }
        }
    }
    std::string seen;
    for (const std::string& e : env) {
        seen += e + "\n";
    }
    INFO("the child's environment:\n" << seen);
    CHECK(ours == expected);

    ChildProcess probe(spec_for({"handle", std::to_string(reinterpret_cast<std::uintptr_t>(event))}));
    const auto status = probe.wait(in_ms(10000));
    REQUIRE(status);
    CHECK_MESSAGE(status->code == 0, "an inheritable handle of the parent reached the child");
    CloseHandle(event);
    SetEnvironmentVariableW(L"LUMADEX_PARENT_ONLY", nullptr);
}

TEST_CASE("process: frames go through the pipes; reads keep their deadline") {
    ChildProcess child(spec_for({"echo"}));
    char buffer[64];
    // Nothing written yet: the read gives up at its deadline, not much later and not at once.
    auto start = Clock::now();
    CHECK(child.read_some(buffer, sizeof buffer, in_ms(300)) == -1);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    CHECK(waited >= 250);
    CHECK(waited < 3000);

    // A frame written after a read timed out still arrives whole, byte for byte (the pending read
    // is carried over, not lost).
    std::string frame(100000, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<char>(i * 7);
    }
    std::string got;
    std::thread writer([&] {
        CHECK(child.write_all(frame.data(), frame.size()));
        child.close_input();
    });
    got = read_all(child);
    writer.join();
    CHECK(got.size() == frame.size());
    CHECK(got == frame);
    const auto status = child.wait(in_ms(10000));
    REQUIRE(status);
    CHECK(status->exited);
    CHECK(status->code == 0);
    CHECK(child.read_some(buffer, sizeof buffer, in_ms(100)) == 0);  // the end stays the end
}

TEST_CASE("process: exit codes, crashes and a child that cannot start") {
    std::optional<test_support::QuickDebugger> debugger;
    if (running_under_wine()) {
        debugger.emplace(test_support::beside_self(PROCESS_CHILD_EXE), L"exit 0");
    }
    struct Case {
        std::vector<std::string> args;
        DWORD code;
    };
    for (const Case& c : {Case{{"exit", "0"}, 0}, Case{{"exit", "42"}, 42}, Case{{"exit", "-1"}, 0xFFFFFFFF},
                          Case{{"crash"}, 0xC0000005}}) {
        CAPTURE(c.args[0]);
        ChildProcess child(spec_for(c.args));
        const auto status = child.wait(in_ms(20000));
        REQUIRE(status);
        CHECK(status->exited);
        CHECK(static_cast<DWORD>(status->code) == c.code);
        const auto again = child.wait(in_ms(0));
        REQUIRE(again);
        CHECK(again->code == status->code);
    }

    ChildSpec missing = spec_for({});
    missing.program = "C:\\no\\such\\program.exe";
    CHECK_THROWS_AS(ChildProcess{missing}, platform::ProcessError);
    ChildSpec bad = spec_for({});
    bad.args.push_back("\xff\xfe not UTF-8");
    CHECK_THROWS_AS(ChildProcess{bad}, platform::ProcessError);
}

TEST_CASE("process: kill_tree and the destructor end the grandchild too") {
    DWORD grandchild = 0;
    {
        ChildProcess child(spec_for({"grandchild"}));
        grandchild = static_cast<DWORD>(std::stoul(read_line(child)));
        REQUIRE(grandchild != 0);
        CHECK_FALSE(child.wait(in_ms(200)));  // still running
        child.kill_tree();
        child.kill_tree();  // twice is harmless
        const auto status = child.wait(in_ms(10000));
        REQUIRE(status);
        CHECK(process_ended(grandchild, 10000));
        char buffer[16];
        CHECK(child.read_some(buffer, sizeof buffer, in_ms(5000)) == 0);
        CHECK_FALSE(child.write_all("x", 1));
    }
    // No kill at all: closing the object ends the whole job.
    DWORD child_pid = 0;
    {
        ChildProcess child(spec_for({"grandchild"}));
        child_pid = static_cast<DWORD>(child.id());
        grandchild = static_cast<DWORD>(std::stoul(read_line(child)));
    }
    CHECK(process_ended(child_pid, 10000));
    CHECK(process_ended(grandchild, 10000));
}

TEST_CASE("process: kill_tree from another thread ends a blocked read") {
    ChildProcess child(spec_for({"hang"}));
    std::thread killer([&] {
        Sleep(300);
        child.kill_tree();
    });
    char buffer[16];
    const auto start = Clock::now();
    CHECK(child.read_some(buffer, sizeof buffer, in_ms(20000)) == 0);
    CHECK(Clock::now() - start < std::chrono::seconds(10));
    killer.join();
    REQUIRE(child.wait(in_ms(10000)));
}

TEST_CASE("process: the memory limit holds the child") {
    ChildSpec limits = spec_for({"limits"});
    limits.memory_limit = 64ull << 20;
    {
        ChildProcess child(limits);
        const std::string line = read_line(child);
        MESSAGE("job limits seen by the child: " << line);
        if (running_under_wine() && line == "0 0") {
            // Wine 8 keeps no job limits: its query answers zeros and nothing is enforced. Kill-on-
            // close, which it does keep, is covered by the grandchild case; the rest needs Windows.
            MESSAGE("wine keeps no job limits: the memory limit is checked on Windows only");
            return;
        }
        const auto space = line.find(' ');
        REQUIRE(space != std::string::npos);
        const unsigned long flags = std::stoul(line.substr(0, space));
        CHECK((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0);
        CHECK((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0);
        CHECK(std::stoull(line.substr(space + 1)) == (64ull << 20));
    }

    // The child asks for up to 256 MB under a 64 MB limit: the system refuses it, or ends it.
    ChildSpec alloc = spec_for({"alloc", "256"});
    alloc.memory_limit = 64ull << 20;
    ChildProcess child(alloc);
    const std::string report = read_line(child);
    const auto status = child.wait(in_ms(20000));
    REQUIRE(status);
    MESSAGE("allocating child: \"" << report << "\", exit code " << status->code);
    CHECK(report != "done");
    if (report.rfind("failed ", 0) == 0) {
        CHECK(std::stoi(report.substr(7)) <= 64);
    }
}
