// The tray's exit row, driven on the real main window: it writes settings.ini with its six keys and
// removes the icon.
#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "Lumadex.h"
#include "qutils/traythread.h"

// Builds a real main window in a temporary data folder, triggers the exit action the way a click
// on the tray menu would, and reads back what was written. initTestCase runs before the test slot
// and points LUMADEX_HOME at the member folder, which lives as long as the test object, so the
// window and the checks refer to the same settings.ini.
class TrayExitTest : public QObject {
    Q_OBJECT
    QTemporaryDir data_;

  private slots:
    void initTestCase() { qputenv("LUMADEX_HOME", data_.path().toUtf8()); }

    void exitRowWritesTheWindowGeometry() {
        const QString program = qEnvironmentVariable("LUMADEX_PROGRAM_DIR");
        const QString logo = program + QStringLiteral("/icon/logo.ico");
        MainWindow window(logo, QStringLiteral("Luma Dex 1.0.0.2"), nullptr, QStringLiteral("1.0.0.2"),
                          QStringLiteral("https://example.org/update.txt"), program, QString(),
                          QStringLiteral("Luma Dex"), QStringLiteral("Lumadex"), logo, program + "/Lumadex");
        window.show();
        const QString ini = data_.filePath(QStringLiteral("settings.ini"));
        // Showing the window must not create the file, or the checks below would pass without the
        // exit row doing anything.
        QVERIFY(!QFileInfo::exists(ini));

        auto* tray = window.findChild<qutils::TrayThread*>();
        QVERIFY(tray);
        // The row is looked up by object name, so its Chinese text can be checked separately.
        QAction* exitRow = tray->menu()->findChild<QAction*>(QStringLiteral("tray_exit"));
        QVERIFY(exitRow);
        QCOMPARE(exitRow->text(), QStringLiteral("退出"));
        exitRow->trigger();

        QSettings settings(ini, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        // Sorting makes the comparison independent of the order in which the keys are stored; '2'
        // sorts before 'g', so the splitter_2 keys precede splitter_geometry.
        keys.sort();
        QCOMPARE(keys, (QStringList{"geometry", "splitter_2_geometry", "splitter_2_state",
                                    "splitter_geometry", "splitter_state", "state"}));
        for (const QString& key : keys) {
            QVERIFY2(!settings.value(key).toByteArray().isEmpty(), qPrintable(key));
        }
        QVERIFY(!tray->trayIcon()->isVisible());
    }
};

QTEST_MAIN(TrayExitTest)
#include "tray_exit_test.moc"
