// The watchdog conversion against a stand-in office helper (fake_office.sh) that can hang, fail or
// answer slowly on demand: timers, the failure path, the temporary copy and the process groups.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/killwindow.h"

// Passed to posix_spawn below, so that the copied sleep program runs with the environment of the
// test itself.
extern char** environ;

namespace {

using namespace office_test;
using qutils::com::Getter;
using qutils::com::watchdog_convert;
using Clock = std::chrono::steady_clock;

// A type of the test's own, so catching exactly this one proves that the reader's exception came
// through and was neither wrapped nor replaced by an error of the conversion.
struct ReaderFailure : std::runtime_error {
    ReaderFailure() : std::runtime_error("reader rejected the copy") {}
};

// Taken from the steady clock: a change of the system time during a test cannot move a result past
// the bounds it is compared with.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Tests and helper talk through files in one folder. The word in `mode` picks how the helper
// behaves, and what is recorded in `starts`, `pids` and `requests` tells how often it was
// launched, which processes it made and which steps reached it. The helper command, the start
// limit and the running instance belong to the whole process rather than to the fixture, which is
// why TearDown has to put them back.
class WatchdogTest : public ::testing::Test {
  protected:
    // A child process inherits the environment at its launch, so the folder has to be set before
    // the first conversion starts the helper.
    void SetUp() override {
        ::setenv("LUMADEX_FAKE_OFFICE_DIR", dir_.path().c_str(), 1);
        platform::set_office_helper_command({LUMADEX_FAKE_OFFICE});
        // Two seconds keep the test of a start that never answers short; the time bound in that
        // test counts on this value.
        platform::set_office_start_limit(2);
        set_mode("ok");
        write_file(dir_ / "source.doc", "not read by the stand-in");
    }
    // A successful conversion leaves its instance running, so it is ended here, while the folder
    // it works in still exists: dir_ is destroyed only after TearDown. The command and the limit
    // are then reset for tests that run later in the same process.
    void TearDown() override {
        qutils::KillAllOffice();
        platform::set_office_helper_command({});
        platform::set_office_start_limit(120);
    }

    void set_mode(const std::string& mode) { write_file(dir_ / "mode", mode); }
    std::string source() const { return dir_ / "source.doc"; }
    // The path stays the same for the whole test, so a copy that one conversion left behind would
    // lie in the way of the next.
    std::string temp() const { return dir_ / "0123456789abcdef0123456789abcdef.docx"; }
    // One line is written per launch, which is how a test tells an instance that was used again
    // from a new one.
    std::size_t starts() const { return lines_of(dir_ / "starts").size(); }

    // The processes the stand-in started that still exist.
    std::vector<int> surviving_pids() const {
        // The list also names processes of instances that have ended since, so each id is checked
        // against the running processes. A line that is no number makes stoi throw and fails the
        // test.
        std::vector<int> alive;
        for (const std::string& line : lines_of(dir_ / "pids")) {
            if (process_exists(std::stoi(line))) {
                alive.push_back(std::stoi(line));
            }
        }
        return alive;
    }

    // The socket files of stand-ins whose group has been ended and that nobody removed.
    std::vector<std::string> leftover_sockets() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            // The name carries the process id after the prefix: "sock.4711" is checked as process
            // 4711, and stoi would ignore non-digits behind the number. A socket whose process
            // still exists is in use and is not counted.
            if (name.compare(0, 5, "sock.") == 0 && !process_exists(std::stoi(name.substr(5)))) {
                left.push_back(name);
            }
        }
        return left;
    }

    // With read_file as the reader, the result is the content of the copy itself. `limit` is in
    // seconds and holds for a single step, not for the whole conversion.
    std::string convert(int limit = 5, bool timed = false) {
        return watchdog_convert(Getter::Word, source(), temp(), limit, &read_file, timed);
    }

    TempDir dir_;
};

