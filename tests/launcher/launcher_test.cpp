// The built program as a user starts it: a fresh copy of the program folder, a throw-away home and
// data folder, the offscreen platform. Covers the first start, the single-instance relay in both
// directions, the exit request, the one-shot menu runs, a listener fed bad datagrams, and a settings
// store that is damaged or locked by another process.
// Binds the relay port: runs under the relay_port lock.
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <functional>

#include "../store_faults.h"

namespace {

constexpr quint16 kRelayPort = 60111;

QStringList storedKeys(const QString& db) {
    QStringList keys;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT key FROM unnamed ORDER BY rowid", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                keys << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return keys;
}

bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(dst);
        } else if (!QFile::copy(src, dst)) {
            return false;
        }
    }
    return true;
}

}  // namespace

class LauncherTest : public QObject {
    Q_OBJECT

    QScopedPointer<QTemporaryDir> root_;
    QString exe_;

    QString path(const QString& rel) const { return root_->filePath(rel); }

    QProcessEnvironment environment(const QString& msgbox = QStringLiteral("ok")) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("LUMADEX_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LUMADEX_MSGBOX"), msgbox);
        return env;
    }

    // Runs the program to its end; returns its exit status (-1 when it did not end in time).
    int runOnce(const QStringList& args, const QString& msgbox = QStringLiteral("ok"),
                QByteArray* output = nullptr) {
        QProcess p;
        p.setProcessEnvironment(environment(msgbox));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe_, args);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (output) {
            *output = p.readAll();
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Stands in for a running instance: holds the relay port and collects what arrives.
    struct FakeInstance {
        QUdpSocket socket;
        bool bind() {
            return socket.bind(QHostAddress(QHostAddress::LocalHost), kRelayPort,
                               QAbstractSocket::DontShareAddress);
        }
        QList<QByteArray> received(int waitMs = 300) {
            QList<QByteArray> out;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < waitMs) {
                while (socket.hasPendingDatagrams()) {
                    QByteArray d(int(socket.pendingDatagramSize()), Qt::Uninitialized);
                    socket.readDatagram(d.data(), d.size());
                    out << d;
                }
                socket.waitForReadyRead(20);
            }
            return out;
        }
    };

  private slots:
    void init() {
        root_.reset(new QTemporaryDir);
        QVERIFY(root_->isValid());
        const QString programDir = qEnvironmentVariable("LUMADEX_PROGRAM_DIR");
        QVERIFY2(QFileInfo::exists(programDir + QStringLiteral("/Lumadex")), qPrintable(programDir));
        // A program folder whose name needs quoting wherever it is written.
        const QString copy = path(QStringLiteral("Luma Dex's $prog"));
        QVERIFY(copyTree(programDir, copy));
        exe_ = copy + QStringLiteral("/Lumadex");
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
        QDir().mkpath(path(QStringLiteral("home")));
    }

    // A later start hands its last argument (or, asked, the exit request) to the running instance
    // and ends at once.
    void laterStartRelaysToTheRunningInstance() {
        FakeInstance running;
        QVERIFY2(running.bind(), "relay port busy");
        struct Case {
            QStringList args;
            QString msgbox;
            QList<QByteArray> sent;
        };
        const QByteArray folder = QStringLiteral("/tmp/中文 目录 \"$x\"").toUtf8();
        const QList<Case> cases{
            {{QString::fromUtf8(folder)}, QStringLiteral("ok"), {folder}},
            {{QStringLiteral("/first"), QStringLiteral("/second")}, QStringLiteral("ok"), {"/second"}},
            {{QStringLiteral("/a/folder.exe")}, QStringLiteral("ok"), {"/a/folder.exe"}},
            {{QStringLiteral("exit_")}, QStringLiteral("ok"), {"exit_"}},
            {{}, QStringLiteral("yes"), {"exit_"}},
            {{}, QStringLiteral("no"), {}},
        };
        for (const Case& c : cases) {
            QByteArray out;
            QCOMPARE(runOnce(c.args, c.msgbox, &out), 0);
            QCOMPARE(running.received(), c.sent);
        }
        // The restart marker is relayed too (the old instance may still hold the port).
        QCOMPARE(runOnce({exe_}), 0);
        QCOMPARE(running.received(), QList<QByteArray>{exe_.toUtf8()});
        // Nothing written by a relay run.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("data/setting.db"))));
    }

    // set_menu and del_menu do their work and end, without sending anything, even while an instance
    // holds the port.
    void menuRunsCreateAndRemoveTheEntries() {
        FakeInstance running;
        QVERIFY2(running.bind(), "relay port busy");
        const QStringList files{path(QStringLiteral("home/.local/share/applications/Lumadex-folder.desktop")),
                                path(QStringLiteral("home/.local/share/kio/servicemenus/Lumadex.desktop")),
                                path(QStringLiteral("home/.local/share/nautilus/scripts/Luma Dex 搜索"))};
        QCOMPARE(runOnce({QStringLiteral("set_menu")}), 0);
        for (const QString& f : files) {
            QVERIFY2(QFileInfo::exists(f), qPrintable(f));
        }
        QFile entry(files.first());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY2(text.contains("Name=Luma Dex 搜索\n"), text.constData());
        QVERIFY2(text.contains(QByteArray("Exec=\"") + exe_.toUtf8().replace("$", "\\\\$") + "\" %f\n"),
                 text.constData());
        QCOMPARE(runOnce({QStringLiteral("del_menu")}), 0);
        for (const QString& f : files) {
            QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
        }
        QCOMPARE(running.received(), QList<QByteArray>{});
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("data/setting.db"))));

        // A failure is reported in a box and the run still ends normally.
        QFile blocker(path(QStringLiteral("home/.local/share/applications")));
        QDir(path(QStringLiteral("home/.local/share/applications"))).removeRecursively();
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QByteArray out;
        QCOMPARE(runOnce({QStringLiteral("set_menu")}, QStringLiteral("ok"), &out), 0);
        QVERIFY2(out.contains("message box [Luma Dex]"), out.constData());
    }

    // A store that cannot be used is told in a box and, answered "否", the program ends by itself with
    // status 0 instead of keeping a window that stays disabled; answered "是", a damaged store is set
    // aside and the program runs on a fresh one. Run with LANG=C: Qt's own texts are Chinese all the same.
    void unusableStoreIsToldAndTheProgramEnds() {
        const QString db = path(QStringLiteral("data/setting.db"));
        QDir().mkpath(path(QStringLiteral("data")));
        storefaults::LockHolder holder;
        struct Case {
            const char* name;
            std::function<bool()> fault;
            QByteArray box;
        };
        const QList<Case> cases{
            {"damaged page", [&] { return storefaults::damagePage(db, storefaults::tableRootPage(db)); },
             QStringLiteral("设置文件已损坏").toUtf8()},
            {"locked by another process", [&] { return holder.lock(db); },
             QStringLiteral("设置文件正被其他程序占用").toUtf8()},
        };
        for (const Case& c : cases) {
            QFile::remove(db);
            QVERIFY(storefaults::execute(db, "CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB)"));
            for (int i = 0; i < 20; ++i) {
                // Enough rows for the table to need pages of its own.
                QVERIFY(storefaults::execute(
                    db, QStringLiteral("INSERT INTO unnamed VALUES ('k%1', '{\"t\":\"text\",\"v\":\"%2\"}')")
                            .arg(i)
                            .arg(QString(500, QLatin1Char('x')))
                            .toUtf8()
                            .constData()));
            }
            QVERIFY2(c.fault(), c.name);
            QProcess p;
            QProcessEnvironment env = environment(QStringLiteral("no"));
            env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(exe_, QStringList{});
            QVERIFY(p.waitForStarted());
            const bool ended = p.waitForFinished(30000);
            const QByteArray out = p.readAll();
            if (!ended) {
                p.kill();
                p.waitForFinished();
            }
            QVERIFY2(ended, c.name);
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QVERIFY2(out.contains("message box [Luma Dex] " + c.box), out.constData());
            QVERIFY2(out.contains(QStringLiteral("已加载 Qt 中文翻译").toUtf8()), out.constData());
            holder.release();
        }

        // "是": the damaged store is kept aside and the program runs on the first-run values.
        QFile::remove(db);
        {
            QVERIFY(storefaults::execute(db, "CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB)"));
            QVERIFY(storefaults::execute(db, "INSERT INTO unnamed VALUES ('_fontsize', x'00ff')"));
        }
        QProcess again;
        again.setProcessEnvironment(environment(QStringLiteral("yes")));
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(exe_, QStringList{});
        QVERIFY(again.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(storedKeys(db).size(), 25, 20000);
        QCOMPARE(again.state(), QProcess::Running);
        QCOMPARE(
            QDir(path(QStringLiteral("data"))).entryList({QStringLiteral("setting.db.damaged-*")}).size(), 1);
        QUdpSocket(nullptr).writeDatagram(QByteArray("exit_"), QHostAddress(QHostAddress::LocalHost),
                                          kRelayPort);
        QVERIFY(again.waitForFinished(10000));
        QCOMPARE(again.exitCode(), 0);
    }

    // The first instance: writes the store with its keys in order, registers itself, serves
    // relayed folders, survives bad datagrams, and ends on "exit_" with status 0 without writing
    // settings.ini.
    void firstInstanceServesTheRelayAndEndsOnExit() {
        QProcess first;
        first.setProcessEnvironment(environment());
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(exe_, QStringList{});
        QVERIFY(first.waitForStarted());
        const QString db = path(QStringLiteral("data/setting.db"));
        QTRY_COMPARE_WITH_TIMEOUT(storedKeys(db).size(), 25, 20000);
        QCOMPARE(storedKeys(db), (QStringList{"_auto_run",
                                              "_last_dir_flag",
                                              "_last_dir",
                                              "_right_menu",
                                              "_remind",
                                              "_show_all",
                                              "_limit_file_size",
                                              "_limit_office_time",
                                              "_fontsize",
                                              "_fontfamily",
                                              "_linewrap",
                                              "_linenumber",
                                              "_common_dir",
                                              "_exclude_dir",
                                              "_desktop",
                                              "_types_dict",
                                              "_text_types_dict",
                                              "_image_types_dict",
                                              "_image_types_list",
                                              "_text_types_list",
                                              "_ocr",
                                              "_multi_keyword",
                                              "_ignore_case",
                                              "_fold_width",
                                              "_fold_chinese"}));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(path(QStringLiteral("home/.config/autostart/Lumadex.desktop"))), 10000);
        // The folder entry follows the autostart entry once the folder handler has been looked up.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(path(QStringLiteral("home/.local/share/applications/Lumadex-folder.desktop"))),
            10000);

        // A second start with a folder relays it and ends.
        QCOMPARE(runOnce({QStringLiteral("/tmp/relayed folder")}), 0);
        // Bad datagrams, then a good one: the listener goes on.
        QUdpSocket out;
        const QHostAddress lo(QHostAddress::LocalHost);
        out.writeDatagram(QByteArray(1500, 'x'), lo, kRelayPort);
        out.writeDatagram(QByteArray("/bad\xff"), lo, kRelayPort);
        out.writeDatagram(QByteArray(), lo, kRelayPort);
        out.writeDatagram(QByteArray("/after bad ones"), lo, kRelayPort);
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += first.readAll()).contains("收到中转数据：/after bad ones"), 10000);
        QVERIFY2(log.contains("收到中转数据：/tmp/relayed folder"), log.constData());
        QVERIFY2(log.contains("longer than 1024"), log.constData());
        QVERIFY2(log.contains("not valid UTF-8"), log.constData());
        QCOMPARE(first.state(), QProcess::Running);

        out.writeDatagram(QByteArray("exit_"), lo, kRelayPort);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("data/settings.ini"))));
        // Its log file went to the data folder.
        QCOMPARE(QDir(path(QStringLiteral("data/logs"))).entryList(QDir::Files).size(), 1);

        // The port is free again: a new start serves instead of relaying, and uses the store as it is.
        QProcess again;
        again.setProcessEnvironment(environment());
        again.start(exe_, QStringList{});
        QVERIFY(again.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(again.state(), QProcess::Running);
        QUdpSocket(nullptr).writeDatagram(QByteArray("exit_"), lo, kRelayPort);
        QVERIFY(again.waitForFinished(10000));
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(storedKeys(db).size(), 25);
    }
};

QTEST_GUILESS_MAIN(LauncherTest)
#include "launcher_test.moc"
