// Linux side of the office application: a headless LibreOffice instance with a private profile,
// driven through a small UNO helper of our own (office/lumadex_office.py in the program folder) that
// answers one line per step over a socket pair. The helper and the LibreOffice it starts share one
// process group, which this program starts and tracks; kill_all_office ends exactly those groups, so
// a LibreOffice the user runs (another profile, another process group) is never touched.
//
// Nothing of an instance outlives Lumadex, also when Lumadex is killed: the helper gets SIGTERM when
// Lumadex ends (PR_SET_PDEATHSIG) and ends its group when that signal comes or its request socket
// closes, whichever is first. For what even that misses (both killed at once, a kill in the moment of
// the start), each private folder names its owner, and the next run ends the groups and removes the
// folders of owners that are gone.
//
// Why a helper process and not the UNO runtime in our own process: the extraction library is linked
// by the GUI, the command-line front end and the fuzzers, and an in-process UNO bridge would bring
// the URE libraries, generated API headers and bridge threads into all of them; the helper keeps
// them in a process that can be ended at any moment, and a step costs one local round trip.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/linux/office_linux.h"
#include "platform/linux/proc_stat.h"
#include "platform/office.h"
#include "platform/syserror.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A process group this program started: its leader (the helper) and the UNO socket files its
// LibreOffice creates, which a killed instance leaves behind.
struct Group {
    pid_t pid = 0;
    std::vector<std::string> sockets;
    bool ending = false;
};

// The running instance: its group leader and our end of the socket pair.
struct Instance {
    pid_t pid = 0;
    int fd = -1;
    std::string pending;  // bytes read past the last answer line
    bool broken = false;
};

struct State {
    std::mutex groups_mutex;  // guards groups
    std::vector<Group> groups;
    std::mutex kill_mutex;  // one kill_all_office at a time; a second waits until the first has ended all

    std::mutex instance_mutex;  // held by the conversion that drives the instance
    std::unique_ptr<Instance> instance;

    std::mutex config_mutex;  // guards the settings and the private folder
    std::vector<std::string> helper_command;
    int start_limit = 120;
    std::string folder;  // private temporary folder of this process: profile/, tmp/ and helper.log
    unsigned counter = 0;

    ~State();
};

State& state() {
    static State s;
    return s;
}

std::string errno_text(int err) {
    return platform::error_text(err);
}

bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// `name` looked up on PATH, or "" when absent.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && is_executable(dir + "/" + name)) {
            return dir + "/" + name;
        }
        start = end + 1;
    }
    return {};
}

std::string find_soffice() {
    for (const char* name : {"soffice", "libreoffice"}) {
        std::string found = find_on_path(name);
        if (!found.empty()) {
            return found;
        }
    }
    for (const char* path : {"/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice"}) {
        if (is_executable(path)) {
            return path;
        }
    }
    return {};
}

// The Python that has the UNO bridge: the system one (a Python of the user's own on PATH usually
// lacks it).
std::string find_python() {
    if (is_executable("/usr/bin/python3")) {
        return "/usr/bin/python3";
    }
    return find_on_path("python3");
}

std::string program_dir() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return ".";
    }
    std::string exe(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string default_helper_script() {
    return program_dir() + "/office/lumadex_office.py";
}

// file:// URL of a local path, every byte outside the unreserved set percent-encoded, so that no
// blank, new line or other special character of a file name reaches the helper's line protocol.
std::string file_url(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            absolute = std::string(cwd) + "/" + path;
        }
    }
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : absolute) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// When process `pid` started (clock ticks after boot, /proc/<pid>/stat), or -1 when it does not
// exist. With the process id it names one process for good: an id can be reused, the pair cannot.
long long process_start_time(pid_t pid) {
    const std::optional<ProcStat> stat = linux_proc_stat(pid);
    return stat ? stat->start_time : -1;
}

// What the owner started there, one per line: "group <pgid>" as soon as the group exists,
// "socket <path>" for each socket file its LibreOffice will create.
constexpr const char* kRecordFile = "/groups";
// The socket files the UNO helper writes itself before it starts LibreOffice.
constexpr const char* kHelperSocketsFile = "/sockets";
constexpr const char* kFolderPrefix = "lumadex-office-";

