/*
 * Puts an icon with a menu in the system tray and turns menu choices and clicks into signals, with
 * one implementation for Windows and one for the other platforms. On Windows, start() launches a
 * thread that builds the icon, publishes it in tray_ and pumps its messages, while other threads
 * reach it only under trayMutex_. Elsewhere Qt's tray icon lives on the caller's thread, and a
 * timer follows the tray host as it comes and goes. In both, OnDestroy() takes the icon down for
 * good by setting removed_, and the destructor releases what start() made. An optional promote.txt
 * adds one more menu entry when readPromote() accepts it.
 */
#include "qutils/traythread.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include "qutils/common.h"
#include "qutils/paths.h"

#ifdef Q_OS_WIN
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <objbase.h>
// clang-format on

#include <optional>
#include <string>

#include "taskbaricon/TaskBarIcon.h"
#endif

namespace qutils {

namespace {

void log(const QString& text) {
    console_log(text.toStdString());
}

}  // namespace

TrayThread::TrayThread(const QString& iconPath, const QString& title, QObject* parent,
                       const QString& programDir)
    : QObject(parent), iconPath_(iconPath), title_(title), programDir_(programDir) {
#ifdef Q_OS_WIN
    // Explorer's notification area: when it is not there yet, the icon comes as soon as it starts.
    available_ = true;
#else
    available_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!available_) {
        unavailableReason_ =
            QStringLiteral("no system tray host on the \"%1\" platform").arg(QGuiApplication::platformName());
    }
#endif
}

TrayThread::~TrayThread() {
#ifdef Q_OS_WIN
    // End the tray thread's pump (OnDestroy may already have) and wait for it to take its icon
    // down on its own thread, the only one that can destroy the window.
    {
        // Setting removed_ and reading the thread id under one lock leaves run() two cases: it has
        // published its id and gets WM_QUIT, or it has not and will see removed_ and skip the
        // pump. The lock must be released before join(), because run() takes the same mutex on its
        // way out.
        std::lock_guard<std::mutex> lock(trayMutex_);
        removed_ = true;
        if (trayThreadId_ != 0) {
            PostThreadMessageW(trayThreadId_, WM_QUIT, 0, 0);
        }
    }
    // Not joinable when start() was never called. The thread uses this object throughout, so it
    // has to end before the members go.
    if (thread_.joinable()) {
        thread_.join();
    }
#endif
    // Neither object has a parent, and setContextMenu() does not take the menu over, so both are
    // deleted here, the icon before the menu it refers to. The Windows start() creates neither.
    delete icon_;
    delete menu_;
}

QUrl TrayThread::projectUrl() {
    return QUrl(QStringLiteral(LUMADEX_PROJECT_URL));
}

// Writes *name and *url only on success and *why only on failure, so a refused file leaves the
// caller's label and address as they were.
bool TrayThread::readPromote(const QString& file, QString* name, QUrl* url, QString* why) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot open (%1)").arg(in.errorString());
        return false;
    }
    // Only the first line counts; a file without line breaks is read up to a sane length.
    const QByteArray line = in.readLine(64 * 1024).trimmed();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = QStringLiteral("the first line is not a JSON object");
        return false;
    }
    const QJsonObject object = doc.object();
    // toString() gives an empty string for a value that is not a string, so {"name": 5} is refused
    // just like a missing name. Trimming serves the test alone: an accepted label keeps its
    // blanks.
    const QString label = object.value(QStringLiteral("name")).toString();
    const QUrl address(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (label.trimmed().isEmpty()) {
        *why = QStringLiteral("\"name\" is missing or not a text");
        return false;
    }
    // The entry opens a web page; any other kind of address (a local file, a program) is refused.
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *why = QStringLiteral("\"url\" is not an http or https address");
        return false;
    }
    *name = label;
    *url = address;
    return true;
}

