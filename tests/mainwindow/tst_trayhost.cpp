// A tray host that starts after the program, the usual order when the program starts at log-on: the
// icon appears when the host does, and closing the window hides it to the icon from then on; a host
// that goes away while the window is hidden gives the window back. Runs on a real X server (ctest
// starts it under xvfb-run) with trayer as the tray host.
#include <QProcess>
#include <QSystemTrayIcon>

#include "qutils/traythread.h"
#include "support.h"

using namespace testsupport;

class TrayHostTest : public QObject {
    Q_OBJECT

    QProcess trayer_;

    void startTrayer() {
        trayer_.setProcessChannelMode(QProcess::ForwardedChannels);
        trayer_.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                       QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY2(trayer_.waitForStarted(5000), "trayer cannot be started: run scripts/install-deps.sh test");
    }

    void stopTrayer() {
        trayer_.terminate();
        QVERIFY(trayer_.waitForFinished(5000));
    }

  private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "needs a real X server: run under xvfb-run");
        QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(), "a tray host is already running on this display");
    }

    void cleanup() {
        if (trayer_.state() != QProcess::NotRunning) {
            trayer_.kill();
            trayer_.waitForFinished(5000);
        }
    }

    void iconComesWithALateHostAndGoesWithIt() {
        Sandbox sandbox;
        BoxRecorder boxes;
        auto w = sandbox.window();
        w->InitSettingDateBase(sandbox.store());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* tray = w->findChild<qutils::TrayThread*>();
        QVERIFY(tray);
        QVERIFY(!tray->isAvailable());
        QVERIFY(!tray->trayIcon()->isVisible());

        // No host yet: closing keeps the window reachable, minimised.
        w->close();
        QTRY_VERIFY(w->isMinimized());
        QVERIFY(w->isVisible());
        w->onClickedShow(false);
        QTRY_VERIFY(!w->isMinimized());

        // The host starts after the window: the icon is shown in it.
        QSignalSpy changes(tray, &qutils::TrayThread::availabilityChanged);
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), 10000);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().first().toBool(), true);
        QVERIFY(tray->trayIcon()->isVisible());
        // Really embedded: the host gave it a place of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!tray->trayIcon()->geometry().isEmpty(), 5000);
        QVERIFY(tray->ShowToast(QStringLiteral("当前搜索完成")));

        // From then on closing hides the window to the icon, and the icon brings it back.
        w->close();
        QTRY_VERIFY(!w->isVisible());
        emit tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());

        // The host goes away while the window is hidden: the window comes back as a minimised window.
        w->close();
        QTRY_VERIFY(!w->isVisible());
        stopTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(!tray->isAvailable(), 10000);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(w->isMinimized());
        QVERIFY(!tray->ShowToast(QStringLiteral("当前搜索完成")));

        // A new host gets the icon again.
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!tray->trayIcon()->geometry().isEmpty(), 5000);
        QCOMPARE(changes.count(), 3);

        // After the exit row's OnDestroy the icon stays down, host or not.
        tray->OnDestroy();
        stopTrayer();
        startTrayer();
        QTest::qWait(3 * qutils::TrayThread::kHostPollMs);
        QVERIFY(!tray->trayIcon()->isVisible());
        QVERIFY(boxes.boxes.isEmpty());
    }
};

int main(int argc, char* argv[]) {
    // ctest's environment asks for the offscreen platform; this test needs the X server it runs on.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TrayHostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayhost.moc"
