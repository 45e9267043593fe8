// A child for the process layer's tests: shows what it was given (arguments, environment, descriptors,
// memory limit), or starts a process of its own and waits, or echoes its input.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// POSIX leaves this declaration to the program, as no standard header has to provide it. The array
// ends with a null pointer, which is what stops the loop in the env mode.
extern char** environ;

namespace {

// Writes by length rather than as a C string, because the args and env modes put a NUL inside the
// text and a C-string call would stop there.
void put(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        for (int i = 0; i < argc; ++i) {
            // Each argument is terminated, not merely separated, so an empty one still shows up as
            // a lone NUL.
            put(std::string(argv[i]) + '\0');
        }
    } else if (mode == "env") {
        for (char** e = environ; *e != nullptr; ++e) {
            put(std::string(*e) + '\0');
        }
    } else if (mode == "fds") {
        DIR* dir = opendir("/proc/self/fd");
        for (dirent* d = readdir(dir); d != nullptr; d = readdir(dir)) {
            const int fd = std::atoi(d->d_name);
            // Skips the "." and ".." entries, the three standard streams, and the descriptor that
            // opendir itself holds while the folder is being listed.
            if (d->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) {
                put(std::string(d->d_name) + '\n');
            }
        }
        closedir(dir);
    } else if (mode == "rlimit") {
        rlimit rl{};
        getrlimit(RLIMIT_AS, &rl);
        put(std::to_string(static_cast<unsigned long long>(rl.rlim_cur)));
    } else if (mode == "tree") {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The grandchild never ends by itself and keeps the inherited standard output open, so
            // a reader sees no end of output until it is killed too.
            for (;;) {
                pause();
            }
        }
        put(std::to_string(grandchild) + '\n');
        // Standard output is a pipe here and therefore fully buffered. As this process never exits
        // by itself, the id would stay in the buffer without the flush.
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    } else if (mode == "echo") {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
            // Sends each piece back at once, so a caller can read the reply while it still holds
            // the input open.
            std::fflush(stdout);
        }
    } else if (mode == "exit") {
        return std::atoi(argv[2]);
    }
    return 0;
}
