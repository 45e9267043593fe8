#include "qutils/clipboard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <filesystem>
#include <string>
#include <system_error>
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

QMutex g_openerMutex;
std::function<bool(const QUrl&)> g_opener;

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
    // Only a path that text holds exactly can go through the opener for text; any other would be opened
    // under a name with U+FFFD in it, which is not the file.
    const QString text = QFile::decodeName(QByteArray::fromStdString(path));
    if (QFile::encodeName(text).toStdString() != path) {
        if (error) {
            *error = QStringLiteral("无法打开文件（文件名不是有效的文本）：") + display_path(path);
        }
        return false;
    }
    return shell_open(text, error);
}

void set_url_opener(std::function<bool(const QUrl&)> opener) {
    QMutexLocker lock(&g_openerMutex);
    g_opener = std::move(opener);
}

bool shell_open(const QString& path, QString* error) {
#ifdef Q_OS_WIN
    const QString target =
        path.isEmpty() ? path : QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const platform::ShellResult opened = platform::shell_open(target.toStdString());
    if (!opened && error) {
        *error = QString::fromStdString(opened.message);
    }
    return opened.ok;
#else
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString native = QDir::toNativeSeparators(absolute);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(absolute.toStdString(), ec);
    const bool folder = !ec && std::filesystem::is_directory(status);
    const QString what = folder ? QStringLiteral("无法打开文件夹") : QStringLiteral("无法打开文件");
    auto fail = [&](const QString& reason) {
        if (error) {
            *error = what + QStringLiteral("（") + reason + QStringLiteral("）：") + native;
        }
        return false;
    };
    if (path.isEmpty()) {
        return fail(QStringLiteral("No such file or directory"));
    }
    if (ec) {
        return fail(QString::fromStdString(ec.message()));
    }
    if (!std::filesystem::exists(status)) {
        return fail(
            QString::fromStdString(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    }
    std::function<bool(const QUrl&)> opener;
    {
        QMutexLocker lock(&g_openerMutex);
        opener = g_opener;
    }
    const QUrl url = QUrl::fromLocalFile(absolute);
    const bool started = opener ? opener(url) : QDesktopServices::openUrl(url);
    if (!started) {
        return fail(QStringLiteral("no application could be started for it"));
    }
    return true;
#endif
}

}  // namespace qutils
