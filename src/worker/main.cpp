// lumadex-extract: the extraction worker. It reads the library text of one document after another for
// the engine's pool, inside a sandbox and under a memory limit, so that a hostile or broken document
// costs one answer (or one worker) and never the program that asked.
//
//     lumadex-extract --serve --memory-limit-mb N --writable DIR [--writable DIR ...]
//                     [--readable PATH ...]
//
// With --readable, the worker reads only below those paths (the folders being searched), its writable
// folders, its own folder and the system's (sandbox.h); without, it reads everywhere.
// Requests arrive on standard input and answers leave on standard output, both framed as in
// qutils/workerproto.h; standard output carries nothing else. Exit status: 0 when standard input closed
// between requests; 1 when the answers can no longer be written; 2 for a wrong command line; 3 for a
// broken request stream (a frame past kMaxFrame, an undecodable payload, a stream cut inside a frame);
// 4 after the OutOfMemory answer; 5 when the sandbox cannot be installed.
//
// A Recognise request is answered by a whole recognition entry, written as a temporary in its out_dir
// (the .ocrtemp folder) for the parent to name. Recognition takes seconds to minutes a page, so while it
// runs a Progress answer goes out every few seconds in which the process used the processor: the
// parent's deadline then catches a worker that stopped working (blocked, stuck outside the processor)
// without cutting short a long document that is being worked through. A page that keeps the processor
// busy without end is failed inside recognition by its own deadline.
#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/ocr/ocr.h"
#include "qutils/textcache.h"
#include "qutils/workerproto.h"
#include "worker/sandbox.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace proto = qutils::worker;

constexpr int kExitAnswerLost = 1;
constexpr int kExitUsage = 2;
constexpr int kExitProtocol = 3;
constexpr int kExitOutOfMemory = 4;
constexpr int kExitSandbox = 5;

struct Options {
    std::uint64_t memory_limit_mb = 0;
    std::vector<std::string> writable;
    std::vector<std::string> readable;  // none given: reads are not confined
};

// The answers' descriptor: the real standard output, kept apart from fd 1 (which points at standard
// error, for libraries that print).
int g_answers = -1;

// The OutOfMemory answer, encoded at start-up so that sending it allocates nothing; the request id is
// patched in at g_oom_id_at.
std::string g_oom_frame;
std::size_t g_oom_id_at = 0;
std::atomic<std::uint64_t> g_current_id{0};
std::atomic<bool> g_oom_sent{false};

void log_line(const std::string& text) {
    const std::string line = "lumadex-extract: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Called where an allocation failed: no heap, no locks, no stdio from here on.
[[noreturn]] void out_of_memory() {
    if (g_oom_sent.exchange(true)) {
        // Another thread is sending the answer and ends the process.
        for (;;) {
            ::pause();
        }
    }
    const std::uint64_t id = g_current_id.load();
    char* frame = g_oom_frame.data();
    for (int i = 0; i < 8; ++i) {
        frame[g_oom_id_at + static_cast<std::size_t>(i)] = static_cast<char>((id >> (8 * i)) & 0xff);
    }
    write_all(g_answers, frame, g_oom_frame.size());
    ::_exit(kExitOutOfMemory);
}

void prepare_out_of_memory_answer(std::uint64_t limit_mb) {
    // The id's place is found from the codec itself, not assumed: a marker id that no other field holds.
    constexpr std::uint64_t kMarker = 0x5a4b3c2d1e0f6a7bull;
    proto::Answer answer;
    answer.kind = proto::AnswerKind::OutOfMemory;
    answer.id = kMarker;
    answer.message = "内存超过上限（" + std::to_string(limit_mb) + " MB）";
    g_oom_frame = proto::encode(answer);
    std::string marker;
    for (int i = 0; i < 8; ++i) {
        marker.push_back(static_cast<char>((kMarker >> (8 * i)) & 0xff));
    }
    g_oom_id_at = g_oom_frame.find(marker);
    std::set_new_handler([] { out_of_memory(); });
}

// The parent sets the address-space limit; the worker also holds itself to it, so that it is never
// looser than what it was told, however it was started.
void limit_memory(std::uint64_t limit_mb) {
    rlimit current{};
    if (::getrlimit(RLIMIT_AS, &current) != 0) {
        return;
    }
    const rlim_t wanted = static_cast<rlim_t>(limit_mb) << 20;
    if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > wanted) {
        current.rlim_cur = wanted;
        if (current.rlim_max != RLIM_INFINITY && current.rlim_max < wanted) {
            current.rlim_cur = current.rlim_max;
        }
        if (::setrlimit(RLIMIT_AS, &current) != 0) {
            log_line(std::string("cannot set the memory limit: ") + std::strerror(errno));
        }
    }
    // A worker that crashes on a hostile document leaves no core file (holding that document's
    // contents) wherever it happened to run.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

bool parse_options(int argc, char** argv, Options& options) {
    bool serve = false;
    bool have_limit = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--serve") {
            serve = true;
        } else if (arg == "--memory-limit-mb" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long mb = std::strtoull(value.c_str(), &end, 10);
            // Up to 1 TiB (and the sanitizer's share): a larger number is a mistake, and the shift
            // into bytes must not wrap.
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || mb == 0 ||
                mb > (1u << 20) + (proto::kSanitizerAddressSpace >> 20)) {
                return false;
            }
            options.memory_limit_mb = mb;
            have_limit = true;
        } else if (arg == "--writable" && i + 1 < argc) {
            options.writable.emplace_back(argv[++i]);
        } else if (arg == "--readable" && i + 1 < argc) {
            options.readable.emplace_back(argv[++i]);
        } else {
            return false;
        }
    }
    return serve && have_limit;
}

