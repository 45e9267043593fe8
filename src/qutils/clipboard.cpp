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
#include <system_error>

namespace qutils {

namespace {

void putLe32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

void putUtf16Le(QByteArray& out, char16_t unit) {
    out.append(static_cast<char>(unit & 0xFFu));
    out.append(static_cast<char>((unit >> 8) & 0xFFu));
}

QMutex g_openerMutex;
std::function<bool(const QUrl&)> g_opener;

}  // namespace

QByteArray dropfiles_block(const QStringList& paths) {
    constexpr quint32 kHeaderSize = 20;
    QByteArray block;
    putLe32(block, kHeaderSize);  // pFiles
    putLe32(block, 0);            // pt.x
    putLe32(block, 0);            // pt.y
    putLe32(block, 0);            // fNC
    putLe32(block, 1);            // fWide, then three bytes of padding
    for (const QString& path : paths) {
        QString windows = path;
        windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (const QChar c : windows) {
            putUtf16Le(block, c.unicode());
        }
        putUtf16Le(block, 0);
    }
    putUtf16Le(block, 0);
    return block;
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
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->setMimeData(clipboard_files_mime(paths));
    return true;
}

void set_url_opener(std::function<bool(const QUrl&)> opener) {
    QMutexLocker lock(&g_openerMutex);
    g_opener = std::move(opener);
}

bool shell_open(const QString& path, QString* error) {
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
}

}  // namespace qutils
