// file_name_list over a large tree (LUMADEX_BENCH_TREE, default /usr) with the main catalogue's
// suffixes: files met per second, to compare with `find TREE -type f` on the same warm tree.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>

#include "qutils/common.h"
#include "qutils/util.h"

namespace {

QString tree() {
    const char* env = std::getenv("LUMADEX_BENCH_TREE");
    return QString::fromUtf8(env != nullptr && *env != '\0' ? env : "/usr");
}

void BM_Walk(benchmark::State& state) {
    const QStringList types{".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx",
                            ".pdf", ".txt",  ".md",  ".wps",  ".et"};
    qlonglong files = 0;
    qlonglong rows = 0;
    for (auto _ : state) {
        const qutils::CollectResult r = qutils::file_name_list(tree(), types, {}, {}, 100);
        files += r.all;
        rows += r.list.size();
        benchmark::DoNotOptimize(r.list.size());
    }
    state.SetItemsProcessed(files);
    state.counters["files"] = static_cast<double>(files) / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qutils::set_console_log_enabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
