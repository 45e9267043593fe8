// Test runner of the Windows layer. A hung case must not hold the suite (and the CI job) for ever:
// the whole run ends itself after a global limit.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>
#include <windows.h>

#include <cstdio>

namespace {
constexpr DWORD kSuiteLimitMs = 240 * 1000;

DWORD WINAPI suite_watchdog(void*) {
    Sleep(kSuiteLimitMs);
    std::fprintf(stderr, "win32_tests: still running after %lu s, giving up\n", kSuiteLimitMs / 1000);
    std::fflush(stderr);
    ExitProcess(3);
}
}  // namespace

int main(int argc, char** argv) {
    HANDLE watchdog = CreateThread(nullptr, 0, &suite_watchdog, nullptr, 0, nullptr);
    if (watchdog) {
        CloseHandle(watchdog);
    }
    doctest::Context context(argc, argv);
    return context.run();
}
