// Windows side of the worker processes. Each child runs in a job object of its own, created before the
// child runs a single instruction (it starts suspended, joins the job, then resumes), so nothing it
// starts can escape: closing our job handle (the destructor, or the system closing the handles of a
// killed Lumadex) ends the whole tree through kill-on-close. Only the child's three standard handles
// are inherited (an explicit handle list), its environment is exactly the one given, and its output
// is an overlapped named pipe, so a read waits in the kernel up to its deadline.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

// The exit code a child ended by kill_tree reports.
constexpr UINT kKilledExitCode = 1;
constexpr DWORD kReadBufferSize = 64 * 1024;

std::string last_error_text(const char* what) {
    return std::string(what) + "：" + win32::error_text(GetLastError());
}

std::wstring wide_or_throw(const std::string& text, const char* what) {
    std::wstring wide;
    if (!win32::to_wide(text, &wide)) {
        throw ProcessError(std::string(what) + " 不是有效的 UTF-8：" + text);
    }
    if (wide.find(L'\0') != std::wstring::npos) {
        throw ProcessError(std::string(what) + " 含有空字符");
    }
    return wide;
}

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE value = nullptr) {
        if (h) {
            CloseHandle(h);
        }
        h = value == INVALID_HANDLE_VALUE ? nullptr : value;
    }
    HANDLE release() {
        HANDLE value = h;
        h = nullptr;
        return value;
    }
};

// Milliseconds from now until `deadline`, 0 when it has passed; capped below INFINITE so that a far
// deadline never turns into "no deadline".
DWORD millis_until(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Deadline::clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
}

}  // namespace

namespace {

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: quoted when it is
// empty or holds a blank, tab, new line or quote; a run of backslashes is doubled only where a quote
// follows it (an embedded one or the closing one), since elsewhere backslashes are literal.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The command line for `args`. The first argument follows other rules: the parsers take it up to the
// next blank, or between quotes with no escapes at all, so it cannot hold a quote.
std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i == 0) {
            if (args[0].find(L'"') != std::wstring::npos) {
                throw ProcessError("程序名中不能含有双引号");
            }
            line += L'"' + args[0] + L'"';
        } else {
            line += L' ' + quote_argument(args[i]);
        }
    }
    return line;
}

// The environment block for CreateProcessW (Unicode): "NAME=value" entries sorted by name without
// regard to case, as Windows keeps them, each ended by a null character, and one more at the end.
std::wstring environment_block(const std::vector<std::wstring>& entries) {
    auto name_of = [](const std::wstring& e) {
        // A name may start with '=' (the per-drive folders "=C:=C:\..."): the separator is the next one.
        const std::size_t eq = e.find(L'=', 1);
        return eq == std::wstring::npos ? e : e.substr(0, eq);
    };
    auto upper = [](std::wstring s) {
        if (!s.empty()) {
            CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
        }
        return s;
    };
    std::vector<std::pair<std::wstring, const std::wstring*>> sorted;
    for (const std::wstring& e : entries) {
        if (e.find(L'=', 1) == std::wstring::npos) {
            throw ProcessError("环境变量缺少 '='：" + win32::to_utf8(e));
        }
        sorted.emplace_back(upper(name_of(e)), &e);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::wstring block;
    for (const auto& [key, entry] : sorted) {
        block += *entry;
        block += L'\0';
    }
    if (block.empty()) {
        block += L'\0';  // an empty block is still two null characters
    }
    block += L'\0';
    return block;
}

}  // namespace

struct ChildProcess::Impl {
    Handle process;
    Handle job;
    Handle input;   // our end of the child's standard input
    Handle output;  // our end of the child's standard output (overlapped)
    DWORD pid = 0;

    // The overlapped read outlives a call that gave up at its deadline: its buffer is ours, and the
    // next call picks up the same read instead of starting a second one.
    Handle read_event;
    OVERLAPPED overlapped{};
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    bool read_pending = false;
    std::size_t buffered_begin = 0;
    std::size_t buffered_end = 0;
    bool at_end = false;

    std::mutex status_mutex;
    std::optional<ExitStatus> status;
};

