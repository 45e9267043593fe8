// Helpers shared by the main window tests: a throw-away data folder and HOME per test, a settings
// store with the first-run values, a window built on the program folder of the build, and a recorder
// for the message boxes the window asks for.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "Lumadex.h"
#include "qutils/messagebox.h"
#include "qutils/paths.h"
#include "qutils/settingstore.h"

namespace testsupport {

inline QString programDir() {
    return qEnvironmentVariable("LUMADEX_PROGRAM_DIR");
}

inline QString iconDir() {
    return QDir(programDir()).filePath(QStringLiteral("icon"));
}

// Every box the window asks for, answered with `answer`.
struct BoxRecorder {
    struct Box {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    QList<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    BoxRecorder() {
        qutils::MessageBoxes::setAnswerer(
            [this](const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
                boxes.append({title, text, buttons});
                return answer;
            });
    }
    ~BoxRecorder() { qutils::MessageBoxes::setAnswerer({}); }
};

// One test's world: its own data folder and HOME, so that nothing reaches the real ones.
struct Sandbox {
    QTemporaryDir root;
    QString data;
    QString home;

    Sandbox() {
        data = root.filePath(QStringLiteral("data"));
        home = root.filePath(QStringLiteral("home"));
        QDir().mkpath(data);
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qutils::paths::setDataDir(data);
    }

    // A store with the first-run values; no desktop shortcut unless asked for.
    qutils::SettingStorePtr store(bool desktop = false) const {
        auto s = std::make_shared<qutils::SettingStore>(QDir(data).filePath(QStringLiteral("setting.db")),
                                                        iconDir());
        s->writeDefaults(iconDir());
        s->setValue(QStringLiteral("_desktop"), desktop);
        return s;
    }

    // A window as the launcher builds it, without a start-up worker: the caller hands the store over.
    std::unique_ptr<MainWindow> window(const QString& dirPath = QString(),
                                       const QString& exePath = QString()) const {
        const QString logo = QDir(iconDir()).filePath(QStringLiteral("logo.ico"));
        auto w = std::make_unique<MainWindow>(
            logo, QStringLiteral("Luma Dex 1.0.0.2"), nullptr, QStringLiteral("1.0.0.2"),
            QStringLiteral("http://127.0.0.1:9/update.txt"), programDir(), dirPath,
            QStringLiteral("Luma Dex"), QStringLiteral("Lumadex"), logo,
            exePath.isEmpty() ? QDir(programDir()).filePath(QStringLiteral("Lumadex")) : exePath);
        w->exitProcess = [](int) {};
        w->logger->setConsoleEnabled(false);  // the log file is what the tests read
        return w;
    }

    QString logText(const MainWindow& w) const {
        QFile f(w.logger->filePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace testsupport