TEST_F(WatchdogTest, SuccessReadsTheCopyDeletesItAndKeepsTheInstanceForTheNext) {
    EXPECT_EQ(convert(), "copy of the document");
    EXPECT_FALSE(exists(temp()));
    EXPECT_EQ(convert(), "copy of the document");
    EXPECT_EQ(starts(), 1u) << "the second conversion attaches to the running instance";
    ASSERT_EQ(platform::office_process_groups().size(), 1u);
    // Three requests per conversion and nothing in between: the document is closed, but the
    // instance stays.
    EXPECT_EQ(lines_of(dir_ / "requests"),
              (std::vector<std::string>{"open", "save", "close", "open", "save", "close"}));

    // The sockets are checked only after this call, because leftover_sockets() skips those of
    // living processes and would be empty before it whatever happened.
    qutils::KillAllOffice();
    EXPECT_TRUE(platform::office_process_groups().empty());
    EXPECT_TRUE(surviving_pids().empty());
    EXPECT_TRUE(leftover_sockets().empty()) << "the socket files the instance announced are removed";
}

TEST_F(WatchdogTest, HungStepIsEndedAtTheLimitAndTheNextConversionStartsAfresh) {
    // A process outside our groups, named like LibreOffice: it stands for the user's own office.
    const std::string users_office = dir_ / "soffice.bin";
    // Linux takes a process's name from the file it executes, so the copy of sleep really runs as
    // soffice.bin. Ending processes by name instead of by group would hit it and fail the check at
    // the end.
    std::filesystem::copy_file("/bin/sleep", users_office);
    pid_t user_pid = 0;
    // posix_spawn wants pointers to writable characters, hence arrays instead of string literals.
    char arg0[] = "soffice.bin";
    char arg1[] = "1000";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawn(&user_pid, users_office.c_str(), nullptr, nullptr, argv, environ), 0);

    for (const char* mode : {"hang-open", "hang-save"}) {
        SCOPED_TRACE(mode);
        // In the second round the instance of the first round's good conversion is still running,
        // so the new mode has to reach a helper that was started under "ok".
        set_mode(mode);
        const auto start = Clock::now();
        try {
            convert(1);
            ADD_FAILURE() << "a hung step must fail the conversion";
        } catch (const platform::OfficeError& e) {
            // The message has to say that the step was ended, which sets a timeout apart from an
            // error the application reports itself.
            EXPECT_NE(std::string(e.what()).find("结束"), std::string::npos) << e.what();
        }
        const double took = seconds_since(start);
        // Just under the limit of 1 s, to allow for rounding: a conversion that failed sooner did
        // not fail by the timer. The 8 s above it leave room for starting and ending the
        // processes.
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 8.0) << "the watchdog ends the step at the limit";
        EXPECT_TRUE(platform::office_process_groups().empty());
        EXPECT_TRUE(surviving_pids().empty()) << "every process of the group, the stopped one included";
        EXPECT_TRUE(leftover_sockets().empty());

        set_mode("ok");
        EXPECT_EQ(convert(), "copy of the document");
    }
    // hang-open starts the first instance and loses it, the good conversion after it starts the
    // second, hang-save attaches to that one and loses it, and the last conversion starts the
    // third.
    EXPECT_EQ(starts(), 3u);
    EXPECT_TRUE(process_exists(user_pid)) << "an office process we did not start is left alone";
    ::kill(user_pid, SIGKILL);
    ::waitpid(user_pid, nullptr, 0);
}

