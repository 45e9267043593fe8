/*
 * Writes timestamped log lines to standard error for the whole process and raises the error for
 * oversized text. A message passes the enabled flag, gets its stamp, then goes out under one
 * mutex, so lines from several threads don't mix. The buffering switch and the explicit flush take
 * the same mutex.
 */
#include "qutils/common.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qutils {

namespace {
std::atomic<bool> g_console_enabled{true};
std::atomic<bool> g_console_buffered{false};
std::mutex g_console_mutex;
}  // namespace

std::string log_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // A search logs hundreds of thousands of lines: the local date and time are worked out once a second
    // per thread, only the milliseconds every time.
    thread_local std::time_t cached_secs = -1;
    thread_local char cached[64];
    // The initial -1 matches no present-day second, so a thread's first call fills the buffer
    // before it is read.
    if (secs != cached_secs) {
        std::tm local{};
        localtime_r(&secs, &local);
        std::snprintf(cached, sizeof cached, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cached_secs = secs;
    }
    std::string out(cached);
    out += ',';
    // Padded to three digits: 45 ms gives '0', '4', '5', so the stamp ends in ",045".
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    return out;
}

void console_log(const std::string& message) {
    if (!g_console_enabled.load(std::memory_order_relaxed)) {
        return;
    }
    // Taken before the lock, so under contention lines can appear slightly out of time order.
    const std::string stamp = log_timestamp();
    std::lock_guard<std::mutex> lock(g_console_mutex);
    // In pieces: a message can be a whole folder's listing, not worth another copy.
    std::fwrite(stamp.data(), 1, stamp.size(), stderr);
    std::fwrite(": ", 1, 2, stderr);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    if (!g_console_buffered.load(std::memory_order_relaxed)) {
        std::fflush(stderr);
    }
}

void set_console_log_buffered(bool buffered) {
    std::lock_guard<std::mutex> lock(g_console_mutex);
    g_console_buffered.store(buffered);
    // Pushes out lines collected so far, so none linger when buffering is turned off.
    std::fflush(stderr);
}

void flush_console_log() {
    std::lock_guard<std::mutex> lock(g_console_mutex);
    std::fflush(stderr);
}

void check_text_size(std::size_t size, const std::string& path, std::size_t limit) {
    // A size equal to the limit passes. The message rounds down to whole megabytes from 1 << 20
    // up: 512u << 20 reads "512 MB", 1000 reads "1000 字节".
    if (size > limit) {
        const std::string amount =
            limit >= (1u << 20) ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " 字节";
        throw ExtractError("提取的文本超过 " + amount + "，疑似恶意文件：" + path);
    }
}

void set_console_log_enabled(bool enabled) {
    g_console_enabled.store(enabled);
}

}  // namespace qutils
