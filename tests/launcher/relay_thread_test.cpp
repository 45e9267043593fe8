// The start-up worker: the first-run work on the store and the desktop, a damaged or locked store, and
// the relay listener's handling of good and bad datagrams. Uses a socket on an ephemeral loopback port, so it
// needs no lock on the program's relay port.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "../store_faults.h"
#include "RelayUpdateThread.h"
#include "qutils/messagebox.h"

// Runs the start-up worker on its own thread inside the test process and checks what it leaves in
// the store, on disk, in message boxes and in its signals. Every test gets a fresh temporary
// folder from init(), and the environment variables set there send the worker's desktop files into
// it. A typical test prepares data/setting.db, builds a worker with makeWorker(), attaches its
// spies, starts it and waits for DateBaseCompleted, whose argument is the store or a null pointer.
// Message boxes are replaced by an answerer that records the text in boxes_ and returns answer_,
// so both must be set up before the worker starts.
class RelayThreadTest : public QObject {
    Q_OBJECT

    QScopedPointer<QTemporaryDir> dir_;
    // Texts of the boxes in the order they were raised. The answerer fills it on the worker's
    // thread, so the tests read it only after a signal shows that the worker has got past that
    // point.
    QStringList boxes_;
    QMessageBox::StandardButton answer_ = QMessageBox::Ok;

    QString path(const QString& rel) const { return dir_->filePath(rel); }

    // A worker over a fresh loopback socket; `port` receives its port.
    RelayUpdateThread* makeWorker(quint16* port, const QString& settingPath = QString()) {
        auto* socket = new QUdpSocket;
        // Port 0 lets the system pick a free port, and localPort() is known only once the bind has
        // succeeded. qFatal is used because QVERIFY contains a bare return and cannot stand in a
        // function that returns a value.
        if (!socket->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
            qFatal("cannot bind a loopback socket");
        }
        *port = socket->localPort();
        // The worker is a child of the test object and is also held by the caller's
        // QScopedPointer. That is no double delete: the scoped pointer goes first, at the end of
        // the test, and a destroyed QObject takes itself off its parent's list.
        return new RelayUpdateThread(
            socket, settingPath.isEmpty() ? path(QStringLiteral("data/setting.db")) : settingPath,
            QStringLiteral("Lumadex"), QStringLiteral("Luma Dex"), path(QStringLiteral("prog/icon/logo.ico")),
            path(QStringLiteral("prog/Lumadex")), path(QStringLiteral("prog/icon")), this);
    }

