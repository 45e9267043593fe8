#include "worker/sandbox.h"

#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

LandlockResult install_landlock(const std::vector<std::string>& writable) {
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

    // Reading and executing are not handled, so they stay allowed everywhere.
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = rights;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) {
        result.error = "landlock_create_ruleset: " + errno_text(errno);
        return result;
    }
    Fd ruleset_fd(ruleset);

    auto add_rule = [&](const std::string& path, std::uint64_t allowed, bool folder) -> bool {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd < 0) {
            result.skipped.push_back(path + ": " + errno_text(errno));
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
        add_rule(folder, rights, true);
    }
    // Programs and libraries send what they do not want to /dev/null.
    add_rule("/dev/null", file_rights, false);

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        result.error = "PR_SET_NO_NEW_PRIVS: " + errno_text(errno);
        return result;
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset_fd.get(), 0) != 0) {
        result.error = "landlock_restrict_self: " + errno_text(errno);
        return result;
    }
    result.enforced = true;
    return result;
}

}  // namespace sandbox
