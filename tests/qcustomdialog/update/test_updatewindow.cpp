// The update check against a local HTTPS server on 127.0.0.1 whose certificate is made here with
// openssl and trusted through a test cacert.pem: each answer with the outcome the window shows.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "qcustomdialog/UpdateWindow.h"
#include "qutils/logger.h"
#include "ui_update.h"

using qcustomdialog::update::RelayUpdateThread;

namespace {

// Runs UpdateWindow through whole checks against a TLS server on the loopback address and compares
// its label and buttons with the expected outcome. The certificates and the server with its canned
// answers are made once and shared, while each window gets a data folder of its own; a test picks
// its outcome by the path and the certificate bundle it passes to inputs(). The server runs on the
// test's own event loop, so answers go out only while a test waits, and results are polled with
// timeouts. The parser of the answer's first line is also tested directly, without a network.
const QString kVersion = QStringLiteral("1.0.0.2");

// Makes a self-signed certificate for 127.0.0.1 in `dir`: <name>.crt and <name>.key.
bool makeCertificate(const QString& dir, const QString& name) {
    QProcess openssl;
    // The address stands in subjectAltName because host checks look there before the common name.
    // -nodes leaves the key unencrypted, so QSslKey can read it without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:127.0.0.1,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), dir + QLatin1Char('/') + name + QStringLiteral(".key"),
                   QStringLiteral("-out"), dir + QLatin1Char('/') + name + QStringLiteral(".crt")});
    // waitForFinished is false when openssl cannot be started or takes over 60 seconds. The exit
    // status is tested before the exit code because the code means something only after a normal
    // exit.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// A tiny HTTPS server: each path maps to a raw answer (status line, headers and body).
class HttpsServer : public QTcpServer {
  public:
    // Reads the PEM pair once, and each accepted connection reuses it. The key is loaded as RSA,
    // which must match the rsa:2048 that makeCertificate asks for.
    HttpsServer(const QString& certificate, const QString& key) {
        QFile crt(certificate);
        QFile pem(key);
        crt.open(QIODevice::ReadOnly);
        pem.open(QIODevice::ReadOnly);
        certificate_ = QSslCertificate(crt.readAll(), QSsl::Pem);
        key_ = QSslKey(pem.readAll(), QSsl::Rsa, QSsl::Pem);
    }

    // Stores the complete response for a path, replacing an earlier one. The blank line follows
    // extraHeaders directly, so each extra header must bring its own "\r\n": "/moved" passes
    // "Location: /older\r\n" with an empty body and gets Content-Length 0.
    void answer(const QByteArray& path, int status, const QByteArray& body,
                const QByteArray& extraHeaders = {}) {
        // Any status but 200 and 302 gets the words "Not Found", so another status needs its own
        // branch here.
        const QByteArray reason = status == 200 ? "OK" : status == 302 ? "Found" : "Not Found";
        answers_[path] = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
                         "\r\n" + body;
    }

    // The port is chosen by listen(), so this gives a usable address only after that call; before
    // it serverPort() is 0.
    QString url(const QByteArray& path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()) + QString::fromLatin1(path);
    }

    // Paths in the order their headers were completed. A followed redirect adds two entries,
    // "/moved" and then "/older". The list grows over all tests, so a test must compare with the
    // size it saw at its own start.
    QList<QByteArray> requested;

  protected:
    // Takes the raw descriptor itself so that the socket is a QSslSocket from the start. Nothing
    // is queued for nextPendingConnection(); the connection is served wholly by the signals
    // connected here, and the socket deletes itself once disconnected.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        // A socket that never took the descriptor will not emit disconnected, so it is deleted
        // here instead of through deleteLater.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // The header may arrive in several pieces, so bytes are gathered per socket until the
        // blank line that ends it. The socket is also the context object, which ends the
        // connection to this lambda when it is destroyed.
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            QByteArray& request = pending_[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            // "GET /older HTTP/1.1" splits at the blanks and gives "/older" at index 1; value()
            // returns an empty array if there is no second part.
            const QByteArray path = request.split(' ').value(1);
            requested << path;
            // `request` refers into this hash and is invalid after the removal, so the path had to
            // be taken out first.
            pending_.remove(socket);
            // A path without an answer falls back to the one stored under "*". If that is absent
            // too, nothing is written and the connection just closes.
            socket->write(answers_.value(path, answers_.value("*")));
            // disconnectFromHost() lets the written bytes go out before closing, which fits the
            // "Connection: close" header.
            socket->disconnectFromHost();
        });
        // The certificate and key must be set before the handshake starts. It runs asynchronously,
        // and readyRead then brings decrypted bytes.
        socket->startServerEncryption();
    }

  private:
    QSslCertificate certificate_;
    QSslKey key_;
    QHash<QByteArray, QByteArray> answers_;
    // Unfinished request headers; an entry goes away when its header is complete.
    QHash<QSslSocket*, QByteArray> pending_;
};

}  // namespace

