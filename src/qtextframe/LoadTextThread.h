// Reads the text the preview shows for one document: the document's bytes give its MD5 digest, which
// names its cached text in .temp (or its error record in .errortemp) under the data folder. After
// handing the text over with complete() the loader waits until the frame has shown it (resume()).
#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <string>

namespace qtextframe {

class LoadTextThread : public QThread {
    Q_OBJECT

  public:
    LoadTextThread(const QString& FilePath, const QString& CurPath, bool IsError, QObject* parent = nullptr);
    // `NativePath` is the document's path as the file system's bytes, which the loader reads; `FilePath`
    // is the same path as shown. An empty NativePath reads FilePath.
    LoadTextThread(const QString& FilePath, const QString& CurPath, bool IsError, std::string NativePath,
                   QObject* parent = nullptr);
    // Never leaves the thread blocked: abandons a read under way, wakes a waiting loader and joins it.
    ~LoadTextThread() override;

    // Wakes the loader after its text was shown; harmless before the wait and after the end.
    void resume();
    // Ends the loader as soon as possible without emitting complete() and without waiting for resume().
    void abandon();

    // The text for a document, as the loader hands it over: the cached text (or error record) with every
    // line end made "\n", or on any failure the document's path, "：加载失败。" and what went wrong.
    // Returns a null string when `stop` becomes true during the read. The document is read from
    // `NativePath` (the file system's bytes) when given, else from FilePath.
    static QString loadText(const QString& FilePath, const QString& CurPath, bool IsError,
                            const std::atomic_bool* stop = nullptr,
                            const std::string& NativePath = std::string());

    // Largest cached text the preview takes in (bytes).
    static constexpr qint64 kMaxTextBytes = qint64(512) << 20;

  signals:
    void complete(const QString& text);

  protected:
    void run() override;

  private:
    QString FilePath;
    std::string NativePath;
    QString CurPath;
    bool IsError;
    QMutex mutex;
    QWaitCondition cond;
    bool resumed = false;  // guarded by mutex
    std::atomic_bool abandoned{false};
};

}  // namespace qtextframe
