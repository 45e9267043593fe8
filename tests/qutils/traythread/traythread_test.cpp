// The tray menu: its rows in order, promote.txt, the signal each row emits, the addresses it opens,
// and what happens where no tray host exists.
#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "qutils/traythread.h"

// Takes the place of the browser while addressesOpenInTheBrowser runs: QDesktopServices hands each
// https address to this object, so the test can compare what would have been opened, and in which
// order, without starting anything.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // QDesktopServices finds this by the string "open" through the meta-object. It therefore has
    // to stay a slot taking one QUrl, and a rename here that misses the string still compiles.
    void open(const QUrl& url) { urls << url; }
};

// QTest runs the private slots as tests; a slot ending in _data fills the table for the test of
// the same name. One QTemporaryDir serves them all, so promote.txt is the state they share, and
// cleanup() has to remove it.
class TrayThreadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Separators have no useful text, so they become "-" and one list comparison covers both the
    // order and the grouping of the menu.
    QStringList rows(const qutils::TrayThread& tray) {
        QStringList out;
        for (QAction* a : tray.menu()->actions()) {
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        return out;
    }

    // The file is closed when f goes out of scope, so the content is on disk before the caller
    // builds its tray.
    void writePromote(const QByteArray& text) {
        QFile f(dir_.filePath(QStringLiteral("promote.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

  private slots:
    // QTest calls this after each test and after each data row, so the file of one row cannot add
    // an entry in the next. Removing a file that was never written merely returns false.
    void cleanup() { QFile::remove(dir_.filePath(QStringLiteral("promote.txt"))); }

    void menuRowsWithoutPromote() {
        qutils::TrayThread tray(QStringLiteral("/missing/logo.ico"), QStringLiteral("Luma Dex 1.0.0.2"),
                                nullptr, dir_.path());
        tray.start();
        QCOMPARE(rows(tray),
                 (QStringList{QStringLiteral("设置"), QStringLiteral("-"), QStringLiteral("开源地址"),
                              QStringLiteral("-"), QStringLiteral("帮助"), QStringLiteral("检查更新"),
                              QStringLiteral("-"), QStringLiteral("重新启动"), QStringLiteral("退出")}));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Luma Dex 1.0.0.2"));
        // A missing icon file still gives the icon a picture.
        QVERIFY(!tray.trayIcon()->icon().isNull());
    }

    void promoteEntry_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("label");  // empty: no entry
        // The text after the line break is not JSON, so this row also shows that the rest of the
        // file does not spoil a good first line.
        QTest::newRow("valid") << QByteArray(
                                      "{\"name\":\"推广链接\",\"url\":\"https://example.org/a?b=1\"}\nrest")
                               << QStringLiteral("推广链接");
        QTest::newRow("only the first line counts")
            << QByteArray("not json\n{\"name\":\"x\",\"url\":\"https://example.org\"}") << QString();
        QTest::newRow("array") << QByteArray("[\"x\"]") << QString();
        QTest::newRow("no name") << QByteArray("{\"url\":\"https://example.org\"}") << QString();
        QTest::newRow("name not text")
            << QByteArray("{\"name\":3,\"url\":\"https://example.org\"}") << QString();
        // This row and the next are well-formed JSON with a name; only the scheme of the address
        // differs from the https of the valid row, and that alone costs them the entry.
        QTest::newRow("local file") << QByteArray("{\"name\":\"x\",\"url\":\"file:///etc/passwd\"}")
                                    << QString();
        QTest::newRow("script") << QByteArray("{\"name\":\"x\",\"url\":\"javascript:alert(1)\"}")
                                << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
        // The length is given because the data holds a zero byte: without it QByteArray would stop
        // there and keep two bytes of the four.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00{", 4) << QString();
    }

    void promoteEntry() {
        QFETCH(QByteArray, content);
        QFETCH(QString, label);
        writePromote(content);
        qutils::TrayThread tray(QString(), QStringLiteral("t"), nullptr, dir_.path());
        tray.start();
        QStringList expected{QStringLiteral("设置"), QStringLiteral("-")};
        if (!label.isEmpty()) {
            expected << label;
        }
        expected << QStringLiteral("开源地址");
        QCOMPARE(rows(tray).mid(0, expected.size()), expected);
        // Six rows follow the project entry: two separators and four actions. The whole menu is
        // thus 3 + 6 = 9 rows without a promote entry and 4 + 6 = 10 with one, so a rejected entry
        // cannot leave a stray row further down.
        QCOMPARE(rows(tray).size(), expected.size() + 6);
    }

    void rowsEmitTheirSignals_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("设置") << QStringLiteral("tray_setting") << QByteArray(SIGNAL(setting()));
        QTest::newRow("帮助") << QStringLiteral("tray_help") << QByteArray(SIGNAL(help()));
        QTest::newRow("检查更新") << QStringLiteral("tray_update") << QByteArray(SIGNAL(update()));
        QTest::newRow("重新启动") << QStringLiteral("tray_restart") << QByteArray(SIGNAL(restart()));
        QTest::newRow("退出") << QStringLiteral("tray_exit") << QByteArray(SIGNAL(exit()));
    }

    void rowsEmitTheirSignals() {
        QFETCH(QString, action);
        QFETCH(QByteArray, signal);
        qutils::TrayThread tray(QString(), QStringLiteral("t"), nullptr, dir_.path());
        tray.start();
        // show() is listed although no row of the table expects it, so a menu row that also raised
        // the window would be caught.
        const QList<QByteArray> all{SIGNAL(setting()), SIGNAL(show()),   SIGNAL(help()),
                                    SIGNAL(exit()),    SIGNAL(update()), SIGNAL(restart())};
        QList<QSharedPointer<QSignalSpy>> spies;
        for (const QByteArray& s : all) {
            // QSignalSpy is a QObject and cannot be copied, so the list holds shared pointers.
            spies << QSharedPointer<QSignalSpy>::create(&tray, s.constData());
        }
        // Actions are looked up by object name, which keeps this test independent of the visible
        // labels.
        QAction* a = tray.menu()->findChild<QAction*>(action);
        QVERIFY(a);
        a->trigger();
        for (int i = 0; i < all.size(); ++i) {
            // Both sides come from the SIGNAL macro, so the byte strings compare directly: the
            // expected signal fires exactly once and the other five stay silent.
            QCOMPARE(spies[i]->count(), all[i] == signal ? 1 : 0);
        }
    }

    void leftClickShowsTheWindow() {
        qutils::TrayThread tray(QString(), QStringLiteral("t"), nullptr, dir_.path());
        tray.start();
        QSignalSpy show(&tray, SIGNAL(show()));
        // A context click comes first and must leave the count at 0; the spy is not reset, so the
        // 1 after the Trigger click belongs to that click alone.
        emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
        QCOMPARE(show.count(), 0);
        emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(show.count(), 1);
    }

    void addressesOpenInTheBrowser() {
        writePromote("{\"name\":\"p\",\"url\":\"https://example.org/promo\"}\n");
        UrlRecorder recorder;
        // The handler is registered for the whole process, so it is removed again below while the
        // recorder still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        qutils::TrayThread tray(QString(), QStringLiteral("t"), nullptr, dir_.path());
        tray.start();
        tray.menu()->findChild<QAction*>(QStringLiteral("tray_promote"))->trigger();
        tray.menu()->findChild<QAction*>(QStringLiteral("tray_project"))->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/promo")),
                                             qutils::TrayThread::projectUrl()}));
    }

    void withoutATrayHostTheOwnerIsTold() {
        // The offscreen platform has no tray host.
        qutils::TrayThread tray(QString(), QStringLiteral("t"), nullptr, dir_.path());
        // This test passes only when the program runs on the offscreen platform, since the reason
        // has to contain that name.
        QVERIFY(!tray.isAvailable());
        QVERIFY(tray.unavailableReason().contains(QStringLiteral("offscreen")));
        // Starting without a host must not fail: the icon stays hidden and ShowToast reports false
        // instead of pretending that a message was shown.
        tray.start();
        QVERIFY(!tray.trayIcon()->isVisible());
        QVERIFY(!tray.ShowToast(QStringLiteral("当前搜索完成")));
        tray.OnDestroy();
    }
};

// Creates the QApplication that the menus need before any test slot runs.
QTEST_MAIN(TrayThreadTest)
#include "traythread_test.moc"