#ifdef Q_OS_WIN
// A thread that has already finished stays joinable until the destructor joins it, so a second
// call does nothing even then.
void TrayThread::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void TrayThread::run() {
    // ShellExecuteW, which opens the browser from this thread, wants COM on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const QString dir = programDir_.isEmpty() ? paths::programDir() : programDir_;
    const QString promote = dir + QStringLiteral("/promote.txt");
    // Stays empty when promote.txt is absent or refused; the menu builder is told so through the
    // empty optional.
    std::optional<std::string> promoteLabel;
    QUrl promoteUrl;
    if (QFileInfo::exists(promote)) {
        QString name;
        QString why;
        if (readPromote(promote, &name, &promoteUrl, &why)) {
            promoteLabel = name.toStdString();
        } else {
            log(QStringLiteral("promote.txt ignored: %1: %2").arg(why, promote));
        }
    }

    taskbaricon::ProgramMenuActions actions;
    // These callbacks emit on the tray thread. With Qt's default connection type a receiver living
    // in the GUI thread gets the signal queued; a direct connection would run its slot here
    // instead.
    actions.exit = [this] { emit exit(); };
    actions.restart = [this] { emit restart(); };
    actions.update = [this] { emit update(); };
    actions.help = [this] { emit help(); };
    actions.project_page = [this] { openUrl(projectUrl()); };
    // Copies promoteUrl at this point, so it has to come after readPromote() has filled it.
    actions.promote = [this, promoteUrl] { openUrl(promoteUrl); };
    actions.setting = [this] { emit setting(); };
    try {
        taskbaricon::TaskBarIcon tray(
            QDir::toNativeSeparators(iconPath_).toStdString(), title_.toStdString(),
            taskbaricon::MenuStyle::normal,
            taskbaricon::program_menu(actions, promoteLabel,
                                      QDir::toNativeSeparators(dir + QStringLiteral("/icon")).toStdString()),
            [this] { emit show(); }, nullptr, 12);
        bool pump = false;
        {
            // The test of removed_ and the publishing of tray_ share one lock, so OnDestroy() or
            // the destructor cannot slip in between and leave a pump running that nobody ends.
            std::lock_guard<std::mutex> lock(trayMutex_);
            if (!removed_) {
                tray_ = &tray;
                trayThreadId_ = GetCurrentThreadId();
                pump = true;
            }
        }
        if (pump) {
            taskbaricon::run_message_pump();
        }
        // Declared after tray, this lock is released before the icon is destroyed. By then tray_
        // is null, so a later ShowToast() or OnDestroy() finds nothing to call.
        std::lock_guard<std::mutex> lock(trayMutex_);
        tray_ = nullptr;  // before the icon itself goes
    } catch (const std::exception& e) {
        log(QStringLiteral("tray icon not shown: %1").arg(QString::fromStdString(e.what())));
    }
    // Balances only a successful CoInitializeEx, and comes after the try block so that the icon is
    // already gone.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

bool TrayThread::ShowToast(const QString& msg) {
    // Held across the call, so run() cannot clear tray_ and destroy the icon in the middle of a
    // toast.
    std::lock_guard<std::mutex> lock(trayMutex_);
    return tray_ && !removed_ && tray_->ShowToast("提示", msg.toStdString(), 0);
}

void TrayThread::OnDestroy() {
    std::lock_guard<std::mutex> lock(trayMutex_);
    removed_ = true;  // a tray thread still starting takes its icon down at once
    if (tray_) {
        // Removes the icon; its quit message goes to this (the GUI) thread, which is ending.
        tray_->OnDestroy();
        // The tray thread's pump ends too, so that its window goes with it.
        PostThreadMessageW(trayThreadId_, WM_QUIT, 0, 0);
    }
}

void TrayThread::openUrl(const QUrl& url) {
    // On the tray thread: the shell's own call, not QDesktopServices, which belongs to the GUI thread.
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; anything up to 32 is an error code.
    if (result <= 32) {
        log(QStringLiteral("cannot open the address in a browser (%1): %2")
                .arg(QString::number(static_cast<qlonglong>(result)), url.toString()));
    }
}

#else

void TrayThread::start() {
    // The menu doubles as the mark that start() has run: a second call would otherwise build
    // another icon and timer.
    if (menu_) {
        return;
    }
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("tray_menu"));
    const auto add = [this](const char* objectName, const QString& text) {
        QAction* action = menu_->addAction(text);
        action->setObjectName(QLatin1String(objectName));
        return action;
    };
    const auto separator = [this](const char* objectName) {
        menu_->addSeparator()->setObjectName(QLatin1String(objectName));
    };

    connect(add("tray_setting", QStringLiteral("设置")), &QAction::triggered, this, &TrayThread::setting);
    separator("tray_separator_222");
    const QString dir = programDir_.isEmpty() ? paths::programDir() : programDir_;
    const QString promote = dir + QStringLiteral("/promote.txt");
    if (QFileInfo::exists(promote)) {
        QString name;
        QUrl url;
        QString why;
        if (readPromote(promote, &name, &url, &why)) {
            // The address is captured by copy, since the local is gone long before the entry is
            // clicked.
            connect(add("tray_promote", name), &QAction::triggered, this, [this, url] { openUrl(url); });
        } else {
            log(QStringLiteral("promote.txt ignored: %1: %2").arg(why, promote));
        }
    }
    connect(add("tray_project", QStringLiteral("开源地址")), &QAction::triggered, this,
            [this] { openUrl(projectUrl()); });
    separator("tray_separator_333");
    connect(add("tray_help", QStringLiteral("帮助")), &QAction::triggered, this, &TrayThread::help);
    connect(add("tray_update", QStringLiteral("检查更新")), &QAction::triggered, this, &TrayThread::update);
    separator("tray_separator_111");
    connect(add("tray_restart", QStringLiteral("重新启动")), &QAction::triggered, this, &TrayThread::restart);
    connect(add("tray_exit", QStringLiteral("退出")), &QAction::triggered, this, &TrayThread::exit);

    QIcon icon(iconPath_);
    // A QIcon made from a path need not be null when the file is absent, hence the separate
    // existence test.
    if (!QFileInfo::exists(iconPath_) || icon.isNull()) {
        icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    // Created even without a tray host, so that checkHost() only has to show it later.
    icon_ = new QSystemTrayIcon(icon);
    icon_->setToolTip(title_);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            emit show();
        }
    });
    if (available_) {
        icon_->show();
    } else {
        log(QStringLiteral(
                "tray icon not shown (%1): the window is minimised instead of hidden, so that it stays "
                "reachable, until a tray host appears")
                .arg(unavailableReason_));
    }
    // A tray host may come and go while the program runs: started after the program at log-on, or
    // restarted by the desktop.
    hostTimer_ = new QTimer(this);
    hostTimer_->setInterval(kHostPollMs);
    connect(hostTimer_, &QTimer::timeout, this, &TrayThread::checkHost);
    hostTimer_->start();
}