void append_record(const std::string& folder, const std::string& line) {
    const int fd = ::open((folder + kRecordFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;  // the clean-up of a later run still finds the group by its environment
    }
    const std::string data = line + "\n";
    const ssize_t n = ::write(fd, data.data(), data.size());
    (void)n;
    ::close(fd);
}

// The settings a new profile starts with: no lock files. The copies have names of their own and the
// documents are opened read-only, so a lock guards nothing; and a lock file left by an instance that
// was killed, or that met a full disk, made every later save of that name fail ("Access Code:7").
// Written only when missing: LibreOffice rewrites the file itself, keeping what it holds.
void write_profile_settings(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return;
        }
        throw OfficeError("无法写入 LibreOffice 配置（" + errno_text(errno) + "）：" + path);
    }
    static const char kSettings[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\">"
        "<prop oor:name=\"UseLocking\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
        "</oor:items>\n";
    const ssize_t n = ::write(fd, kSettings, sizeof kSettings - 1);
    const int write_error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof kSettings - 1)) {
        ::unlink(path.c_str());
        throw OfficeError("无法写入 LibreOffice 配置（" + errno_text(n < 0 ? write_error : ENOSPC) + "）：" +
                          path);
    }
}

// The private folder of this process, created on first use.
std::string private_folder() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.config_mutex);
    if (s.folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // The name says whose it is (process id and start time), so that no moment exists in which
        // the folder is there and its owner unknown.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kFolderPrefix +
                            std::to_string(::getpid()) + "." +
                            std::to_string(process_start_time(::getpid())) + "-XXXXXX";
        if (::mkdtemp(&templ[0]) == nullptr) {
            throw OfficeError("无法创建 LibreOffice 临时文件夹（" + errno_text(errno) + "）：" + templ);
        }
        s.folder = templ;
    }
    return s.folder;
}

std::string tail_of(const std::string& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > max_bytes) {
        text = text.substr(text.size() - max_bytes);
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

bool is_socket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a process of group `pgid` still runs. Members that are already dead but not yet reaped by
// their new parent (the system reaps what a killed helper leaves) do not count.
bool group_has_live_members(pid_t pgid) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool live = false;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::optional<ProcStat> stat = linux_proc_stat(std::atoll(entry->d_name));
        if (stat && stat->pgid == pgid && stat->state != 'Z' && stat->state != 'X') {
            live = true;
            break;
        }
    }
    ::closedir(proc);
    return live;
}

// Sends SIGKILL to the whole group and waits until its leader is reaped and no member runs any more.
// Bounded: a process stuck in the kernel is reported and left.
void end_group(const Group& group, LogFn log) {
    if (log) {
        log("processId = " + std::to_string(group.pid));
    }
    if (::kill(-group.pid, SIGKILL) != 0 && errno != ESRCH && log) {
        log("结束 LibreOffice 进程组 " + std::to_string(group.pid) + " 失败：" + errno_text(errno));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool leader_gone = false;
    for (;;) {
        if (!leader_gone) {
            int status = 0;
            const pid_t r = ::waitpid(group.pid, &status, WNOHANG);
            leader_gone = r == group.pid || (r < 0 && errno == ECHILD);
        }
        if (leader_gone && !group_has_live_members(group.pid)) {
            break;
        }
        if (Clock::now() > deadline) {
            if (log) {
                log("LibreOffice 进程组 " + std::to_string(group.pid) + " 未能在 10 秒内结束");
            }
            break;
        }
        ::kill(-group.pid, SIGKILL);  // a member forked meanwhile is still in the group
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const std::string& socket : group.sockets) {
        if (is_socket(socket)) {
            ::unlink(socket.c_str());
        }
    }
}

void set_group_sockets(pid_t pid, std::vector<std::string> sockets) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.groups_mutex);
    for (Group& g : s.groups) {
        if (g.pid == pid) {
            g.sockets = std::move(sockets);
        }
    }
}

