// The extraction workers seen from the engine: one `lumadex-extract` process per lane, started with a
// memory limit, a private temporary folder and only the environment it needs, asked for one document
// at a time under a deadline. Whatever the worker does (crash, hang, endless allocation, an answer that
// is not the protocol's), the caller gets either its answer or a failure text for the document's error
// record, and a worker that misbehaved is ended with everything it started. Plain C++.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qutils/workerproto.h"

namespace platform {
class ChildProcess;
}

namespace qutils::extractpool {

// Address-space limit of one worker. Recognition fits well inside it: a worker recognising an A4 page
// of 300 dpi with the Chinese and English models peaks at about 230 MiB of address space.
constexpr std::uint64_t kMemoryLimit = (std::uint64_t{2} << 30) + worker::kSanitizerAddressSpace;
// Time a document gets before the size allowance, and the most any document gets.
constexpr std::chrono::milliseconds kBaseTimeout{30000};
constexpr std::chrono::milliseconds kMaxTimeout{600000};
// Recognition: the longest a worker may go without a Progress answer (it sends one every few seconds in
// which it used the processor), and the most one document may take in all, however steadily it
// progresses (300 pages at a loaded machine's pace fit well inside).
constexpr std::chrono::milliseconds kRecogniseQuiet{120000};
constexpr std::chrono::milliseconds kRecogniseMax{4 * 3600 * 1000};

// The default count of workers: the online processors, at most 4, at least 1.
int default_jobs();

// A document's deadline: `base` plus one second per MiB of input (a started MiB counts), at most
// kMaxTimeout.
std::chrono::milliseconds document_timeout(std::uint64_t bytes,
                                           std::chrono::milliseconds base = kBaseTimeout);

// The system's temporary folder ($TMPDIR, else /tmp), where the workers' private folders are made.
std::string temp_root();

// Removes the private folders ("lumadex-extract-<pid>-XXXXXX") in `root` whose parent process no longer
// runs: a parent killed outright cannot remove its workers' folders itself.
void remove_stale_private_dirs(const std::string& root);

struct WorkerSetup {
    std::string program;                // the worker executable
    std::vector<std::string> writable;  // folders it may write (the cache folder)
    // Where it may read besides those and the system's folders: the folders being searched (and the
    // recognition models). Empty: reads are not confined.
    std::vector<std::string> readable;
    std::uint64_t memory_limit = kMemoryLimit;
    std::string temp_root;  // where its private folder is made; empty: temp_root()
};

struct Outcome {
    bool answered = false;  // else `failure` says what went wrong, as the error record shows it
    worker::Answer answer;
    std::string failure;
    bool cancelled = false;  // recognise: the caller's cancel flag ended the worker; nothing was written
};

class Worker {
  public:
    // Makes the private folder and starts the process. Raises platform::ProcessError or ExtractError.
    explicit Worker(const WorkerSetup& setup);
    // Closes the requests, gives the worker a moment to end, kills what is left and removes its folder.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Sends one request and waits for its answer up to `timeout`. A Text answer's file is checked to be
    // a temporary in the request's out_dir. After a failure or an OutOfMemory answer the worker is
    // spent (usable() is false): its process has been ended and reaped.
    Outcome extract(const worker::Request& request, std::chrono::milliseconds timeout);
    // Sends one Recognise request and waits for its answer while Progress answers keep coming: the
    // worker is given up when `quiet` passes without one, or when the whole document takes longer
    // than `whole`. The answer checks and failures are those of extract. When `cancel` becomes true the
    // worker is ended (a stop does not wait for a long document) and the outcome says `cancelled`.
    Outcome recognise(const worker::Request& request, std::chrono::milliseconds quiet = kRecogniseQuiet,
                      std::chrono::milliseconds whole = kRecogniseMax,
                      const std::atomic<bool>* cancel = nullptr);

    bool usable() const { return usable_; }
    long long pid() const;
    const std::string& private_dir() const { return private_dir_; }

  private:
    // Ends the process (killed unless it already ended) and says why for the record.
    std::string end_abnormally(bool kill_first, const std::string& reason);
    // One request and its answer; Progress answers (allowed when `quiet` is given) restart the quiet
    // deadline, `timeout` bounds the whole exchange.
    Outcome exchange(const worker::Request& request, std::chrono::milliseconds timeout,
                     std::optional<std::chrono::milliseconds> quiet, const std::atomic<bool>* cancel);

    std::string private_dir_;
    std::unique_ptr<platform::ChildProcess> child_;
    worker::FrameReader reader_;
    std::uint64_t memory_limit_ = 0;
    bool usable_ = true;
};

}  // namespace qutils::extractpool
