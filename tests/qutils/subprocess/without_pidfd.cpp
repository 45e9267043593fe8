// Runs a program as on a kernel older than Linux 5.3: pidfd_open fails with ENOSYS (a seccomp filter,
// inherited by everything the program starts). The subprocess suite runs under it once more, so that
// the waiting such kernels get is tested on any kernel.
//   without_pidfd PROGRAM [ARG]...
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#define LUMADEX_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define LUMADEX_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_pidfd PROGRAM [ARG]...\n");
        return 2;
    }
    // BPF_STMT and BPF_JUMP are C macros built on old-style casts of their arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    sock_filter filter[] = {
#ifdef LUMADEX_AUDIT_ARCH
        // A call of another ABI has other numbers: let it through untouched.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LUMADEX_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#pragma GCC diagnostic pop
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "without_pidfd: cannot install the filter: %s\n", std::strerror(errno));
        return 1;
    }
    // A suite that passed with the pidfd still working would prove nothing.
    if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) {
        std::fprintf(stderr, "without_pidfd: pidfd_open still works\n");
        return 1;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_pidfd: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