// Ends the group led by `only` (every tracked group when `all`) and forgets it.
void end_groups(bool all, pid_t only, LogFn log) {
    State& s = state();
    std::lock_guard<std::mutex> kill_lock(s.kill_mutex);
    std::vector<Group> victims;
    {
        std::lock_guard<std::mutex> lock(s.groups_mutex);
        for (Group& g : s.groups) {
            if (all || g.pid == only) {
                g.ending = true;
                victims.push_back(g);
            }
        }
    }
    for (const Group& g : victims) {
        end_group(g, log);
    }
    std::lock_guard<std::mutex> lock(s.groups_mutex);
    for (const Group& v : victims) {
        for (auto it = s.groups.begin(); it != s.groups.end(); ++it) {
            if (it->pid == v.pid) {
                s.groups.erase(it);
                break;
            }
        }
    }
    if (s.groups.empty() && !victims.empty()) {
        // No instance runs (a start would have to take this lock): what the killed ones left in
        // their temporary folder can go.
        std::string folder;
        {
            std::lock_guard<std::mutex> config_lock(s.config_mutex);
            folder = s.folder;
        }
        std::error_code ec;
        if (!folder.empty()) {
            for (const auto& entry : std::filesystem::directory_iterator(folder + "/tmp", ec)) {
                std::filesystem::remove_all(entry.path(), ec);
            }
        }
    }
}

// Whether the group of `pid` is tracked, not being ended, and its leader still runs.
bool group_alive(pid_t pid) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.groups_mutex);
        bool tracked = false;
        for (const Group& g : s.groups) {
            if (g.pid == pid && !g.ending) {
                tracked = true;
            }
        }
        if (!tracked) {
            return false;
        }
    }
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::vector<std::string> split_words(const std::string& text);

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The null-separated entries of /proc/<pid>/environ or /proc/<pid>/cmdline.
std::vector<std::string> proc_strings(const std::string& pid, const char* file) {
    std::ifstream in("/proc/" + pid + "/" + file, std::ios::binary);
    std::vector<std::string> items;
    for (std::string item; std::getline(in, item, '\0');) {
        items.push_back(item);
    }
    return items;
}

// A private folder whose owner has ended without removing it, and what it started.
struct Leftover {
    std::string folder;
    pid_t owner = 0;
    std::vector<pid_t> recorded_groups;
    std::vector<std::string> sockets;
    std::vector<pid_t> groups;  // groups with a live process that is provably of this folder
};

// Whether the owner named in the folder's name ("lumadex-office-<pid>.<start time>-XXXXXX") still
// runs. A folder of another naming is counted as alive while it is young (an hour).
bool owner_alive(const std::string& name, const struct stat& st, pid_t* owner) {
    long long pid = 0;
    long long started = 0;
    char dash = 0;
    std::istringstream in(name.substr(std::strlen(kFolderPrefix)));
    char dot = 0;
    if (!(in >> pid >> dot >> started >> dash) || dot != '.' || dash != '-' || pid <= 0) {
        return ::time(nullptr) - st.st_mtime < 3600;
    }
    *owner = static_cast<pid_t>(pid);
    if (started < 0) {
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    }
    return process_start_time(static_cast<pid_t>(pid)) == started;
}

std::vector<Leftover> find_leftovers(const std::string& own_folder) {
    std::vector<std::string> roots;
    const char* tmp = std::getenv("TMPDIR");
    roots.push_back(tmp && *tmp ? tmp : "/tmp");
    if (roots[0] != "/tmp") {
        roots.push_back("/tmp");
    }
    std::vector<Leftover> found;
    for (const std::string& root : roots) {
        DIR* dir = ::opendir(root.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string path = root + "/" + name;
            struct stat st {};
            if (name.compare(0, std::strlen(kFolderPrefix), kFolderPrefix) != 0 || path == own_folder ||
                ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
                continue;
            }
            Leftover left;
            left.folder = path;
            if (owner_alive(name, st, &left.owner)) {
                continue;
            }
            for (const std::string& line : lines_of(path + kRecordFile)) {
                if (line.compare(0, 6, "group ") == 0) {
                    left.recorded_groups.push_back(static_cast<pid_t>(std::atol(line.c_str() + 6)));
                } else if (line.compare(0, 7, "socket ") == 0) {
                    left.sockets.push_back(line.substr(7));
                }
            }
            for (const std::string& line : lines_of(path + kHelperSocketsFile)) {
                for (const std::string& socket : split_words(line)) {
                    left.sockets.push_back(socket);
                }
            }
            found.push_back(std::move(left));
        }
        ::closedir(dir);
    }
    return found;
}

