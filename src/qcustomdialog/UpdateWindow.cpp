/*
 * Asks a server for the latest version and tells the user whether it differs from the running one.
 * The window starts a checker thread as soon as it is built. The thread downloads a small text,
 * saves it as update.txt, reads it back and parses its first line as JSON. Failures inside the
 * thread travel as exceptions up to run(), which turns the outcome into one of three signals.
 * Those signals arrive in the window's thread, set the label and reveal the buttons that make
 * sense.
 */
#include "qcustomdialog/UpdateWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextCodec>
#include <stdexcept>

#include "qutils/logger.h"
#include "ui_update.h"

namespace qcustomdialog::update {

namespace {

// The message is stored as UTF-8, and run() decodes it the same way for the log.
[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// No answer came from the server (no host, no route, refused, a certificate not trusted, timed out):
// the user is told why, in Qt's words.
class Unreachable : public std::runtime_error {
  public:
    Unreachable(const QString& what, const QString& reason)
        : std::runtime_error(what.toStdString()), reason_(reason) {}
    QString reason() const { return reason_; }

  private:
    QString reason_;
};

}  // namespace

// Everything run() needs is copied in here, before start(), so the thread never has to ask the
// window for anything.
RelayUpdateThread::RelayUpdateThread(const QString& dir_path, const QString& version,
                                     std::shared_ptr<qutils::Logger> logger, const QString& update_url,
                                     const QString& caBundle, QObject* parent)
    : QThread(parent),
      dir_path(dir_path),
      version(version),
      logger(std::move(logger)),
      update_url(update_url),
      caBundle_(caBundle) {}

QStringList RelayUpdateThread::parseFirstLine(const QByteArray& content) {
    // Without a line break the whole content is the first line. With "\r\n" the cut at '\n' leaves
    // a trailing '\r', which is removed next.
    int end = content.indexOf('\n');
    QByteArray line = end < 0 ? content : content.left(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    // Checked on the raw bytes, because the decoder would swallow the mark and the line would then
    // pass unnoticed.
    if (line.startsWith("\xEF\xBB\xBF")) {
        fail(QStringLiteral("更新文件以字节顺序标记开头"));
    }
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(line.constData(), line.size(), &state);
    if (state.invalidChars > 0) {
        fail(QStringLiteral("更新文件第一行不是 UTF-8"));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(QStringLiteral("更新文件第一行不是 JSON 对象（%1）").arg(parseError.errorString()));
    }
    const QJsonObject object = document.object();
    const QJsonValue newVersion = object.value(QStringLiteral("version"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    // A missing member reads as undefined and so fails here as well, as does a number such as
    // {"version": 3}.
    if (!newVersion.isString() || !url.isString()) {
        fail(QStringLiteral("更新文件缺少文本成员 version 或 url"));
    }
    // The page is handed to the desktop's opener: only a web address may come from the network.
    const QUrl page(url.toString(), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    // The host test refuses addresses like "http:page" that have a web scheme but name no server.
    if (!page.isValid() || page.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        fail(QStringLiteral("更新文件的 url 不是网页地址：%1").arg(url.toString()));
    }
    // The order is fixed: version first, page second. run() and UpdateWindow::need() read the list
    // by position.
    return {newVersion.toString(), url.toString()};
}

QByteArray RelayUpdateThread::fetch() {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // A bundle that does not exist leaves Qt's default certificates in force, while one that
    // exists but holds no certificate ends the check. A usable bundle replaces the defaults rather
    // than adding to them.
    if (!caBundle_.isEmpty() && QFileInfo::exists(caBundle_)) {
        const QList<QSslCertificate> bundle = QSslCertificate::fromPath(caBundle_, QSsl::Pem);
        if (bundle.isEmpty()) {
            fail(QStringLiteral("证书文件中没有可用的证书：%1").arg(caBundle_));
        }
        ssl.setCaCertificates(bundle);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QNetworkRequest request{QUrl(update_url)};
    request.setSslConfiguration(ssl);
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(kTimeoutMs);

    // The manager and the loop are created here so that they belong to the checker's thread; the
    // thread object itself lives in the thread that created it. The local loop makes the
    // asynchronous request look like a blocking call.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply* reply = manager.get(request);
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        // Exactly kMaxBytes is still accepted. The flag keeps abort() from being called twice and
        // tells this ending from a network error.
        if (received > kMaxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes the reply before anything below can throw. It is declared after the manager and so
    // destroyed before it, which keeps the manager from deleting the reply a second time.
    const std::unique_ptr<QNetworkReply> owned(reply);

    // Must come before the status test: an aborted reply may already carry a status, and its
    // cut-off body would then be taken for the answer.
    if (tooLarge) {
        fail(QStringLiteral("更新文件超过 %1 字节：%2").arg(kMaxBytes).arg(update_url));
    }
    // An answer with a status (a 404 page too) is kept and judged by its content; no answer is a failure.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        throw Unreachable(QStringLiteral("无法下载更新文件（%1）：%2").arg(reply->errorString(), update_url),
                          reply->errorString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only logged, not thrown: a 404 page goes on to the parser, which refuses it unless its first
    // line is a valid update object.
    if (reply->error() != QNetworkReply::NoError) {
        LOG_INFO(
            logger,
            QStringLiteral("更新地址回应 %1（%2）：%3").arg(status).arg(reply->errorString(), update_url));
    }
    return reply->readAll();
}

void RelayUpdateThread::run() {
    try {
        const QByteArray body = fetch();
        const QString local = QDir(dir_path).absoluteFilePath(QStringLiteral("update.txt"));
        QSaveFile out(local);
        // QSaveFile replaces update.txt only in commit(), so a failed write leaves the former file
        // as it was.
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit()) {
            fail(QStringLiteral("无法写入文件（%1）：%2").arg(out.errorString(), local));
        }
        QFile in(local);
        if (!in.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("无法打开文件（%1）：%2").arg(in.errorString(), local));
        }
        const QStringList content = parseFirstLine(in.readAll());
        // The versions are compared as text, not by order: "2.0" and "2.0.0" differ, and an older
        // version on the server is reported too.
        if (content[0] != version) {
            emit need(content);
        } else {
            emit noneed();
        }
    } catch (const Unreachable& e) {
        LOG_INFO(logger, QStringLiteral("检查更新失败：") + QString::fromStdString(e.what()));
        emit error(e.reason());
    } catch (const std::exception& e) {
        LOG_INFO(logger, QStringLiteral("检查更新失败：") + QString::fromStdString(e.what()));
        // The empty reason makes the window show its general network message; the details are only
        // in the log.
        emit error(QString());
    }
}

}  // namespace qcustomdialog::update

UpdateWindow::UpdateWindow(const Inputs& inputs, QWidget* parent)
    : QMainWindow(parent),
      child(std::make_unique<Ui_UpdateWindow>()),
      version(inputs.Version),
      update_url(inputs.UpdateUrl),
      in_(inputs) {
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("检查更新"));
    // Done before RelayUpdate() below, which hands this logger to the checker.
    if (!in_.logger) {
        in_.logger = std::make_shared<qutils::Logger>();
    }
    // Kept in a member so that the way a page is opened can be replaced after construction.
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    connect(child->cancel, &QPushButton::clicked, this, &UpdateWindow::cancel_);
    connect(child->ok, &QPushButton::clicked, this, &UpdateWindow::ok_);
    // Both buttons stay hidden until an answer arrives; ok appears only when there is a page to
    // open.
    child->ok->hide();
    child->cancel->hide();
    RelayUpdate();
}

// Defined here, where ui_update.h has made the form's type complete, as unique_ptr needs for
// deleting it.
UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::RelayUpdate() {
    using qcustomdialog::update::RelayUpdateThread;
    // Without a parent: a check still running when the window closes ends on its own, its signals
    // go nowhere (the connections die with the window), and it deletes itself.
    auto* checker = new RelayUpdateThread(in_.DataPath, version, in_.logger, update_url, in_.CaBundle);
    // The signals are emitted in the checker's thread, so Qt queues them and the slots run in the
    // window's thread.
    connect(checker, &RelayUpdateThread::need, this, &UpdateWindow::need);
    connect(checker, &RelayUpdateThread::noneed, this, &UpdateWindow::noneed);
    connect(checker, &RelayUpdateThread::error, this, &UpdateWindow::error);
    connect(checker, &QThread::finished, checker, &QObject::deleteLater);
    checker->start();
}

void UpdateWindow::need(const QStringList& content) {
    update_version = content.value(0);
    software_url = content.value(1);
    child->label->setText(QStringLiteral("发现新版本：Luma Dex V") + update_version);
    child->ok->show();
    child->cancel->show();
}

void UpdateWindow::noneed() {
    child->label->setText(QStringLiteral("当前已经是最新版本"));
    child->cancel->show();
}

void UpdateWindow::error(const QString& reason) {
    child->label->setText(reason.isEmpty() ? QStringLiteral("当前网络错误（请检查网络，关闭代理）")
                                           : QStringLiteral("无法连接更新服务器：") + reason);
    child->cancel->show();
}

void UpdateWindow::ok_() {
    // Before need() has run, software_url is not set; ok is hidden until then, so a click always
    // finds both values filled.
    if (version != update_version) {
        if (!openUrl(QUrl(software_url))) {
            LOG_INFO(in_.logger, QStringLiteral("无法打开网页：") + software_url);
        }
    }
    // The window closes even if the page could not be opened, and closing deletes it.
    close();
}

void UpdateWindow::cancel_() {
    close();
}