class TestUpdateWindow : public QObject {
    Q_OBJECT

  private slots:
    // A failed check here makes Qt Test skip all the test functions, so a machine without openssl
    // shows one setup failure instead of many misleading outcomes.
    void initTestCase() {
        QVERIFY(certs_.isValid());
        QVERIFY(makeCertificate(certs_.path(), QStringLiteral("server")));
        // This pair is never served. Its certificate is a well-formed bundle that does not vouch
        // for the server, as the "untrusted certificate" row needs.
        QVERIFY(makeCertificate(certs_.path(), QStringLiteral("stranger")));
        // A self-signed certificate is its own root, so a copy of it is enough as the bundle.
        QVERIFY(QFile::copy(certs_.filePath(QStringLiteral("server.crt")),
                            certs_.filePath(QStringLiteral("cacert.pem"))));
        server_ = std::make_unique<HttpsServer>(certs_.filePath(QStringLiteral("server.crt")),
                                                certs_.filePath(QStringLiteral("server.key")));
        // Without a port argument the system picks a free one, so parallel runs do not collide.
        QVERIFY(server_->listen(QHostAddress::LocalHost));
        // The version must stay equal to kVersion. The second line is not JSON and shows that only
        // the first line counts.
        server_->answer("/same", 200,
                        "{\"version\": \"1.0.0.2\", \"url\": \"https://example.org/dl\"}\nsecond line\n");
        server_->answer("/older", 200,
                        "{\"version\": \"1.0.0.1\", \"url\": \"https://example.org/old\"}\r\n");
        // The Location is relative, so the client has to resolve it against this server's address.
        server_->answer("/moved", 302, "", "Location: /older\r\n");
        server_->answer("/missing", 404, "<html><body><h1>404 Not Found</h1></body></html>\n");
        server_->answer("/bom", 200,
                        "\xEF\xBB\xBF{\"version\": \"1.0.0.3\", \"url\": \"https://example.org/dl\"}\n");
        server_->answer("/number", 200, "{\"version\": 2, \"url\": \"https://example.org/dl\"}\n");
        server_->answer("/local", 200, "{\"version\": \"9\", \"url\": \"file:///bin/sh\"}\n");
        logger_ = std::make_shared<qutils::Logger>();
        logger_->setConsoleEnabled(false);
    }

