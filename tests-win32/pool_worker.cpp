// A stand-in extraction worker for the pool's tests on Windows. Started as the pool starts the real one
// ("--serve ..."), it reads requests with the protocol's codec and answers according to the request's
// path:
//   text        writes the request's id as text with textcache's temporary writer in out_dir (Text)
//   outside     names a temporary outside out_dir (a worker trying to have another file renamed)
//   env         Failed, with its environment block and its --writable folders in the message, one per
//               line, after leaving a file in %TMP% (the private folder)
//   crash       dies of an access violation
//   hang        writes nothing, and sleeps (a minute at most)
//   grandchild  starts "pool_worker --sleep" as a child of its own, writes that child's process id to
//               out_dir\grandchild.pid, then hangs
//   oversize    announces a frame longer than the protocol allows
//   garbage     sends a frame whose payload is no answer
// Started as "pool_worker --sleep" it only sleeps; as "pool_worker --exit" it ends at once.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win32/win32_api.h"
#include "qutils/textcache.h"
#include "qutils/workerproto.h"

namespace worker = qutils::worker;

namespace {

void write_out(const std::string& bytes) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

int hang() {
    Sleep(60 * 1000);
    return 7;
}

void answer(const worker::Answer& a) {
    write_out(worker::encode(a));
}

std::string environment_text() {
    std::string out;
    for (const std::string& entry : platform::current_environment()) {
        out += entry + "\n";
    }
    return out;
}

// Starts this program once more as "--sleep"; its process id, or 0.
DWORD start_sleeper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

void serve(const worker::Request& request, const std::vector<std::string>& writable) {
    worker::Answer a;
    a.id = request.id;
    const std::string& mode = request.path;
    if (mode == "text") {
        a.kind = worker::AnswerKind::Text;
        a.text_file =
            qutils::textcache::write_temporary(request.out_dir, "answer " + std::to_string(request.id));
        answer(a);
    } else if (mode == "outside") {
        a.kind = worker::AnswerKind::Text;
        a.text_file = qutils::textcache::write_temporary(platform::parent_path(request.out_dir), "x");
        answer(a);
    } else if (mode == "env") {
        std::ofstream(std::filesystem::u8path(platform::join_path(platform::temp_dir(), "left-behind.txt")))
            << "x";
        a.kind = worker::AnswerKind::Failed;
        a.message = environment_text();
        for (const std::string& dir : writable) {
            a.message += "writable " + dir + "\n";
        }
        answer(a);
    } else if (mode == "crash") {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (mode == "hang") {
        hang();
    } else if (mode == "grandchild") {
        const DWORD pid = start_sleeper();
        std::ofstream(std::filesystem::u8path(platform::join_path(request.out_dir, "grandchild.pid"))) << pid;
        hang();
    } else if (mode == "oversize") {
        const std::uint32_t length = static_cast<std::uint32_t>(worker::kMaxFrame + 1);
        write_out(std::string(reinterpret_cast<const char*>(&length), 4));
        hang();
    } else if (mode == "garbage") {
        write_out(std::string("\x03\x00\x00\x00\x7f\x01\x02", 7));
        hang();
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"--sleep") == 0) {
        return hang();
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"--exit") == 0) {
        return 0;
    }
    std::vector<std::string> writable;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--writable") == 0) {
            writable.push_back(platform::win32::to_utf8(argv[i + 1]));
        }
    }
    worker::FrameReader reader;
    char buffer[4096];
    for (;;) {
        std::string payload;
        while (reader.next(payload)) {
            worker::Request request;
            if (!worker::decode(payload, request)) {
                return 4;
            }
            serve(request, writable);
        }
        DWORD n = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) || n == 0) {
            return 0;  // the pool closed our input: the end of requests
        }
        reader.feed(buffer, n);
    }
}
