// run_process for Windows, over the platform layer's child process (a job object of its own with
// kill-on-close, only the standard handles inherited, reads that wait in the kernel up to a deadline).
// Differences from Linux: standard error goes to the null device (RunResult::err stays empty), and a
// program gets the variables Windows programs need to start (platform::essential_environment_names)
// from the caller's environment unless `environment` sets them itself. A working folder of its own is not
// offered (no caller needs one there).
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/subprocess.h"

namespace qutils {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_running_mutex;
std::vector<platform::ChildProcess*>& running() {
    static std::vector<platform::ChildProcess*> children;
    return children;
}

// Keeps a started child in the list kill_running_programs walks while it runs.
class Registration {
  public:
    explicit Registration(platform::ChildProcess* child) : child_(child) {
        std::lock_guard<std::mutex> lock(g_running_mutex);
        running().push_back(child_);
    }
    ~Registration() {
        std::lock_guard<std::mutex> lock(g_running_mutex);
        auto& children = running();
        children.erase(std::find(children.begin(), children.end(), child_));
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    platform::ChildProcess* child_;
};

bool has_separator(const std::string& name) {
    return std::any_of(name.begin(), name.end(), platform::is_path_separator) ||
           name.find(':') != std::string::npos;
}

bool ends_with_exe(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ".exe";
}

// `path` itself, else with ".exe" added, when that is a file.
std::string program_file(const std::string& path) {
    if (is_executable_file(path)) {
        return path;
    }
    if (!ends_with_exe(path) && is_executable_file(path + ".exe")) {
        return path + ".exe";
    }
    return {};
}

// The caller's value of `name`, when it has one.
bool own_variable(const std::string& name, std::string& entry) {
    for (const std::string& e : platform::current_environment()) {
        if (platform::environment_entry_is(e, name)) {
            entry = e;
            return true;
        }
    }
    return false;
}

std::vector<std::string> child_environment(const std::vector<std::string>& given) {
    std::vector<std::string> env = given;
    for (const std::string& name : platform::essential_environment_names()) {
        const bool set = std::any_of(given.begin(), given.end(), [&](const std::string& e) {
            return platform::environment_entry_is(e, name);
        });
        std::string entry;
        if (!set && own_variable(name, entry)) {
            env.push_back(entry);
        }
    }
    return env;
}

}  // namespace

bool is_executable_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

std::string find_in_path(const std::string& name) {
    if (name.empty() || has_separator(name)) {
        return program_file(name);
    }
    std::string entry;
    if (!own_variable("PATH", entry)) {
        return {};
    }
    const std::string dirs = entry.substr(entry.find('=', 1) + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(';', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string found = program_file(platform::join_path(dir, name));
            if (!found.empty()) {
                return found;
            }
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    const std::string resolved = find_in_path(program);
    if (resolved.empty()) {
        throw ExtractError("无法启动程序（找不到可执行文件）：" + program);
    }
    if (!options.working_directory.empty()) {
        throw ExtractError("无法启动程序（不支持指定工作文件夹）：" + program);
    }
    platform::ChildSpec spec;
    spec.program = resolved;
    spec.args = args.empty() ? std::vector<std::string>{program} : args;
    spec.environment = child_environment(options.environment);
    std::unique_ptr<platform::ChildProcess> child;
    try {
        child = std::make_unique<platform::ChildProcess>(spec);
    } catch (const platform::ProcessError& e) {
        throw ExtractError(std::string("无法启动程序（") + e.what() + "）：" + program);
    }
    const Registration registration(child.get());
    child->close_input();

    RunResult result;
    const bool limited = options.time_limit.count() > 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + options.time_limit : Clock::now() + std::chrono::hours(24 * 365);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const long long n = child->read_some(buffer.data(), buffer.size(), deadline);
        if (n > 0) {
            const std::size_t room = options.output_limit - std::min(options.output_limit, result.out.size());
            const std::size_t take = std::min(room, static_cast<std::size_t>(n));
            result.out.append(buffer.data(), take);
            result.out_truncated = result.out_truncated || take < static_cast<std::size_t>(n);
            continue;
        }
        if (n == -1) {
            result.timed_out = true;
            child->kill_tree();
        }
        break;  // the end of the output (0), the deadline (-1) or a read error (-2)
    }
    // The output ends with the program (and with helpers of it that hold the stream); what is left of
    // the time limit is given to its exit.
    std::optional<platform::ExitStatus> status = child->wait(result.timed_out ? Clock::now() : deadline);
    if (!status) {
        result.timed_out = true;
        child->kill_tree();
        status = child->wait(Clock::now() + std::chrono::seconds(10));
    }
    if (status) {
        result.exited = status->exited;
        result.exit_code = status->code;
    }
    return result;
}

void kill_running_programs() {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    for (platform::ChildProcess* child : running()) {
        child->kill_tree();
    }
}

}  // namespace qutils
