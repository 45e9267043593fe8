/*
 * Starts a helper process inside a private temporary folder, sends it framed requests and turns
 * what comes back, or fails to, into an Outcome. Both public request methods go through exchange,
 * which drains reader_ before reading more output and stops at a deadline, a refused answer or a
 * cancel flag. Failures there end the child and clear usable_, after which further requests are
 * turned away without being sent. The folder's name carries the parent's process id, which lets
 * remove_stale_private_dirs tell abandoned folders from those still in use.
 */
#include "qutils/extractpool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/textcache.h"

namespace qutils::extractpool {

namespace {

// An exit code as people look it up: a Windows exception status (0xC0000005, an access violation) in
// hexadecimal, where it would read as a large negative number; any other code in decimal.
std::string exit_code_text(int code) {
    // Both top bits must be set: 0xC0000005 arrives as -1073741819 and prints as 0xC0000005. A
    // plain -1 is 0xFFFFFFFF, so it passes too and prints in hexadecimal.
    if (code < 0 && (static_cast<unsigned>(code) & 0xC0000000u) == 0xC0000000u) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
        return text;
    }
    return std::to_string(code);
}

// The Worker constructor appends "<pid>-" to this, and remove_stale_private_dirs takes names apart
// by the same pattern, so the two must change together.
const std::string kPrivatePrefix = "lumadex-extract-";
const std::string kOwnVariablePrefix = "LUMADEX_";

// The variables a worker is given from ours: what programs of the system need, the locale (to decode
// names), and our own settings. Its temporary folder is its private folder.
bool passed_on(const std::string& entry) {
    // Built on the first call and then reused, since this test runs once for each variable of our
    // environment.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = platform::essential_environment_names();
        all.insert(all.end(), {"LANG", "LC_ALL", "LC_CTYPE"});
        return all;
    }();
    for (const std::string& name : names) {
        if (platform::environment_entry_is(entry, name)) {
            return true;
        }
    }
#ifdef LUMADEX_SANITIZED
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
        if (platform::environment_entry_is(entry, name)) {
            return true;
        }
    }
#endif
    // An entry shorter than the prefix compares unequal here; it does not throw.
    return entry.compare(0, kOwnVariablePrefix.size(), kOwnVariablePrefix) == 0;
}

std::vector<std::string> worker_environment(const std::string& private_dir) {
    std::vector<std::string> out;
    for (const std::string& entry : platform::current_environment()) {
        if (passed_on(entry)) {
            out.push_back(entry);
        }
    }
    // Set from private_dir instead of our own environment, so that temporary files land in the
    // folder the Worker later removes.
    for (const std::string& name : platform::temp_environment_names()) {
        out.push_back(name + "=" + private_dir);
    }
    return out;
}

bool process_runs(long long pid) {
    return platform::process_exists(static_cast<long>(pid));
}

std::string parent_of(const std::string& path) {
    return platform::parent_path(path);
}

std::string name_of(const std::string& path) {
    return platform::file_name(path);
}

// Lets exchange compare folders as text: "cache/" and "cache" count as the same one.
std::string strip_slashes(std::string path) {
    return platform::strip_trailing_separators(std::move(path));
}

}  // namespace

int default_jobs() {
    // The lower bound also covers a processor count of zero or less.
    return std::clamp(platform::online_processors(), 1, 4);
}

std::chrono::milliseconds document_timeout(std::uint64_t bytes, std::chrono::milliseconds base) {
    // Rounds up to whole MiB: 0 bytes give 0, 1 byte gives 1, and 1048577 bytes give 2. With a
    // base of 30000 ms, 2.5 MiB therefore gets 33000 ms.
    const std::uint64_t mib = (bytes + (1u << 20) - 1) >> 20;
    const std::uint64_t cap = static_cast<std::uint64_t>(kMaxTimeout.count());
    // A negative base counts as 0; cast to unsigned as it is, it would become a huge number.
    const std::uint64_t total = static_cast<std::uint64_t>(std::max<long long>(base.count(), 0)) + mib * 1000;
    return std::chrono::milliseconds(static_cast<long long>(std::min(total, cap)));
}

std::string temp_root() {
    return platform::temp_dir();
}

void remove_stale_private_dirs(const std::string& root) {
    std::error_code ec;
    // The error_code forms do not throw for file system errors: a root that cannot be opened, or a
    // failing step, just ends the loop.
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(root), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        if (name.compare(0, kPrivatePrefix.size(), kPrivatePrefix) != 0) {
            continue;
        }
        const std::string rest = name.substr(kPrivatePrefix.size());
        const std::size_t dash = rest.find('-');
        // The first non-digit must be the first dash, with at least one digit before it: "1234-ab"
        // passes (both at 4), while "12x4-ab" (2 against 4) and "-ab" (dash at 0) are left alone.
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) {
            continue;
        }
        long long pid = 0;
        // Only digits reach stoll, so what it can still raise is a number too large for long long;
        // such a folder is kept.
        try {
            pid = std::stoll(rest.substr(0, dash));
        } catch (const std::exception&) {
            continue;
        }
        // If the type cannot be read, is_directory gives false and the entry is kept. It follows
        // links, which is why is_symlink is asked as well.
        std::error_code type_error;
        // Only real folders: a link of that name is never followed into someone else's files.
        if (pid <= 0 || process_runs(pid) || !it->is_directory(type_error) || it->is_symlink(type_error)) {
            continue;
        }
        // A failed removal is ignored, and the loop goes on to the next folder.
        std::error_code remove_error;
        std::filesystem::remove_all(it->path(), remove_error);
    }
}

