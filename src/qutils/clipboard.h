// Handing a listed file to the desktop: putting it on the clipboard as a file object that a file
// manager can paste, and opening it (or its folder) with the desktop's default application.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QUrl;

namespace qutils {

// The CF_HDROP block of the Windows shell for `paths`: the 20-byte DROPFILES header (pFiles = 20,
// x = y = fNC = 0, fWide = 1, three bytes of padding; little-endian), then each path in UTF-16LE
// with "/" turned into "\" and one NUL character after it, then one more NUL character.
QByteArray dropfiles_block(const QStringList& paths);

// The clipboard contents for `paths` (the file system's bytes) on a Linux desktop: text/uri-list,
// x-special/gnome-copied-files ("copy" and the file addresses, one per line) and text/plain (the paths
// as shown, one per line). The addresses percent-encode the exact bytes, so a name that is not UTF-8
// is pasted as itself. The caller owns the result.
QMimeData* clipboard_files_mime(const std::vector<std::string>& paths);

// Replaces the clipboard contents with `paths` (the file system's bytes) as files: on Windows one
// CF_HDROP object (dropfiles_block) and nothing else, on Linux the formats of clipboard_files_mime.
// Returns false when there is no clipboard (no GUI application) or it cannot be opened or set; the
// reason goes to the console log.
bool setClipboardFiles(const std::vector<std::string>& paths);

// Opens `nativePath` (a file or a folder, the file system's bytes, taken as they are) with the
// desktop's default application; the file is not selected anywhere. Returns false with a readable
// report in `error` when the path cannot be examined or nothing could be started for it, e.g.
// "无法打开文件（没有那个文件或目录）：/a/b.txt", "无法打开文件（没有与该文件类型关联的应用程序：
// application/octet-stream）：/a/b.bin", "无法打开文件夹（没有可以打开文件夹的应用程序）：/a"; on
// Windows the report of the shell's default action, e.g.
// "无法打开文件（ShellExecuteW 错误：没有与该文件关联的应用程序 (31)）：C:\a.xyz".
bool shell_open(const QByteArray& nativePath, QString* error);
// The same for a path known only as text (QFile::encodeName gives its bytes).
bool shell_open(const QString& path, QString* error);
// The same for a path held as the file system's bytes, as the result rows carry it.
bool shell_open(const std::string& path, QString* error);

// Replaces the step that picks and starts the application, for the whole process (tests, headless
// runs; Linux): `opener` gets the file address of an existing file or folder (a path that is not
// UTF-8 percent-encoded byte for byte) and returns whether something was started for it. The checks
// and failure reports of shell_open stay. An empty function restores the desktop's opener.
void set_url_opener(std::function<bool(const QUrl&)> opener);

}  // namespace qutils
