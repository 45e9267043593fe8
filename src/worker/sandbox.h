// The extraction worker's confinement on Linux: what a converter run on a hostile document may do. It is
// installed once, before the first request is read, and holds for the worker and every program it
// starts (antiword), since seccomp filters and Landlock domains are inherited and cannot be lifted.
#pragma once

#include <string>
#include <vector>

namespace sandbox {

// Keeps only the environment the worker trusts (TMPDIR, PATH, LANG, LC_ALL) and drops the rest, so that
// LD_PRELOAD, LD_LIBRARY_PATH and the like never reach a program the worker starts.
void scrub_environment();

// Refuses network sockets (AF_INET, AF_INET6, AF_PACKET) with EACCES, and with EPERM the calls that
// reach into other processes or the kernel's key store (ptrace, process_vm_readv/writev, keyctl,
// add_key, request_key) or that would get round the socket rule (io_uring), plus bpf, perf_event_open
// and userfaultfd. A refusal is an error code, never a kill: libraries probe for these and carry on.
// False, with the reason in `error`, when the filter cannot be installed.
bool install_seccomp(std::string& error);

struct LandlockResult {
    int abi = 0;                       // the kernel's Landlock ABI version; 0: not offered
    bool enforced = false;             // the rules are in force
    bool reads_confined = false;       // reading is confined too (the two-list form)
    std::vector<std::string> skipped;  // writable folders that could not be opened, with the reason
    std::string error;                 // why nothing is enforced, when the kernel offers Landlock
};

// Limits writing (creating, changing, removing, renaming files and folders) to the folders in
// `writable` and below them, and to /dev/null; reading and running programs stay allowed everywhere. Where
// the kernel has no Landlock the result says so (abi 0) and nothing changes.
LandlockResult install_landlock(const std::vector<std::string>& writable);

// As above, and reading (and running programs) is limited too: to the `readable` folders or files and
// below them (the folders a search walks), the writable folders, the running program's folder, and
// what the system's libraries and programs read (/usr, /lib*, /bin, /sbin, the loader's cache, fonts
// and their cache, locale and time-zone files, the user database, the processor list, /dev/null,
// /dev/zero, /dev/urandom, and the process's own /proc entries). Opening anything else fails with
// EACCES, root included.
LandlockResult install_landlock(const std::vector<std::string>& writable,
                                const std::vector<std::string>& readable);

}  // namespace sandbox
