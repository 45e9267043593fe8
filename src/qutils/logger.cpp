/*
 * Writes each message as one flushed record to a log file named after the start time and, unless
 * switched off, repeats it on the console.
 */
#include "qutils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include "qutils/common.h"

namespace qutils {

Logger::Logger() = default;

Logger::Logger(const QString& logDir) {
    QDir().mkpath(logDir);
    file_.setFileName(QDir(logDir).filePath(fileNameFor(QDateTime::currentDateTime())));
    // Append keeps existing text when two starts fall in the same second and so share a name.
    // After a failed open, info() skips the file and still serves the console.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        console_log("无法打开日志文件：" + file_.fileName().toStdString());
    }
}

QString Logger::fileNameFor(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) + QStringLiteral(".txt");
}

void Logger::info(const char* sourceFile, int line, const QString& message) {
    const std::string stamp = log_timestamp();
    if (file_.isOpen()) {
        const QByteArray record = QByteArray::fromStdString(stamp) + " - " +
                                  QFileInfo(QString::fromUtf8(sourceFile)).fileName().toUtf8() +
                                  "[line:" + QByteArray::number(line) + "] - INFO:" + message.toUtf8() + "\n";
        // The record is complete before the lock is taken, so the lock covers just the write and
        // flush, and records from several threads cannot interleave.
        QMutexLocker lock(&mutex_);
        file_.write(record);
        file_.flush();
    }
    if (console_) {
        console_log(message.toStdString());
    }
}

}  // namespace qutils