TEST_F(WatchdogTest, FailedConversionRemovesTheCopyAndPassesTheFailureOnUnchanged) {
    // The lock file lies beside the copy and is named after it: "x.docx" gives ".~lock.x.docx#".
    const std::string lock = dir_ / (".~lock." + std::filesystem::path(temp()).filename().string() + "#");
    // The return type is spelled out because the body only throws; deduced, it would be void and
    // the lambda would not fit as a reader.
    const auto rejecting = [&](const std::string& copy) -> std::string {
        EXPECT_TRUE(exists(copy));
        write_file(lock, "");  // as the application leaves it when it is ended mid-save
        throw ReaderFailure();
    };
    // The application did its part here and only the reader fails, yet copy, lock file and
    // instance have to go just as after a failed step.
    EXPECT_THROW(watchdog_convert(Getter::Word, source(), temp(), 5, rejecting), ReaderFailure);
    EXPECT_FALSE(exists(temp())) << "no copy stays in the cache folder after a failure";
    EXPECT_FALSE(exists(lock));
    EXPECT_TRUE(platform::office_process_groups().empty()) << "the failure path ends the application";

    // The same path once more: nothing of the failed conversion blocks it, and a new instance
    // takes the place of the ended one.
    EXPECT_EQ(convert(), "copy of the document");
    EXPECT_FALSE(exists(temp()));
}

TEST_F(WatchdogTest, StepErrorCarriesTheApplicationsDetailAndEndsTheInstance) {
    set_mode("fail-open");
    bool reader_called = false;
    const auto reader = [&](const std::string&) {
        reader_called = true;
        return std::string();
    };
    try {
        watchdog_convert(Getter::Excel, source(), temp(), 5, reader);
        ADD_FAILURE() << "expected a failure";
    } catch (const platform::OfficeError& e) {
        const std::string what = e.what();
        // Both parts are needed to act on the error: the application's own reason and the path of
        // the source document.
        EXPECT_NE(what.find("cannot load this file"), std::string::npos) << what;
        EXPECT_NE(what.find(source()), std::string::npos) << what;
    }
    // The open fails before there is a copy, so there is nothing the reader could be given.
    EXPECT_FALSE(reader_called);
    EXPECT_TRUE(platform::office_process_groups().empty());
    EXPECT_TRUE(surviving_pids().empty());
}

TEST_F(WatchdogTest, StartThatNeverAnswersOrFailsIsBoundedAndLeavesNothing) {
    for (const char* mode : {"start-hang", "start-fail"}) {
        SCOPED_TRACE(mode);
        set_mode(mode);
        const auto start = Clock::now();
        try {
            convert();
            ADD_FAILURE() << "expected a failure";
        } catch (const platform::OfficeError& e) {
            EXPECT_NE(std::string(e.what()).find("LibreOffice 启动"), std::string::npos) << e.what();
        }
        // 2 s for the start, 5 s for the step limit and 5 s to spare, 12 s together. Without a
        // limit of its own the start would hang here for good.
        EXPECT_LT(seconds_since(start), 2 + 5 + 5.0);
        EXPECT_TRUE(platform::office_process_groups().empty());
        EXPECT_TRUE(surviving_pids().empty());
        EXPECT_TRUE(leftover_sockets().empty()) << "announced before the start, removed after it failed";
    }
    // Two failed starts in a row must not keep a later conversion from starting an instance.
    set_mode("ok");
    EXPECT_EQ(convert(), "copy of the document");
}

TEST_F(WatchdogTest, TextCopyIsTheTextAndTheNextCopyGoesToTheReaderAgain) {
    set_mode("save-text");
    bool reader_called = false;
    const auto reader = [&](const std::string& path) {
        reader_called = true;
        return read_file(path);
    };
    // The result is the text of the copy itself, so the flag set in the reader has to stay false.
    EXPECT_EQ(watchdog_convert(Getter::Word, source(), temp(), 5, reader), "网页的文字\n")
        << "taken as it is, byte order mark dropped";
    EXPECT_FALSE(reader_called) << "a text copy is no package for the format's reader";
    EXPECT_FALSE(exists(temp()));

    // The choice is made for each copy anew: after a text copy the next conversion, with the same
    // reader, gets a document and passes it on.
    set_mode("ok");
    EXPECT_EQ(watchdog_convert(Getter::Word, source(), temp(), 5, reader), "copy of the document");
    EXPECT_TRUE(reader_called);
}

