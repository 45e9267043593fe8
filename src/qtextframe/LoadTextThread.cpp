#include "qtextframe/LoadTextThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextCodec>
#include <algorithm>
#include <utility>

#include "platform/fs.h"

namespace qtextframe {

namespace {

constexpr qint64 kReadBlock = qint64(1) << 20;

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
// that a stop request is seen between two of them.
bool readUtf8(const QString& path, QString* text, QString* error, const std::atomic_bool* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件（%1）：%2").arg(file.errorString(), path);
        return false;
    }
    if (file.size() > LoadTextThread::kMaxTextBytes) {
        *error = QStringLiteral("文本过大（%1 字节，上限 %2 字节）：%3")
                     .arg(file.size())
                     .arg(LoadTextThread::kMaxTextBytes)
                     .arg(path);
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
      IsError(IsError_) {}

LoadTextThread::~LoadTextThread() {
    abandon();
    wait();
}

QString LoadTextThread::loadText(const QString& FilePath, const QString& CurPath, bool IsError,
                                 const std::atomic_bool* stop, const std::string& NativePath) {
    QString error;
    QString digest;
    QString text;
    bool ok = fileDigest(NativePath.empty() ? QFile::encodeName(FilePath).toStdString() : NativePath,
                         FilePath, &digest, &error, stop);
    if (stopped(stop))
        return QString();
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
        }
    }
    if (stopped(stop))
        return QString();
    if (!ok)
        text = FilePath + QStringLiteral("：加载失败。\n") + error;
    return text;
}

void LoadTextThread::run() {
    // Held from here until the wait below releases it, so that resume() cannot wake the loader before
    // it waits.
    QMutexLocker locker(&mutex);
    const QString text = loadText(FilePath, CurPath, IsError, &abandoned, NativePath);
    if (abandoned.load())
        return;
    emit complete(text);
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
