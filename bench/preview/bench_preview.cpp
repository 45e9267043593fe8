// Preview load of a cached text of 1, 10 and 50 MB with about one keyword match per kilobyte: the time
// from the load request to the count being shown (manual time) and the longest gap between two ticks
// of a 10 ms timer on the user-interface thread (counter stall_ms, the worst of the iterations). On a
// busy machine that gap includes time the thread was runnable but not running, so stall_cpu_ms gives
// the largest CPU time the thread spent between two ticks as well, and gui_cpu_ms the CPU time the
// thread spent from the request to the count (mean of the iterations). The end of a text of many blocks
// is appended after the count: the stall counters cover that too, complete_ms is the time from the
// request to the whole text being in the editor, gui_cpu_all_ms the thread's CPU time until then.
// The second argument is the piece in characters a shown text is highlighted again by, and the end of
// a text of many blocks appended by (the loader builds the rest of the document on its own thread); the
// third the line length (0: ordinary lines, -1: the whole text one line).
//
//   QT_QPA_PLATFORM=offscreen build/bench/preview/bench_preview --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "qtextframe/QTextFrame.h"
#include "qutils/settingstore.h"

namespace {

const QString kKeyword = QStringLiteral("关键词");

// A data folder holding one document and its cached text of about `megabytes` MB: mixed Chinese and
// English lines of 40 to 120 characters, one keyword per kilobyte or so, CR LF line ends.
struct Fixture {
    QTemporaryDir dir;
    QString document;
    int matches = 0;

    // `lineChars` 0 makes ordinary lines of 40 to 120 characters; otherwise every line is cut at about
    // that many characters (minified data or paragraphs without breaks), -1 making the text one line.
    explicit Fixture(int megabytes, int lineChars = 0) {
        document = dir.filePath(QStringLiteral("doc.txt"));
        const QByteArray own =
            "document of " + QByteArray::number(megabytes) + " MB, lines " + QByteArray::number(lineChars);
        QFile doc(document);
        doc.open(QIODevice::WriteOnly);
        doc.write(own);
        doc.close();
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(own, QCryptographicHash::Md5).toHex());
        QDir(dir.path()).mkpath(QStringLiteral(".temp"));

        const QByteArray words[] = {"搜索",      "文档", "the",  "report", "表格", "数据",
                                    "quarterly", "内容", "和",   "system", "管理", "file",
                                    "项目",      "2024", "年度", "summary"};
        const qint64 target = qint64(megabytes) << 20;
        QByteArray text;
        text.reserve(int(target + 4096));
        quint32 seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7fff;
        };
        qint64 sinceMatch = 0;
        while (text.size() < target) {
            const int length = lineChars == 0  ? 40 + int(next() % 81)
                               : lineChars < 0 ? int(target)
                                               : lineChars;
            const int lineStart = text.size();
            while (text.size() - lineStart < length && text.size() < target) {
                text += words[next() % 16];
                text += ' ';
                if (lineChars != 0 && (sinceMatch += 8) >= 1024) {
                    text += kKeyword.toUtf8();
                    ++matches;
                    sinceMatch = 0;
                }
            }
            if (lineChars == 0) {
                sinceMatch += text.size() - lineStart;
                if (sinceMatch >= 1024) {
                    text += kKeyword.toUtf8();
                    ++matches;
                    sinceMatch = 0;
                }
            }
            if (lineChars >= 0)
                text += "\r\n";
        }
        QFile cache(dir.filePath(QStringLiteral(".temp/") + digest));
        cache.open(QIODevice::WriteOnly);
        cache.write(text);
    }
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// With LUMADEX_BENCH_STALL_TRACE=<ms> set, a gap between two ticks that took at least that much CPU time
// of the interface thread is told on stderr with the events dispatched in it (CPU time, event type,
// receiver), so that a stall can be traced to the work behind it.
class TimedApplication : public QApplication {
  public:
    TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
        if (const char* ms = std::getenv("LUMADEX_BENCH_STALL_TRACE"))
            traceMs = std::atof(ms);
    }

    static TimedApplication* instance() { return static_cast<TimedApplication*>(qApp); }

    bool notify(QObject* receiver, QEvent* event) override {
        if (traceMs <= 0 || depth > 0)
            return QApplication::notify(receiver, event);
        // The receiver may be gone afterwards (a deferred delete): name it first.
        Record record{0, event->type(), receiver->metaObject()->className()};
        ++depth;
        const double cpu = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        record.cpuMs = threadCpuMs() - cpu;
        --depth;
        if (sinceTick.size() < 10000)
            sinceTick.push_back(record);
        return result;
    }

    // Called on every tick with the CPU time since the last one.
    void tick(double gapCpuMs) {
        if (traceMs > 0 && gapCpuMs >= traceMs) {
            double inEvents = 0;
            for (const Record& r : sinceTick)
                inEvents += r.cpuMs;
            std::fprintf(stderr, "stall: %.1f ms cpu, %zu events (%.1f ms in them)\n", gapCpuMs,
                         sinceTick.size(), inEvents);
            for (const Record& r : sinceTick)
                if (r.cpuMs >= 1)
                    std::fprintf(stderr, "  %.1f ms cpu, type %d, %s\n", r.cpuMs, r.type, r.className);
        }
        sinceTick.clear();
    }

  private:
    struct Record {
        double cpuMs;
        int type;
        const char* className;
    };
    std::vector<Record> sinceTick;
    double traceMs = 0;
    int depth = 0;
};

