#include "RelayUpdateThread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextCodec>
#include <QUdpSocket>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/shell.h"
#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"

namespace {

void log(const QString& text) {
    qutils::console_log(text.toStdString());
}

// The files SQLite may keep beside the store: its rollback journal (and, in another journal mode, the
// write-ahead log and its index). They belong to the store and go wherever it goes: a journal left
// behind would be rolled back into whatever file next takes the store's name.
const char* const kCompanions[] = {"", "-journal", "-wal", "-shm"};

void removeStoreFiles(const QString& path) {
    for (const char* suffix : kCompanions) {
        QFile::remove(path + QLatin1String(suffix));
    }
}

// Where a damaged store is kept: its name with ".damaged-" and the time, never over an earlier one.
QString setAsideName(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n) {
        name = base + QLatin1Char('-') + QString::number(n);
    }
    return name;
}

// Renames the store and its companions to `aside`. The companions go first: a journal must never stay
// behind for the fresh store that takes the name, while a failure before the store itself leaves the
// store where it was.
bool moveStoreFiles(const QString& path, const QString& aside, QString* failure) {
    for (int i = static_cast<int>(std::size(kCompanions)) - 1; i >= 0; --i) {
        const QString from = path + QLatin1String(kCompanions[i]);
        if (!QFileInfo::exists(from)) {
            continue;
        }
        // Beside the store, so a plain rename: no copy that could leave half a file behind.
        const QString to = aside + QLatin1String(kCompanions[i]);
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *failure = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(from),
                                                    QString::fromStdString(platform::error_text(errno)));
            return false;
        }
    }
    return true;
}

bool isLocalAddress(const QHostAddress& sender) {
    if (sender.isLoopback()) {
        return true;
    }
    // An IPv4 peer may arrive in its IPv6-mapped form.
    bool mapped = false;
    const quint32 v4 = sender.toIPv4Address(&mapped);
    const QHostAddress plain = mapped ? QHostAddress(v4) : sender;
    if (plain.isLoopback()) {
        return true;
    }
    return QNetworkInterface::allAddresses().contains(plain);
}

}  // namespace

RelayUpdateThread::RelayUpdateThread(QUdpSocket* socket, const QString& settingPath, const QString& name,
                                     const QString& name_, const QString& logoPath, const QString& exePath,
                                     const QString& iconDir, QObject* parent)
    : QThread(parent),
      socket_(socket),
      settingPath_(settingPath),
      name_(name),
      displayName_(name_),
      logoPath_(logoPath),
      exePath_(exePath),
      iconDir_(iconDir) {
    qRegisterMetaType<qutils::SettingStorePtr>("qutils::SettingStorePtr");
    if (socket_) {
        socket_->setParent(nullptr);
        socket_->moveToThread(this);
    }
}

RelayUpdateThread::~RelayUpdateThread() {
    requestInterruption();
    // The listener looks at the request at least four times a second; the first-run work can take
    // longer only while a message box waits for an answer.
    if (!wait(10000)) {
        log(QStringLiteral("启动线程未能按时结束，强制终止"));
        terminate();
        wait();
    }
    // run() deletes the socket on its own thread; here it is only left when the thread never ran.
    delete socket_;
}

qutils::SettingStorePtr RelayUpdateThread::settingdb() {
    for (;;) {
        const bool firstRun = !QFileInfo::exists(settingPath_);
        qutils::SettingStorePtr store;
        try {
            store = std::make_shared<qutils::SettingStore>(settingPath_, iconDir_);
            if (firstRun) {
                store->writeDefaults(iconDir_);
            }
        } catch (const qutils::SettingError& e) {
            store.reset();
            if (firstRun && e.kind() != qutils::SettingError::Kind::Locked) {
                // Half-written defaults would make the next start skip the first-run work.
                removeStoreFiles(settingPath_);
            }
            if (unusableStore(e)) {
                continue;  // retried, or set aside: open again (a first run after a set-aside)
            }
            return nullptr;
        }
        if (!firstRun) {
            if (!store->repairedKeys().isEmpty()) {
                log(QStringLiteral("设置文件缺少 %1 项，已写入默认值：%2")
                        .arg(store->repairedKeys().size())
                        .arg(store->repairedKeys().join(QStringLiteral(", "))));
            }
            return store;
        }
        firstRunRegistrations(*store);
        return store;
    }
}

