#include "worker/sandbox.h"

#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// The rights that later kernels added, for headers older than the kernel the worker runs on.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace sandbox {

namespace {

constexpr const char* kTrusted[] = {"TMPDIR", "PATH", "LANG", "LC_ALL"};

std::string errno_text(int code) {
    return std::strerror(code);
}

// Closes a descriptor on every way out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

void scrub_environment() {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : kTrusted) {
        if (const char* value = std::getenv(name)) {
            kept.emplace_back(name, value);
        }
    }
    ::clearenv();
    for (const auto& [name, value] : kept) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

bool install_seccomp(std::string& error) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        error = "seccomp_init failed";
        return false;
    }
    int rc = 0;
    // socket() takes an int: compare the low 32 bits only, or a caller could pass the family with high
    // bits set, which the kernel drops and an exact 64-bit comparison would not.
    for (const int family : {AF_INET, AF_INET6, AF_PACKET}) {
        if (rc == 0) {
            rc =
                seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
                                 SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, static_cast<scmp_datum_t>(family)));
        }
    }
    // io_uring can open sockets without the socket() call the rule above sees.
    const int refused[] = {SCMP_SYS(ptrace),
                           SCMP_SYS(process_vm_readv),
                           SCMP_SYS(process_vm_writev),
                           SCMP_SYS(keyctl),
                           SCMP_SYS(add_key),
                           SCMP_SYS(request_key),
                           SCMP_SYS(io_uring_setup),
                           SCMP_SYS(io_uring_enter),
                           SCMP_SYS(io_uring_register),
                           SCMP_SYS(bpf),
                           SCMP_SYS(perf_event_open),
                           SCMP_SYS(userfaultfd)};
    for (const int call : refused) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0);
        }
    }
    // Every thread of the process gets the filter, not only the calling one: a library may have
    // started a thread before the sandbox (and the load fails rather than leave one unfiltered).
    if (rc == 0) {
        rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    }
    if (rc == 0) {
        rc = seccomp_load(ctx);  // sets no_new_privs first (libseccomp's default)
    }
    seccomp_release(ctx);
    if (rc != 0) {
        error = "seccomp: " + errno_text(-rc);
        return false;
    }
    return true;
}

namespace {

constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t kReadFileRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE;

// What the libraries and the programs the worker starts read of the system: programs, libraries and
// their data (/usr), the loader's cache, fonts and their cache, the locale and time zone, the user
// database, the processor list (thread pools size themselves by it) and the harmless devices.
constexpr const char* kSystemFolders[] = {"/usr",
                                          "/lib",
                                          "/lib32",
                                          "/lib64",
                                          "/libx32",
                                          "/bin",
                                          "/sbin",
                                          "/etc/fonts",
                                          "/etc/ld.so.conf.d",
                                          "/var/cache/fontconfig",
                                          "/sys/devices/system/cpu"};
constexpr const char* kSystemFiles[] = {"/etc/ld.so.cache",   "/etc/ld.so.conf", "/etc/locale.alias",
                                        "/etc/locale.conf",   "/etc/localtime",  "/etc/timezone",
                                        "/etc/nsswitch.conf", "/etc/passwd",     "/etc/group",
                                        "/dev/urandom",       "/dev/random",     "/dev/zero"};

// The folder of the running program (antiword and the data files beside it).
std::string program_folder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

LandlockResult install(const std::vector<std::string>& writable, const std::vector<std::string>* readable) {
    LandlockResult result;
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        return result;
    }
    result.abi = static_cast<int>(abi);

    std::uint64_t file_rights = LANDLOCK_ACCESS_FS_WRITE_FILE;
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) {
        rights |= LANDLOCK_ACCESS_FS_REFER;  // renames and links across folders
    }
    if (abi >= 3) {
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;  // truncate() needs no descriptor opened for writing
        file_rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
    const bool confine_reads = readable != nullptr;
    if (confine_reads) {
        rights |= kReadRights;
        file_rights |= LANDLOCK_ACCESS_FS_READ_FILE;
    }

    // Without `readable`, reading and executing are not handled, so they stay allowed everywhere.
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = rights;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) {
        result.error = "landlock_create_ruleset: " + errno_text(errno);
        return result;
    }
    Fd ruleset_fd(ruleset);

    // `report`: a path that cannot be opened is listed in `skipped` (a system path that this system
    // does not have is not worth a line).
    auto add_rule = [&](const std::string& path, std::uint64_t allowed, bool folder, bool report) -> bool {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd < 0) {
            if (report) {
                result.skipped.push_back(path + ": " + errno_text(errno));
            }
            return false;
        }
        Fd path_fd(fd);
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = allowed;
        beneath.parent_fd = fd;
        if (::syscall(SYS_landlock_add_rule, ruleset_fd.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) !=
            0) {
            result.skipped.push_back(path + ": " + errno_text(errno));
            return false;
        }
        return true;
    };
    for (const std::string& folder : writable) {
        add_rule(folder, rights, true, true);
    }
    // Programs and libraries send what they do not want to /dev/null.
    add_rule("/dev/null", file_rights, false, true);
    if (confine_reads) {
        for (const std::string& path : *readable) {
            struct stat st {};
            // A single document may be handed over as well as a folder.
            const bool folder = ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
            add_rule(path, folder ? kReadRights : kReadFileRights, folder, true);
        }
        const std::string program = program_folder();
        if (!program.empty()) {
            add_rule(program, kReadRights, true, true);
        }
        for (const char* folder : kSystemFolders) {
            add_rule(folder, kReadRights, true, false);
        }
        for (const char* file : kSystemFiles) {
            add_rule(file, LANDLOCK_ACCESS_FS_READ_FILE, false, false);
        }
        // The process's own entries (/proc/self is this process's folder, its threads are below it);
        // the other processes' stay closed.
        add_rule("/proc/" + std::to_string(::getpid()), kReadRights, true, true);
    }

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        result.error = "PR_SET_NO_NEW_PRIVS: " + errno_text(errno);
        return result;
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset_fd.get(), 0) != 0) {
        result.error = "landlock_restrict_self: " + errno_text(errno);
        return result;
    }
    result.enforced = true;
    result.reads_confined = confine_reads;
    return result;
}

}  // namespace

LandlockResult install_landlock(const std::vector<std::string>& writable) {
    return install(writable, nullptr);
}

LandlockResult install_landlock(const std::vector<std::string>& writable,
                                const std::vector<std::string>& readable) {
    return install(writable, &readable);
}

}  // namespace sandbox