// The longest gap between two ticks of a 10 ms timer on the user-interface thread, in wall time and in
// the thread's CPU time, from start() on.
struct StallMeter {
    QElapsedTimer clock;
    QTimer ticker;
    qint64 lastTick = 0;
    qint64 stall = 0;
    double lastCpu = 0;
    double cpuStall = 0;

    StallMeter() {
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            stall = std::max(stall, now - lastTick);
            lastTick = now;
            const double cpu = threadCpuMs();
            cpuStall = std::max(cpuStall, cpu - lastCpu);
            TimedApplication::instance()->tick(cpu - lastCpu);
            lastCpu = cpu;
        });
    }
    void start() {
        clock.start();
        lastCpu = threadCpuMs();
        TimedApplication::instance()->tick(0);
        ticker.start();
    }
};

Fixture& fixture(int megabytes, int lineChars = 0) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> made;
    auto& slot = made[{megabytes, lineChars}];
    if (!slot)
        slot = std::make_unique<Fixture>(megabytes, lineChars);
    return *slot;
}

void previewLoad(benchmark::State& state) {
    const int megabytes = int(state.range(0));
    qtextframe::QTextFrame::setLayInPiece(int(state.range(1)));
    Fixture& data = fixture(megabytes, int(state.range(2)));
    QTemporaryDir storeDir;
    qutils::SettingStore store(storeDir.filePath(QStringLiteral("setting.db")));
    store.writeDefaults(QString());

    // A fourth argument of 1 loads every iteration into the same frame, as the window does: from the
    // second on, the text shown before is cleared and its document replaced within the measured time.
    const bool again = state.range(3) != 0;
    std::unique_ptr<qtextframe::QTextFrame> frame;

    double worstStall = 0;
    double worstCpuStall = 0;
    double guiCpu = 0;
    double guiCpuAll = 0;
    double completeMs = 0;
    int count = 0;
    for (auto _ : state) {
        if (!again || !frame) {
            frame = std::make_unique<qtextframe::QTextFrame>();
            frame->Init(10, QStringLiteral("Noto Sans CJK SC"), true, true, &store);
            frame->resize(900, 700);
            frame->show();
        }
        QCoreApplication::processEvents();

        StallMeter meter;
        QEventLoop loop;
        qint64 shown = 0;
        double cpuAtStart = 0;
        auto finished = QObject::connect(frame.get(), &qtextframe::QTextFrame::searchFinished, [&](int n) {
            shown = meter.clock.elapsed();
            guiCpu += threadCpuMs() - cpuAtStart;
            count = n;
        });
        auto completed = QObject::connect(frame.get(), &qtextframe::QTextFrame::textComplete, [&] {
            completeMs += double(meter.clock.elapsed());
            guiCpuAll += threadCpuMs() - cpuAtStart;
            // Keep ticking a little longer: the first paint of the loaded text belongs to the stall.
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        });
        cpuAtStart = threadCpuMs();
        meter.start();
        frame->Search(true, data.dir.path(), data.document, kKeyword, false);
        loop.exec();
        meter.ticker.stop();
        QObject::disconnect(finished);
        QObject::disconnect(completed);
        state.SetIterationTime(double(shown) / 1000.0);
        worstStall = std::max(worstStall, double(meter.stall));
        worstCpuStall = std::max(worstCpuStall, meter.cpuStall);
        if (count != data.matches)
            state.SkipWithError("count differs from the matches written");
    }
    state.counters["stall_ms"] = worstStall;
    state.counters["stall_cpu_ms"] = worstCpuStall;
    state.counters["gui_cpu_ms"] = guiCpu / double(state.iterations());
    state.counters["gui_cpu_all_ms"] = guiCpuAll / double(state.iterations());
    state.counters["complete_ms"] = completeMs / double(state.iterations());
    state.counters["matches"] = count;
}