namespace {

std::atomic<unsigned> pipe_serial{0};

// A named pipe for the child's output: ours is overlapped, the child's end an ordinary synchronous
// handle (neither inheritable yet).
void output_pipe(Handle* ours, Handle* childs) {
    const std::wstring name = L"\\\\.\\pipe\\lumadex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++pipe_serial) + L"-" + std::to_wstring(GetTickCount64());
    ours->reset(CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, 0, kReadBufferSize, 0, nullptr));
    if (!ours->h) {
        throw ProcessError(last_error_text("无法创建输出管道"));
    }
    childs->reset(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!childs->h) {
        throw ProcessError(last_error_text("无法连接输出管道"));
    }
}

}  // namespace

ChildProcess::ChildProcess(const ChildSpec& spec) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    const std::wstring program = wide_or_throw(spec.program, "程序路径");
    std::vector<std::wstring> args;
    for (const std::string& a : spec.args) {
        args.push_back(wide_or_throw(a, "参数"));
    }
    if (args.empty()) {
        args.push_back(program);
    }
    std::wstring line = command_line(args);
    std::vector<std::wstring> env;
    for (const std::string& e : spec.environment) {
        env.push_back(wide_or_throw(e, "环境变量"));
    }
    std::wstring env_block = environment_block(env);

    // The child's ends are made inheritable only just before CreateProcessW: another thread of ours
    // that starts a process without a handle list (QProcess does) inherits every inheritable handle.
    // Standard input: an anonymous pipe whose read end the child inherits.
    Handle child_in;
    {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, nullptr, 0)) {
            throw ProcessError(last_error_text("无法创建输入管道"));
        }
        child_in.reset(r);
        d.input.reset(w);
    }
    Handle child_out;
    output_pipe(&d.output, &child_out);
    Handle child_err;
    HANDLE own_err = spec.inherit_stderr ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
    if (own_err && own_err != INVALID_HANDLE_VALUE) {
        HANDLE dup = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), own_err, GetCurrentProcess(), &dup, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            child_err.reset(dup);
        }
    }
    if (!child_err.h) {
        child_err.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        if (!child_err.h) {
            throw ProcessError(last_error_text("无法打开空设备"));
        }
    }

    // Only these three handles go to the child, whatever else of ours is inheritable at this moment.
    HANDLE inherited[3] = {child_in.h, child_out.h, child_err.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
        throw ProcessError(last_error_text("无法准备子进程属性"));
    }
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        throw ProcessError(last_error_text("无法限定子进程继承的句柄"));
    }

    d.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!d.job.h) {
        throw ProcessError(last_error_text("无法创建作业对象"));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Kill-on-close ends the tree with our handle, also when Lumadex itself is killed; a crash ends
    // the child at once instead of waiting on an error-reporting dialog nobody sees.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (spec.memory_limit > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(spec.memory_limit);
    }
    if (!SetInformationJobObject(d.job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        throw ProcessError(last_error_text("无法设置作业对象的限制"));
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in.h;
    si.StartupInfo.hStdOutput = child_out.h;
    si.StartupInfo.hStdError = child_err.h;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    for (HANDLE h : inherited) {
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            throw ProcessError(last_error_text("无法准备子进程的标准句柄"));
        }
    }
    const DWORD flags =
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env_block.data(),
                        nullptr, &si.StartupInfo, &pi)) {
        throw ProcessError(last_error_text(("无法启动 " + spec.program).c_str()));
    }
    d.process.reset(pi.hProcess);
    Handle thread(pi.hThread);
    // The child has its copies; ours close at once, so that no later process inherits them and our
    // read sees the end of the stream once the child (and all that inherited its output) has ended.
    child_in.reset();
    child_out.reset();
    child_err.reset();
    d.pid = pi.dwProcessId;
    if (!AssignProcessToJobObject(d.job.h, pi.hProcess)) {
        const std::string why = last_error_text("无法把子进程放入作业对象");
        TerminateProcess(pi.hProcess, kKilledExitCode);
        WaitForSingleObject(pi.hProcess, 5000);
        throw ProcessError(why);
    }
    if (ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
        const std::string why = last_error_text("无法启动子进程的主线程");
        TerminateJobObject(d.job.h, kKilledExitCode);
        WaitForSingleObject(pi.hProcess, 5000);
        throw ProcessError(why);
    }

    d.read_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!d.read_event.h) {
        const std::string why = last_error_text("无法创建事件");
        TerminateJobObject(d.job.h, kKilledExitCode);
        WaitForSingleObject(pi.hProcess, 5000);
        throw ProcessError(why);
    }
}

