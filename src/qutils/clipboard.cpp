#include "qutils/clipboard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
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
#include "qutils/common.h"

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

QMimeData* clipboard_files_mime(const QStringList& paths) {
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        urls << url;
        copied += '\n' + url.toEncoded();
    }
    auto* mime = new QMimeData;
    mime->setUrls(urls);  // text/uri-list
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    mime->setText(paths.join(QLatin1Char('\n')));
    return mime;
}

bool setClipboardFiles(const QStringList& paths) {
#ifdef Q_OS_WIN
    const platform::ShellResult placed = platform::set_clipboard_files(utf8Paths(paths));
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
