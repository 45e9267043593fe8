// Per-file cost of a .ppt's text: our reader (ppt2txt) against the office way (ppt2txt_win32: the
// running LibreOffice re-saves the file as .pptx, which the .pptx route reads), over the .ppt files
// of the folder in $BENCH_PPT_DIR. The office way's instance is started before it is timed, as a
// search's first conversion starts it once for all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/killwindow.h"
#include "qutils/ppt2txt/ppt2txt.h"

namespace {

std::vector<std::string> presentations() {
    std::vector<std::string> files;
    const char* dir = std::getenv("BENCH_PPT_DIR");
    if (!dir) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".ppt") {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

void BM_Reader(benchmark::State& state) {
    const auto files = presentations();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& f : files) {
            bytes += qutils::ppt2txt::ppt2txt(f).size();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["per_file_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * files.size()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OfficeWay(benchmark::State& state) {
    auto files = presentations();
    files.resize(std::min<std::size_t>(files.size(), 12));
    platform::set_office_helper_command({"/usr/bin/python3", LUMADEX_OFFICE_HELPER});
    const std::string temp = std::filesystem::temp_directory_path().string() + "/lumadex-bench-ppt.pptx";
    if (!files.empty()) {
        qutils::ppt2txt::ppt2txt_win32(files[0], temp, 60);  // the start, not timed
    }
    for (auto _ : state) {
        for (const std::string& f : files) {
            benchmark::DoNotOptimize(qutils::ppt2txt::ppt2txt_win32(f, temp, 60));
        }
    }
    qutils::KillAllOffice();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["per_file_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * files.size()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OfficeWay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