// Fills in each leftover's groups: those of live processes that carry its folder in their
// environment (every process the helper started inherits TMPDIR=<folder>/tmp) or, for a recorded
// group, on their command line (LibreOffice's profile). A group that merely has a recorded number
// is no proof: the number may belong to someone else's group by now.
void find_leftover_groups(std::vector<Leftover>& leftovers) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid[0] < '0' || pid[0] > '9' || pid == self) {
            continue;
        }
        const std::optional<ProcStat> stat = linux_proc_stat(std::atoll(pid.c_str()));
        if (!stat || stat->state == 'Z' || stat->state == 'X') {
            continue;
        }
        const long long pgid = stat->pgid;
        const std::vector<std::string> env = proc_strings(pid, "environ");
        std::vector<std::string> cmdline;
        bool cmdline_read = false;
        for (Leftover& left : leftovers) {
            const std::string marker = "TMPDIR=" + left.folder + "/tmp";
            bool ours = std::find(env.begin(), env.end(), marker) != env.end();
            if (!ours && std::find(left.recorded_groups.begin(), left.recorded_groups.end(), pgid) !=
                             left.recorded_groups.end()) {
                if (!cmdline_read) {
                    cmdline = proc_strings(pid, "cmdline");
                    cmdline_read = true;
                }
                for (const std::string& arg : cmdline) {
                    ours = ours || arg.find(left.folder + "/") != std::string::npos;
                }
            }
            if (ours && std::find(left.groups.begin(), left.groups.end(), pgid) == left.groups.end()) {
                left.groups.push_back(static_cast<pid_t>(pgid));
            }
        }
    }
    ::closedir(proc);
}

void close_instance(std::unique_ptr<Instance>& instance) {
    if (instance && instance->fd >= 0) {
        ::close(instance->fd);
    }
    instance.reset();
}

// Reads one answer line; `deadline` bounds the wait when set (start-up), else the call waits until
// the helper answers or its process is ended.
bool read_line(Instance& inst, std::string& line, const Clock::time_point* deadline) {
    for (;;) {
        const std::size_t nl = inst.pending.find('\n');
        if (nl != std::string::npos) {
            line = inst.pending.substr(0, nl);
            inst.pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd p{inst.fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (r < 0 && errno != EINTR) {
                return false;
            }
            if (r <= 0) {
                continue;
            }
        }
        char buffer[4096];
        const ssize_t n = ::recv(inst.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EPIPE : errno;
            return false;
        }
        inst.pending.append(buffer, static_cast<std::size_t>(n));
        if (inst.pending.size() > (1u << 20)) {
            errno = EMSGSIZE;
            return false;
        }
    }
}

bool write_line(Instance& inst, const std::string& line) {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(inst.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// Whether the locale the environment gives a child has UTF-8 characters.
bool utf8_locale() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    for (char& c : value) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

// Runs jobs on a thread that lives as long as the process. The helper's death signal is tied to the
// thread that forked it, not to the process (PR_SET_PDEATHSIG fires when that thread ends): started
// from a search run's thread, every instance would be ended with the run that started it.
class SpawnerThread {
  public:
    static SpawnerThread& get() {
        // Never destroyed: its thread waits on it until the process ends. A child forked from this
        // process (without exec) has the object but not the thread, so it makes its own.
        static std::mutex mutex;
        static SpawnerThread* instance = nullptr;
        static pid_t owner = 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (instance == nullptr || owner != ::getpid()) {
            instance = new SpawnerThread;
            owner = ::getpid();
        }
        return *instance;
    }

    void run(const std::function<void()>& job) {
        std::lock_guard<std::mutex> call(call_mutex_);
        std::unique_lock<std::mutex> lock(mutex_);
        done_ = false;
        job_ = &job;
        cv_.notify_all();
        cv_.wait(lock, [this] { return done_; });
    }

  private:
    SpawnerThread() {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                cv_.wait(lock, [this] { return job_ != nullptr; });
                (*job_)();
                job_ = nullptr;
                done_ = true;
                cv_.notify_all();
            }
        }).detach();
    }

    std::mutex call_mutex_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable cv_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = false;
};

