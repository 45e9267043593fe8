// The update check ("检查更新"): downloads the update information file over HTTPS, keeps it as
// update.txt in the data folder, compares the version named on its first line with the running one
// and, when they differ, offers to open the download page in the web browser.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <functional>
#include <memory>

class Ui_UpdateWindow;

namespace qutils {
class Logger;
}

namespace qcustomdialog::update {

// The checker: one HTTPS GET on its own thread. Emits exactly one of need, noneed and error.
class RelayUpdateThread : public QThread {
    Q_OBJECT
  public:
    // Longest update file accepted; it is one line of JSON.
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    // A request that gets no answer for this long fails.
    static constexpr int kTimeoutMs = 30000;

    // `dir_path`: the data folder (update.txt); `caBundle`: the certificates to trust, or empty for
    // the system store.
    RelayUpdateThread(const QString& dir_path, const QString& version, std::shared_ptr<qutils::Logger> logger,
                      const QString& update_url, const QString& caBundle, QObject* parent = nullptr);

    const QString dir_path;
    const QString version;
    const std::shared_ptr<qutils::Logger> logger;
    const QString update_url;

    // Reads the first line of an update file: a JSON object whose "version" and "url" are texts, the
    // address being http or https. Returns {version, url}; raises std::runtime_error otherwise.
    static QStringList parseFirstLine(const QByteArray& content);

  signals:
    void need(const QStringList& content);  // {version, page address}
    void noneed();
    // `reason`: why no answer came from the server (Qt's words); empty when an answer came but was
    // not a usable update file.
    void error(const QString& reason);

  protected:
    void run() override;

  private:
    QByteArray fetch();  // the body of the answer, whatever its status; raises on failure
    QString caBundle_;
};

}  // namespace qcustomdialog::update

class UpdateWindow : public QMainWindow {
    Q_OBJECT
  public:
    struct Inputs {
        QString Version;    // the running version
        QString UpdateUrl;  // address of the update information file
        QString DataPath;   // where update.txt is kept
        QString CaBundle;   // cacert.pem beside the program; empty or missing: the system store
        std::shared_ptr<qutils::Logger> logger;
    };

    explicit UpdateWindow(const Inputs& inputs, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    std::unique_ptr<Ui_UpdateWindow> child;
    QString version;
    QString update_url;
    QString software_url;
    QString update_version;

    // Opens an address in the web browser; tests replace it.
    std::function<bool(const QUrl&)> openUrl;

  public slots:
    void RelayUpdate();
    void need(const QStringList& content);
    void noneed();
    // "无法连接更新服务器：<reason>" when the server could not be reached, else the network hint.
    void error(const QString& reason = QString());
    void ok_();
    void cancel_();

  private:
    Inputs in_;
};