// The folder is made before the process because its path goes into both the arguments and the
// environment of the child.
Worker::Worker(const WorkerSetup& setup) : memory_limit_(setup.memory_limit) {
    const std::string root = setup.temp_root.empty() ? temp_root() : setup.temp_root;
    std::string error;
    private_dir_ = platform::make_private_dir(
        root, kPrivatePrefix + std::to_string(platform::current_process_id()) + "-", error);
    if (private_dir_.empty()) {
        throw ExtractError("无法创建提取进程的临时目录（" + error + "）：" + root);
    }
    platform::ChildSpec spec;
    spec.program = setup.program;
    // The limit is passed in whole MiB, rounded down: 2 GiB becomes "2048". The exact byte count
    // goes into spec.memory_limit.
    spec.args = {setup.program, "--serve", "--memory-limit-mb", std::to_string(setup.memory_limit >> 20)};
    for (const std::string& dir : setup.writable) {
        spec.args.push_back("--writable");
        spec.args.push_back(dir);
    }
    spec.args.push_back("--writable");
    spec.args.push_back(private_dir_);
    for (const std::string& path : setup.readable) {
        spec.args.push_back("--readable");
        spec.args.push_back(path);
    }
    spec.environment = worker_environment(private_dir_);
    spec.memory_limit = setup.memory_limit;
#ifdef LUMADEX_SANITIZED
    // A sanitizer's report is what a sanitizer build is run for.
    spec.inherit_stderr = true;
#endif
    // A constructor that throws gets no destructor call, so the folder has to be removed here
    // before the error goes on.
    try {
        child_ = std::make_unique<platform::ChildProcess>(spec);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(private_dir_), ec);
        throw;
    }
}

