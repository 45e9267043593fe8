// Throughput and peak memory of the presentation, PDF, e-book and image-metadata converters over a
// folder of real documents, and the PDF baseline: one pdftotext process per file on the same PDFs.
//
//   bench_converters_media --docs=DIR [--benchmark_filter=...]
//
// Each benchmark iteration converts every file of its kind under DIR. Counters: files/s, input MB/s,
// failures, and the process's peak resident memory so far (run one converter per process, with
// --benchmark_filter, to read its own peak).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qutils/common.h"
#include "qutils/epub2txt/epub2txt.h"
#include "qutils/image2txt/image2txt.h"
#include "qutils/mobi2txt/mobi2txt.h"
#include "qutils/pdf2txt/pdf2txt.h"
#include "qutils/pptx2txt/pptx2txt.h"

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace {

// Both maps are filled by collect() before the benchmarks start and are keyed by the suffix with
// its dot, such as ".pdf".
std::map<std::string, std::vector<std::string>> g_files;  // suffix -> paths
std::map<std::string, double> g_bytes;                    // suffix -> total input bytes

void collect(const std::string& root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // The suffix is taken as written, so "A.PDF" is filed under ".PDF" and is not among
            // the files run() looks up for ".pdf".
            const std::string suffix = entry.path().extension().string();
            g_files[suffix].push_back(entry.path().string());
            g_bytes[suffix] += static_cast<double>(entry.file_size());
        }
    }
}

// Linux reports ru_maxrss in KiB, hence the division by 1024. The value is a high-water mark that
// never falls during the process, and RUSAGE_SELF leaves out child processes, so for the pdftotext
// baseline it describes this program and not pdftotext.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const std::string& suffix,
         const std::function<std::string(const std::string&)>& convert) {
    // A suffix that collect() never met gets an empty list here, which leads to the skip below
    // instead of a rate over no files.
    const auto& files = g_files[suffix];
    if (files.empty()) {
        state.SkipWithError(("no " + suffix + " files under --docs").c_str());
        return;
    }
    double failures = 0;
    std::size_t chars = 0;
    for (auto _ : state) {
        for (const std::string& file : files) {
            try {
                chars += convert(file).size();
            } catch (const std::exception&) {
                ++failures;
            }
        }
    }
    benchmark::DoNotOptimize(chars);
    // The kIsRate counters are totals that the library divides by the elapsed time: 10 files over
    // 3 iterations in 2 s give 30 / 2 = 15 files/s. Failures are averaged per pass instead, so 6
    // failures in 3 iterations show as 2. MB here means 10^6 bytes.
    const auto n = static_cast<double>(state.iterations());
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files.size()) * n, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(g_bytes[suffix] * n / 1e6, benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["failures"] = failures / n;
    state.counters["peak_MB"] = peak_rss_mb();
}

void BM_Pdf(benchmark::State& state) {
    run(state, ".pdf", [](const std::string& f) { return qutils::pdf2txt::process(f); });
}
void BM_Pptx(benchmark::State& state) {
    run(state, ".pptx", [](const std::string& f) { return qutils::pptx2txt::pptx2txt(f); });
}
void BM_Epub(benchmark::State& state) {
    run(state, ".epub", [](const std::string& f) { return qutils::epub2txt::process(f); });
}
void BM_Mobi(benchmark::State& state) {
    run(state, ".mobi", [](const std::string& f) { return qutils::mobi2txt::process(f); });
}
void BM_ImageJpg(benchmark::State& state) {
    run(state, ".jpg", [](const std::string& f) { return qutils::image2txt::process(f); });
}
void BM_ImagePng(benchmark::State& state) {
    run(state, ".png", [](const std::string& f) { return qutils::image2txt::process(f); });
}

// The baseline: pdftotext (same poppler) started once per file, text to /dev/null.
void BM_PdftotextProcess(benchmark::State& state) {
    run(state, ".pdf", [](const std::string& f) {
        // The list ends with nullptr as exec requires. The casts are there because argv takes
        // char*; the pointer into f stays valid since f outlives the call.
        std::vector<char*> argv{const_cast<char*>("pdftotext"), const_cast<char*>("-q"),
                                const_cast<char*>(f.c_str()), const_cast<char*>("/dev/null"), nullptr};
        pid_t pid = 0;
        // The spawn call returns an error number directly, and the p variant searches PATH for the
        // program.
        if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv.data(), environ) != 0) {
            throw qutils::ExtractError("pdftotext not found");
        }
        int status = 0;
        // Waiting makes the measured time cover the whole run of the child and reaps it, so no
        // zombies pile up over the iterations. A child ended by a signal counts as a failure, like
        // a nonzero exit code.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw qutils::ExtractError("pdftotext failed");
        }
        // The text went to /dev/null, so there is nothing to return; the time is what is measured.
        return std::string();
    });
}

// Wall-clock time is needed for a fair comparison: the work of pdftotext is done in a child
// process, whose CPU time would not show up in this process's own.
BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdftotextProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Pptx)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Epub)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Mobi)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ImageJpg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ImagePng)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // --docs is taken out here and the rest, with the program name first, goes to the benchmark
    // library. "--docs=/data" gives "/data", and the last one wins if it is repeated.
    std::vector<char*> args;
    std::string docs;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--docs=", 7) == 0) {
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
    // The tree is walked once, before any timing, so the walk is not part of any result.
    collect(docs);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