// The variables that say where a program keeps its files in the user's home.
constexpr const char* kHomeVariables[] = {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="};

bool is_home_variable(const char* entry) {
    for (const char* name : kHomeVariables) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

// Starts the helper in a process group of its own that receives SIGTERM when this process ends. Its
// environment is ours, except that temporary files (LibreOffice's own lu*.tmp folders, which a killed
// instance leaves) go to `tmp_dir`, and HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into
// `home_dir`, so that nothing LibreOffice or its libraries write (dconf's cache, an empty .config)
// lands in the user's home. The TMPDIR entry also marks every process of the group as ours for the
// clean-up of a later run. Forked by hand: posix_spawn cannot set the death signal.
pid_t spawn_helper(const std::vector<std::string>& argv, int child_fd, const std::string& log_path,
                   const std::string& tmp_dir, const std::string& home_dir) {
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        program = find_on_path(program);
        if (program.empty()) {
            throw OfficeError("无法启动 LibreOffice 辅助程序（" + errno_text(ENOENT) + "）：" + argv[0]);
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    const bool utf8 = utf8_locale();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && (utf8 || std::strncmp(*e, "LC_ALL=", 7) != 0) &&
            !is_home_variable(*e)) {
            env_strings.emplace_back(*e);
        }
    }
    env_strings.push_back("TMPDIR=" + tmp_dir);
    env_strings.push_back("HOME=" + home_dir);
    env_strings.push_back("XDG_CONFIG_HOME=" + home_dir + "/.config");
    env_strings.push_back("XDG_CACHE_HOME=" + home_dir + "/.cache");
    if (!utf8) {
        // File URLs carry UTF-8; under a locale of another character set LibreOffice cannot map a
        // name with CJK characters back to the file.
        env_strings.push_back("LC_ALL=C.UTF-8");
    }
    std::vector<char*> env;
    for (std::string& e : env_strings) {
        env.push_back(&e[0]);
    }
    env.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw OfficeError("无法启动 LibreOffice 辅助程序（" + errno_text(errno) + "）：" + argv[0]);
    }
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int fork_error = 0;
    const std::function<void()> job = [&] {
        pid = ::fork();
        if (pid != 0) {
            fork_error = pid < 0 ? errno : 0;
            return;
        }
        // The child: only async-signal-safe calls from here to exec.
        int err = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        const int sock = ::fcntl(child_fd, F_DUPFD_CLOEXEC, 10);
        int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int failure = 0;
        if (err < 0 || sock < 0 || log_fd < 0) {
            failure = errno;
        } else {
            log_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 10);
        }
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            ::sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (failure == 0 && (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)) {
            failure = errno;
        }
        // This process may have ended before the death signal was set: then nobody would send it.
        if (failure == 0 && ::getppid() != parent) {
            ::_exit(127);
        }
        if (failure == 0 && (::dup2(sock, 0) < 0 || ::dup2(sock, 1) < 0 || ::dup2(log_fd, 2) < 0 ||
                             ::dup2(err, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0)) {
            failure = errno;
        }
        if (failure == 0) {
            if (::close_range(4, ~0U, 0) != 0) {
                for (int fd = 4; fd < 4096; ++fd) {
                    ::close(fd);
                }
            }
            ::execve(program.c_str(), args.data(), env.data());
            failure = errno;
            err = 3;
        }
        if (err >= 0) {
            const ssize_t n = ::write(err, &failure, sizeof failure);
            (void)n;
        }
        ::_exit(127);
    };
    try {
        SpawnerThread::get().run(job);
    } catch (const std::system_error& e) {
        ::close(report[0]);
        ::close(report[1]);
        throw OfficeError(std::string("无法启动 LibreOffice 辅助程序（") + e.what() + "）：" + argv[0]);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        throw OfficeError("无法启动 LibreOffice 辅助程序（" + errno_text(fork_error) + "）：" + argv[0]);
    }
    int child_error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        throw OfficeError("无法启动 LibreOffice 辅助程序（" + errno_text(child_error) + "）：" + argv[0]);
    }
    return pid;
}