// The child is ended before its folder is removed; a worker still running could go on writing
// there.
Worker::~Worker() {
    if (child_) {
        child_->close_input();
        // A worker between two requests ends at once when its input closes; one in the middle of a
        // document (a stop) is not waited for longer than this.
        if (!child_->wait(std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
            child_->kill_tree();
        }
        child_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::u8path(private_dir_), ec);
}

long long Worker::pid() const {
    return child_ ? child_->id() : -1;
}

// With kill_first the exit status would only reflect our own kill, so the given reason is
// reported. Without it the input is closed and the child gets two seconds to end by itself, so
// that its own signal or exit code can be named instead.
std::string Worker::end_abnormally(bool kill_first, const std::string& reason) {
    usable_ = false;
    if (kill_first) {
        child_->kill_tree();
    } else {
        child_->close_input();
    }
    std::optional<platform::ExitStatus> status =
        child_->wait(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (!status) {
        child_->kill_tree();  // it closed its output but goes on running
        // Waits without a limit, since the tree has just been killed, so the process is reaped
        // before returning.
        status = child_->wait(platform::Deadline::max());
        return "读取进程异常退出（" + reason + "）";
    }
    if (!kill_first && status->signal != 0) {
        return "读取进程异常退出（信号 " + std::to_string(status->signal) + "）";
    }
    if (!kill_first && status->exited) {
        return "读取进程异常退出（退出码 " + exit_code_text(status->code) + "）";
    }
    return "读取进程异常退出（" + reason + "）";
}

// Passing no quiet time makes exchange refuse a Progress answer as invalid.
Outcome Worker::extract(const worker::Request& request, std::chrono::milliseconds timeout) {
    return exchange(request, timeout, std::nullopt, nullptr);
}

Outcome Worker::recognise(const worker::Request& request, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds whole, const std::atomic<bool>* cancel) {
    return exchange(request, whole, quiet, cancel);
}

Outcome Worker::exchange(const worker::Request& request, std::chrono::milliseconds timeout,
                         std::optional<std::chrono::milliseconds> quiet, const std::atomic<bool>* cancel) {
    // How often a wait looks at the cancel flag.
    constexpr std::chrono::milliseconds kCancelPoll{200};
    Outcome out;
    if (!usable_) {
        out.failure = "读取进程异常退出（已停止）";
        return out;
    }
    const std::string frame = worker::encode(request);
    if (!child_->write_all(frame.data(), frame.size())) {
        out.failure = end_abnormally(false, "不再接收请求");
        return out;
    }
    // Both deadlines count from here, after the request has been written.
    const auto start = std::chrono::steady_clock::now();
    const auto whole_deadline = start + timeout;
    // With the recognition defaults the first deadline is 120 seconds away, not four hours.
    auto deadline = quiet ? std::min(whole_deadline, start + *quiet) : whole_deadline;
    char buffer[64 * 1024];
    for (;;) {
        std::string payload;
        // One read may bring several frames or part of one, so complete frames are used up before
        // more bytes are awaited.
        if (reader_.next(payload)) {
            worker::Answer answer;
            const bool decoded = worker::decode(payload, answer);
            // Only a temporary in the cache folder is the worker's own: what else it names is never
            // taken, nor removed.
            const bool own_temporary =
                decoded && !answer.text_file.empty() &&
                strip_slashes(parent_of(answer.text_file)) == strip_slashes(request.out_dir) &&
                textcache::is_temporary_name(name_of(answer.text_file));
            // Stays empty while the answer is acceptable; otherwise it holds the reason, and the
            // worker is killed below.
            std::string refused;
            if (!decoded || answer.id != request.id ||
                (answer.kind == worker::AnswerKind::Progress && !quiet) ||
                (answer.kind == worker::AnswerKind::Text && !own_temporary)) {
                refused = "应答无效";
            } else if (answer.kind == worker::AnswerKind::Text &&
                       !platform::sole_regular_file(answer.text_file, refused)) {
                // A link, a second name of a file elsewhere, a folder, a FIFO: never renamed into place.
                refused = "应答的文件无效：" + refused;
            }
            // Removes a temporary nobody will take over: its answer was refused, or it is not a
            // Text answer though it names a file.
            if (own_temporary && (!refused.empty() || answer.kind != worker::AnswerKind::Text)) {
                textcache::remove_refused(answer.text_file);
            }
            if (!refused.empty()) {
                out.failure = end_abnormally(true, refused);
                return out;
            }
            if (answer.kind == worker::AnswerKind::Progress) {
                // Capped by the whole deadline: with one minute left of the total, a Progress
                // answer gains one minute, not two.
                deadline = std::min(whole_deadline, std::chrono::steady_clock::now() + *quiet);
                continue;
            }
            // The worker clips its failure texts; one that does not is not let fill an error record.
            answer.message = worker::clip_message(std::move(answer.message));
            if (answer.kind == worker::AnswerKind::OutOfMemory) {
                // The returned text is dropped in favour of the message below, which names the
                // limit.
                end_abnormally(false, "内存不足");  // it ends after this answer
                // The message shows the limit without the sanitizer allowance, so the default
                // reads 2048 MB. The comparison keeps the unsigned subtraction from wrapping.
                const std::uint64_t documents = memory_limit_ > worker::kSanitizerAddressSpace
                                                    ? memory_limit_ - worker::kSanitizerAddressSpace
                                                    : memory_limit_;
                out.failure = "内存超过上限（" + std::to_string(documents >> 20) + " MB）";
                return out;
            }
            // Set for failure answers of the worker too, so callers must still look at
            // answer.kind. The worker stays usable for another request.
            out.answered = true;
            out.answer = std::move(answer);
            return out;
        }
        // Tested only once next has no frame to give, so complete frames ahead of the damage are
        // handled first.
        if (reader_.broken()) {
            out.failure = end_abnormally(true, "应答无效");
            return out;
        }
        const auto wait_until =
            cancel != nullptr ? std::min(deadline, std::chrono::steady_clock::now() + kCancelPoll) : deadline;
        const long long n = child_->read_some(buffer, sizeof buffer, wait_until);
        if (n > 0) {
            reader_.feed(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // The flag is looked at only after a wait without bytes, at most about 200 ms long, so
        // output that has already arrived is handled before a stop.
        if (n == -1 && cancel != nullptr && cancel->load()) {
            usable_ = false;
            child_->kill_tree();
            child_->wait(platform::Deadline::max());
            out.cancelled = true;
            out.failure = "识别已取消";
            return out;
        }
        // Only the short cancel poll ran out, not the deadline.
        if (n == -1 && wait_until < deadline) {
            continue;
        }
        if (n == -1) {
            usable_ = false;
            child_->kill_tree();
            child_->wait(platform::Deadline::max());
            // A deadline earlier than the whole one means the quiet time ran out; otherwise the
            // total time did.
            if (quiet && deadline < whole_deadline) {
                const long long seconds = (quiet->count() + 999) / 1000;
                out.failure = "识别进程无响应（" + std::to_string(seconds) + " 秒）";
                return out;
            }
            // Rounds up to whole seconds, so 1500 ms is reported as 2.
            const long long seconds = (timeout.count() + 999) / 1000;
            out.failure = "读取超时（" + std::to_string(seconds) + " 秒）";
            return out;
        }
        // Neither bytes nor a timeout: the output has ended. The child is not killed first, so a
        // crash can be reported by its signal or exit code.
        out.failure = end_abnormally(false, "输出已关闭");
        return out;
    }
}

}  // namespace qutils::extractpool
