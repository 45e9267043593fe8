/*
 * Shows modal boxes or lets an installed function answer them. Both information() and system()
 * first ask for the process-wide answerer and build a real box only when there is none. The
 * answerer is set directly or from an environment variable, and a mutex guards it because system()
 * may be called from several threads. Without an answerer, system() picks its route by platform,
 * by whether an application object exists and by the calling thread.
 */
#include "qutils/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTranslator>
#include <memory>

#include "platform/desktop.h"
#include "qutils/common.h"
#include "qutils/paths.h"

namespace qutils {

namespace {
// Guards g_answerer, which is read and replaced from different threads.
QMutex g_mutex;
MessageBoxes::Answerer g_answerer;

// Returns a copy, so the answerer runs after the lock is released. It may take its time, or call
// setAnswerer itself, without a deadlock.
MessageBoxes::Answerer answerer() {
    QMutexLocker lock(&g_mutex);
    return g_answerer;
}

QMessageBox::StandardButton show(QWidget* parent, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::Information, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
}  // namespace

QString installChineseTranslations(const QString& programDir) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return QString();
    }
    // Takes effect even when no translation file is found below.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QString name = QStringLiteral("qtbase_zh_CN.qm");
    QStringList folders;
    if (!programDir.isEmpty()) {
        folders << programDir << QDir(programDir).filePath(QStringLiteral("translations"));
    }
    folders << QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    for (const QString& folder : folders) {
        const QString file = QDir(folder).filePath(name);
        if (!QFileInfo::exists(file)) {
            continue;
        }
        // Owned by the application: the texts are needed for as long as it runs.
        auto* translator = new QTranslator(app);
        // A file that exists but does not load is discarded, and the search goes on with the next
        // folder.
        if (translator->load(file) && QCoreApplication::installTranslator(translator)) {
            return file;
        }
        delete translator;
    }
    return QString();
}

QString MessageBoxes::displayName() {
    return QStringLiteral("Luma Dex");
}

void MessageBoxes::setAnswerer(Answerer a) {
    QMutexLocker lock(&g_mutex);
    g_answerer = std::move(a);
}

void MessageBoxes::installFromEnvironment() {
    const QString answer = qEnvironmentVariable("LUMADEX_MSGBOX").toLower();
    if (answer.isEmpty()) {
        return;
    }
    // Other non-empty values, "ok" among them, also mean Ok.
    QMessageBox::StandardButton fixed = QMessageBox::Ok;
    if (answer == QLatin1String("yes")) {
        fixed = QMessageBox::Yes;
    } else if (answer == QLatin1String("no")) {
        fixed = QMessageBox::No;
    } else if (answer == QLatin1String("cancel")) {
        fixed = QMessageBox::Cancel;
    }
    setAnswerer([fixed](const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
        QMessageBox::StandardButton chosen = fixed;
        // With "no" set, a box that offers just Ok is answered Ok; with "cancel" set, a Yes/No box
        // is answered Yes, the first offered button in the order below.
        if (!(buttons & chosen)) {
            // Pick the first offered button in a fixed order when the wanted one is not offered.
            for (QMessageBox::StandardButton b :
                 {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
                if (buttons & b) {
                    chosen = b;
                    break;
                }
            }
        }
        console_log(("message box [" + title + "] " + text).toStdString());
        return chosen;
    });
}

QMessageBox::StandardButton MessageBoxes::information(QWidget* parent, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons) {
    if (const Answerer a = answerer()) {
        return a(title, text, buttons);
    }
    return show(parent, title, text, buttons);
}

QMessageBox::StandardButton MessageBoxes::system(const QString& text, QMessageBox::StandardButtons buttons) {
    if (const Answerer a = answerer()) {
        return a(displayName(), text, buttons);
    }
#ifdef Q_OS_WIN
    // The system's own box: it needs no application object and may be shown from any thread.
    const bool question = buttons.testFlag(QMessageBox::Yes) && buttons.testFlag(QMessageBox::No);
    const platform::BoxAnswer answer =
        platform::message_box(displayName().toStdString(), text.toStdString(),
                              question ? platform::BoxButtons::YesNo : platform::BoxButtons::Ok);
    // An answer other than Yes or No is reported as Ok.
    return answer == platform::BoxAnswer::Yes  ? QMessageBox::Yes
           : answer == platform::BoxAnswer::No ? QMessageBox::No
                                               : QMessageBox::Ok;
#else
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // QApplication keeps references to argc and argv, so these locals are declared before it
        // and outlive it.
        int argc = 1;
        char name[] = "Lumadex";
        char* argv[] = {name, nullptr};
        QApplication temporary(argc, argv);
        // The translator belongs to the temporary application and goes with it; an application
        // object created later needs its own installation.
        installChineseTranslations(paths::programDir());
        return show(nullptr, displayName(), text, buttons);
    }
    // Shown directly here, because a blocking queued call to one's own thread would deadlock.
    if (QThread::currentThread() == app->thread()) {
        return show(nullptr, displayName(), text, buttons);
    }
    QMessageBox::StandardButton result = QMessageBox::NoButton;
    // Capturing by reference is sound because this thread waits until the lambda has finished. The
    // GUI thread must be running its event loop, or the wait does not end.
    QMetaObject::invokeMethod(
        app, [&] { result = show(nullptr, displayName(), text, buttons); }, Qt::BlockingQueuedConnection);
    return result;
#endif
}

}  // namespace qutils