// Return in the preview's own keyword box once a text is shown: the time until the new count is shown
// and the longest stall meanwhile, as for a load. The new keyword ("数据") matches far more often than
// the loaded one, so every line changes its formats.
void previewResearch(benchmark::State& state) {
    const int megabytes = int(state.range(0));
    qtextframe::QTextFrame::setLayInPiece(32 * 1024);
    Fixture& data = fixture(megabytes);
    QTemporaryDir storeDir;
    qutils::SettingStore store(storeDir.filePath(QStringLiteral("setting.db")));
    store.writeDefaults(QString());

    auto frame = std::make_unique<qtextframe::QTextFrame>();
    frame->Init(10, QStringLiteral("Noto Sans CJK SC"), true, true, &store);
    frame->resize(900, 700);
    frame->show();
    {
        QEventLoop loaded;
        QObject::connect(frame.get(), &qtextframe::QTextFrame::textComplete, &loaded, &QEventLoop::quit);
        frame->Search(true, data.dir.path(), data.document, kKeyword, false);
        loaded.exec();
    }
    auto* box = frame->findChild<QLineEdit*>(QStringLiteral("keywords"));
    double worstStall = 0;
    double worstCpuStall = 0;
    int count = 0;
    int round = 0;
    for (auto _ : state) {
        box->setText(round++ % 2 == 0 ? QStringLiteral("数据") : kKeyword);
        QCoreApplication::processEvents();
        StallMeter meter;
        QEventLoop loop;
        qint64 shown = 0;
        auto done = QObject::connect(frame.get(), &qtextframe::QTextFrame::searchFinished, [&](int n) {
            shown = meter.clock.elapsed();
            count = n;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        });
        meter.start();
        frame->Search();
        loop.exec();
        meter.ticker.stop();
        QObject::disconnect(done);
        state.SetIterationTime(double(shown) / 1000.0);
        worstStall = std::max(worstStall, double(meter.stall));
        worstCpuStall = std::max(worstCpuStall, meter.cpuStall);
    }
    state.counters["stall_ms"] = worstStall;
    state.counters["stall_cpu_ms"] = worstCpuStall;
    state.counters["matches"] = count;
}

}  // namespace

BENCHMARK(previewResearch)
    ->ArgNames({"MB"})
    ->Arg(1)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

BENCHMARK(previewLoad)
    ->ArgNames({"MB", "piece", "line", "again"})
    ->ArgsProduct({{1, 10, 50}, {32 * 1024}, {0}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Texts without line breaks: 10 MB in one line, 50 MB in lines of 80K characters, laid in as the frame
// does by default.
BENCHMARK(previewLoad)
    ->Name("previewLoadLongLines")
    ->ArgNames({"MB", "piece", "line", "again"})
    ->Args({10, 32 * 1024, -1, 0})
    ->Args({50, 32 * 1024, 80 * 1024, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(previewLoad)
    ->Name("previewLoadAgain")
    ->ArgNames({"MB", "piece", "line", "again"})
    ->Args({50, 32 * 1024, 80 * 1024, 1})
    ->Args({50, 32 * 1024, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    // LUMADEX_BENCH_HANDOVER_BLOCKS=<n> sets the most blocks the editor takes over at once (0: all).
    if (const char* blocks = std::getenv("LUMADEX_BENCH_HANDOVER_BLOCKS"))
        qtextframe::QTextFrame::setHandOverBlocks(std::atoi(blocks));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