TEST_F(WatchdogTest, ContentTheApplicationRefusesFailsWithItsOwnText) {
    set_mode("junk");
    try {
        convert();
        ADD_FAILURE() << "expected a failure";
    } catch (const platform::OfficeError& e) {
        // The right side is a std::string, so the whole message is compared by content and not by
        // address.
        EXPECT_EQ(e.what(), "无法识别的文件内容：既不是该格式的文档，也不是文本：" + source());
    }
    // The list ends at "open": there is no save, and no close either, since the instance is ended
    // with the document still in it.
    EXPECT_EQ(lines_of(dir_ / "requests"), std::vector<std::string>{"open"}) << "nothing is saved";
    EXPECT_FALSE(exists(temp()));
    EXPECT_TRUE(platform::office_process_groups().empty()) << "the failure path ends the application";
}

TEST_F(WatchdogTest, EmptyFileFailsWithoutStartingOrEndingAnInstance) {
    const std::string empty = dir_ / "empty.doc";
    write_file(empty, "");
    // Run twice, first with no instance and then with one running, because the empty file must
    // neither start the one nor end the other.
    const auto convert_empty = [&] {
        try {
            watchdog_convert(Getter::Word, empty, temp(), 5, &read_file);
            ADD_FAILURE() << "an empty file must fail";
        } catch (const qutils::ExtractError& e) {
            EXPECT_EQ(e.what(), "文件为空：" + empty);
        }
    };
    convert_empty();
    EXPECT_EQ(starts(), 0u) << "no instance is started for an empty file";

    EXPECT_EQ(convert(), "copy of the document");
    convert_empty();
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(platform::office_process_groups().size(), 1u) << "the running instance is kept";
    // The three are open, save and close of the good conversion in between.
    EXPECT_EQ(lines_of(dir_ / "requests").size(), 3u) << "the empty file never reached the application";
    EXPECT_FALSE(exists(temp()));
}

TEST_F(WatchdogTest, EachStepHasATimerOfItsOwn) {
    // Three steps of 0.7 s under a 1 s limit: 2.1 s in all, yet no step is late.
    set_mode("slow");
    // One timer over the whole conversion would run out in the second step, at 0.7 + 0.7 = 1.4 s.
    EXPECT_EQ(convert(1), "copy of the document");
    EXPECT_EQ(starts(), 1u);
}

TEST_F(WatchdogTest, ConcurrentConversionsTakeTurnsOnOneInstance) {
    std::atomic<int> done{0};
    // The workers run on threads of their own, where an exception that leaves the function ends
    // the whole test program. Each writes to its own copy path, so neither can delete or read the
    // other's copy.
    auto worker = [&](int n) {
        const std::string copy = dir_ / ("copy" + std::to_string(n) + ".docx");
        for (int i = 0; i < 3; ++i) {
            if (watchdog_convert(Getter::Word, source(), copy, 5, &read_file) == "copy of the document") {
                ++done;
            }
        }
    };
    std::thread a(worker, 1);
    std::thread b(worker, 2);
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(starts(), 1u);
    const std::vector<std::string> requests = lines_of(dir_ / "requests");
    // Two workers with three conversions of three steps make 18. This has to stop the test when it
    // fails, because the loop below reads three entries at a time and would run past the end of a
    // shorter list.
    ASSERT_EQ(requests.size(), 18u);
    for (std::size_t i = 0; i < requests.size(); i += 3) {
        EXPECT_EQ(requests[i] + " " + requests[i + 1] + " " + requests[i + 2], "open save close")
            << "the steps of two conversions never interleave";
    }
}