// Starts a new instance and waits (bounded) until it accepts calls.
std::unique_ptr<Instance> start_instance(LogFn log) {
    State& s = state();
    std::vector<std::string> command;
    int limit = 0;
    unsigned serial = 0;
    {
        std::lock_guard<std::mutex> lock(s.config_mutex);
        command = s.helper_command;
        limit = s.start_limit;
        serial = ++s.counter;
    }
    static std::once_flag cleaned;
    std::call_once(cleaned, [log] { clean_office_leftovers(log); });
    std::string soffice = find_soffice();
    if (command.empty()) {
        std::string why;
        if (!office_available(&why)) {
            throw OfficeError(why);
        }
        const std::string script = default_helper_script();
        if (::access(script.c_str(), R_OK) != 0) {
            throw OfficeError("未找到 LibreOffice 辅助程序（" + errno_text(errno) + "）：" + script);
        }
        command = {find_python(), script};
    }
    const std::string folder = private_folder();
    const std::string log_path = folder + "/helper.log";
    const std::string tmp_dir = folder + "/tmp";
    const std::string profile_dir = folder + "/profile";
    const std::string home_dir = profile_dir + "/home";
    for (const std::string& dir : {tmp_dir, profile_dir, profile_dir + "/user", home_dir}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            throw OfficeError("无法创建 LibreOffice 临时文件夹（" + errno_text(errno) + "）：" + dir);
        }
    }
    write_profile_settings(profile_dir + "/user/registrymodifications.xcu");
    // One pipe name per instance: a killed instance's socket file never blocks the next start.
    const std::string pipe_name = "lumadex_" + std::to_string(::getpid()) + "_" + std::to_string(serial);
    command.insert(command.end(),
                   {"--soffice", soffice.empty() ? std::string("soffice") : soffice, "--profile",
                    file_url(profile_dir), "--pipe", pipe_name, "--start-limit", std::to_string(limit)});

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw OfficeError("无法创建与 LibreOffice 辅助程序的连接（" + errno_text(errno) + "）");
    }
    pid_t pid = 0;
    {
        // Registered under the lock that spawns, so a kill never misses a group that exists.
        std::lock_guard<std::mutex> lock(s.groups_mutex);
        try {
            pid = spawn_helper(command, fds[1], log_path, tmp_dir, home_dir);
        } catch (...) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw;
        }
        Group g;
        g.pid = pid;
        s.groups.push_back(g);
        append_record(folder, "group " + std::to_string(pid));
    }
    ::close(fds[1]);
    auto inst = std::make_unique<Instance>();
    inst->pid = pid;
    inst->fd = fds[0];
    if (log) {
        log("启动 LibreOffice（进程组 " + std::to_string(pid) + "）");
    }

    // The helper gives up after `limit` seconds itself; the few extra seconds cover its own start.
    const auto deadline = Clock::now() + std::chrono::seconds(limit + 5);
    std::string line;
    std::string failure;
    for (;;) {
        if (!read_line(*inst, line, &deadline)) {
            failure = errno == ETIMEDOUT ? "LibreOffice 启动超时（" + std::to_string(limit) + " 秒）"
                                         : "LibreOffice 启动失败（辅助程序已结束）";
            break;
        }
        std::vector<std::string> words = split_words(line);
        if (!words.empty() && words[0] == "sockets") {
            // Announced before LibreOffice starts, so that a start that fails or hangs still has
            // its socket files removed with its group.
            words.erase(words.begin());
            for (const std::string& socket : words) {
                append_record(folder, "socket " + socket);
            }
            set_group_sockets(pid, words);
            continue;
        }
        if (line.compare(0, 5, "ready") != 0) {
            failure =
                "LibreOffice 启动失败（" + (line.compare(0, 4, "err ") == 0 ? line.substr(4) : line) + "）";
        }
        break;
    }
    if (!failure.empty()) {
        close_instance(inst);
        end_groups(false, pid, log);
        const std::string detail = tail_of(log_path, 400);
        throw OfficeError(detail.empty() ? failure : failure + "：" + detail);
    }
    return inst;
}

