// What the dialog tests share: a throw-away store with the first-run values, and a recorder that
// answers every message box and keeps what it was asked.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "qutils/messagebox.h"
#include "qutils/settingstore.h"

struct BoxRecord {
    QString title;
    QString text;
};

// Installs itself as the process's answerer; answers `answer` (or the first offered button).
class BoxRecorder {
  public:
    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        qutils::MessageBoxes::setAnswerer(
            [this, answer](const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
                boxes.append({title, text});
                offered.append(buttons);
                if (buttons & answer) {
                    return answer;
                }
                return buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
            });
    }
    ~BoxRecorder() { qutils::MessageBoxes::setAnswerer({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QList<BoxRecord> boxes;
    QList<QMessageBox::StandardButtons> offered;
};

// A store in a fresh folder holding the first-run values.
inline qutils::SettingStorePtr freshStore(const QTemporaryDir& dir) {
    const QString icons = dir.filePath(QStringLiteral("icon"));
    auto store = std::make_shared<qutils::SettingStore>(dir.filePath(QStringLiteral("setting.db")), icons);
    store->writeDefaults(icons);
    return store;
}

// A digest of every file of the store (the database and any journal beside it), so that a test can
// tell whether anything at all was written.
inline QByteArray storeFingerprint(const QTemporaryDir& dir) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QStringList names =
        QDir(dir.path()).entryList({QStringLiteral("setting.db*")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(name.toUtf8());
            hash.addData(file.readAll());
        }
    }
    return hash.result();
}
