#include "qutils/com/com.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/killwindow.h"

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
        return text;
    } catch (...) {
        for (auto& timer : timers) {
            if (timer) {
                timer->cancel();
            }
        }
        KillAllOffice();
        throw;
    }
}

}  // namespace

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
