// File collection and path rules: the walk that turns a folder into candidate files, the path
// comparisons, and the size texts.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <string>
#include <vector>

#include "qutils/filerow.h"
#include "qutils/textcodec.h"

namespace qutils {

// What file_name_list returns for one folder.
struct CollectResult {
    QList<FileRow> list;     // candidate files in walk order
    qlonglong all = 0;       // files met in every visited folder
    qlonglong selected = 0;  // files that passed the name and suffix rules (too large ones included)
};

// The suffix of a file name: from the last dot, provided some character other than a dot stands before
// it ("a.b.docx" -> ".docx", "archive." -> ".", ".docx" and "README" -> "").
QString file_suffix(const QString& name);

// The text shown for a path held as the file system's bytes. Each name in it is taken as UTF-8 when it
// is UTF-8, else as GBK when it decodes as GBK without a single error (Chinese names unpacked from
// archives made on Windows), else as UTF-8 with U+FFFD for the bytes that are not.
QString display_path(const std::string& native);

// `message` (a failure description that may name `native`) as valid UTF-8 text: every occurrence of the
// native path is replaced by its shown form, and any other bytes that are not UTF-8 by U+FFFD.
std::string readable_message(const std::string& message, const std::string& native);

// Walks `dir_path` top-down, depth first, and collects the files whose suffix is one of `types`
// (exact, case-sensitive), whose name holds no "~$" and whose stem does not start with "$", and whose
// size is below `size_limit` MiB. Folders that are the same as an entry of `exclude`, and those of
// `skip` (folders walked on their own by the same run), are never entered; a `dir_path` inside or equal
// to an excluded folder gives an empty result. `search_running` is tested at each folder visit; when it
// reads false the walk ends with what it has. Mount points of pseudo file systems are not entered.
// Paths are the file system's bytes; each row carries its native path and the texts shown for it.
CollectResult file_name_list(const std::string& dir_path, const QStringList& types, const IconDict& IconDict,
                             const std::vector<std::string>& exclude = {}, int size_limit = 100,
                             const std::atomic<bool>* search_running = nullptr,
                             const std::vector<std::string>& skip = {});
// The same walk for folders given as text.
CollectResult file_name_list(const QString& dir_path, const QStringList& types, const IconDict& IconDict,
                             const QStringList& exclude = {}, int size_limit = 100,
                             const std::atomic<bool>* search_running = nullptr, const QStringList& skip = {});

// True when some entry of `pathlist` names the same file-system object as `path` (logs the entry found).
bool contains_same_path(const QString& path, const QStringList& pathlist);
bool contains_same_path(const std::string& path, const std::vector<std::string>& pathlist);

// The entries of `pathlist` that contain `path` / that lie inside `path`, in list order, by their
// resolved forms. Equal paths do not lie inside one another.
QStringList getparentlist(const QString& path, const QStringList& pathlist);
QStringList getsublist(const QString& path, const QStringList& pathlist);
std::vector<std::string> getparentlist(const std::string& path, const std::vector<std::string>& pathlist);

// Size texts: "1.50kb", "1.00M", "1.00G".
QString formatSize(qint64 bytes);
QString formatSize(const QVariant& bytes);  // "Error" when not a number
// The size text of the file at `path`, or "获取失败".
QString getDocSize(const QString& path);

// The icon of a suffix: IconDict["icon_" + suffix without its dot], else IconDict["icon_txt"].
QIcon iconFor(const IconDict& IconDict, const QString& suffix);

// The summary a finished run ends its status line with: "共找到 N 个文件", followed by
// "，M 个文件读取失败" when M > 0.
QString search_summary(qlonglong found, qlonglong failed);

// One console line for a warning of an extraction library: "<category>: <message>".
std::string warning_on_one_line(const std::string& category, const std::string& message);

}  // namespace qutils
