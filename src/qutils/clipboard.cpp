#include "qutils/clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/fs.h"
#include "qutils/common.h"
#include "qutils/util.h"

namespace qutils {

namespace {

std::vector<std::string> utf8Paths(const QStringList& paths) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) {
        out.push_back(path.toStdString());
    }
    return out;
}

#ifdef Q_OS_WIN
QMutex g_openerMutex;
std::function<bool(const QUrl&)> g_opener;
#endif

}  // namespace

QByteArray dropfiles_block(const QStringList& paths) {
    const std::string block = platform::dropfiles_block(utf8Paths(paths));
    return QByteArray(block.data(), static_cast<int>(block.size()));
}

QMimeData* clipboard_files_mime(const std::vector<std::string>& paths) {
    // Characters that the path of a file address keeps as they are (RFC 3986 sub-delimiters, ":", "@"
    // and the separator), as QUrl writes them; the rest outside the unreserved set is percent-encoded.
    static const QByteArray kPathCharacters = QByteArrayLiteral("/!$&'()*+,;=:@");
    QByteArray uriList;
    QByteArray copied("copy");
    QStringList shown;
    for (const std::string& path : paths) {
        // The address is built from the bytes: a QUrl made from text would have lost a name that is
        // not UTF-8.
        const std::string absolute = platform::absolute_path(path);
        const QByteArray address =
            "file://" + QByteArray::fromStdString(absolute).toPercentEncoding(kPathCharacters);
        uriList += address + "\r\n";
        copied += '\n' + address;
        shown << display_path(absolute);
    }
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), uriList);
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    mime->setText(shown.join(QLatin1Char('\n')));
    return mime;
}

bool setClipboardFiles(const std::vector<std::string>& paths) {
#ifdef Q_OS_WIN
    const platform::ShellResult placed = platform::set_clipboard_files(paths);
    if (!placed) {
        console_log(placed.message);
    }
    return placed.ok;
#else
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->setMimeData(clipboard_files_mime(paths));
    return true;
#endif
}

bool shell_open(const std::string& path, QString* error) {
    return shell_open(QByteArray::fromStdString(path), error);
}

void set_url_opener(std::function<bool(const QUrl&)> opener) {
#ifdef Q_OS_WIN
    QMutexLocker lock(&g_openerMutex);
    g_opener = std::move(opener);
#else
    if (!opener) {
        platform::set_open_launcher({});
        return;
    }
    platform::set_open_launcher([opener = std::move(opener)](const std::string& path) {
        const QByteArray bytes = QByteArray::fromStdString(path);
        const QString text = QFile::decodeName(bytes);
        // Every byte of a path that is no text survives in the address, percent-encoded.
        return opener(QFile::encodeName(text) == bytes
                          ? QUrl::fromLocalFile(text)
                          : QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
    });
#endif
}

bool shell_open(const QByteArray& nativePath, QString* error) {
#ifdef Q_OS_WIN
    const QString path = QString::fromUtf8(nativePath);
    const QString target =
        path.isEmpty() ? path : QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const platform::ShellResult opened = platform::shell_open(target.toStdString());
#else
    const platform::ShellResult opened = platform::shell_open(nativePath.toStdString());
#endif
    if (!opened && error) {
        // The report shows the path; bytes that are not UTF-8 show as U+FFFD there, and only there.
        *error = QString::fromUtf8(opened.message.data(), static_cast<int>(opened.message.size()));
    }
    return opened.ok;
}

bool shell_open(const QString& path, QString* error) {
    return shell_open(QFile::encodeName(path), error);
}

}  // namespace qutils
