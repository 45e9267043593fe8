// The running system's facts on Linux: /proc/<pid>/stat fields, private folders, the temporary
// folder, environment names and '/' paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/linux/proc_stat.h"
#include "platform/system.h"

namespace {

// State, parent and group are fields 3 to 5, so the sixteen numbers of the tail fill fields 6 to
// 21 and 987654 lands on field 22.
TEST(ProcStat, FieldsAreReadAfterTheLastParenthesis) {
    // Field 22 is the start time; the command name may hold blanks, parentheses and a line end.
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 987654 0 0\n";
    struct Case {
        std::string line;
        char state;
        long long ppid, pgid, start;
    };
    // The second line shows why the last parenthesis counts: a parser that stopped at the first
    // ")" would report state Z and parent 1 instead of R and 9. The third does the same with a
    // line end inside the name.
    const Case cases[] = {
        {"42 (soffice.bin) S 7 42" + tail, 'S', 7, 42, 987654},
        {"42 (a) Z 1 (b)) R 9 13" + tail, 'R', 9, 13, 987654},
        {"42 (two words\n) ) Z 3 3" + tail, 'Z', 3, 3, 987654},
        {"42 (short) S 5 6", 'S', 5, 6, -1},  // no start time: the rest is still known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto stat = platform::parse_proc_stat(c.line);
        // ASSERT leaves the test here, so the lines below never read fields from an empty result.
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->ppid, c.ppid);
        EXPECT_EQ(stat->pgid, c.pgid);
        EXPECT_EQ(stat->start_time, c.start);
    }
    // Nothing at all, a name that is never closed, a parent that is no number, and a name with no
    // fields after it: each gives no result rather than a half-filled one.
    for (const std::string bad : {"", "42 (no close S 1 1", "42 (x) S one 2", "42 (x)"}) {
        EXPECT_FALSE(platform::parse_proc_stat(bad)) << bad;
    }
}

TEST(ProcStat, ReadsTheLiveProcessAndNotAMissingOne) {
    const auto self = platform::linux_proc_stat(::getpid());
    ASSERT_TRUE(self);
    // A process that reads its own entry is running at that moment, hence R.
    EXPECT_EQ(self->state, 'R');
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_EQ(self->pgid, ::getpgrp());
    EXPECT_GT(self->start_time, 0);
    EXPECT_FALSE(platform::linux_proc_stat(0));
    // The number is far above what Linux gives out as a process id, and cut down to 32 bits it
    // would turn into 0.
    EXPECT_FALSE(platform::linux_proc_stat(1LL << 40));
}

TEST(PrivateDir, IsNewEachTimeAndOnlyTheUsersOwn) {
    const std::string parent = ::testing::TempDir() + "private-dirs";
    std::filesystem::create_directories(parent);
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        std::string error;
        const std::string dir = platform::make_private_dir(parent, "lumadex-extract-1-", error);
        ASSERT_FALSE(dir.empty()) << error;
        EXPECT_EQ(platform::parent_path(dir), parent);
        EXPECT_EQ(platform::file_name(dir).rfind("lumadex-extract-1-", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the set-id and sticky bits as well, so the comparison also fails if one
        // of those is set.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(made.insert(dir).second) << "a name was made twice: " << dir;
    }
    std::string error;
    // A missing parent is not created: the result is empty and the reason is in error.
    EXPECT_TRUE(platform::make_private_dir(parent + "/missing", "x-", error).empty());
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(parent);
}

TEST(TempDir, TakesOnlyAnAbsoluteTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string old = saved ? saved : "";
    // Trailing slashes go, but a lone "/" stays. A relative or empty value counts as no value and
    // gives /tmp.
    const std::pair<const char*, std::string> cases[] = {
        {"/var/tmp//", "/var/tmp"}, {"/", "/"}, {"relative/tmp", "/tmp"}, {"", "/tmp"}};
    for (const auto& [value, expected] : cases) {
        ::setenv("TMPDIR", value, 1);
        EXPECT_EQ(platform::temp_dir(), expected) << value;
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_dir(), "/tmp");
    // TMPDIR is already unset here, which is the right end state if it was not set before the
    // test.
    if (saved) {
        ::setenv("TMPDIR", old.c_str(), 1);
    }
}

TEST(Environment, NamesAreExactAndTheListIsOurs) {
    EXPECT_TRUE(platform::environment_entry_is("PATH=/bin", "PATH"));
    EXPECT_TRUE(platform::environment_entry_is("PATH=", "PATH"));
    // The comparison is case-sensitive, the next line shows that a longer name with the same start
    // does not match, and the one after that an entry needs its "=".
    EXPECT_FALSE(platform::environment_entry_is("Path=/bin", "PATH"));
    EXPECT_FALSE(platform::environment_entry_is("PATHEXT=.x", "PATH"));
    EXPECT_FALSE(platform::environment_entry_is("PATH", "PATH"));
    ::setenv("LUMADEX_SYSTEM_TEST", "a=b", 1);
    const auto env = platform::current_environment();
    // The value itself holds "=", so the entry must come back whole, not cut at the second sign.
    EXPECT_NE(std::find(env.begin(), env.end(), "LUMADEX_SYSTEM_TEST=a=b"), env.end());
    ::unsetenv("LUMADEX_SYSTEM_TEST");
    EXPECT_GE(platform::online_processors(), 1);
}

TEST(Paths, SplitAndJoinOnSlashesOnly) {
    EXPECT_EQ(platform::join_path("/a", "b"), "/a/b");
    EXPECT_EQ(platform::join_path("/a/", "b"), "/a/b");
    // A backslash is an ordinary character in a name here, so only the slash before b splits the
    // path.
    EXPECT_EQ(platform::parent_path("/a/b\\c"), "/a");
    EXPECT_EQ(platform::file_name("/a/b\\c"), "b\\c");
    EXPECT_EQ(platform::file_name("name"), "name");
    EXPECT_EQ(platform::parent_path("name"), "");
    EXPECT_EQ(platform::strip_trailing_separators("/a/b//"), "/a/b");
    // Stripping stops at the root: a path of nothing but slashes keeps one.
    EXPECT_EQ(platform::strip_trailing_separators("///"), "/");
}

}  // namespace