// A document that cannot even be opened is beyond the office way too: say why, at once. (The engine
// opens it first for its digest; this is a document removed or locked since.) Only a regular file is
// read: a named pipe would hold a reader forever, a device could feed it without end. The open does
// not wait (O_NONBLOCK), so neither does this test.
void check_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw qutils::ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + path);
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        throw qutils::ExtractError("无法打开文件（不是普通文件）：" + path);
    }
}

// Runs `body` for one request and turns what it raises into the answer's kind and message.
template <typename Body>
proto::Answer answer_for(const proto::Request& request, Body&& body) {
    proto::Answer answer;
    answer.id = request.id;
    try {
        body(answer);
    } catch (const qutils::NeedsOfficeWay& e) {
        answer.kind = proto::AnswerKind::NeedsOffice;
        answer.message = proto::clip_message(e.what());
    } catch (const std::bad_alloc&) {
        // Raised by a reader itself (a size it refused to allocate), not by operator new, whose
        // handler never returns.
        out_of_memory();
    } catch (const std::exception& e) {
        answer.kind = proto::AnswerKind::Failed;
        answer.message = proto::clip_message(e.what());
    } catch (...) {
        answer.kind = proto::AnswerKind::Failed;
        answer.message = "未知错误：" + request.path;
    }
    return answer;
}

proto::Answer extract(const proto::Request& request) {
    return answer_for(request, [&request](proto::Answer& answer) {
        check_readable(request.path);
        std::string text = qutils::get_library_text(request.image_types, request.text_types, request.suffix,
                                                    request.path, request.antiword_path);
        qutils::textcache::fold_line_ends(text);
        qutils::check_text_size(text.size(), request.path);
        answer.found = request.has_keyword && qutils::textcache::text_contains(text, request.keyword);
        answer.text_file = qutils::textcache::write_temporary(request.out_dir, text);
        answer.kind = proto::AnswerKind::Text;
    });
}

// How often a recognising worker says it is still at work.
constexpr std::chrono::milliseconds kProgressEvery{2000};

