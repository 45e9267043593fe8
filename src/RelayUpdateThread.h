// The start-up worker: opens the settings store (doing the first-run work when setting.db is new),
// hands it to the main window, then serves the single-instance relay port for the life of the
// process.
//
// The socket: main() binds a QUdpSocket on 127.0.0.1:60111 on the GUI thread and hands it over
// as a pointer. The constructor takes ownership: the socket must have no parent and belong to the
// calling thread; the constructor moves it to this worker, which reads it with blocking waits and no
// event loop. Nothing else may touch the socket afterwards.
//
// Datagrams the listener drops (logged to the console, the listener goes on): a sender that is not
// an address of this machine; a payload longer than 1024 bytes (the whole datagram is dropped, never
// cut to a shorter folder text); a payload that is not valid UTF-8.
#pragma once

#include <QString>
#include <QThread>

#include "qutils/settingstore.h"

class QUdpSocket;

class RelayUpdateThread : public QThread {
    Q_OBJECT
  public:
    // The largest payload served; longer datagrams are dropped whole.
    static constexpr qint64 kMaxDatagram = 1024;

    // settingPath: <data folder>/setting.db; name: program name ("Lumadex"); name_: display name
    // ("Luma Dex"); logoPath: icon/logo.ico in the program folder; exePath: the running executable's
    // absolute path; iconDir: the icon folder in the program folder (catalogue defaults).
    RelayUpdateThread(QUdpSocket* socket, const QString& settingPath, const QString& name,
                      const QString& name_, const QString& logoPath, const QString& exePath,
                      const QString& iconDir, QObject* parent = nullptr);
    // Asks the listener to stop and waits for it, so that the process can end cleanly.
    ~RelayUpdateThread() override;

    // Opens the store; when setting.db did not exist, writes the twenty defaults in order, then
    // registers autostart and the file-manager entries, storing false for each that fails.
    // A store that cannot be used is never handed over half-read; a message box says why:
    // - locked by another process (the store waits SettingStore::kBusyWaitMs first): Yes retries;
    // - damaged (not a database, a damaged page, a value that cannot be read): Yes renames it, with
    //   its journal, to "setting.db.damaged-<time>" and starts over as a first run;
    // - anything else (rights, a full disk): the box only.
    // Returns nullptr when the user answered No or nothing can be done; the window then ends the
    // program cleanly.
    qutils::SettingStorePtr settingdb();

    // The decision for one received datagram: false when it is dropped (the reason in `why`),
    // otherwise true with the text to act on in `text`. Exposed for tests.
    static bool acceptDatagram(const QByteArray& payload, bool localSender, QString* text, QString* why);

  signals:
    // The opened store; nullptr when setting.db cannot be used (the box has been shown and the window
    // ends the program). The relay is served either way.
    void DateBaseCompleted(qutils::SettingStorePtr store);
    void DirAccepted(const QString& dir);
    void ExitAccepted();

  protected:
    void run() override;

  private:
    void serve();
    // The box for a store that cannot be used, and what it allows: true when the store is to be
    // opened again (retry after a lock, or a first run after the damaged file was set aside).
    bool unusableStore(const qutils::SettingError& e);
    void firstRunRegistrations(qutils::SettingStore& store);

    QUdpSocket* socket_;
    QString settingPath_;
    QString name_;
    QString displayName_;
    QString logoPath_;
    QString exePath_;
    QString iconDir_;
};
