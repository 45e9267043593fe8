// The main window's peak memory during a search started from it, as a user would start one, and the
// largest peak among the processes it started (the extraction workers, antiword, the office helper),
// sampled every 20 ms.
//
//   bench_window_memory FOLDER KEYWORD [SUFFIXES]
//
// Runs with a throw-away data folder and HOME, so the first search finds an empty cache. SUFFIXES
// (".txt;.docx;...") leaves only the type boxes that hold one of them ticked; without it the first-run
// ticks are used. Needs LUMADEX_PROGRAM_DIR (the program folder of the build: icons, lumadex-extract,
// antiword) and QT_QPA_PLATFORM=offscreen or a display. Prints the counters and:
//   window peak <KiB> KiB, largest child peak <KiB> KiB, <seconds> s
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "Lumadex.h"
#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qutils/paths.h"
#include "qutils/searchthread.h"
#include "qutils/settingstore.h"

namespace {

long peakKiB(const QString& pid = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// The processes this one started (its workers, antiword, the office helper).
QStringList childPids() {
    QStringList out;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1 && fields[1] == self.toLatin1()) {
            out << pid;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_window_memory FOLDER KEYWORD [SUFFIXES]\n");
        return 2;
    }
    const QString programDir = qEnvironmentVariable("LUMADEX_PROGRAM_DIR");
    if (programDir.isEmpty()) {
        std::fprintf(stderr, "LUMADEX_PROGRAM_DIR must name the program folder of the build\n");
        return 2;
    }
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("data"));
    const QString home = root.filePath(QStringLiteral("home"));
    QDir().mkpath(data);
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qutils::paths::setDataDir(data);

    const QString iconDir = QDir(programDir).filePath(QStringLiteral("icon"));
    auto store =
        std::make_shared<qutils::SettingStore>(QDir(data).filePath(QStringLiteral("setting.db")), iconDir);
    store->writeDefaults(iconDir);
    store->setValue(QStringLiteral("_desktop"), false);

    const QString logo = QDir(iconDir).filePath(QStringLiteral("logo.ico"));
    MainWindow w(logo, QStringLiteral("Luma Dex"), nullptr, QStringLiteral("1.0.0.2"),
                 QStringLiteral("http://127.0.0.1:9/update.txt"), programDir, QString(),
                 QStringLiteral("Luma Dex"), QStringLiteral("Lumadex"), logo,
                 QDir(programDir).filePath(QStringLiteral("Lumadex")));
    w.exitProcess = [](int) {};
    w.logger->setConsoleEnabled(false);
    w.InitSettingDateBase(store);
    w.show();

    if (argc > 3) {
        const QStringList wanted =
            QString::fromLocal8Bit(argv[3]).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QList<QCheckBox*>& boxes = w.ui.comboBox_type->typeBoxes();
        for (QCheckBox* box : boxes) {
            const QStringList suffixes =
                TypeCheckComboBox::suffixPart(box->text()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            bool keep = false;
            for (const QString& s : suffixes) {
                keep = keep || wanted.contains(s);
            }
            box->setChecked(keep);
        }
    }
    w.ui.comboBox_dir->setCurrentText(QString::fromLocal8Bit(argv[1]));
    w.ui.textEdit_keywords->setText(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "types: %s\n", qPrintable(w.ui.comboBox_type->text()));

    QElapsedTimer clock;
    clock.start();
    w.onClickedSearch();
    if (w.searchThread() == nullptr) {
        std::fprintf(stderr, "the search did not start: %s\n", qPrintable(w.ui.bottom_lable->text()));
        return 1;
    }
    // A child's peak is read while it runs: after exec its peak counts only its own program.
    long childPeak = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (const QString& pid : childPids()) {
            childPeak = std::max(childPeak, peakKiB(pid));
        }
        if (w.ui.bottom_lable->text() == QStringLiteral("搜索完毕!")) {
            app.quit();
        }
    });
    poll.start(20);
    app.exec();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    const qutils::SearchCounters c =
        w.searchThread() ? w.searchThread()->counters() : qutils::SearchCounters{};
    std::printf("all=%lld selected=%lld haskey=%lld error=%lld extracted=%lld\n", c.all, c.selected, c.haskey,
                c.error, c.extracted);
    std::printf("window peak %ld KiB, largest child peak %ld KiB, %.2f s\n", peakKiB(), childPeak, seconds);
    return 0;
}
