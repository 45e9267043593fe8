#include "qtextframe/LoadTextThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/fs.h"
#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/KeywordsHighlighter.h"
#include "qtextframe/PreviewDocument.h"

namespace qtextframe {

namespace {

constexpr qint64 kReadBlock = qint64(1) << 20;

// The loader lays its document in and highlights it in pieces of about this many characters, so that
// an abandoned load ends soon.
constexpr int kBuildPiece = 256 * 1024;

bool stopped(const std::atomic_bool* stop) {
    return stop != nullptr && stop->load();
}

// The MD5 digest of the file's bytes as 32 lower-case hexadecimal digits; read in blocks so that a
// stop request is seen between two of them. `path` is the file system's bytes, `shown` the path as text.
bool fileDigest(const std::string& path, const QString& shown, QString* digest, QString* error,
                const std::atomic_bool* stop) {
    platform::InputFile file;
    std::string reason;
    if (!file.open(path, reason)) {
        *error = QStringLiteral("无法打开文件（%1）：%2").arg(QString::fromStdString(reason), shown);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(int(kReadBlock), Qt::Uninitialized);
    for (;;) {
        if (stopped(stop))
            return false;
        const long long got = file.read(block.data(), std::size_t(block.size()), reason);
        if (got < 0) {
            *error = QStringLiteral("无法读取文件（%1）：%2").arg(QString::fromStdString(reason), shown);
            return false;
        }
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
    }
    *digest = QString::fromLatin1(hash.result().toHex());
    return true;
}

// The whole file as UTF-8 text; invalid or truncated sequences make it fail. Read block by block so
// that a stop request is seen between two of them. A file of more than `maxBytes` bytes is refused.
bool readUtf8(const QString& path, QString* text, QString* error, const std::atomic_bool* stop,
              qint64 maxBytes = LoadTextThread::kMaxTextBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件（%1）：%2").arg(file.errorString(), path);
        return false;
    }
    if (file.size() > maxBytes) {
        *error =
            QStringLiteral("文本过大（%1 字节，上限 %2 字节）：%3").arg(file.size()).arg(maxBytes).arg(path);
        return false;
    }
    // One buffer of the file's size, filled block by block, then one decoding pass: growing the text
    // piece by piece would copy it over and over.
    QByteArray bytes(int(file.size()), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        if (stopped(stop))
            return false;
        const qint64 got =
            file.read(bytes.data() + filled, std::min(kReadBlock, qint64(bytes.size()) - filled));
        if (got <= 0)
            break;
        filled += got;
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("无法读取文件（%1）：%2").arg(file.errorString(), path);
        return false;
    }
    bytes.truncate(int(filled));  // the file shrank while being read
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    bytes = QByteArray();
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        text->clear();
        *error = QStringLiteral("文件不是有效的 UTF-8 文本：%1").arg(path);
        return false;
    }
    // CR LF, CR and LF all end a line; the editor takes only LF. One pass, in place.
    QChar* out = text->data();
    const QChar* in = out;
    const QChar* const last = out + text->size();
    for (; in != last; ++in) {
        if (*in == QLatin1Char('\r')) {
            *out++ = QLatin1Char('\n');
            if (in + 1 != last && in[1] == QLatin1Char('\n'))
                ++in;
        } else {
            *out++ = *in;
        }
    }
    text->truncate(int(out - text->constData()));
    return true;
}

// Whether the document makes more than one block of `line` (a line of the text, without its end) or
// changes its length: a line reaching the display limit gets display breaks, and the document takes a
// CR, a paragraph separator and its frame marks for block ends of its own.
bool laidOutAsIs(QStringView line) {
    if (line.size() >= displayChars())
        return false;
    for (const QChar c : line) {
        const ushort u = c.unicode();
        if (u == '\r' || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1)
            return false;
    }
    return true;
}

// Appends to the highlighter's occurrences the matches of the text `rest` has left, at the positions
// they will have once it is appended to the highlighter's document, which then ends at `base` with an
// empty block. A line that goes into one block as it is (nearly all) is matched as a string, as
// the highlighter matches a block; any other is laid into a document of its own and counted there.
// Building the document for the whole rest would take the loader seconds for a text of many lines.
// False when abandoned meanwhile.
bool countRest(KeywordsHighlighter* highlighter, const DisplayFeed& rest, int base,
               const std::atomic_bool& abandoned) {
    KeywordPattern rx = KeywordsHighlighter::pattern(highlighter->keywordText(), highlighter->searchModes());
    QVector<int>& found = *highlighter->occurrences();
    const QStringView text(rest.text);
    int shift = base - rest.offset;  // a document position less the text's position
    for (int start = rest.offset, counted = 0; start < text.size();) {
        int end = int(text.indexOf(QLatin1Char('\n'), start));
        if (end < 0)
            end = text.size();
        const QStringView line = text.mid(start, end - start);
        if (start == rest.headingAt) {
            // The frame's own line: never matched.
        } else if (laidOutAsIs(line)) {
            const QString block = line.toString();
            for (const auto& match : KeywordsHighlighter::matchLine(rx, block, 0, block.size()))
                found.append(shift + start + match.first);
        } else {
            // With its line end: where a line fills its last display block, the line end makes one
            // more, empty one.
            const QStringView whole = text.mid(start, std::min(end + 1, int(text.size())) - start);
            QTextDocument own;
            own.setUndoRedoEnabled(false);
            for (int offset = 0; offset < whole.size();)
                appendDisplayText(&own, whole, &offset, std::numeric_limits<int>::max());
            highlighter->countIn(&own, shift + start);
            shift += own.characterCount() - 1 - int(whole.size());
        }
        counted += end + 1 - start;
        if (counted >= kBuildPiece) {
            if (abandoned.load())
                return false;
            counted = 0;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

LoadTextThread::LoadTextThread(const QString& FilePath_, const QString& CurPath_, bool IsError_,
                               QObject* parent)
    : LoadTextThread(FilePath_, CurPath_, IsError_, std::string(), parent) {}

LoadTextThread::LoadTextThread(const QString& FilePath_, const QString& CurPath_, bool IsError_,
                               std::string NativePath_, QObject* parent)
    : QThread(parent),
      FilePath(FilePath_),
      NativePath(std::move(NativePath_)),
      CurPath(CurPath_),
      IsError(IsError_),
      owner(QThread::currentThread()) {}

LoadTextThread::~LoadTextThread() {
    abandon();
    wait();
}

void LoadTextThread::setDocumentSetup(const DocumentSetup& setup_) {
    setup = std::make_unique<DocumentSetup>(setup_);
}

void LoadTextThread::dispose(std::unique_ptr<QTextDocument> doc) {
    if (!doc)
        return;
    doc->moveToThread(this);
    disposal = std::move(doc);
}

std::unique_ptr<QTextDocument> LoadTextThread::takeDocument() {
    QMutexLocker locker(&mutex);
    return std::move(built);
}

DisplayFeed LoadTextThread::takeRest() {
    QMutexLocker locker(&mutex);
    return std::exchange(builtRest, DisplayFeed());
}

QString LoadTextThread::loadText(const QString& FilePath, const QString& CurPath, bool IsError,
                                 const std::atomic_bool* stop, const std::string& NativePath,
                                 bool recognised) {
    return loadParts(FilePath, CurPath, IsError, stop, NativePath, recognised).text;
}

LoadTextThread::Parts LoadTextThread::loadParts(const QString& FilePath, const QString& CurPath, bool IsError,
                                                const std::atomic_bool* stop, const std::string& NativePath,
                                                bool recognised) {
    QString error;
    QString digest;
    QString text;
    bool cached = false;  // the text is the cached text, not an error record
    bool ok = fileDigest(NativePath.empty() ? QFile::encodeName(FilePath).toStdString() : NativePath,
                         FilePath, &digest, &error, stop);
    if (stopped(stop))
        return {};
    if (ok) {
        const QDir base(CurPath);
        const QString cachePath = QDir::cleanPath(base.absoluteFilePath(QStringLiteral(".temp/") + digest));
        const QString errorPath =
            QDir::cleanPath(base.absoluteFilePath(QStringLiteral(".errortemp/") + digest));
        const QFileInfo cacheInfo(cachePath);
        if (IsError || !cacheInfo.isFile()) {
            ok = readUtf8(errorPath, &text, &error, stop);
            if (!ok && !IsError)
                error = QStringLiteral("没有缓存文件：%1\n%2").arg(cachePath, error);
        } else {
            ok = readUtf8(cachePath, &text, &error, stop);
            cached = ok;
        }
    }
    if (stopped(stop))
        return {};
    if (!ok)
        text = FilePath + QStringLiteral("：加载失败。\n") + error;
    Parts parts{text, -1};
    if (!cached || !recognised)
        return parts;

    // The recognised text: the entry less its version line. An entry that cannot be read still shows
    // the main text, with the reason where the recognised text would be.
    const QString entryPath =
        QDir::cleanPath(QDir(CurPath).absoluteFilePath(QStringLiteral(".ocrtemp/") + digest));
    if (!QFileInfo(entryPath).isFile())
        return parts;
    QString entry;
    QString body;
    if (readUtf8(entryPath, &entry, &error, stop, kMaxTextBytes - text.size())) {
        const int lineEnd = entry.indexOf(QLatin1Char('\n'));
        if (lineEnd >= 0)
            body = entry.mid(lineEnd + 1);
        entry = QString();
        if (body.trimmed().isEmpty())
            return parts;
    } else {
        if (stopped(stop))
            return {};
        body = QStringLiteral("识别文字加载失败：") + error;
    }
    if (!parts.text.isEmpty() && !parts.text.endsWith(QLatin1Char('\n')))
        parts.text += QLatin1Char('\n');
    parts.headingAt = parts.text.size();
    parts.text += recognisedHeading() + QLatin1Char('\n') + body;
    return parts;
}

bool LoadTextThread::buildDocument(const Parts& parts) {
    auto doc = std::make_unique<QTextDocument>();
    // The preview is only ever read; an undo history of loaded texts would double their memory.
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(setup->font);
    doc->setDefaultTextOption(setup->option);
    doc->setDocumentMargin(setup->margin);
    auto occurrences = std::make_shared<QVector<int>>();
    // Attached while the document is empty, so that it plans no highlighting of its own; held, so that
    // it leaves the blocks laid in to the passes below.
    auto* highlighter = new KeywordsHighlighter(setup->keywords, occurrences, doc.get(), setup->modes);
    highlighter->setDocument(doc.get());
    highlighter->setHeld(true);

    // With a block limit, the document ends at the first line end after it; the matches of the rest
    // are counted on the text (countRest), for the frame appends the rest itself.
    DisplayFeed feed{parts.text, parts.headingAt, 0};
    const int limit = setup->handOverBlocks;
    while (!feed.done()) {
        if (abandoned.load())
            return false;
        int blocks = std::numeric_limits<int>::max();
        if (limit > 0) {
            const QTextBlock last = doc->lastBlock();
            if (doc->blockCount() > limit && !QReadOnlyEditor::isContinuation(last))
                break;
            blocks = std::max(1, limit + 1 - doc->blockCount());
        }
        appendDisplayPiece(doc.get(), &feed, kBuildPiece, blocks);
    }
    const int restBase = doc->characterCount() - 1;
    const DisplayFeed rest = feed;
    for (QTextBlock next = doc->begin(); next.isValid();) {
        if (abandoned.load())
            return false;
        next = highlighter->highlightLines(next, kBuildPiece);
    }
    // The layout's first pass over the blocks, and the editor's search for continuation blocks, are
    // done here rather than on the window's thread.
    if (doc->blockCount() > 1)
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    // The editor's relayout for its viewport's width asks every block for its text layout, which
    // creates the ones that are missing: for 600 000 lines that is 600 000 allocations on the
    // window's thread. Made here, the relayout there only clears them.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (abandoned.load())
            return false;
        block.layout();
    }
    if (!rest.done() && !countRest(highlighter, rest, restBase, abandoned))
        return false;
    QVector<int> continuations = QReadOnlyEditor::continuationBlocks(doc.get());
    doc->moveToThread(owner);
    QMutexLocker locker(&mutex);
    builtContinuations = std::move(continuations);
    built = std::move(doc);
    builtHighlighter = highlighter;
    builtOccurrences = occurrences;
    builtRest = rest;
    return true;
}

void LoadTextThread::run() {
    disposal.reset();
    // Held from here until the wait below releases it, so that resume() cannot wake the loader before
    // it waits.
    QMutexLocker locker(&mutex);
    {
        const Parts parts = loadParts(FilePath, CurPath, IsError, &abandoned, NativePath, recognised);
        if (abandoned.load())
            return;
        if (setup) {
            locker.unlock();
            const bool done = buildDocument(parts);
            locker.relock();
            if (!done)
                return;
        }
        emit complete(parts.text);
    }
    while (!resumed && !abandoned.load())
        cond.wait(&mutex);
}

void LoadTextThread::resume() {
    QMutexLocker locker(&mutex);
    resumed = true;
    cond.wakeAll();
}

void LoadTextThread::abandon() {
    abandoned.store(true);
    QMutexLocker locker(&mutex);
    cond.wakeAll();
}

}  // namespace qtextframe
