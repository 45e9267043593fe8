// Faults of a settings store, made for real on a store the program wrote: a page overwritten with junk
// as a failing disk would leave it, a value that does not decode, and another process that holds the
// file under an exclusive lock. Shared by the store's own tests, the start-up worker's and the
// launcher's; free of any test framework, every helper reports success.
#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

namespace storefaults {

// Runs one statement on its own connection (creating the file when missing); false when it fails.
inline bool execute(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of the first row of a query, as a number (-1 when there is none).
inline int number(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            n = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// The page that holds the root of the settings table.
inline int tableRootPage(const QString& path) {
    return number(path, "SELECT rootpage FROM sqlite_master WHERE name = 'unnamed'");
}

// Overwrites page `page` (counted from 1; page 1 holds the file header) with junk.
inline bool damagePage(const QString& path, int page) {
    QFile f(path);
    if (page < 2 || !f.open(QIODevice::ReadWrite)) {
        return false;
    }
    const QByteArray header = f.read(100);
    if (header.size() < 100) {
        return false;
    }
    const int size = (static_cast<uchar>(header[16]) << 8) | static_cast<uchar>(header[17]);
    return size >= 512 && f.seek(qint64(page - 1) * size) && f.write(QByteArray(size, '\xa5')) == size;
}

// Another process (Python's sqlite3) that holds the file under an exclusive lock until release().
class LockHolder {
  public:
    bool lock(const QString& path) {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sqlite3, sys\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                       "c.execute('BEGIN EXCLUSIVE')\n"
                                       "print('locked', flush=True)\n"
                                       "sys.stdin.read()\n"),
                        path});
        return process_.waitForStarted(5000) && process_.waitForReadyRead(10000) &&
               process_.readAllStandardOutput().contains("locked");
    }
    // Ends the other process, and with it the lock.
    void release() {
        process_.closeWriteChannel();
        process_.waitForFinished(5000);
    }
    ~LockHolder() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

  private:
    QProcess process_;
};

}  // namespace storefaults
