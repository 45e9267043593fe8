// Reads the text the preview shows for one document: the document's bytes give its MD5 digest, which
// names its cached text in .temp (or its error record in .errortemp) under the data folder; with text
// recognition on, the recognised text in .ocrtemp follows the main text under a heading line. Asked to,
// the loader also builds the whole preview document (display blocks, keyword marks) on its own thread:
// a document's text buffer grows by doubling, and copying tens of megabytes at once on the window's
// thread would hold the window up. After handing the text over with complete() the loader waits until
// the frame has shown it (resume()).
#pragma once

#include <QFont>
#include <QMutex>
#include <QString>
#include <QTextOption>
#include <QThread>
#include <QVector>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <string>

#include "qtextframe/PreviewDocument.h"
#include "qutils/keyword/keyword.h"

class QTextDocument;

namespace qtextframe {

class KeywordsHighlighter;

// How the preview document is to look and what it marks.
struct DocumentSetup {
    QString keywords;
    qutils::keyword::Modes modes;
    QFont font;
    QTextOption option;
    qreal margin = 4;
    // At most about this many blocks go into the document handed over (0: no limit); the rest of the
    // text follows it (LoadTextThread::rest()). The editor's hand-over passes over every block of the
    // document on the window's thread.
    int handOverBlocks = 0;
};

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

    // Before start(): read the recognised text (.ocrtemp) too and show it after the main text.
    void setRecognised(bool flag) { recognised = flag; }
    // Before start(): build the preview document as well, looking as `setup` says.
    void setDocumentSetup(const DocumentSetup& setup);
    // Before start(): a document no longer shown, for the loader to delete on its own thread first
    // (freeing a large document takes a pass over all its blocks).
    void dispose(std::unique_ptr<QTextDocument> doc);

    // After complete(): the document built (null when none was asked for), living in the thread that
    // made the loader, with its plain-text layout (when of more than one block: a layout of one block
    // would lay out its text here) and its highlighter as children, held (see KeywordsHighlighter::setHeld)
    // so that the layout the frame gives the document does not highlight it all again. The second call
    // returns null.
    std::unique_ptr<QTextDocument> takeDocument();
    // The highlighter of that document (owned by it) and the starts of the matches it found.
    KeywordsHighlighter* highlighter() const { return builtHighlighter; }
    std::shared_ptr<QVector<int>> occurrences() const { return builtOccurrences; }
    // Its continuation blocks (QReadOnlyEditor::continuationBlocks).
    const QVector<int>& continuations() const { return builtContinuations; }
    // The text that did not go into the document for the block limit (DocumentSetup::handOverBlocks), to
    // be appended to it by pieces: done() when the document holds it all. The document then ends with an
    // empty block where the rest goes on, at a line end; the occurrences already hold the rest's matches.
    // The second call returns a feed that is done: the loader keeps no hold on the text.
    DisplayFeed takeRest();

    // Wakes the loader after its text was shown; harmless before the wait and after the end.
    void resume();
    // Ends the loader as soon as possible without emitting complete() and without waiting for resume().
    void abandon();

    // The text for a document, as the loader hands it over: the cached text (or error record) with every
    // line end made "\n", or on any failure the document's path, "：加载失败。" and what went wrong.
    // Returns a null string when `stop` becomes true during the read. The document is read from
    // `NativePath` (the file system's bytes) when given, else from FilePath. With `recognised`, a cached
    // text whose .ocrtemp entry has a body that is not blank is followed by the heading line
    // (recognisedHeading()) and that body, its version line left out; see loadParts.
    static QString loadText(const QString& FilePath, const QString& CurPath, bool IsError,
                            const std::atomic_bool* stop = nullptr,
                            const std::string& NativePath = std::string(), bool recognised = false);

    // The same text, with where the heading line starts in it (-1: no recognised part).
    struct Parts {
        QString text;
        int headingAt = -1;
    };
    static Parts loadParts(const QString& FilePath, const QString& CurPath, bool IsError,
                           const std::atomic_bool* stop, const std::string& NativePath, bool recognised);

    // Largest cached text the preview takes in (bytes).
    static constexpr qint64 kMaxTextBytes = qint64(512) << 20;

  signals:
    void complete(const QString& text);

  protected:
    void run() override;

  private:
    // Lays `parts` into a new document with its highlighter; false when abandoned meanwhile.
    bool buildDocument(const Parts& parts);

    QString FilePath;
    std::string NativePath;
    QString CurPath;
    bool IsError;
    QMutex mutex;
    QWaitCondition cond;
    bool resumed = false;  // guarded by mutex
    std::atomic_bool abandoned{false};
    bool recognised = false;
    std::unique_ptr<DocumentSetup> setup;
    QThread* owner;                        // the thread that made the loader, where a built document goes
    std::unique_ptr<QTextDocument> built;  // guarded by mutex
    std::unique_ptr<QTextDocument> disposal;
    KeywordsHighlighter* builtHighlighter = nullptr;
    std::shared_ptr<QVector<int>> builtOccurrences;
    QVector<int> builtContinuations;
    DisplayFeed builtRest;
};

}  // namespace qtextframe
