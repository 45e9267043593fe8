// A search over a folder of mixed office files through the command-line front end: the office
// formats are found through LibreOffice, and no LibreOffice process of the run is left afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/searchthread.h"
#include "qutils/textcache.h"

namespace {

using namespace office_test;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";

// Processes (not yet dead) whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text) {
    std::vector<int> found;
    for (const ProcessInfo& p : all_processes()) {
        const std::string cmdline = read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
        if (p.state != "Z" && cmdline.find(text) != std::string::npos) {
            found.push_back(p.pid);
        }
    }
    return found;
}

TEST(SearchOffice, MixedOfficeFolderIsSearchedAndNoLibreOfficeRemains) {
    std::string why;
    if (!platform::office_available(&why)) {
        GTEST_SKIP() << "LibreOffice is not usable here, office fallback not tested: " << why;
    }
    TempDir dir;
    const std::string docs = dir / "docs";
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(tmp);
    for (const char* name : {"slides.ppt", "memo.wps", "ledger.et", "damaged.docx"}) {
        std::filesystem::copy_file(kFixtures + name, docs + "/" + name);
    }
    write_file(docs + "/broken.ppt", std::string(2048, '\x07'));

    // The program's private LibreOffice folder goes below TMPDIR, so every process of the run names it.
    const std::string command = "TMPDIR='" + tmp + "' '" + LUMADEX_CLI + "' --home '" + (dir / "home") +
                                "' search --keyword 'ledger-et-2208' --types '.ppt;.wps;.et;.docx;' '" +
                                docs + "' >'" + (dir / "out") + "' 2>'" + (dir / "log") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "log");

    EXPECT_NE(read_file(dir / "out").find(docs + "/ledger.et"), std::string::npos)
        << read_file(dir / "out") << read_file(dir / "log");
    EXPECT_NE(read_file(dir / "log").find("error=1 "), std::string::npos) << read_file(dir / "log");
    EXPECT_TRUE(processes_mentioning(tmp).empty()) << "a LibreOffice process of the run is still there";
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(tmp, ec)) << "the private LibreOffice folder is removed at exit";
}

std::string md5_of(const std::string& path) {
    return qutils::textcache::md5_file(path);
}

// A process id that ran and has ended.
int dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Every entry below `root`, as paths relative to it.
std::vector<std::string> entries_below(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(std::filesystem::relative(it->path(), root).string());
    }
    return out;
}

// A run of the command-line front end with HOME in `fake_home` and no XDG variable, so that whatever a
// program writes to the user's home lands there. The exit status.
int run_cli(const TempDir& dir, const std::string& name, const std::string& fake_home,
            const std::string& args) {
    const std::string command =
        "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR "
        "HOME='" +
        fake_home + "' TMPDIR='" + (dir / "tmp") + "' '" + LUMADEX_CLI + "' --home '" + (dir / "home") +
        "' " + args + " >'" + (dir / (name + ".out")) + "' 2>'" + (dir / (name + ".log")) + "'";
    return std::system(command.c_str());
}

// What earlier runs left in the cache folder: a lock file LibreOffice made for the copy of a run that
// met a full disk (empty, as it then is) and the copy itself, named as earlier versions named them;
// a copy and lock file of a run that has ended; and a copy of a run still going (this test) that must
// stay. None of it fails the next conversion of that document, and the leftovers of dead runs go.
// LibreOffice started by the run writes nothing into the user's home.
TEST(SearchOffice, LeftoversOfEarlierRunsAreRemovedAndFailNothing) {
    std::string why;
    if (!platform::office_available(&why)) {
        GTEST_SKIP() << "LibreOffice is not usable here, office fallback not tested: " << why;
    }
    TempDir dir;
    const std::string docs = dir / "docs";
    const std::string cache = dir / "home/.temp";
    const std::string fake_home = dir / "user";
    for (const std::string& folder : {docs, cache, fake_home, dir / "tmp"}) {
        std::filesystem::create_directories(folder);
    }
    std::filesystem::copy_file(kFixtures + "memo.wps", docs + "/memo.wps");
    const std::string digest = md5_of(docs + "/memo.wps");
    const std::string dead = std::to_string(dead_pid());
    const std::string own = digest + "." + std::to_string(::getpid()) + ".1.docx";
    const std::vector<std::string> stale = {".~lock." + digest + ".docx#", digest + ".docx",
                                            digest + "." + dead + ".3.docx",
                                            ".~lock." + digest + "." + dead + ".3.docx#"};
    for (const std::string& name : stale) {
        write_file(cache + "/" + name, "");
    }
    write_file(cache + "/" + own, "a copy another run is writing");

    ASSERT_EQ(run_cli(dir, "search", fake_home, "search --keyword 'memo-wps' --types '.wps;' '" + docs + "'"),
              0)
        << read_file(dir / "search.log");
    EXPECT_NE(read_file(dir / "search.out").find(docs + "/memo.wps"), std::string::npos)
        << read_file(dir / "search.log");
    EXPECT_NE(read_file(dir / "search.log").find("error=0 "), std::string::npos)
        << read_file(dir / "search.log");
    for (const std::string& name : stale) {
        EXPECT_FALSE(exists(cache + "/" + name)) << name << " is left by a run that ended";
    }
    EXPECT_EQ(read_file(cache + "/" + own), "a copy another run is writing");
    std::filesystem::remove(cache + "/" + own);
    for (const std::string& name : entries_below(cache)) {
        EXPECT_TRUE(qutils::textcache::is_digest(name)) << name << ": only cache entries stay";
    }
    EXPECT_EQ(entries_below(fake_home), std::vector<std::string>()) << "LibreOffice wrote into the home";
}

// Two runs on one data folder converting the same documents at the same moment: each has copies of
// its own, and both read every document.
TEST(SearchOffice, TwoRunsConvertingTheSameDocumentsAtOnceBothSucceed) {
    std::string why;
    if (!platform::office_available(&why)) {
        GTEST_SKIP() << "LibreOffice is not usable here, office fallback not tested: " << why;
    }
    TempDir dir;
    const std::string docs = dir / "docs";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "user");
    for (const char* name : {"slides.ppt", "memo.wps", "ledger.et"}) {
        std::filesystem::copy_file(kFixtures + name, docs + "/" + name);
    }
    const std::string args = "index --jobs 1 --types '.ppt;.wps;.et;' '" + docs + "'";
    int status[2] = {-1, -1};
    std::thread other([&] { status[1] = run_cli(dir, "b", dir / "user", args); });
    status[0] = run_cli(dir, "a", dir / "user", args);
    other.join();
    for (const char* run : {"a", "b"}) {
        SCOPED_TRACE(run);
        const std::string log = read_file(dir / (std::string(run) + ".log"));
        EXPECT_EQ(status[run[0] - 'a'], 0) << log;
        EXPECT_NE(log.find("error=0 "), std::string::npos) << log;
    }
    for (const char* name : {"slides.ppt", "memo.wps", "ledger.et"}) {
        EXPECT_TRUE(exists(dir / ("home/.temp/" + md5_of(docs + "/" + name)))) << name;
    }
    for (const std::string& name : entries_below(dir / "home/.temp")) {
        EXPECT_TRUE(qutils::textcache::is_digest(name)) << name << ": only cache entries stay";
    }
}

}  // namespace
