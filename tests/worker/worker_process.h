// A worker started as the engine starts it (its own pipes for requests and answers, an exact
// environment), with blocking reads bounded by a deadline so that a stuck worker fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qutils/workerproto.h"

// The constructor spawns the worker with its stdin and stdout on two pipes; send() writes framed
// requests to one, and receive() takes answers from the other through fill() and reader_. rest()
// and wait() close the request pipe first, so the worker sees the end of its input; a send() after
// either fails. The destructor kills and reaps a worker that nobody waited for.
class WorkerProcess {
  public:
    explicit WorkerProcess(const std::vector<std::string>& args,
                           std::vector<std::string> environment = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"}) {
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        // Close-on-exec keeps the original descriptors out of the child; the dup2 copies on stdin
        // and stdout lack the flag. A worker that inherited in[1] would hold its own input open
        // and never see it end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> argv_text{LUMADEX_EXTRACT};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // posix_spawn wants mutable pointers; these point into argv_text, which must not change
        // until the spawn returns.
        for (std::string& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, LUMADEX_EXTRACT, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the worker holds the write end of its output now, so its exit shows as end of file
        // on from_.
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn failed");
        }
    }

    ~WorkerProcess() {
        close_input();
        if (from_ >= 0) {
            ::close(from_);
        }
        // An empty status_ means the child is not yet reaped. After reaping, the pid may belong to
        // another process and must not be signalled.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // A copy would close the same descriptors and reap the same child twice.
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // A pipe may take only part of the bytes, hence the loop. With SIGPIPE ignored, a worker that
    // is gone gives false here instead of killing the test.
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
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
    bool send(const qutils::worker::Request& request) { return send(qutils::worker::encode(request)); }

    void close_input() {
        if (to_ >= 0) {
            ::close(to_);
            to_ = -1;
        }
    }

    // The next answer; nothing when the worker ended its output first, or wrote something that is not
    // an answer (then `garbled()` is true).
    std::optional<qutils::worker::Answer> receive(int timeout_ms = 120000) {
        std::string payload;
        // One read can bring several answers, so buffered frames are used up before fill() reads
        // again. The timeout applies to each read, not to the whole answer.
        while (!reader_.next(payload)) {
            if (reader_.broken() || !fill(timeout_ms)) {
                return std::nullopt;
            }
        }
        qutils::worker::Answer answer;
        if (!qutils::worker::decode(payload, answer)) {
            garbled_ = true;
            return std::nullopt;
        }
        return answer;
    }
    bool garbled() const { return garbled_ || reader_.broken(); }

    // Closes the requests and returns everything the worker writes from now until it closes its output.
    std::string rest(int timeout_ms = 120000) {
        close_input();
        std::string all;
        char buffer[4096];
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            // End of file also wakes poll, so zero means that the time ran out.
            if (::poll(&p, 1, timeout_ms) <= 0) {
                throw std::runtime_error("the worker did not close its output in time");
            }
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Closes the requests and waits for the end: the exit code, or 128 + the signal.
    int wait() {
        close_input();
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            // Exit code 4 gives 4, death by SIGKILL (9) gives 137. The result is kept because a
            // child can be reaped only once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return *status_;
    }

  private:
    // Throws on timeout; false means end of output or a read error.
    bool fill(int timeout_ms) {
        pollfd p{from_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            throw std::runtime_error("no answer from the worker in time");
        }
        char buffer[4096];
        const ssize_t n = ::read(from_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        reader_.feed(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    qutils::worker::FrameReader reader_;
    bool garbled_ = false;
    std::optional<int> status_;
};
