/*
 * Locates the program folder and settles where the program writes. The folder and the reason for
 * it are kept in two globals under one mutex: dataDir() fills them on its first call, setDataDir()
 * puts its own values there, and dataDirReason() reports the reason, which is empty until one of
 * them has run.
 */
#include "qutils/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace qutils::paths {

namespace {
QMutex g_mutex;
QString g_dataDir;
QString g_reason;

// Creates a real file to find out, whatever the permission bits say. QTemporaryFile fills in the
// X's with a free name and removes the file when `probe` is destroyed.
bool writable(const QString& dir) {
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".lumadex-write-probe-XXXXXX")));
    return probe.open();
}
}  // namespace

QString programDir() {
    return QCoreApplication::applicationDirPath();
}

// Writes g_reason without locking: dataDir() calls it with g_mutex held, and locking the
// non-recursive mutex again here would deadlock.
QString decideDataDir(const QString& programDir, const QString& homeOverride) {
    if (!homeOverride.isEmpty()) {
        g_reason = QStringLiteral("LUMADEX_HOME");
        return QDir(homeOverride).absolutePath();
    }
    if (writable(programDir)) {
        g_reason = QStringLiteral("program folder is writable");
        return QDir(programDir).absolutePath();
    }
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    g_reason = QStringLiteral("program folder is read-only");
    return QDir(base).absoluteFilePath(QStringLiteral("Lumadex"));
}

QString dataDir() {
    QMutexLocker lock(&g_mutex);
    // Empty means undecided, so an earlier setDataDir() keeps this branch from running.
    if (g_dataDir.isEmpty()) {
        g_dataDir = decideDataDir(programDir(), qEnvironmentVariable("LUMADEX_HOME"));
        QDir().mkpath(g_dataDir);
    }
    return g_dataDir;
}

void setDataDir(const QString& dir) {
    QMutexLocker lock(&g_mutex);
    g_dataDir = QDir(dir).absolutePath();
    g_reason = QStringLiteral("--home");
    QDir().mkpath(g_dataDir);
}

QString dataDirReason() {
    QMutexLocker lock(&g_mutex);
    return g_reason;
}

}  // namespace qutils::paths