    // `bundle` is a file name inside certs_. A `label` that ends in a full-width colon is only the
    // start of the expected text; the others must match whole.
    void outcomes_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("okShown");
        const QString trusted = QStringLiteral("cacert.pem");
        const QString error = QStringLiteral("当前网络错误（请检查网络，关闭代理）");
        QTest::newRow("equal version")
            << QByteArray("/same") << trusted << QStringLiteral("当前已经是最新版本") << false;
        QTest::newRow("older version is offered")
            << QByteArray("/older") << trusted << QStringLiteral("发现新版本：Luma Dex V1.0.0.1") << true;
        QTest::newRow("redirect followed")
            << QByteArray("/moved") << trusted << QStringLiteral("发现新版本：Luma Dex V1.0.0.1") << true;
        QTest::newRow("404 page") << QByteArray("/missing") << trusted << error << false;
        QTest::newRow("byte-order mark") << QByteArray("/bom") << trusted << error << false;
        QTest::newRow("version not a text") << QByteArray("/number") << trusted << error << false;
        QTest::newRow("page not a web address") << QByteArray("/local") << trusted << error << false;
        // No answer at all: the reason, in Qt's words, after "无法连接更新服务器：".
        QTest::newRow("untrusted certificate") << QByteArray("/older") << QStringLiteral("stranger.crt")
                                               << QStringLiteral("无法连接更新服务器：") << false;
    }
    void outcomes() {
        QFETCH(QByteArray, path);
        QFETCH(QString, bundle);
        QFETCH(QString, label);
        QFETCH(bool, okShown);
        QTemporaryDir data;
        UpdateWindow window(inputs(path, data.path(), certs_.filePath(bundle)));
        // The server answers only while this thread processes events, so the waiting state can be
        // checked before the QTRY macros start turning the loop.
        QCOMPARE(window.windowTitle(), QStringLiteral("检查更新"));
        QCOMPARE(window.child->label->text(), QStringLiteral("正在检查更新中......"));
        QVERIFY(window.child->ok->isHidden() && window.child->cancel->isHidden());

        // The text after the colon comes from Qt and may vary, so only the prefix is compared, and
        // the size check makes sure that something follows it.
        if (label.endsWith(QStringLiteral("："))) {
            QTRY_VERIFY_WITH_TIMEOUT(window.child->label->text().startsWith(label), 30000);
            QVERIFY2(window.child->label->text().size() > label.size(), "a reason is given");
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(window.child->label->text(), label, 30000);
        }
        // The buttons are checked without a further wait, so the window must set them together
        // with the label. isHidden() is used because the window is never shown here, which would
        // make isVisible() false for every child.
        QCOMPARE(!window.child->ok->isHidden(), okShown);
        QVERIFY(!window.child->cancel->isHidden());
    }

    // A server that cannot be reached: the box names the reason.
    void unreachableServerGivesTheReason() {
        QTemporaryDir data;
        QTcpServer closed;  // a port that was free a moment ago and is closed now
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before close(), after which serverPort() is 0.
        const quint16 port = closed.serverPort();
        closed.close();
        UpdateWindow::Inputs in = inputs("/same", data.path(), certs_.filePath(QStringLiteral("cacert.pem")));
        in.UpdateUrl = QStringLiteral("https://127.0.0.1:%1/update.txt").arg(port);
        UpdateWindow window(in);
        // Cancel is hidden while a check runs, so its appearance marks the end.
        QTRY_VERIFY_WITH_TIMEOUT(!window.child->cancel->isHidden(), 30000);
        const QString text = window.child->label->text();
        // The prefix is 10 characters long, so a size above 10 means that a reason follows it.
        QVERIFY2(text.startsWith(QStringLiteral("无法连接更新服务器：")) && text.size() > 10,
                 qPrintable(text));
    }

    // The body is kept as update.txt in the data folder whatever its status, replacing an older copy.
    void bodyKeptAsUpdateTxt() {
        QTemporaryDir data;
        QFile old(data.filePath(QStringLiteral("update.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 10000 bytes against a new body of 49: if the file were overwritten without being cut,
        // the rest of the old content would show in the comparison.
        old.write(QByteArray(10000, 'x'));
        old.close();
        UpdateWindow window(inputs("/missing", data.path(), certs_.filePath(QStringLiteral("cacert.pem"))));
        QTRY_VERIFY_WITH_TIMEOUT(!window.child->cancel->isHidden(), 30000);
        QFile kept(data.filePath(QStringLiteral("update.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The file is read as soon as Cancel appears, so it must be completely written by then.
        QCOMPARE(kept.readAll(), QByteArray("<html><body><h1>404 Not Found</h1></body></html>\n"));
    }

    // "更新" opens the page named by the file and closes the window; "取消" only closes it.
    void buttons() {
        QTemporaryDir data;
        // The window is expected to delete itself when it closes. It is therefore made on the heap
        // and watched by a QPointer, which turns null at that moment.
        QPointer<UpdateWindow> window =
            new UpdateWindow(inputs("/older", data.path(), certs_.filePath(QStringLiteral("cacert.pem"))));
        QList<QUrl> opened;
        // Stands in for the real opener so that no browser starts. It captures `opened` by
        // reference, so the list must outlive the window.
        window->openUrl = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->child->ok->isHidden(), 30000);
        QCOMPARE(window->update_version, QStringLiteral("1.0.0.1"));
        QCOMPARE(window->software_url, QStringLiteral("https://example.org/old"));
        QTest::mouseClick(window->child->ok, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/old"))});
        QTRY_VERIFY(window.isNull());

        // A second window for the other button. `opened` keeps its one entry from the first, so a
        // size of 1 at the end shows that Cancel opened nothing.
        window =
            new UpdateWindow(inputs("/older", data.path(), certs_.filePath(QStringLiteral("cacert.pem"))));
        window->openUrl = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->child->cancel->isHidden(), 30000);
        QTest::mouseClick(window->child->cancel, Qt::LeftButton);
        QTRY_VERIFY(window.isNull());
        QCOMPARE(opened.size(), 1);
    }

    // A window closed before its check ends is not touched by the late result.
    void closedBeforeTheAnswer() {
        QTemporaryDir data;
        const int before = server_->requested.size();
        QPointer<UpdateWindow> window =
            new UpdateWindow(inputs("/older", data.path(), certs_.filePath(QStringLiteral("cacert.pem"))));
        window->show();
        // Closed before the test has waited for anything, so the server has not yet been able to
        // answer.
        QVERIFY(window->close());
        QTRY_VERIFY(window.isNull());
        // The file appearing shows that the check ran on to its download although the window was
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data.filePath(QStringLiteral("update.txt"))), 30000);
        // Leaves time for the late result to be delivered; code that still used the destroyed
        // window would do so here.
        QTest::qWait(300);
        // Exactly one request: closing the window neither stops the check nor starts another.
        QCOMPARE(server_->requested.size(), before + 1);
    }

    void parseFirstLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");  // empty: refused
        QTest::newRow("plain") << QByteArray("{\"version\":\"2\",\"url\":\"http://a.example/x\"}")
                               << QStringList{QStringLiteral("2"), QStringLiteral("http://a.example/x")};
        QTest::newRow("later lines ignored")
            << QByteArray("{\"version\":\"2\",\"url\":\"https://a.example\"}\r\nnot json")
            << QStringList{QStringLiteral("2"), QStringLiteral("https://a.example")};
        // The first line alone is `{"version":"2",`, which is not a complete object, so the text
        // is refused although the whole would parse.
        QTest::newRow("object on two lines")
            << QByteArray("{\"version\":\"2\",\n\"url\":\"https://a.example\"}") << QStringList{};
        QTest::newRow("missing url") << QByteArray("{\"version\":\"2\"}") << QStringList{};
        QTest::newRow("array") << QByteArray("[\"2\"]") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        // The byte 0xFF cannot occur in UTF-8, so the content fails before its fields matter.
        QTest::newRow("not utf-8") << QByteArray("{\"version\":\"\xff\",\"url\":\"https://a.example\"}")
                                   << QStringList{};
        QTest::newRow("javascript page")
            << QByteArray("{\"version\":\"2\",\"url\":\"javascript:alert(1)\"}") << QStringList{};
    }
    // The result is the version followed by the url. Refusal must come as std::runtime_error;
    // another exception type fails the test, as does a returned empty list.
    void parseFirstLine() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        if (expected.isEmpty()) {
            QVERIFY_EXCEPTION_THROWN(RelayUpdateThread::parseFirstLine(content), std::runtime_error);
        } else {
            QCOMPARE(RelayUpdateThread::parseFirstLine(content), expected);
        }
    }

  private:
    // The values are given by position, so their order must follow the members of
    // UpdateWindow::Inputs. Call it only once the server listens, since the url contains the port.
    UpdateWindow::Inputs inputs(const QByteArray& path, const QString& dataDir, const QString& bundle) {
        return {kVersion, server_->url(path), dataDir, bundle, logger_};
    }

    // Declared before server_ and so destroyed after it; the folder with the certificates and
    // bundles is removed only then.
    QTemporaryDir certs_;
    std::unique_ptr<HttpsServer> server_;
    std::shared_ptr<qutils::Logger> logger_;
};

QTEST_MAIN(TestUpdateWindow)
#include "test_updatewindow.moc"