std::chrono::nanoseconds process_cpu_time() {
    timespec ts{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Sends Progress answers for one request while the process uses the processor. The frame is encoded
// before the thread starts and goes out in one write (far below PIPE_BUF), so that it never interleaves
// with the OutOfMemory answer another thread may send.
class Heartbeat {
  public:
    explicit Heartbeat(std::uint64_t id) {
        proto::Answer progress;
        progress.kind = proto::AnswerKind::Progress;
        progress.id = id;
        frame_ = proto::encode(progress);
        try {
            thread_ = std::thread([this] { beat(); });
        } catch (const std::exception& e) {
            // Without it the document still gets recognised; a long one may then meet the deadline.
            log_line(std::string("cannot start the progress thread: ") + e.what());
        }
    }
    ~Heartbeat() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

  private:
    void beat() {
        auto last = process_cpu_time();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kProgressEvery, [this] { return done_; })) {
            const auto now = process_cpu_time();
            if (now <= last) {
                continue;  // nothing was done: the parent's deadline keeps running
            }
            last = now;
            if (!g_oom_sent.load()) {
                [[maybe_unused]] const ssize_t n = ::write(g_answers, frame_.data(), frame_.size());
            }
        }
    }

    std::string frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The models folder the parent uses: the entries' version lines must name the same models on both
// sides, and the sandbox's environment does not carry TESSDATA_PREFIX.
void use_models(const std::string& models_dir) {
    if (models_dir.empty()) {
        return;
    }
    const char* current = std::getenv("TESSDATA_PREFIX");
    if (current == nullptr || models_dir != current) {
        ::setenv("TESSDATA_PREFIX", models_dir.c_str(), 1);
    }
}

proto::Answer recognise(const proto::Request& request) {
    return answer_for(request, [&request](proto::Answer& answer) {
        check_readable(request.path);
        use_models(request.models_dir);
        std::string entry;
        {
            Heartbeat heartbeat(request.id);
            entry = qutils::ocr::recognise_document(request.path, request.suffix, request.image_types);
        }
        answer.text_file = qutils::textcache::write_temporary(request.out_dir, entry);
        answer.kind = proto::AnswerKind::Text;
    });
}

[[noreturn]] void protocol_failure(const char* what) {
    log_line(std::string("broken request stream: ") + what);
    ::_exit(kExitProtocol);
}

int serve() {
    proto::FrameReader reader;
    std::size_t unread = 0;  // bytes fed to the reader and not yet part of a whole frame
    std::vector<char> buffer(64u << 10);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_line(std::string("cannot read requests: ") + std::strerror(errno));
            return kExitProtocol;
        }
        if (n == 0) {
            if (unread != 0) {
                protocol_failure("the stream ended inside a frame");
            }
            return 0;
        }
        reader.feed(buffer.data(), static_cast<std::size_t>(n));
        unread += static_cast<std::size_t>(n);
        std::string payload;
        while (reader.next(payload)) {
            unread -= 4 + payload.size();
            proto::Request request;
            if (!proto::decode(payload, request)) {
                protocol_failure("undecodable request");
            }
            payload.clear();
            payload.shrink_to_fit();
            g_current_id.store(request.id);
            proto::Answer answer =
                request.kind == proto::RequestKind::Recognise ? recognise(request) : extract(request);
            const std::string frame = proto::encode(answer);
            if (!write_all(g_answers, frame.data(), frame.size())) {
                // Nobody will take the text over: leave nothing behind.
                if (!answer.text_file.empty()) {
                    std::remove(answer.text_file.c_str());
                }
                return kExitAnswerLost;
            }
        }
        if (reader.broken()) {
            protocol_failure("a frame longer than the limit");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: lumadex-extract --serve --memory-limit-mb N --writable DIR [--writable DIR ...] "
                     "[--readable PATH ...]\n");
        return kExitUsage;
    }
    // A parent that has gone away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // Answers go to a private copy of standard output; fd 1 then points at standard error, so that a
    // library that prints can never put bytes between two frames.
    g_answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        log_line(std::string("cannot set up the answer stream: ") + std::strerror(errno));
        return kExitAnswerLost;
    }

    prepare_out_of_memory_answer(options.memory_limit_mb);
    limit_memory(options.memory_limit_mb);

    sandbox::scrub_environment();
    const sandbox::LandlockResult landlock =
        options.readable.empty() ? sandbox::install_landlock(options.writable)
                                 : sandbox::install_landlock(options.writable, options.readable);
    for (const std::string& skipped : landlock.skipped) {
        log_line("not writable (cannot open it): " + skipped);
    }
    if (landlock.abi == 0) {
        log_line("Landlock is not available in this kernel: writes are not confined to the cache folders");
    } else if (!landlock.enforced) {
        log_line("Landlock could not be enforced (" + landlock.error +
                 "): reads and writes are not confined");
    }
    std::string error;
    if (!sandbox::install_seccomp(error)) {
        log_line("cannot install the sandbox: " + error);
        return kExitSandbox;
    }
    return serve();
}