TEST_F(WatchdogTest, TimedConversionLogsItsDurationOnlyOnSuccess) {
    ::testing::internal::CaptureStderr();
    convert(5, /*timed=*/true);
    // Fetching the text also ends the capture; gtest allows one at a time, so this has to come
    // before the next CaptureStderr.
    const std::string success_log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(success_log.find("耗时："), std::string::npos) << success_log;

    set_mode("fail-open");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(convert(5, /*timed=*/true), platform::OfficeError);
    const std::string failure_log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure_log.find("耗时："), std::string::npos) << failure_log;
}

TEST(ElapsedText, ShortestDecimalThatReadsBack) {
    // 3.0 keeps its ".0" although "3" would read back as well. One third needs all 16 digits,
    // since with 15 it reads back as a different double, while 0.1 must not grow into the long
    // decimal expansion of its binary value.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {2.5, "耗时：2.5秒"},
        {0.1, "耗时：0.1秒"},
        {3.0, "耗时：3.0秒"},
        {1.0 / 3.0, "耗时：0.3333333333333333秒"},
        {12.000001, "耗时：12.000001秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qutils::com::elapsed_text(c.seconds), c.text);
    }
}

TEST(GetTime, KeepsArgumentsAndResultAndLogsNothingOnFailure) {
    auto add = qutils::com::GetTime([](int a, int b) { return a + b; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("耗时："), std::string::npos);

    // The explicit int is needed because a body that only throws would be deduced as void.
    auto fail = qutils::com::GetTime([](int) -> int { throw ReaderFailure(); });
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(fail(1), ReaderFailure);
    // The duration is written only after the wrapped call has returned, so an exception passes it
    // by.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("耗时："), std::string::npos);
}

}  // namespace

// The copies of conversions are named per process and conversion; at the start of a run those of
// processes that ended, and those named by the digest alone (earlier versions, a run that met a full
// disk), go with their lock files; those of running processes and anything else stay.
TEST(OfficeCopies, NamesAreOwnAndLeftoversOfEndedRunsAreRemoved) {
    TempDir dir;
    const std::string d = "0123456789abcdef0123456789abcdef";
    const std::string first = qutils::com::copy_path(dir.path(), d, ".docx");
    const std::string second = qutils::com::copy_path(dir.path(), d, ".docx");
    // Both calls have the same folder, digest, process and suffix, so the part that tells the
    // copies apart has to come from the call itself.
    EXPECT_NE(first, second);
    // rfind with position 0 tests for a prefix: folder, digest and process id are fixed, the rest
    // of the name is left open.
    EXPECT_EQ(first.rfind(dir / (d + "." + std::to_string(::getpid()) + "."), 0), 0u) << first;

    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // waitpid has already collected the child. Before that it would still be in the process table
    // as a zombie, and its id could count as running.
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getpid());
    // A name goes if it is a lowercase digest, then either nothing or an ended process id and a
    // number, then an office suffix, with or without the lock file's wrapping. Digest, dead id,
    // ".4" and ".pptx" fit; the same without the number does not, and it stays.
    const struct {
        std::string name;
        bool stays;
    } cases[] = {
        {d + ".docx", false},
        {".~lock." + d + ".xlsx#", false},
        {d + "." + dead + ".4.pptx", false},
        {".~lock." + d + "." + dead + ".4.pptx#", false},
        {d + "." + alive + ".4.docx", true},
        {".~lock." + d + "." + alive + ".4.docx#", true},
        {d, true},                         // a cache entry
        {d + ".txt", true},                // no copy's suffix
        {d + "." + dead + ".docx", true},  // no copy's name
        {"0123456789ABCDEF0123456789ABCDEF.docx", true},
        {".lumadex-tmp-1-1-1", true},  // the cache's own temporaries have their own clean-up
        {"notes.docx", true},
    };
    // The files are all there before the one clean-up, so a removal that takes a neighbour along
    // shows up as well.
    for (const auto& c : cases) {
        write_file(dir / c.name, "x");
    }
    qutils::com::remove_stale_copies(dir.path());
    for (const auto& c : cases) {
        EXPECT_EQ(exists(dir / c.name), c.stays) << c.name;
    }
}
