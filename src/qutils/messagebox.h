// Every modal box of the program goes through here, so that a test (or a headless run) can answer it
// and no headless run ever blocks on a box nobody sees. Qt's own texts on those boxes (and on the file
// dialogs and the menus of text fields) come from Qt's Chinese translation, installed here too.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace qutils {

class MessageBoxes {
  public:
    // Answers a box instead of showing it: receives the title, the text and the offered buttons.
    using Answerer = std::function<QMessageBox::StandardButton(const QString&, const QString&,
                                                               QMessageBox::StandardButtons)>;

    // An information box owned by `parent` (GUI thread).
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // A box without owner, captioned with the display name (what the launcher and the system
    // operations show). Callable from any thread. On Windows it is the system's message box (an OK
    // box, or Yes and No when both are offered). Elsewhere a box asked for off the GUI thread is shown
    // on the GUI thread and waited for; before the application object exists a temporary one shows it.
    static QMessageBox::StandardButton system(const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // Installs an answerer for the whole process (tests); an empty function shows real boxes again.
    static void setAnswerer(Answerer answerer);

    // LUMADEX_MSGBOX=yes|no|ok|cancel answers every box with that button and logs it to the console,
    // so that a program started by a script or under Xvfb never waits on a box. Read once at start.
    static void installFromEnvironment();

    // The caption of system boxes ("Luma Dex").
    static QString displayName();
};

// Puts Qt's own texts (the buttons of every box, the file dialogs, the menu of every text field) into
// Chinese, whatever the system's language: installs qtbase_zh_CN.qm on the running application, looked
// for in `programDir`, then in its translations/ folder, then in Qt's translations folder. Also makes
// Chinese the default locale of the widgets. Returns the file loaded, or an empty text when none was
// found (the texts then stay English; the caller logs it).
QString installChineseTranslations(const QString& programDir);

}  // namespace qutils