bool RelayUpdateThread::unusableStore(const qutils::SettingError& e) {
    const QString why = QString::fromUtf8(e.what());
    const QString path = QDir::toNativeSeparators(settingPath_);
    log(QStringLiteral("无法使用设置文件（%1）：%2").arg(why, path));
    switch (e.kind()) {
        case qutils::SettingError::Kind::Locked:
            // The store has already waited kBusyWaitMs for the lock.
            return qutils::MessageBoxes::system(
                       QStringLiteral("设置文件正被其他程序占用，等待 %1 秒后仍无法读取：\n%2\n\n"
                                      "请关闭正在使用它的程序，然后选择“是”重试；选择“否”退出程序。")
                           .arg(qutils::SettingStore::kBusyWaitMs / 1000)
                           .arg(path),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        case qutils::SettingError::Kind::Damaged: {
            const QString aside = setAsideName(settingPath_);
            const auto answer = qutils::MessageBoxes::system(
                QStringLiteral("设置文件已损坏，无法读取：\n%1\n\n"
                               "选择“是”：把它改名为 %2 保留下来，并以默认设置重新开始"
                               "（与第一次运行相同，会重新设置开机自启和右键菜单）。\n"
                               "选择“否”：退出程序，设置文件保持原样。")
                    .arg(path, QFileInfo(aside).fileName()),
                QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                return false;
            }
            QString failure;
            if (!moveStoreFiles(settingPath_, aside, &failure)) {
                log(failure);
                qutils::MessageBoxes::system(
                    QStringLiteral("无法改名损坏的设置文件（%1），程序将退出。").arg(failure));
                return false;
            }
            log(QStringLiteral("损坏的设置文件已改名为 %1，以默认设置重新开始").arg(aside));
            return true;
        }
        case qutils::SettingError::Kind::Unusable:
            break;
    }
    // SQLite's own text (English, often with the path again) stays in the log; the box gives the reason
    // in the user's words and the path once.
    qutils::MessageBoxes::system(QStringLiteral("无法打开设置文件（%1）：\n%2\n\n程序将退出。")
                                     .arg(QString::fromStdString(e.reasonText()), path));
    return false;
}

void RelayUpdateThread::firstRunRegistrations(qutils::SettingStore& store) {
    log(QStringLiteral("首次运行：已写入默认设置：%1").arg(settingPath_));

    const platform::ShellResult autoRun = platform::set_auto(name_.toStdString(), exePath_.toStdString());
    if (autoRun) {
        log(QString::fromStdString(autoRun.message));
    } else {
        log(QString::fromStdString(autoRun.message));
        qutils::MessageBoxes::system(QString::fromStdString(autoRun.message));
        store.setValue(QStringLiteral("_auto_run"), false);
    }

    const bool elevated = platform::right_menu_needs_admin();
    const platform::ShellResult menu =
        platform::set_right_menu(name_.toStdString(), (displayName_ + QStringLiteral(" 搜索")).toStdString(),
                                 logoPath_.toStdString(), exePath_.toStdString());
    if (!menu.message.empty()) {
        log(QString::fromStdString(menu.message));
    }
    if (!menu) {
        // A declined or failed elevated start is only logged; a failed write is shown.
        if (!elevated) {
            qutils::MessageBoxes::system(QString::fromStdString(menu.message));
        }
        store.setValue(QStringLiteral("_right_menu"), false);
    }
}

bool RelayUpdateThread::acceptDatagram(const QByteArray& payload, bool localSender, QString* text,
                                       QString* why) {
    if (!localSender) {
        *why = QStringLiteral("sender is not an address of this machine");
        return false;
    }
    if (payload.size() > kMaxDatagram) {
        *why = QStringLiteral("datagram of %1 bytes is longer than %2").arg(payload.size()).arg(kMaxDatagram);
        return false;
    }
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString decoded =
        QTextCodec::codecForName("UTF-8")->toUnicode(payload.constData(), payload.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        *why = QStringLiteral("datagram is not valid UTF-8");
        return false;
    }
    *text = decoded;
    return true;
}

void RelayUpdateThread::run() {
    // Emitted even without a store, so that the window can say why it stays disabled.
    emit DateBaseCompleted(settingdb());
    if (socket_) {
        serve();
        delete socket_;
        socket_ = nullptr;
    }
}

void RelayUpdateThread::serve() {
    QByteArray buffer;
    while (!isInterruptionRequested()) {
        if (!socket_->hasPendingDatagrams() && !socket_->waitForReadyRead(250)) {
            if (socket_->error() != QAbstractSocket::SocketTimeoutError &&
                socket_->state() != QAbstractSocket::BoundState) {
                log(QStringLiteral("中转端口已关闭：%1").arg(socket_->errorString()));
                return;
            }
            continue;
        }
        while (socket_->hasPendingDatagrams()) {
            // Read the whole datagram, whatever its size, so that an oversized one is dropped whole
            // and never mistaken for a shorter text.
            const qint64 size = socket_->pendingDatagramSize();
            buffer.resize(static_cast<int>(qMax<qint64>(size, 1)));
            QHostAddress sender;
            quint16 port = 0;
            const qint64 got = socket_->readDatagram(buffer.data(), buffer.size(), &sender, &port);
            if (got < 0) {
                break;
            }
            QString text;
            QString why;
            if (!acceptDatagram(buffer.left(static_cast<int>(got)), isLocalAddress(sender), &text, &why)) {
                log(QStringLiteral("丢弃中转数据（%1）：%2:%3").arg(why, sender.toString()).arg(port));
                continue;
            }
            log(QStringLiteral("收到中转数据：%1").arg(text));
            if (text == QLatin1String("exit_")) {
                emit ExitAccepted();
            } else {
                emit DirAccepted(text);
            }
        }
    }
}