void TrayThread::checkHost() {
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    // Acts on changes only: starting from available, polls of yes, no, no, yes give two signals,
    // false and then true. After OnDestroy(), removed_ keeps a returning host from bringing the
    // icon back.
    if (now == available_ || removed_) {
        return;
    }
    available_ = now;
    if (now) {
        unavailableReason_.clear();
        log(QStringLiteral("a tray host appeared: tray icon shown"));
        icon_->show();
    } else {
        unavailableReason_ = QStringLiteral("the tray host on the \"%1\" platform went away")
                                 .arg(QGuiApplication::platformName());
        log(QStringLiteral("tray icon lost (%1)").arg(unavailableReason_));
        // Shown again, from scratch, when a host comes back.
        icon_->hide();
    }
    // Comes last, so a receiver that asks this object about its state already finds the new one.
    emit availabilityChanged(now);
}

bool TrayThread::ShowToast(const QString& msg) {
    // Covers a call before start(), a lost host and an icon hidden by OnDestroy(). True means the
    // message was handed to the tray, not that it was seen.
    if (!icon_ || !available_ || !icon_->isVisible()) {
        return false;
    }
    icon_->showMessage(QStringLiteral("提示"), msg, QSystemTrayIcon::Information);
    return true;
}

void TrayThread::OnDestroy() {
    removed_ = true;
    // Timer and icon are null until start() has run, so this may be called before it. The icon is
    // only hidden here; the destructor deletes it.
    if (hostTimer_) {
        hostTimer_->stop();
    }
    if (icon_) {
        icon_->hide();
    }
}

void TrayThread::openUrl(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        log(QStringLiteral("cannot open the address in a browser: %1").arg(url.toString()));
    }
}

#endif

}  // namespace qutils