const char* kind_of(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word:
        case OfficeApp::WpsWord:
            return "docx";
        case OfficeApp::Excel:
        case OfficeApp::EtExcel:
            return "xlsx";
        case OfficeApp::PowerPoint:
            return "pptx";
    }
    return "docx";
}

class LibreOfficeApplication : public OfficeApplication {
  public:
    LibreOfficeApplication(std::unique_lock<std::mutex> lock, Instance* instance, const char* kind)
        : lock_(std::move(lock)), instance_(instance), kind_(kind) {}

    void open(const std::string& source) override {
        step("open " + file_url(source) + " " + kind_, "打开文件", source);
        opened_ = source;
    }

    void save_as(const std::string& target) override {
        saved_as_text_ = false;
        saved_as_text_ =
            step("save " + file_url(target) + " " + kind_, "保存副本", opened_ + " -> " + target) == "text";
    }

    bool saved_as_text() const override { return saved_as_text_; }

    void close() override { step("close", "关闭文档", opened_); }

  private:
    // Sends one request and returns what the answer adds after "ok".
    std::string step(const std::string& request, const std::string& what, const std::string& path) {
        Instance& inst = *instance_;
        if (inst.broken) {
            throw OfficeError("LibreOffice 已结束，无法" + what + "：" + path);
        }
        std::string answer;
        if (!write_line(inst, request) || !read_line(inst, answer, nullptr)) {
            inst.broken = true;
            throw OfficeError("LibreOffice 在" + what + "时结束（进程被终止或崩溃）：" + path);
        }
        if (answer == "ok") {
            return {};
        }
        if (answer.compare(0, 3, "ok ") == 0) {
            return answer.substr(3);
        }
        if (answer == "not-a-document") {
            // Junk under an office suffix that LibreOffice would only have taken in as text.
            throw OfficeError("无法识别的文件内容：既不是该格式的文档，也不是文本：" + path);
        }
        const std::string detail = answer.compare(0, 4, "err ") == 0 ? answer.substr(4) : answer;
        throw OfficeError("LibreOffice " + what + "失败（" + detail + "）：" + path);
    }

    std::unique_lock<std::mutex> lock_;
    Instance* instance_;
    const char* kind_;
    std::string opened_;
    bool saved_as_text_ = false;
};

State::~State() {
    // The process ends: no instance of ours may outlive it, and its private folder goes with it.
    std::vector<Group> left;
    {
        std::lock_guard<std::mutex> lock(groups_mutex);
        left.swap(groups);
    }
    for (const Group& g : left) {
        end_group(g, nullptr);
    }
    if (instance && instance->fd >= 0) {
        ::close(instance->fd);
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

}  // namespace

std::unique_ptr<OfficeApplication> get_office_application(OfficeApp app, LogFn log) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.instance_mutex);
    if (s.instance && (s.instance->broken || !group_alive(s.instance->pid))) {
        // Ended by kill_all_office, or died by itself: make sure its whole group is gone.
        const pid_t old = s.instance->pid;
        close_instance(s.instance);
        end_groups(false, old, log);
    }
    if (!s.instance) {
        s.instance = start_instance(log);
    }
    return std::make_unique<LibreOfficeApplication>(std::move(lock), s.instance.get(), kind_of(app));
}

