#include "qutils/com/com.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/killwindow.h"
#include "qutils/textcache.h"

namespace qutils::com {

namespace {

// A one-shot timer that runs its action on a thread of its own unless cancelled first. Cancelling a
// timer that has not started or has already fired does nothing; the destructor waits for a firing
// action to finish, so no timer thread outlives its conversion.
class OneShotTimer {
  public:
    OneShotTimer(std::chrono::milliseconds interval, std::function<void()> action)
        : interval_(interval), action_(std::move(action)) {}
    ~OneShotTimer() {
        cancel();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start() {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, interval_, [this] { return cancelled_; })) {
                return;
            }
            lock.unlock();
            action_();
        });
    }

    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::chrono::milliseconds interval_;
    std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

platform::OfficeApp to_platform(Getter getter) {
    switch (getter) {
        case Getter::Word:
            return platform::OfficeApp::Word;
        case Getter::WpsWord:
            return platform::OfficeApp::WpsWord;
        case Getter::Excel:
            return platform::OfficeApp::Excel;
        case Getter::EtExcel:
            return platform::OfficeApp::EtExcel;
        case Getter::PowerPoint:
            return platform::OfficeApp::PowerPoint;
    }
    return platform::OfficeApp::Word;
}

// The copy that the application stored as text: UTF-8, perhaps with a byte order mark.
std::string read_text_copy(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw ExtractError("无法读取临时文件（" + std::string(std::strerror(errno)) + "）：" + path);
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    return text;
}

// LibreOffice's lock file of a document: ".~lock.<name>#" beside it.
std::string lock_file_of(const std::string& path) {
    return platform::join_path(platform::parent_path(path), ".~lock." + platform::file_name(path) + "#");
}

// Removes the copy and the lock file the application may have made beside it.
void remove_copy(const std::string& path) {
    platform::remove_file(lock_file_of(path));
    platform::remove_file(path);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_copy_suffix(std::string_view suffix) {
    return suffix == ".docx" || suffix == ".xlsx" || suffix == ".pptx";
}

// The process that owns the copy named `name` ("<digest>.<pid>.<n>.<ext>"); 0 for a copy named by the
// digest alone, as earlier versions named them (no owner can be told, and no running version makes
// them); -1 when the name is no copy's.
long copy_owner(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !is_copy_suffix(name.substr(dot)) || name.size() < 32 ||
        !textcache::is_digest(std::string(name.substr(0, 32)))) {
        return -1;
    }
    if (dot == 32) {
        return 0;
    }
    const std::string_view middle = name.substr(32, dot - 32);  // ".<pid>.<n>"
    const std::size_t second = middle.find('.', 1);
    if (middle.empty() || middle[0] != '.' || second == std::string_view::npos ||
        !all_digits(middle.substr(1, second - 1)) || !all_digits(middle.substr(second + 1)) ||
        second - 1 > 9) {
        return -1;
    }
    return std::strtol(std::string(middle.substr(1, second - 1)).c_str(), nullptr, 10);
}

std::string convert(Getter getter, const std::string& source, const std::string& temp_path,
                    int limit_office_time, const Reader& reader) {
    // An empty file is no document of any kind, while the application would open it as an empty
    // one; refused before an instance is started or the running one ended.
    std::error_code ec;
    if (std::filesystem::file_size(std::filesystem::u8path(source), ec) == 0 && !ec) {
        throw ExtractError("文件为空：" + source);
    }
    // A stored limit below one second would fire every timer at once; the settings dialog asks for 3+.
    const std::chrono::milliseconds limit(std::max(1, limit_office_time) * 1000LL);
    std::unique_ptr<OneShotTimer> timers[3];
    // Held until the failure path has run, so that no other conversion starts an instance that this
    // failure's KillAllOffice would end.
    Application app;
    try {
        app = get_application(getter);
        for (auto& timer : timers) {
            timer = std::make_unique<OneShotTimer>(limit, [] { KillAllOffice(); });
        }
        timers[0]->start();
        app->open(source);
        timers[0]->cancel();
        timers[1]->start();
        app->save_as(temp_path);
        timers[1]->cancel();
        timers[2]->start();
        app->close();
        timers[2]->cancel();
        const bool text_copy = app->saved_as_text();
        app.reset();  // the next conversion may drive the application while this one reads

        std::string text = text_copy ? read_text_copy(temp_path) : reader(temp_path);
        if (std::remove(temp_path.c_str()) != 0) {
            throw ExtractError("无法删除临时文件（" + platform::error_text(errno) + "）：" + temp_path);
        }
        platform::remove_file(lock_file_of(temp_path));
        return text;
    } catch (...) {
        for (auto& timer : timers) {
            if (timer) {
                timer->cancel();
            }
        }
        KillAllOffice();
        // After KillAllOffice nothing writes the copy any more; a copy left behind would only take
        // space in the cache folder (and its lock file could fail a later conversion).
        remove_copy(temp_path);
        throw;
    }
}

}  // namespace

std::string copy_path(const std::string& folder, const std::string& digest, const std::string& suffix) {
    static std::atomic<unsigned long> counter{0};
    return platform::join_path(folder, digest + "." + std::to_string(platform::current_process_id()) + "." +
                                           std::to_string(++counter) + suffix);
}

void remove_stale_copies(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(folder, entries)) {
        return;
    }
    static const std::string kLockPrefix = ".~lock.";
    for (const platform::DirEntry& entry : entries) {
        if (entry.type != platform::EntryType::File) {
            continue;
        }
        std::string_view name = entry.name;
        const bool lock = name.size() > kLockPrefix.size() + 1 &&
                          name.compare(0, kLockPrefix.size(), kLockPrefix) == 0 && name.back() == '#';
        if (lock) {
            name = name.substr(kLockPrefix.size(), name.size() - kLockPrefix.size() - 1);
        }
        const long owner = copy_owner(name);
        if (owner == 0 || (owner > 0 && !platform::process_exists(owner))) {
            platform::remove_file(platform::join_path(folder, entry.name));
        }
    }
}

Application get_application(Getter getter) {
    try {
        return platform::get_office_application(to_platform(getter), &console_log);
    } catch (const std::exception& e) {
        console_log(e.what());
        throw;
    }
}

Application GetWord() {
    return get_application(Getter::Word);
}
Application GetWpsWord() {
    return get_application(Getter::WpsWord);
}
Application GetExcel() {
    return get_application(Getter::Excel);
}
Application GetEtExcel() {
    return get_application(Getter::EtExcel);
}
Application GetPowerPoint() {
    return get_application(Getter::PowerPoint);
}

void log_fallback(const std::string& path, const std::exception& failure) {
    console_log(failure.what());
    console_log("尝试Win32转存:" + path);
}

std::string elapsed_text(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string number(buffer, result.ptr);
    if (number.find_first_of(".en") == std::string::npos) {
        number += ".0";  // a whole number still reads as a decimal: "3.0"
    }
    return "耗时：" + number + "秒";
}

void log_elapsed(double seconds) {
    console_log(elapsed_text(seconds));
}

std::string watchdog_convert(Getter getter, const std::string& source, const std::string& temp_path,
                             int limit_office_time, const Reader& reader, bool timed) {
    if (timed) {
        return GetTime(convert)(getter, source, temp_path, limit_office_time, reader);
    }
    return convert(getter, source, temp_path, limit_office_time, reader);
}

}  // namespace qutils::com
