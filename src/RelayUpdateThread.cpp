#include "RelayUpdateThread.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextCodec>
#include <QUdpSocket>

#include "platform/shell.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"

namespace {

void log(const QString& text) {
    qutils::console_log(text.toStdString());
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
    const bool firstRun = !QFileInfo::exists(settingPath_);
    qutils::SettingStorePtr store;
    try {
        store = std::make_shared<qutils::SettingStore>(settingPath_, iconDir_);
        if (firstRun) {
            store->writeDefaults(iconDir_);
        }
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        log(QStringLiteral("无法打开设置文件（%1）：%2").arg(why, settingPath_));
        qutils::MessageBoxes::system(QStringLiteral("无法打开设置文件（%1）：%2").arg(why, settingPath_));
        if (firstRun && store) {
            // Half-written defaults would make the next start skip the first-run work.
            store.reset();
            QFile::remove(settingPath_);
        }
        return nullptr;
    }
    if (!firstRun) {
        return store;
    }
    log(QStringLiteral("首次运行：已写入默认设置：%1").arg(settingPath_));

    const platform::ShellResult autoRun = platform::set_auto(name_.toStdString(), exePath_.toStdString());
    if (autoRun) {
        log(QString::fromStdString(autoRun.message));
    } else {
        log(QString::fromStdString(autoRun.message));
        qutils::MessageBoxes::system(QString::fromStdString(autoRun.message));
        store->setValue(QStringLiteral("_auto_run"), false);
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
        store->setValue(QStringLiteral("_right_menu"), false);
    }
    return store;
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