    // A file that cannot be opened gives the same empty result as an empty file.
    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // QCOMPARE returns from this helper only: a failed send marks the test as failed, but the
    // calling test goes on to its next line.
    static void send(quint16 port, const QByteArray& payload) {
        QUdpSocket out;
        QCOMPARE(out.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), port),
                 qint64(payload.size()));
    }

  private slots:
    void init() {
        // The one test object serves all tests, so replacing the folder here also deletes the
        // files of the test before.
        dir_.reset(new QTemporaryDir);
        QDir(dir_->path()).mkpath(QStringLiteral("data"));
        QDir(dir_->path()).mkpath(QStringLiteral("prog/icon"));
        QDir(dir_->path()).mkpath(QStringLiteral("home"));
        // The worker shares this process's environment, so these must be set before it starts.
        // Setting them for each test also undoes the override made by
        // failedRegistrationsAreStoredAsOff.
        qputenv("HOME", path(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", path(QStringLiteral("home/.local/share")).toUtf8());
        boxes_.clear();
        answer_ = QMessageBox::Ok;
        qutils::MessageBoxes::setAnswerer(
            [this](const QString&, const QString& text, QMessageBox::StandardButtons) {
                boxes_ << text;
                return answer_;
            });
        // A signal spy keeps arguments as QVariant, which needs the pointer type to be known to
        // the meta-type system.
        qRegisterMetaType<qutils::SettingStorePtr>("qutils::SettingStorePtr");
    }

    void firstRunWritesDefaultsThenRegisters() {
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(10000));
        const auto store = done.first().first().value<qutils::SettingStorePtr>();
        QVERIFY(store);
        QStringList expected;
        // Only the key names and their order are taken from the defaults; the values are not
        // compared here.
        for (const auto& kv : qutils::SettingStore::defaults(QString())) {
            expected << kv.first;
        }
        // Without the fixed count, a key dropped from defaults() would vanish from both sides of
        // the next comparison unnoticed.
        QCOMPARE(expected.size(), 25);
        QCOMPARE(store->keys(), expected);
        QCOMPARE(store->getBool(QStringLiteral("_auto_run")), true);
        QCOMPARE(store->getBool(QStringLiteral("_right_menu")), true);
        QVERIFY(QFile::exists(path(QStringLiteral("home/.config/autostart/Lumadex.desktop"))));
        QVERIFY(QFile::exists(path(QStringLiteral("home/.local/share/applications/Lumadex-folder.desktop"))));
        QVERIFY(QFile::exists(path(QStringLiteral("home/.local/share/nautilus/scripts/Luma Dex 搜索"))));
        // A failed registration raises a box, so an empty list means that none was reported.
        QVERIFY(boxes_.isEmpty());
    }

    void existingStoreKeepsItsKeysAndGetsTheMissingOnes() {
        {
            // The inner scope closes this store before the worker opens the same file.
            qutils::SettingStore store(path(QStringLiteral("data/setting.db")));
            store.setValue(QStringLiteral("_fontsize"), qlonglong(14));
        }
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(10000));
        const auto store = done.first().first().value<qutils::SettingStorePtr>();
        // Nothing reset: the keys it lacks are written after the one there, which keeps its value.
        const QStringList keys = store->keys();
        QCOMPARE(keys.size(), qutils::SettingStore::defaults(QString()).size());
        QCOMPARE(keys.first(), QStringLiteral("_fontsize"));
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 14);
        // With 25 defaults and _fontsize already there, the repaired keys must be the other 24, in
        // the order they were written.
        QCOMPARE(store->repairedKeys(), keys.mid(1));
        // No first-run registrations.
        QVERIFY(!QFile::exists(path(QStringLiteral("home/.config/autostart/Lumadex.desktop"))));
        // Stronger than looking for single entries: even the parent folder must not have been
        // created.
        QVERIFY(!QDir(path(QStringLiteral("home/.local/share"))).exists());
    }

    void failedRegistrationsAreStoredAsOff_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("key");
        // Each row breaks one variable and leaves the other intact, so exactly one of the two
        // registrations fails. For XDG_DATA_HOME, _right_menu must end up false, _auto_run true,
        // and the single box must name the blocking file.
        QTest::newRow("autostart") << QByteArray("XDG_CONFIG_HOME") << QStringLiteral("_auto_run");
        QTest::newRow("folder entries") << QByteArray("XDG_DATA_HOME") << QStringLiteral("_right_menu");
    }

    void failedRegistrationsAreStoredAsOff() {
        QFETCH(QByteArray, variable);
        QFETCH(QString, key);
        // A file where the folder should be makes the registration fail.
        QFile blocker(path(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Must come after init(), which sets the same variable, and before the worker starts.
        qputenv(variable.constData(), blocker.fileName().toUtf8());
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(10000));
        const auto store = done.first().first().value<qutils::SettingStorePtr>();
        const QString other =
            key == QLatin1String("_auto_run") ? QStringLiteral("_right_menu") : QStringLiteral("_auto_run");
        QCOMPARE(store->getBool(key), false);
        QCOMPARE(store->getBool(other), true);
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_.first().contains(blocker.fileName()), qPrintable(boxes_.first()));
    }

    void unusableStoreIsReportedAndTheRelayStillServes() {
        QFile bad(path(QStringLiteral("data/setting.db")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' do not begin with the SQLite header, so the file is no database. The
        // answer stays at Ok from init(), not Yes, and the file has to survive.
        bad.write(QByteArray(4096, 'x'));
        bad.close();
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        QSignalSpy exitSpy(worker.data(), &RelayUpdateThread::ExitAccepted);
        worker->start();
        // The socket was bound in makeWorker(), so the datagram waits there however far the worker
        // has got.
        send(port, "exit_");
        QVERIFY(exitSpy.wait(10000));
        // Checked without waiting: the store signal has to come before the exit signal.
        QCOMPARE(done.count(), 1);
        QVERIFY(!done.first().first().value<qutils::SettingStorePtr>());
        QCOMPARE(boxes_.size(), 1);
        QVERIFY(boxes_.first().contains(QStringLiteral("setting.db")));
        // The user's file is left as it was.
        QCOMPARE(QFileInfo(bad.fileName()).size(), qint64(4096));
    }

    // A store whose table page is damaged: "是" keeps the file under another name and starts over as a
    // first run; "否" leaves it as it was, and the window is handed nothing.
    void damagedStore_data() {
        QTest::addColumn<bool>("startOver");
        QTest::newRow("start over") << true;
        QTest::newRow("leave it") << false;
    }
    void damagedStore() {
        QFETCH(bool, startOver);
        const QString db = path(QStringLiteral("data/setting.db"));
        {
            qutils::SettingStore store(db, path(QStringLiteral("prog/icon")));
            store.writeDefaults(path(QStringLiteral("prog/icon")));
            // 14 differs from the default of 10, so the value read at the end tells a fresh store
            // from the old one.
            store.setValue(QStringLiteral("_fontsize"), qlonglong(14));
        }
        QVERIFY(storefaults::damagePage(db, storefaults::tableRootPage(db)));
        // Taken after the damage, as this is the state that must be kept, either in place or in
        // the renamed file.
        const QByteArray damaged = readAll(db);
        answer_ = startOver ? QMessageBox::Yes : QMessageBox::No;

        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(15000));
        const auto store = done.first().first().value<qutils::SettingStorePtr>();
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_[0].contains(QStringLiteral("设置文件已损坏")), qPrintable(boxes_[0]));
        QVERIFY2(boxes_[0].contains(QDir::toNativeSeparators(db)), qPrintable(boxes_[0]));
        // The reason in the user's words and the path once: none of SQLite's English text.
        QCOMPARE(boxes_[0].count(QDir::toNativeSeparators(db)), 1);
        // The last entry is Chinese, a wording the box must not carry either.
        for (const char* word : {"database", "malformed", "disk image", "设置数据库"}) {
            QVERIFY2(!boxes_[0].contains(QString::fromUtf8(word)), qPrintable(boxes_[0]));
        }
        const QStringList aside = QDir(path(QStringLiteral("data")))
                                      .entryList({QStringLiteral("setting.db.damaged-*")}, QDir::Files);
        // Refusing ends the test here; everything below holds only for starting over.
        if (!startOver) {
            QVERIFY(!store);
            QCOMPARE(readAll(db), damaged);
            QVERIFY(aside.isEmpty());
            return;
        }
        QVERIFY(store);
        QCOMPARE(store->keys().size(), 25);
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 10);
        // The first-run registrations were made again.
        QVERIFY(QFile::exists(path(QStringLiteral("home/.config/autostart/Lumadex.desktop"))));
        // The damaged file is kept, byte for byte.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(path(QStringLiteral("data/") + aside[0])), damaged);
    }

    // A store that cannot be opened at all (here a folder in its place): the box gives the system's
    // reason in Chinese and that the program ends; nothing is touched.
    void storeThatCannotBeOpened() {
        // mkpath creates setting.db itself as a folder, so SQLite cannot open it as a file.
        QVERIFY(QDir().mkpath(path(QStringLiteral("data/setting.db"))));
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(15000));
        QVERIFY(!done.first().first().value<qutils::SettingStorePtr>());
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_[0].contains(QStringLiteral("是一个目录")) &&
                     boxes_[0].endsWith(QStringLiteral("程序将退出。")),
                 qPrintable(boxes_[0]));
        QVERIFY(QFileInfo(path(QStringLiteral("data/setting.db"))).isDir());
    }

    // A store that another process holds locked: after the wait, the box; "是" tries again (here the
    // other process has let go by then), "否" gives up.
    void lockedStore_data() {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry") << true;
        QTest::newRow("give up") << false;
    }
    void lockedStore() {
        QFETCH(bool, retry);
        const QString db = path(QStringLiteral("data/setting.db"));
        {
            // Closed again before the lock is taken, so this process keeps no connection of its
            // own to the file.
            qutils::SettingStore store(db);
            store.setValue(QStringLiteral("_fontsize"), qlonglong(14));
        }
        storefaults::LockHolder holder;
        QVERIFY(holder.lock(db));
        // Answered on the worker's thread; the other process belongs to this one.
        qutils::MessageBoxes::setAnswerer(
            [&](const QString&, const QString& text, QMessageBox::StandardButtons) {
                boxes_ << text;
                if (retry) {
                    // Runs release() on the test's thread and holds the worker until it is done,
                    // so the retry finds the lock gone. It depends on the event loop that
                    // done.wait() runs below; called from the test's own thread, it would
                    // deadlock.
                    QMetaObject::invokeMethod(
                        this, [&] { holder.release(); }, Qt::BlockingQueuedConnection);
                }
                return retry ? QMessageBox::Yes : QMessageBox::No;
            });
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        worker->start();
        QVERIFY(done.wait(30000));
        // One box in both rows: after the release, the second attempt must succeed without asking
        // again.
        QCOMPARE(boxes_.size(), 1);
        QVERIFY2(boxes_[0].contains(QStringLiteral("正被其他程序占用")), qPrintable(boxes_[0]));
        const auto store = done.first().first().value<qutils::SettingStorePtr>();
        if (retry) {
            QVERIFY(store);
            QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 14);
        } else {
            QVERIFY(!store);
        }
    }

    void listenerServesGoodDatagramsAndSurvivesBadOnes() {
        quint16 port = 0;
        QScopedPointer<RelayUpdateThread> worker(makeWorker(&port));
        QSignalSpy dirs(worker.data(), &RelayUpdateThread::DirAccepted);
        QSignalSpy exits(worker.data(), &RelayUpdateThread::ExitAccepted);
        QSignalSpy done(worker.data(), &RelayUpdateThread::DateBaseCompleted);
        // Sent before the worker runs: waits in the socket until the store is open.
        send(port, "/early");
        worker->start();
        QVERIFY(done.wait(10000));
        // 1023 letters plus the slash make 1024 bytes, the longest payload accepted; the 1025
        // bytes sent next are one too many.
        const QByteArray exact1024 = QByteArray(1023, 'a').prepend('/');
        send(port, QByteArray(1025, 'b'));                            // too long: dropped whole
        send(port, QByteArray("/bad\xff\xfe utf8"));                  // not UTF-8
        // c0 af would decode to "/" in a lenient decoder, but UTF-8 allows only the shortest form,
        // so it must be refused.
        send(port, QByteArray("/overlong\xc0\xaf"));                  // overlong form
        send(port, QByteArray("\xe4\xb8\xad\xe6\x96\x87 \"x\" $y"));  // "中文 ..." kept exactly
        // Nothing is trimmed: with its leading space the text is passed on as a folder.
        send(port, " exit_");                                         // not the exit word
        send(port, exact1024);
        send(port, "exit_");
        // The exit word was sent last, so its arrival shows that the datagrams before it have been
        // dealt with and the list can be compared.
        QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, 10000);
        QStringList got;
        for (const auto& args : dirs) {
            got << args.first().toString();
        }
        QCOMPARE(got, (QStringList{QStringLiteral("/early"), QStringLiteral("中文 \"x\" $y"),
                                   QStringLiteral(" exit_"), QString::fromLatin1(exact1024)}));
    }

    void datagramDecision_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("remote sender") << QByteArray("/x") << false << false;
        // An empty payload is accepted, unlike the broken ones below.
        QTest::newRow("empty") << QByteArray() << true << true;
        // ed a0 80 would encode U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << true << false;
        // The first two of the three bytes of "中" (e4 b8 ad).
        QTest::newRow("truncated") << QByteArray("\xe4\xb8") << true << false;
    }

    void datagramDecision() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, local);
        QFETCH(bool, accepted);
        QString text, why;
        QCOMPARE(RelayUpdateThread::acceptDatagram(payload, local, &text, &why), accepted);
        // A reason must be given exactly when the datagram is refused.
        QCOMPARE(why.isEmpty(), accepted);
    }

    // The answerer captures the test object and, in lockedStore, locals that are gone by now, so
    // it must not outlive the test. This runs after failed tests too.
    void cleanup() { qutils::MessageBoxes::setAnswerer({}); }
};

// A QCoreApplication is enough for the event loop that the spies and queued calls need, as the
// boxes are answered without widgets.
QTEST_GUILESS_MAIN(RelayThreadTest)
#include "relay_thread_test.moc"
