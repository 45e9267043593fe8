// Launcher: fixes the start-up values, runs the one-shot file-manager entry operations, keeps the
// program to one instance through the relay port (a later launch hands its folder, or an exit
// request, to the running instance and ends), then opens the main window.
//
// The relay port is bound on the loopback address 127.0.0.1 and sent to there, never on the address
// the host name resolves to: that can be a network address and would open the port to the network.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QIcon>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUdpSocket>
#include <memory>

#include "Lumadex.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/paths.h"

namespace {

const QString kName = QStringLiteral("Lumadex");
const QString kDisplayName = QStringLiteral("Luma Dex");
const QString kVersion = QStringLiteral("1.0.0.2");
constexpr quint16 kRelayPort = 60111;

void log(const QString& text) {
    qutils::console_log(text.toStdString());
}

// One datagram to the running instance; not confirmed, lost when nobody listens.
void relay(const QByteArray& payload) {
    QUdpSocket socket;
    const qint64 sent = socket.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), kRelayPort);
    if (sent != payload.size()) {
        log(QStringLiteral("无法发送中转数据（%1）").arg(socket.errorString()));
    }
}

// The certificate bundle beside the program serves every HTTPS request of the process; without it
// the system store does.
void useCertificateBundle(const QString& curPath) {
    const QString bundle = QDir(curPath).filePath(QStringLiteral("cacert.pem"));
    if (!QFileInfo::exists(bundle)) {
        return;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(bundle, QSsl::Pem);
    if (certs.isEmpty()) {
        log(QStringLiteral("证书文件无可用证书，使用系统证书：%1").arg(bundle));
        return;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(conf);
}

// The one-shot runs: create or remove both file-manager entries, folder kind first.
int menuRun(bool create, const QString& logoPath, const QString& exePath) {
    const std::string name = kName.toStdString();
    const platform::MenuKind kinds[] = {platform::MenuKind::Directory,
                                        platform::MenuKind::DirectoryBackground};
    for (const platform::MenuKind kind : kinds) {
        const platform::ShellResult r =
            create ? platform::create_right_menu(name, logoPath.toStdString(), exePath.toStdString(),
                                                 (kDisplayName + QStringLiteral(" 搜索")).toStdString(), kind)
                   : platform::remove_right_menu(name, kind);
        if (!r) {
            log(QString::fromStdString(r.message));
            qutils::MessageBoxes::system(QString::fromStdString(r.message));
            return 0;
        }
    }
    log(create ? QStringLiteral("已创建右键菜单") : QStringLiteral("已删除右键菜单"));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qutils::MessageBoxes::installFromEnvironment();
    platform::set_c_locale();

    // Start-up values. ExePath is the running executable itself, so that autostart and the folder
    // entries work from any working folder.
    QString exePath = QString::fromStdString(platform::executable_path());
    if (exePath.isEmpty()) {
        exePath = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    }
    const QString curPath = QFileInfo(exePath).absolutePath();
    const QString logoPath = QDir(curPath).filePath(QStringLiteral("icon/logo.ico"));
    const QString updateUrl = QStringLiteral(LUMADEX_UPDATE_URL);

    // Only the last argument counts. Its bytes are relayed unchanged.
    const bool hasArgument = argc > 1;
    const QByteArray lastBytes = hasArgument ? QByteArray(argv[argc - 1]) : QByteArray();
    const QString last = QString::fromUtf8(lastBytes);
    QString dirPath;
    if (hasArgument) {
        if (last == QLatin1String("set_menu")) {
            return menuRun(true, logoPath, exePath);
        }
        if (last == QLatin1String("del_menu")) {
            return menuRun(false, logoPath, exePath);
        }
        // The restart marker: the program's own path (or, as elsewhere, a name ending in ".exe").
        if (!last.endsWith(QLatin1String(".exe")) && last != exePath) {
            dirPath = last;
        }
    }

    // The single-instance guard. Address reuse stays off: with SO_REUSEADDR two instances could bind
    // the same port.
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QHostAddress::LocalHost), kRelayPort, QAbstractSocket::DontShareAddress)) {
        log(QStringLiteral("中转端口 %1 已被占用（%2），交给正在运行的实例")
                .arg(kRelayPort)
                .arg(socket->errorString()));
        socket.reset();
        if (hasArgument) {
            relay(lastBytes);
        } else if (qutils::MessageBoxes::system(
                       QStringLiteral("提示：%1程序后台运行中\n是否停止当前正在运行的%1？").arg(kDisplayName),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            relay(QByteArrayLiteral("exit_"));
        }
        return 0;
    }

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // The application object sets the locale from the environment; put the program's back.
    platform::set_c_locale();
    // Qt's own texts (box buttons, file dialogs, text-field menus) in Chinese on every system.
    const QString translation = qutils::installChineseTranslations(curPath);
    log(translation.isEmpty()
            ? QStringLiteral("未找到 Qt 中文翻译 qtbase_zh_CN.qm，Qt 自带的文字将显示为英文")
            : QStringLiteral("已加载 Qt 中文翻译：%1").arg(translation));
    useCertificateBundle(curPath);

    const QString dataDir = qutils::paths::dataDir();
    log(QStringLiteral("程序文件夹：%1；数据文件夹：%2（%3）")
            .arg(curPath, dataDir, qutils::paths::dataDirReason()));

    MainWindow window(logoPath, kDisplayName + QLatin1Char(' ') + kVersion, socket.release(), kVersion,
                      updateUrl, curPath, dirPath, kDisplayName, kName, logoPath, exePath);
    window.setWindowTitle(kDisplayName + QLatin1Char(' ') + kVersion + QStringLiteral(" 开源软件"));
    window.setWindowIcon(QIcon(logoPath));
    window.show();
    return app.exec();
}