void prepare_office_thread(LogFn log) {
    // The helper process is reached over a socket pair: no per-thread set-up. A run is the moment to
    // clear what a killed earlier Lumadex left.
    clean_office_leftovers(log);
}

void clean_office_leftovers(LogFn log) {
    State& s = state();
    std::string own;
    {
        std::lock_guard<std::mutex> lock(s.config_mutex);
        own = s.folder;
    }
    std::vector<Leftover> leftovers = find_leftovers(own);
    if (leftovers.empty()) {
        return;
    }
    find_leftover_groups(leftovers);
    for (const Leftover& left : leftovers) {
        if (left.owner <= 0 && !left.groups.empty()) {
            // An old folder of unknown owner whose processes still run: no proof that its owner is
            // gone, so neither they nor the folder are touched.
            continue;
        }
        if (log) {
            log("清理已结束的 Lumadex 进程（" + std::to_string(left.owner) + "）遗留的 LibreOffice：" +
                left.folder);
        }
        for (const pid_t pgid : left.groups) {
            Group group;
            group.pid = pgid;
            group.sockets = left.sockets;
            end_group(group, log);  // not our child: the system reaps it
        }
        for (const std::string& socket : left.sockets) {
            if (is_socket(socket)) {
                ::unlink(socket.c_str());
            }
        }
        if (left.owner > 0) {
            // The UNO pipes of its instances, named after it, in case a record was cut short.
            const std::string prefix =
                "OSL_PIPE_" + std::to_string(::getuid()) + "_lumadex_" + std::to_string(left.owner) + "_";
            std::error_code ec;
            for (const char* root : {"/tmp", "/var/tmp"}) {
                for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
                    const std::string name = entry.path().filename().string();
                    if (name.compare(0, prefix.size(), prefix) == 0 && is_socket(entry.path().string())) {
                        ::unlink(entry.path().c_str());
                    }
                }
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(left.folder, ec);
        if (ec && log) {
            log("无法删除遗留的 LibreOffice 临时文件夹（" + ec.message() + "）：" + left.folder);
        }
    }
}

void kill_all_office(const std::vector<std::string>&, LogFn log) {
    end_groups(true, 0, log);
}

void set_office_start_limit(int seconds) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.config_mutex);
    s.start_limit = std::max(1, seconds);
}

void set_office_helper_command(const std::vector<std::string>& command) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.config_mutex);
    s.helper_command = command;
}

bool office_available(std::string* why_not) {
    std::string why;
    const std::string python = find_python();
    if (find_soffice().empty()) {
        why = "未找到 LibreOffice（soffice），无法用它转换 Office 文件";
    } else if (python.empty()) {
        why = "未找到 Python 3，无法驱动 LibreOffice";
    } else {
        // The UNO bridge of the system Python (python3-uno).
        const std::vector<std::string> argv{python, "-c", "import uno"};
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Importing the bridge makes ~/.config: the probe gets a home of its own, removed afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumadex-uno-probe-XXXXXX";
        const bool own_home = ::mkdtemp(&home[0]) != nullptr;
        std::vector<std::string> env_strings;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            if (!own_home || !is_home_variable(*e)) {
                env_strings.emplace_back(*e);
            }
        }
        if (own_home) {
            env_strings.insert(env_strings.end(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                                   "XDG_CACHE_HOME=" + home + "/.cache"});
        }
        std::vector<char*> env;
        for (std::string& e : env_strings) {
            env.push_back(&e[0]);
        }
        env.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            why = "Python 3 缺少 UNO 模块（python3-uno），无法驱动 LibreOffice";
        }
        if (own_home) {
            std::error_code ec;
            std::filesystem::remove_all(home, ec);
        }
    }
    if (why_not) {
        *why_not = why;
    }
    return why.empty();
}

std::vector<int> office_process_groups() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.groups_mutex);
    std::vector<int> pids;
    for (const Group& g : s.groups) {
        pids.push_back(g.pid);
    }
    return pids;
}

}  // namespace platform
