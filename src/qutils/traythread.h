// The tray icon with its menu and the completion balloon. On Linux the desktop's own tray (a
// QSystemTrayIcon with a QMenu) does the work, so the object lives on the GUI thread and needs no
// thread of its own; start() keeps the shape of a thread object for its owner. On Windows start()
// runs a thread of its own that owns a taskbaricon::TaskBarIcon and its message pump; the menu's
// choices come back as this object's signals, queued to the receivers' threads.
//
// Menu, top to bottom: 设置, separator, [promote.txt entry,] 开源地址, separator, 帮助, 检查更新,
// separator, 重新启动, 退出. A left click on the icon emits show().
//
// Where no tray host exists (offscreen, a bare X server), isAvailable() is false and
// unavailableReason() says why: the owner must then keep its window reachable (minimise instead of
// hide), since there is no icon to bring it back from. A host may start after the program (at log-on
// the program is often started before the panel): the host is looked for every second, the icon is
// shown as soon as one appears, and availabilityChanged() tells the owner, in both directions.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#ifdef Q_OS_WIN
#include <mutex>
#include <thread>

namespace taskbaricon {
class TaskBarIcon;
}
#endif

class QMenu;
class QAction;
class QTimer;
class QSystemTrayIcon;

namespace qutils {

class TrayThread : public QObject {
    Q_OBJECT
  public:
    // iconPath: the tray icon file (logo.ico; a missing file gives the standard application icon);
    // title: the hover text ("Luma Dex 1.0.0.2"); programDir: where promote.txt is looked for
    // (empty: the program folder).
    TrayThread(const QString& iconPath, const QString& title, QObject* parent = nullptr,
               const QString& programDir = QString());
    ~TrayThread() override;

    // Reads promote.txt, builds the menu and shows the icon (when a tray host exists).
    void start();

    // The completion balloon: title "提示", text `msg`. Returns false when nothing could be shown
    // (no tray host, icon removed).
    bool ShowToast(const QString& msg);

    // Removes the icon (exit and restart).
    void OnDestroy();

    // Whether a tray host exists now; first decided at construction, then followed by start()'s look
    // for the host every kHostPollMs.
    bool isAvailable() const { return available_; }
    QString unavailableReason() const { return unavailableReason_; }

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return icon_; }

    // The project page the menu opens.
    static QUrl projectUrl();

    // The entry promote.txt asks for: its first line must be a JSON object with the text members
    // "name" and "url" (an http or https address). False (with the reason) otherwise.
    static bool readPromote(const QString& file, QString* name, QUrl* url, QString* why);

    static constexpr int kHostPollMs = 1000;

  signals:
    // A tray host appeared (the icon is now shown) or went away (the icon can no longer be reached).
    void availabilityChanged(bool available);
    void setting();
    void show();
    void help();
    void exit();
    void update();
    void restart();

  private:
    void openUrl(const QUrl& url);

    QString iconPath_;
    QString title_;
    QString programDir_;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    bool available_ = false;
    QString unavailableReason_;

#ifdef Q_OS_WIN
    // The tray thread: builds the icon, then pumps its messages until OnDestroy or the destructor.
    void run();

    std::thread thread_;
    std::mutex trayMutex_;                      // guards the three members below
    taskbaricon::TaskBarIcon* tray_ = nullptr;  // set while the tray thread's pump runs
    unsigned long trayThreadId_ = 0;
    bool removed_ = false;  // OnDestroy or the destructor came first
#else
    // Follows the tray host: shows the icon when one appears, hides it when it goes away.
    void checkHost();

    QTimer* hostTimer_ = nullptr;
    bool removed_ = false;  // OnDestroy came: the icon stays down whatever the host does
#endif
};

}  // namespace qutils
