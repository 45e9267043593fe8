// Speed of the RTF reader against unrtf (one `unrtf --text` process per file, as a desktop indexer
// runs it), over a folder of RTF documents (bench/rtf/make_rtfs.py).
//
//   bench_rtf --docs=DIR [--benchmark_filter=...]
//
// BM_Rtf and BM_UnrtfProcess read every .rtf file under DIR except big.rtf; BM_RtfBig and
// BM_UnrtfBig read big.rtf alone, where starting a process costs nothing beside the reading.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qutils/common.h"
#include "qutils/rtf2txt/rtf2txt.h"

// Times two ways of turning the same RTF documents into text: calls to qutils::rtf2txt::process
// inside this process, and one spawned unrtf per file. main takes out its own option, has collect
// fill the global file lists, then hands the remaining arguments to the benchmark library, which
// runs the registered functions. These only read the globals, so collect has to finish before the
// benchmarks start. After its timed loop each benchmark passes its totals to counters, which turns
// them into rates.
extern char** environ;

namespace {

std::vector<std::string> g_files;
std::string g_big;
// Sum of the sizes of g_files only; the big.rtf benchmarks ask for that file's size themselves.
double g_bytes = 0;

void collect(const std::string& root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The extension is compared exactly, so a.RTF is passed over.
        if (!entry.is_regular_file() || entry.path().extension() != ".rtf") {
            continue;
        }
        if (entry.path().filename() == "big.rtf") {
            g_big = entry.path().string();
        } else {
            g_files.push_back(entry.path().string());
            g_bytes += static_cast<double>(entry.file_size());
        }
    }
}

// unrtf --text FILE > /dev/null; false when it could not run or failed.
bool unrtf(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv wants writable char pointers, hence local copies, which must live until the spawn call
    // returns.
    std::string program = "unrtf";
    std::string option = "--text";
    std::string path = file;
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    pid_t pid = 0;
    // An error comes back as the return value, not in errno. Where a failed exec shows only as the
    // child's exit code 127, the status test at the end gives false.
    const int rc = posix_spawnp(&pid, "unrtf", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    // Waiting keeps the child's whole run inside the timed loop and reaps it, so no zombies pile
    // up over the iterations.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// files and bytes describe one pass over the documents, failures the sum over all passes: 3
// failing files in 10 iterations arrive as 30 and are shown as 3.
void counters(benchmark::State& state, std::size_t files, double bytes, double failures) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * n, benchmark::Counter::kIsRate);
    // kIsRate divides by the elapsed time: 2,000,000 bytes over 50 iterations make 100, shown as
    // 25 if they took 4 s.
    state.counters["MB/s"] = benchmark::Counter(bytes * n / 1e6, benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(files);
    state.counters["failures"] = failures / n;
}

void BM_Rtf(benchmark::State& state) {
    if (g_files.empty()) {
        state.SkipWithError("no .rtf files under --docs");
        return;
    }
    double failures = 0;
    std::size_t chars = 0;
    for (auto _ : state) {
        for (const std::string& file : g_files) {
            try {
                chars += qutils::rtf2txt::process(file).size();
            } catch (const std::exception&) {
                ++failures;
            }
        }
    }
    // Keeps the compiler from treating the summed lengths as unused.
    benchmark::DoNotOptimize(chars);
    counters(state, g_files.size(), g_bytes, failures);
}
BENCHMARK(BM_Rtf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnrtfProcess(benchmark::State& state) {
    if (g_files.empty()) {
        state.SkipWithError("no .rtf files under --docs");
        return;
    }
    double failures = 0;
    for (auto _ : state) {
        for (const std::string& file : g_files) {
            failures += unrtf(file) ? 0 : 1;
        }
    }
    counters(state, g_files.size(), g_bytes, failures);
}
// Wall-clock time matters here: the work happens in child processes, whose CPU time is not this
// thread's.
BENCHMARK(BM_UnrtfProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RtfBig(benchmark::State& state) {
    if (g_big.empty()) {
        state.SkipWithError("no big.rtf under --docs");
        return;
    }
    std::size_t chars = 0;
    for (auto _ : state) {
        chars += qutils::rtf2txt::process(g_big).size();
    }
    benchmark::DoNotOptimize(chars);
    counters(state, 1, static_cast<double>(std::filesystem::file_size(g_big)), 0);
}
BENCHMARK(BM_RtfBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnrtfBig(benchmark::State& state) {
    if (g_big.empty()) {
        state.SkipWithError("no big.rtf under --docs");
        return;
    }
    double failures = 0;
    for (auto _ : state) {
        failures += unrtf(g_big) ? 0 : 1;
    }
    counters(state, 1, static_cast<double>(std::filesystem::file_size(g_big)), failures);
}
BENCHMARK(BM_UnrtfBig)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string docs;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--docs=", 7) == 0) {
            // Skips the 7 characters of the option: --docs=/tmp/rtf leaves /tmp/rtf. The last one
            // given wins, and a bare --docs= ends in the usage message.
            docs = argv[i] + 7;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (docs.empty()) {
        std::fprintf(stderr, "usage: %s --docs=DIR [benchmark options]\n", argv[0]);
        return 2;
    }
    qutils::set_console_log_enabled(false);
    collect(docs);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
