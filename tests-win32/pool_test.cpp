// The extraction pool on Windows, against pool_worker.exe: answers accepted and refused, a crash, a
// hang (with a grandchild) ended at the deadline, a broken stream, the worker's environment and
// private folder, the clean-up of folders left by dead owners, and the system facts beneath them.
#include <aclapi.h>
#include <doctest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/win32/win32_api.h"
#include "qutils/common.h"
#include "qutils/extractpool.h"
#include "qutils/textcache.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pool = qutils::extractpool;
namespace worker = qutils::worker;

namespace {

// Runs real pool::Worker objects against a helper program that picks its behaviour from
// Request::path, so a mode name such as "crash" travels where a document's path would. In the
// worker cases a Scratch supplies the folders, setup() starts the worker, request() builds the
// message, and extract() returns an Outcome that is checked together with what remains on disk and
// in the process table. The Scratch is declared before the worker, so the worker is destroyed
// first and the folder tree afterwards. Failure texts are compared literally, so a change of
// wording in the pool must be repeated here. The remaining cases call the platform, cache and
// clean-up functions directly.
std::string pool_worker_exe() {
    return platform::win32::to_utf8(test_support::beside_self(POOL_WORKER_EXE));
}

// A folder of its own per test under the system's temporary folder, removed afterwards; `cache` is
// the out_dir of the requests, `temp` the root of the workers' private folders.
struct Scratch {
    std::string root;
    std::string cache;
    std::string temp;
    // The root depends on the name alone, so two cases must not share a name, nor two runs
    // overlap. Whatever an interrupted run left is deleted first, with the throwing overload: a
    // folder that cannot be cleared fails the test instead of feeding it old files.
    explicit Scratch(const char* name) {
        root = platform::join_path(platform::temp_dir(), std::string("lumadex-pool-") + name);
        fs::remove_all(fs::u8path(root));
        cache = platform::join_path(root, "cache");
        // Private folders under a name that is neither ASCII nor free of blanks, as under a user
        // profile named in Chinese.
        temp = platform::join_path(root, "临时 文件");
        fs::create_directories(fs::u8path(cache));
        fs::create_directories(fs::u8path(temp));
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a file still held open from throwing out of a destructor,
        // which would end the whole test program. What stays behind is removed by the next Scratch
        // of the same name.
        fs::remove_all(fs::u8path(root), ec);
    }
    pool::WorkerSetup setup() const {
        pool::WorkerSetup s;
        s.program = pool_worker_exe();
        // Only the cache is listed here; the "env" case expects the worker to be told of its
        // private folder as well, which the pool has to add.
        s.writable = {cache};
        s.memory_limit = std::uint64_t{256} << 20;
        s.temp_root = temp;
        return s;
    }
    worker::Request request(const std::string& mode, std::uint64_t id = 1) const {
        worker::Request r;
        r.id = id;
        r.path = mode;
        r.suffix = ".txt";
        r.out_dir = cache;
        return r;
    }
};

bool exists(const std::string& path) {
    return fs::exists(fs::u8path(path));
}

std::string read_file(const std::string& path) {
    // Binary mode shows the bytes as stored, which the cache case needs to see "\r\n". A file that
    // cannot be opened reads as an empty string, so callers check for existence where that
    // matters.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits a little for a killed process to be gone: the job ends its members asynchronously.
bool gone_soon(long pid) {
    // At most 200 rounds of 10 ms, so about two seconds. The check is repeated after the loop, so
    // a process that ends during the last sleep still counts as gone.
    for (int i = 0; i < 200 && platform::process_exists(pid); ++i) {
        Sleep(10);
    }
    return !platform::process_exists(pid);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool has_line(const std::vector<std::string>& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
}

// Looks at the name before "=" only, and without regard to case: an entry "Path=C:\w" is found
// under "PATH".
bool has_name(const std::vector<std::string>& all, const std::string& name) {
    for (const std::string& line : all) {
        if (platform::environment_entry_is(line, name)) {
            return true;
        }
    }
    return false;
}

// The id of a process that has ended and of which no handle is left.
long dead_pid() {
    platform::ChildSpec spec;
    spec.program = pool_worker_exe();
    spec.args = {spec.program, "--exit"};
    spec.environment = {"SystemRoot=C:\\windows"};
    long pid = 0;
    {
        // The inner scope destroys the child before the id is returned, because Windows keeps a
        // process id taken for as long as a handle to the process is open.
        platform::ChildProcess child(spec);
        pid = static_cast<long>(child.id());
        REQUIRE(child.wait(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    }
    return pid;
}

}  // namespace

TEST_CASE("pool: a Text answer is accepted only when its temporary lies in out_dir") {
    Scratch scratch("text");
    pool::Worker w(scratch.setup());
    const pool::Outcome ok = w.extract(scratch.request("text", 7), std::chrono::seconds(20));
    // REQUIRE, since the checks below read an answer that means nothing if none came; the failure
    // text is shown as the reason.
    REQUIRE_MESSAGE(ok.answered, ok.failure);
    CHECK(ok.answer.kind == worker::AnswerKind::Text);
    CHECK(ok.answer.id == 7);
    CHECK(platform::parent_path(ok.answer.text_file) == scratch.cache);
    // The id makes the whole round trip: request 7 makes the helper write "answer 7", so a
    // mixed-up request would show here.
    CHECK(read_file(ok.answer.text_file) == "answer 7");
    CHECK(w.usable());

    // The same worker serves the next request; one naming a file elsewhere spends it.
    const pool::Outcome outside = w.extract(scratch.request("outside", 8), std::chrono::seconds(20));
    CHECK_FALSE(outside.answered);
    CHECK(outside.failure == "读取进程异常退出（应答无效）");
    CHECK_FALSE(w.usable());
    // A spent worker answers at once with a text of its own, different from the one that reported
    // the original failure.
    CHECK(w.extract(scratch.request("text", 9), std::chrono::seconds(20)).failure ==
          "读取进程异常退出（已停止）");
}

TEST_CASE("pool: a crash, a broken frame and a hang each spend the worker with a failure text") {
    struct Case {
        const char* mode;
        int timeout_ms;
        const char* failure;
    };
    // An access violation ends the process with 0xC0000005, shown as the status people look up.
    const Case cases[] = {
        {"crash", 20000, "读取进程异常退出（退出码 0xC0000005）"},
        {"oversize", 20000, "读取进程异常退出（应答无效）"},
        {"garbage", 20000, "读取进程异常退出（应答无效）"},
        {"hang", 1500, "读取超时（2 秒）"},
    };
    Scratch scratch("failures");
    // Filled only under Wine, and declared outside the loop so that one object spans all the
    // cases.
    std::optional<test_support::QuickDebugger> debugger;
    if (test_support::running_under_wine()) {
        debugger.emplace(test_support::beside_self(POOL_WORKER_EXE), L"--exit");
    }
    for (const Case& c : cases) {
        CAPTURE(c.mode);
        // Each case needs a new worker, because the one before was spent by its failure.
        pool::Worker w(scratch.setup());
        // Taken while the worker still runs; it is needed after extract() has ended the process.
        const long pid = static_cast<long>(w.pid());
        const auto start = std::chrono::steady_clock::now();
        const pool::Outcome out = w.extract(scratch.request(c.mode), std::chrono::milliseconds(c.timeout_ms));
        const auto took = std::chrono::steady_clock::now() - start;
        CHECK_FALSE(out.answered);
        CHECK(out.failure == c.failure);
        CHECK_FALSE(w.usable());
        CHECK(gone_soon(pid));
        // Killed at once, not after the worker's own minute of sleep.
        CHECK(took < std::chrono::seconds(15));
    }
}

TEST_CASE("pool: a hang is killed at the deadline together with the worker's own child") {
    Scratch scratch("grandchild");
    pool::Worker w(scratch.setup());
    // Three seconds leave the helper time to start its child and write the id file before the
    // deadline ends both.
    const pool::Outcome out = w.extract(scratch.request("grandchild"), std::chrono::milliseconds(3000));
    CHECK(out.failure == "读取超时（3 秒）");
    const std::string pid_file = platform::join_path(scratch.cache, "grandchild.pid");
    REQUIRE(exists(pid_file));
    const long grandchild = std::stol(read_file(pid_file));
    // The helper writes 0 when it could not start its child. Process 0 counts as not existing, so
    // without this line the last check would pass with nothing having been killed.
    REQUIRE(grandchild > 0);
    CHECK(gone_soon(grandchild));
}

TEST_CASE("pool: the worker's environment and its private folder") {
    Scratch scratch("env");
    // Both variables are set before the worker starts, since a process receives its environment at
    // creation. The first must reach the worker, the second must not.
    SetEnvironmentVariableW(L"LUMADEX_POOL_TEST", L"passed");
    SetEnvironmentVariableW(L"POOL_TEST_SECRET", L"kept back");
    // Declared outside the block so that the folder can be looked for once the worker is
    // destroyed.
    std::string private_dir;
    {
        pool::Worker w(scratch.setup());
        private_dir = w.private_dir();
        CHECK(platform::parent_path(private_dir) == scratch.temp);
        // With process id 1234 the name is "lumadex-extract-1234-" and six more characters. The id
        // in the name is what lets the stale clean-up tell whose folder it is.
        const std::string prefix = "lumadex-extract-" + std::to_string(GetCurrentProcessId()) + "-";
        CHECK(platform::file_name(private_dir).rfind(prefix, 0) == 0);
        CHECK(platform::file_name(private_dir).size() == prefix.size() + 6);

        const pool::Outcome out = w.extract(scratch.request("env"), std::chrono::seconds(20));
        // The helper replies with kind Failed here, yet answered is true: it says that a valid
        // reply came, not that the extraction worked. The environment travels in the message.
        REQUIRE(out.answered);
        const std::vector<std::string> env = lines(out.answer.message);
        CHECK(has_line(env, "TMP=" + private_dir));
        CHECK(has_line(env, "TEMP=" + private_dir));
        CHECK(has_line(env, "LUMADEX_POOL_TEST=passed"));
        CHECK(has_line(env, "writable " + scratch.cache));
        CHECK(has_line(env, "writable " + private_dir));
        CHECK_FALSE(has_name(env, "POOL_TEST_SECRET"));
        // What programs need on Windows, as far as the test's own environment has it.
        for (const char* name : {"SystemRoot", "windir", "PATH", "ComSpec"}) {
            CAPTURE(name);
            if (std::getenv(name) != nullptr) {
                CHECK(has_name(env, name));
            }
        }
        // The worker wrote into its folder (through TMP) while the pool holds it.
        CHECK(exists(platform::join_path(private_dir, "left-behind.txt")));
        // A Failed reply leaves the worker fit for further requests, unlike a crash, a timeout or
        // a refused answer.
        CHECK(w.usable());
    }
    // The folder still held left-behind.txt, so the worker's destructor has to remove contents
    // too.
    CHECK_FALSE(exists(private_dir));
    // A null value deletes the variable, so later cases in this process do not inherit it.
    SetEnvironmentVariableW(L"LUMADEX_POOL_TEST", nullptr);
    SetEnvironmentVariableW(L"POOL_TEST_SECRET", nullptr);
}

TEST_CASE("pool: a worker that cannot be started leaves no private folder") {
    Scratch scratch("nostart");
    pool::WorkerSetup setup = scratch.setup();
    setup.program = platform::join_path(scratch.root, "missing.exe");
    CHECK_THROWS_AS(pool::Worker{setup}, platform::ProcessError);
    std::vector<platform::DirEntry> left;
    // The result of list_dir is checked first, so that a folder that could not be read is not
    // taken for an empty one.
    CHECK(platform::list_dir(scratch.temp, left));
    CHECK(left.empty());

    // Starts again from a valid program, so the missing temp_root is the only cause left, and it
    // is reported with a different exception type.
    setup = scratch.setup();
    setup.temp_root = platform::join_path(scratch.root, "no such folder");
    CHECK_THROWS_AS(pool::Worker{setup}, qutils::ExtractError);
}

TEST_CASE("pool: stale private folders of dead owners are removed, those of live ones kept") {
    Scratch scratch("stale");
    const std::string dead =
        platform::join_path(scratch.temp, "lumadex-extract-" + std::to_string(dead_pid()) + "-a1b2c3");
    const std::string live = platform::join_path(
        scratch.temp, "lumadex-extract-" + std::to_string(GetCurrentProcessId()) + "-d4e5f6");
    // "x1" is not a process id, so no owner can be read from the name and the folder must be left
    // alone.
    const std::string other = platform::join_path(scratch.temp, "lumadex-extract-x1-000000");
    for (const std::string& dir : {dead, live, other}) {
        fs::create_directories(fs::u8path(platform::join_path(dir, "sub")));
        // The unnamed stream closes at the end of this statement; a file still open could block
        // the removal being tested. The nested file makes that removal recursive.
        std::ofstream(fs::u8path(platform::join_path(dir, "sub\\file.txt"))) << "x";
    }
    pool::remove_stale_private_dirs(scratch.temp);
    CHECK_FALSE(exists(dead));
    CHECK(exists(live));
    CHECK(exists(other));
}

TEST_CASE("pool: the private folder grants its user alone") {
    Scratch scratch("acl");
    std::string error;
    const std::string dir = platform::make_private_dir(scratch.temp, "p-", error);
    REQUIRE_MESSAGE(!dir.empty(), error);
    std::wstring wide;
    REQUIRE(platform::win32::to_wide(dir, &wide));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    REQUIRE(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor) == ERROR_SUCCESS);
    // A null DACL would mean full access for everyone, the opposite of what is tested.
    REQUIRE(dacl != nullptr);
    HANDLE token = nullptr;
    REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = 0;
    REQUIRE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    // The token can go at once: the SID was copied into the user buffer, and self points into that
    // buffer.
    CloseHandle(token);
    PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    REQUIRE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));
    // Windows keeps the one entry given. Wine keeps a folder's access as Unix mode bits and shows them
    // as entries for the owner, SYSTEM and Everyone: there, no Everyone entry is what shows the mode 0700.
    int user_entries = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        REQUIRE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        CHECK(allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is the first word of a SID stored inside the entry itself, so its address
        // serves as the SID pointer.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, self)) {
            ++user_entries;
            CHECK((allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        } else {
            CHECK_MESSAGE(test_support::running_under_wine(), "an entry for someone else");
            CHECK(EqualSid(sid, system));
        }
    }
    CHECK(user_entries == 1);
    // dacl and its entries point into this one block, so it is freed only after the last of them
    // was read.
    LocalFree(descriptor);

    // Names are not reused: each call makes a folder of its own.
    const std::string second = platform::make_private_dir(scratch.temp, "p-", error);
    CHECK_FALSE(second.empty());
    CHECK(second != dir);
}

TEST_CASE("system: temporary folder, processors, process ids and Windows paths") {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring expected(buffer, n);
    // Backslashes at the end are dropped, "C:\Temp\" becoming "C:\Temp", but the length limit of 3
    // keeps the one in "C:\", which names the root.
    while (expected.size() > 3 && expected.back() == L'\\') {
        expected.pop_back();
    }
    CHECK(pool::temp_root() == platform::win32::to_utf8(expected));
    CHECK(pool::default_jobs() >= 1);
    CHECK(pool::default_jobs() <= 4);
    CHECK(platform::process_exists(static_cast<long>(GetCurrentProcessId())));
    CHECK_FALSE(platform::process_exists(dead_pid()));
    // Windows gives id 0 to its idle process, but here it must count as no process.
    CHECK_FALSE(platform::process_exists(0));

    struct PathCase {
        const char* path;
        const char* parent;
        const char* name;
    };
    // Separators come back as they were written, a file directly under a drive keeps the root's
    // backslash in its parent, and a bare name has an empty parent.
    const PathCase paths[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"C:/a/b.txt", "C:/a", "b.txt"},
        {"C:\\a/b\\c", "C:\\a/b", "c"},
        {"C:\\x", "C:\\", "x"},
        {"\\\\server\\share\\f", "\\\\server\\share", "f"},
        {"plain", "", "plain"},
    };
    for (const PathCase& p : paths) {
        CAPTURE(p.path);
        CHECK(platform::parent_path(p.path) == p.parent);
        CHECK(platform::file_name(p.path) == p.name);
    }
    CHECK(platform::join_path("C:\\a", "b") == "C:\\a\\b");
    CHECK(platform::join_path("C:\\a/", "b") == "C:\\a/b");
    CHECK(platform::strip_trailing_separators("C:\\a\\/") == "C:\\a");
    CHECK(platform::strip_trailing_separators("C:\\") == "C:\\");
    CHECK(platform::strip_trailing_separators("\\") == "\\");
    CHECK(platform::environment_entry_is("Path=C:\\w", "PATH"));
    // The name must match up to the "=", so a longer name that merely begins with PATH is not
    // taken for it.
    CHECK_FALSE(platform::environment_entry_is("PATHEXT=.exe", "PATH"));
}

TEST_CASE("cache: entries and temporaries under a folder named in Chinese, with backslashes") {
    Scratch scratch("cache");
    const std::string folder = platform::join_path(scratch.cache, "缓存 目录");
    fs::create_directories(fs::u8path(folder));
    const std::string entry = platform::join_path(folder, "0123456789abcdef0123456789abcdef");
    qutils::textcache::write_atomically(entry, "第一行\n预算报告\n");
    // The text went in with "\n" and is stored with "\r\n".
    CHECK(read_file(entry) == "第一行\r\n预算报告\r\n");
    CHECK(qutils::textcache::file_contains(entry, "预算报告"));
    CHECK_FALSE(qutils::textcache::file_contains(entry, "决算"));

    const std::string temporary = qutils::textcache::write_temporary(folder, "x");
    CHECK(platform::parent_path(temporary) == folder);
    CHECK(exists(temporary));
    // The entry already exists from the first write, so this commit has to replace it, and its
    // content changes to "x".
    qutils::textcache::commit_temporary(temporary, entry);
    CHECK_FALSE(exists(temporary));
    CHECK(read_file(entry) == "x");

    // Nothing but the entry is left: no temporary beside it, none in the current folder.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(fs::u8path(folder))) {
        names.push_back(item.path().filename().u8string());
    }
    CHECK(names == std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
}