ChildProcess::~ChildProcess() {
    Impl& d = *impl_;
    kill_tree();
    if (d.process.h) {
        WaitForSingleObject(d.process.h, 10000);
    }
    if (d.read_pending) {
        // The system may still write into our buffer until the cancelled read has completed.
        CancelIoEx(d.output.h, &d.overlapped);
        DWORD n = 0;
        GetOverlappedResult(d.output.h, &d.overlapped, &n, TRUE);
        d.read_pending = false;
    }
    // Closing the job ends whatever of the tree is left (kill-on-close).
}

long long ChildProcess::id() const {
    return impl_->pid;
}

bool ChildProcess::write_all(const char* data, std::size_t size) {
    Impl& d = *impl_;
    while (size > 0) {
        if (!d.input.h) {
            return false;
        }
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(d.input.h, data, chunk, &written, nullptr)) {
            return false;  // ERROR_BROKEN_PIPE / ERROR_NO_DATA: the child no longer reads
        }
        data += written;
        size -= written;
    }
    return true;
}

void ChildProcess::close_input() {
    impl_->input.reset();
}

long long ChildProcess::read_some(char* out, std::size_t size, Deadline deadline) {
    Impl& d = *impl_;
    if (size == 0) {
        return -2;
    }
    for (;;) {
        if (d.buffered_begin < d.buffered_end) {
            const std::size_t n = std::min(size, d.buffered_end - d.buffered_begin);
            std::memcpy(out, d.buffer.data() + d.buffered_begin, n);
            d.buffered_begin += n;
            return static_cast<long long>(n);
        }
        if (d.at_end) {
            return 0;
        }
        DWORD got = 0;
        if (!d.read_pending) {
            d.overlapped = OVERLAPPED{};
            d.overlapped.hEvent = d.read_event.h;
            ResetEvent(d.read_event.h);
            if (ReadFile(d.output.h, d.buffer.data(), kReadBufferSize, nullptr, &d.overlapped)) {
                d.read_pending = true;  // finished at once; its count comes below
            } else {
                const DWORD err = GetLastError();
                if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
                    d.at_end = true;
                    return 0;
                }
                if (err != ERROR_IO_PENDING) {
                    return -2;
                }
                d.read_pending = true;
            }
        }
        const DWORD wait = WaitForSingleObject(d.read_event.h, millis_until(deadline));
        if (wait == WAIT_TIMEOUT) {
            return -1;
        }
        if (wait != WAIT_OBJECT_0) {
            return -2;
        }
        d.read_pending = false;
        if (!GetOverlappedResult(d.output.h, &d.overlapped, &got, FALSE)) {
            const DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ||
                err == ERROR_OPERATION_ABORTED) {
                d.at_end = true;
                return 0;
            }
            return -2;
        }
        d.buffered_begin = 0;
        d.buffered_end = got;
        // A zero-byte completion is not the end on a byte pipe: go round and read again.
    }
}

void ChildProcess::kill_tree() {
    Impl& d = *impl_;
    if (d.job.h) {
        TerminateJobObject(d.job.h, kKilledExitCode);
    }
}

std::optional<ExitStatus> ChildProcess::wait(Deadline deadline) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.status_mutex);
        if (d.status) {
            return d.status;
        }
    }
    const DWORD r = WaitForSingleObject(d.process.h, millis_until(deadline));
    if (r != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(d.process.h, &code)) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(d.status_mutex);
    ExitStatus status;
    status.exited = true;
    status.code = static_cast<int>(code);
    d.status = status;
    return d.status;
}

}  // namespace platform
