// A Lumadex killed with SIGKILL in the middle of the office way leaves no office process and no
// private folder once the next run has cleaned up; the UNO helper ends its group by itself when
// Lumadex goes; and the clean-up never touches what is not provably a dead Lumadex's.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"

extern char** environ;

namespace {

using namespace office_test;
using Clock = std::chrono::steady_clock;

// Starts `argv` with our environment plus `extra` ("NAME=value" entries replace ours), standard
// input and output as given (-1: inherited).
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int in_out = -1) {
    std::vector<std::string> env_strings = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        }
        if (!replaced) {
            env_strings.push_back(entry);
        }
    }
    std::vector<char*> env;
    for (std::string& e : env_strings) {
        env.push_back(&e[0]);
    }
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_out, 0);
        posix_spawn_file_actions_adddup2(&actions, in_out, 1);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Runs (a child of ours that was killed stays a zombie until reaped: that does not count).
bool still_running(pid_t pid) {
    ProcessInfo info;
    return read_process(pid, info) && info.state != "Z";
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Waits (bounded) until `done` holds; the processes watched are not ours to wait for.
template <typename F>
bool eventually(F done, int seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<int> live_pids(const std::string& pid_file) {
    std::vector<int> alive;
    for (const std::string& line : lines_of(pid_file)) {
        if (process_exists(std::stoi(line))) {
            alive.push_back(std::stoi(line));
        }
    }
    return alive;
}

// The stand-in helpers (shells) among them; the rest are the members they started.
std::vector<int> live_helpers(const std::string& pid_file) {
    std::vector<int> helpers;
    for (const int pid : live_pids(pid_file)) {
        ProcessInfo info;
        if (read_process(pid, info) && info.comm != "sleep") {
            helpers.push_back(pid);
        }
    }
    return helpers;
}

std::vector<std::string> private_folders(const std::string& tmp) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 15, "lumadex-office-") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The clean-up as the next run does it, with the temporary folder the killed one had.
void clean_up_as_next_run(const std::string& tmp) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    platform::clean_office_leftovers(nullptr);
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

struct KillMoment {
    const char* mode;  // what the stand-in helper does (fake_office.sh)
    int after_ms;      // when the Lumadex playing victim is killed: after its start ("ok"), else
                       // after its helper's start
};

// Before the helper exists, while it starts, between and inside steps, inside a hung step with a
// stopped member, and while a start hangs.
const KillMoment kMoments[] = {
    {"ok", 0},      {"ok", 15},         {"ok", 60},          {"ok", 250},         {"slow", 400},
    {"slow", 1500}, {"hang-open", 500}, {"hang-open", 1500}, {"start-hang", 300}, {"start-hang", 1200}};

TEST(OfficeLeftovers, KilledLumadexLeavesNothingAfterTheNextRunsCleanUp) {
    int killed_with_survivors = 0;
    for (const KillMoment& moment : kMoments) {
        SCOPED_TRACE(std::string(moment.mode) + " after " + std::to_string(moment.after_ms) + " ms");
        TempDir dir;
        const std::string tmp = dir / "tmp";
        std::filesystem::create_directory(tmp);
        write_file(dir / "mode", moment.mode);
        write_file(dir / "source.doc", "not read by the stand-in");
        const pid_t victim =
            start({OFFICE_VICTIM, dir / "source.doc", dir / "copy.docx", LUMADEX_FAKE_OFFICE},
                  {"LUMADEX_FAKE_OFFICE_DIR=" + dir.path(), "TMPDIR=" + tmp});
        ASSERT_GT(victim, 0);
        if (std::string(moment.mode) != "ok") {
            // Counted from the moment the helper has started its first member, so that a slow
            // machine still reaches the step the row is about.
            ASSERT_TRUE(eventually([&] { return lines_of(dir / "pids").size() >= 2; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.after_ms));
        kill_and_reap(victim);
        // The helper itself goes with Lumadex (its death signal), also while it waits on a hung
        // start or step and reads no request.
        EXPECT_TRUE(eventually([&] { return live_helpers(dir / "pids").empty(); }, 5))
            << "helper left running: " << ::testing::PrintToString(live_helpers(dir / "pids"));
        // The stand-in ignores the death signal's meaning (its shell dies, its members stay): what
        // is left here is the next run's to end.
        if (!live_pids(dir / "pids").empty()) {
            ++killed_with_survivors;
        }

        clean_up_as_next_run(tmp);
        EXPECT_TRUE(eventually([&] { return live_pids(dir / "pids").empty(); }, 5))
            << "left running: " << ::testing::PrintToString(live_pids(dir / "pids"));
        EXPECT_TRUE(private_folders(tmp).empty()) << ::testing::PrintToString(private_folders(tmp));
        for (const int pid : live_pids(dir / "pids")) {
            ::kill(pid, SIGKILL);
        }
    }
    // Otherwise the table no longer reaches the moments it is meant to (every row but the "ok" ones).
    EXPECT_GE(killed_with_survivors, 6);
}

TEST(OfficeLeftovers, CleanUpSparesLiveOwnersAndGroupsItCannotProveItsOwn) {
    TempDir dir;
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    write_file(dir / "mode", "slow");
    write_file(dir / "source.doc", "not read by the stand-in");

    // A process group that is not ours, named in the record of a dead owner: its number may have
    // been reused since, so only a process that carries the dead folder counts.
    const pid_t stranger = start({"/bin/sleep", "1000"}, {});
    ASSERT_GT(stranger, 0);
    const std::string forged = tmp + "/lumadex-office-999999999.1-forged";
    std::filesystem::create_directory(forged);
    write_file(forged + "/groups", "group " + std::to_string(stranger) + "\n");

    // Folders of another naming say nothing of their owner: an old one is removed only when no
    // process of it still runs.
    const std::string unowned_busy = tmp + "/lumadex-office-oldAbc";
    const std::string unowned_idle = tmp + "/lumadex-office-oldXyz";
    for (const std::string& folder : {unowned_busy, unowned_idle}) {
        std::filesystem::create_directories(folder + "/tmp");
        std::filesystem::last_write_time(
            folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    const pid_t busy = start({"/bin/sleep", "1000"}, {"TMPDIR=" + unowned_busy + "/tmp"});
    ASSERT_GT(busy, 0);
    ASSERT_TRUE(eventually([&] {
        return read_file("/proc/" + std::to_string(busy) + "/environ").find(unowned_busy) !=
               std::string::npos;
    }));

    // A Lumadex that still runs: its instance and folder stay.
    const pid_t running = start({OFFICE_VICTIM, dir / "source.doc", dir / "copy.docx", LUMADEX_FAKE_OFFICE},
                                {"LUMADEX_FAKE_OFFICE_DIR=" + dir.path(), "TMPDIR=" + tmp});
    ASSERT_GT(running, 0);
    ASSERT_TRUE(eventually([&] { return lines_of(dir / "requests").size() >= 2; }));

    clean_up_as_next_run(tmp);
    EXPECT_TRUE(still_running(stranger));
    EXPECT_FALSE(exists(forged));
    EXPECT_TRUE(still_running(busy));
    EXPECT_TRUE(exists(unowned_busy));
    EXPECT_FALSE(exists(unowned_idle));
    EXPECT_EQ(private_folders(tmp).size(), 2u) << "the running Lumadex's and the busy old one";
    EXPECT_FALSE(live_pids(dir / "pids").empty());
    const std::size_t requests = lines_of(dir / "requests").size();
    EXPECT_TRUE(eventually([&] { return lines_of(dir / "requests").size() > requests; }))
        << "the running instance stopped answering";

    kill_and_reap(running);
    kill_and_reap(stranger);
    kill_and_reap(busy);
    std::filesystem::remove_all(unowned_busy);
    clean_up_as_next_run(tmp);
    EXPECT_TRUE(eventually([&] { return live_pids(dir / "pids").empty(); }, 5));
    EXPECT_TRUE(private_folders(tmp).empty());
}

// The helper's death signal belongs to the thread that forked it: an instance started from a search
// run's thread must not end with that thread.
TEST(OfficeLeftovers, AnInstanceOutlivesTheThreadThatStartedIt) {
    TempDir dir;
    write_file(dir / "mode", "ok");
    write_file(dir / "source.doc", "not read by the stand-in");
    ::setenv("LUMADEX_FAKE_OFFICE_DIR", dir.path().c_str(), 1);
    platform::set_office_helper_command({LUMADEX_FAKE_OFFICE});
    auto convert = [&] {
        auto app = platform::get_office_application(platform::OfficeApp::Word, nullptr);
        app->open(dir / "source.doc");
        app->close();
    };
    std::thread run(convert);
    run.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a death signal to act
    EXPECT_NO_THROW(convert());
    EXPECT_EQ(lines_of(dir / "starts").size(), 1u)
        << "the instance ended with its thread and was started again";
    platform::kill_all_office({}, nullptr);
    platform::set_office_helper_command({});
    EXPECT_TRUE(live_pids(dir / "pids").empty());
}

// The real helper, with a stand-in soffice that only sleeps: it ends its group by itself, without
// any clean-up, when Lumadex is killed and when its request socket closes.
class HelperEndsItsGroup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!exists("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import uno' 2>/dev/null") != 0) {
            GTEST_SKIP() << "the UNO bridge of Python 3 (python3-uno) is not installed";
        }
        std::filesystem::create_directory(dir_ / "bin");
        std::filesystem::create_directory(tmp());
        write_file(dir_ / "bin/soffice",
                   "#!/bin/sh\necho $$ >> \"$LUMADEX_FAKE_OFFICE_DIR/pids\"\nexec sleep 1000\n");
        std::filesystem::permissions(dir_ / "bin/soffice", std::filesystem::perms::owner_all);
        write_file(dir_ / "source.doc", "never converted");
    }

    std::string tmp() const { return dir_ / "tmp"; }
    std::vector<std::string> env() const {
        const char* path = std::getenv("PATH");
        return {"LUMADEX_FAKE_OFFICE_DIR=" + dir_.path(), "TMPDIR=" + tmp(),
                "PATH=" + dir_ / "bin" + ":" + (path ? path : "/usr/bin:/bin")};
    }
    // The stand-in soffice, once the helper has started it, and the helper (its parent).
    bool office_started(int* soffice, int* helper) {
        if (!eventually([&] { return !lines_of(dir_ / "pids").empty(); }, 30)) {
            return false;
        }
        *soffice = std::stoi(lines_of(dir_ / "pids")[0]);
        ProcessInfo info;
        if (!read_process(*soffice, info)) {
            return false;
        }
        *helper = info.ppid;
        return true;
    }

    TempDir dir_;
};

TEST_F(HelperEndsItsGroup, WhenLumadexIsKilled) {
    const pid_t victim = start(
        {OFFICE_VICTIM, dir_ / "source.doc", dir_ / "copy.docx", "/usr/bin/python3", LUMADEX_OFFICE_HELPER},
        env());
    ASSERT_GT(victim, 0);
    int soffice = 0;
    int helper = 0;
    ASSERT_TRUE(office_started(&soffice, &helper));
    EXPECT_TRUE(process_exists(helper));
    kill_and_reap(victim);
    EXPECT_TRUE(eventually([&] { return !process_exists(soffice) && !process_exists(helper); }, 5));
    // Only the folder is left, and the next run removes it.
    clean_up_as_next_run(tmp());
    EXPECT_TRUE(private_folders(tmp()).empty());
}

TEST_F(HelperEndsItsGroup, WhenItsRequestSocketCloses) {
    // The helper started directly (no death signal), as Lumadex starts it, while soffice has not
    // answered yet: the main thread is busy, the end must still come at once.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::filesystem::create_directory(tmp() + "/lumadex-office-direct");
    std::vector<std::string> command = {
        "/usr/bin/python3", LUMADEX_OFFICE_HELPER,
        "--soffice",        dir_ / "bin/soffice",
        "--profile",        "file://" + tmp() + "/lumadex-office-direct/profile",
        "--pipe",           "lumadex_test_" + std::to_string(::getpid()),
        "--start-limit",    "60"};
    const pid_t helper = start(command, env(), fds[1]);
    ::close(fds[1]);
    ASSERT_GT(helper, 0);
    int soffice = 0;
    int parent = 0;
    ASSERT_TRUE(office_started(&soffice, &parent));
    EXPECT_EQ(parent, helper);
    // The socket files are on record beside the profile before soffice starts.
    EXPECT_NE(read_file(tmp() + "/lumadex-office-direct/sockets").find("OSL_PIPE_"), std::string::npos);
    const auto closed = Clock::now();
    ::close(fds[0]);
    int status = 0;
    EXPECT_TRUE(eventually([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 3));
    EXPECT_TRUE(eventually([&] { return !process_exists(soffice); }, 3));
    EXPECT_LT(Clock::now() - closed, std::chrono::seconds(3));
    ::kill(-helper, SIGKILL);  // when it failed: nothing stays behind
    ::waitpid(helper, &status, 0);
}

}  // namespace
