// The program log: one file per start in the logs folder, plus the console. Handed to the workers and
// dialogs as `logger`. Thread-safe.
#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

namespace qutils {

class Logger {
  public:
    // Console only (the command-line front end and tests without a log folder).
    Logger();
    // Creates `logDir` when missing and opens a new file in it named by the local start time,
    // "yyyy_MM_dd_hh_mm_ss.txt", written in UTF-8.
    explicit Logger(const QString& logDir);

    // File line: "yyyy-MM-dd hh:mm:ss,zzz - <file>[line:<n>] - INFO:<message>";
    // console line: "yyyy-MM-dd hh:mm:ss,zzz: <message>".
    void info(const char* sourceFile, int line, const QString& message);

    QString filePath() const { return file_.fileName(); }
    void setConsoleEnabled(bool enabled) { console_ = enabled; }

    // The file name a log started at `when` gets.
    static QString fileNameFor(const class QDateTime& when);

  private:
    QMutex mutex_;
    QFile file_;
    bool console_ = true;
};

}  // namespace qutils

// Logs at information level with the calling file and line.
#define LOG_INFO(logger, message) (logger)->info(__FILE__, __LINE__, (message))
