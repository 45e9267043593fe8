// Linux side of the running system's facts: environ, sysconf, $TMPDIR, mkdtemp and '/' paths.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/syserror.h"
#include "platform/system.h"

// Answers questions about the process, its environment and its paths from libc and kernel calls,
// keeping no state of its own. The path helpers are pure string work and never look at the disk.
// temp_dir passes its result through strip_trailing_separators, and make_private_dir builds its
// template with join_path.
extern char** environ;

namespace platform {

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

bool environment_entry_is(const std::string& entry, const std::string& name) {
    // The strict size test comes first so that the index is valid. For the name "PATH",
    // "PATH=/bin" has '=' at index 4 and matches, while "PATHEXT=x" has 'E' there and does not.
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           entry.compare(0, name.size(), name) == 0;
}

std::vector<std::string> essential_environment_names() {
    return {"PATH", "HOME"};
}

std::vector<std::string> temp_environment_names() {
    return {"TMPDIR"};
}

int online_processors() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which the lower bound turns into 1.
    return static_cast<int>(std::max<long>(online, 1));
}

long long current_process_id() {
    return static_cast<long long>(::getpid());
}

bool lower_thread_priority() {
    // On Linux a nice value belongs to the thread (its task id), not to the whole process.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, 19) == 0;
}

std::string temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // Testing the first character rejects an empty value as well as a relative one.
    if (tmp != nullptr && *tmp == '/') {
        return strip_trailing_separators(tmp);
    }
    return "/tmp";
}

std::string make_private_dir(const std::string& parent, const std::string& prefix, std::string& error) {
    // mkdtemp makes the folder with mode 0700 and never takes an existing name.
    std::string pattern = join_path(parent, prefix + "XXXXXX");
    // mkdtemp replaces the six X's in the string's own buffer, so on success `pattern` holds the
    // real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = error_text(errno);
        return std::string();
    }
    return pattern;
}

bool is_path_separator(char c) {
    return c == '/';
}

std::string join_path(const std::string& dir, const std::string& name) {
    // Without this case an empty `dir` would turn a relative name into one under the root.
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string parent_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string file_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A path ending in a separator gives an empty name: "a/b/" yields "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string strip_trailing_separators(std::string path) {
    // Stopping at one character keeps the root, so "///" becomes "/", and keeps back() off an
    // empty string.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace platform
