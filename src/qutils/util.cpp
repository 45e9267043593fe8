/*
 * Walks folders into lists of candidate files, and holds the path comparisons, name decoding and
 * size texts that go with the walk. Paths stay the file system's bytes for file operations, and
 * shown forms are made beside them for rows and log lines. The walk first rejects a start folder
 * covered by an exclusion, then works through an explicit stack of folders, filters by name before
 * it examines a file, and turns what is left into rows. Containment is decided on resolved path
 * text, sameness on file identity.
 */
#include "qutils/util.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "qutils/common.h"

namespace qutils {

namespace {

std::string native(const QString& path) {
    return encodePath(path);
}

std::vector<std::string> natives(const QStringList& paths) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        out.push_back(native(path));
    }
    return out;
}

std::string shown(const std::string& path) {
    return display_path(path).toStdString();
}

QString displayName(const std::string& name) {
    if (is_utf8(name)) {
        return QString::fromStdString(name);
    }
    std::string gbk;
    if (decode_gbk_name(name, gbk)) {
        return QString::fromStdString(gbk);
    }
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));  // U+FFFD for the bad bytes
}

// The root already ends in a separator: "/" and "proc" must give "/proc", not "//proc", or the
// text comparison with the mount points in file_name_list would miss it.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// Offset of the suffix's dot in `name`, or npos when the name has no suffix: the last dot counts only
// when some character other than a dot stands before it.
std::size_t suffixOffset(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return std::string::npos;
    }
    // For "..docx" the last dot is at 1 and only a dot stands before it, so the name has no
    // suffix; for "a.b.docx" the offset is 3.
    for (std::size_t i = 0; i < dot; ++i) {
        if (name[i] != '.') {
            return dot;
        }
    }
    return std::string::npos;
}

// The folder of a resolved path with its trailing separator, so that a prefix test is a containment test.
std::string withSeparator(const std::string& resolved) {
    return (!resolved.empty() && resolved.back() == '/') ? resolved : resolved + "/";
}

// The separator keeps "/data/ab" out of "/data/a", since the prefix tested is "/data/a/". A folder
// does not lie inside itself: "/data/a" is shorter than that prefix, and "/" is no longer than its
// own.
bool liesInside(const std::string& resolvedPath, const std::string& resolvedFolder) {
    const std::string prefix = withSeparator(resolvedFolder);
    return resolvedPath.size() > prefix.size() && resolvedPath.compare(0, prefix.size(), prefix) == 0;
}

QString joinForLog(const QStringList& list) {
    QString text = QStringLiteral("[");
    for (int i = 0; i < list.size(); ++i) {
        text += (i ? QStringLiteral(", '") : QStringLiteral("'")) + list[i] + QLatin1Char('\'');
    }
    return text + QLatin1Char(']');
}

// The unit is chosen before rounding: 1536 bytes give "1.50kb" and 1048576 give "1.00M", but
// 1048575 bytes are 1023.999 kb, still below the threshold, and print as "1024.00kb".
QString sizeText(double bytes) {
    char buffer[64];
    const double kb = bytes / 1024.0;
    if (kb < 1024.0) {
        std::snprintf(buffer, sizeof buffer, "%.2fkb", kb);
    } else if (kb / 1024.0 < 1024.0) {
        std::snprintf(buffer, sizeof buffer, "%.2fM", kb / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2fG", kb / 1024.0 / 1024.0);
    }
    return QString::fromLatin1(buffer);
}

}  // namespace

// Works on the UTF-8 bytes so that it shares suffixOffset() with the walk. Cutting at the dot
// cannot split a character, because an ASCII byte never occurs inside a multi-byte UTF-8 sequence.
QString file_suffix(const QString& name) {
    const std::string bytes = name.toStdString();
    const std::size_t dot = suffixOffset(bytes);
    return dot == std::string::npos ? QString() : QString::fromStdString(bytes.substr(dot));
}

QString display_path(const std::string& native) {
    if (is_utf8(native)) {
        return QString::fromStdString(native);
    }
    // Name by name: one GBK name in a folder of UTF-8 names is still shown in Chinese, and UTF-8 names
    // are never read as GBK (their bytes would often pass for it).
    QString out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = native.find('/', start);
        // Splitting the raw bytes at "/" is sound for GBK names too, as that byte is never the
        // second half of a GBK character. A leading "/" yields an empty first name, so the
        // separator is kept.
        out +=
            displayName(native.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return out;
        }
        out += QLatin1Char('/');
        start = slash + 1;
    }
}

std::string readable_message(const std::string& message, const std::string& native) {
    std::string text = message;
    // An empty path would match at every position and the loop would not end. A path that is
    // already UTF-8 needs no replacing.
    if (!native.empty() && !is_utf8(native)) {
        const std::string path = shown(native);
        // The search resumes behind the inserted text, whose length differs from that of the bytes
        // it replaced, so a replacement is not searched again.
        for (std::size_t at = text.find(native); at != std::string::npos;
             at = text.find(native, at + path.size())) {
            text.replace(at, native.size(), path);
        }
    }
    return is_utf8(text) ? text : QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdString();
}

// ".docx" is looked up as "icon_docx". When "icon_txt" is missing as well, the result is a null
// QIcon.
QIcon iconFor(const IconDict& IconDict, const QString& suffix) {
    const auto it = IconDict.constFind(QStringLiteral("icon_") + suffix.mid(1));
    if (it != IconDict.constEnd()) {
        return it.value();
    }
    return IconDict.value(QStringLiteral("icon_txt"));
}

CollectResult file_name_list(const QString& dir_path, const QStringList& types, const IconDict& IconDict,
                             const QStringList& exclude, int size_limit,
                             const std::atomic<bool>* search_running, const QStringList& skip) {
    return file_name_list(native(dir_path), types, IconDict, natives(exclude), size_limit, search_running,
                          natives(skip));
}

// The counters tell how far a file got: "all" counts it when listed, "selected" when its name
// passes, and only a file that could be examined and is below the limit becomes a row. With empty
// `types` nothing is selected, but "all" still counts.
CollectResult file_name_list(const std::string& dir_path, const QStringList& types, const IconDict& IconDict,
                             const std::vector<std::string>& exclude, int size_limit,
                             const std::atomic<bool>* search_running, const std::vector<std::string>& skip) {
    CollectResult result;
    // Both tests are needed: getparentlist() finds only folders strictly above dir_path,
    // contains_same_path() only dir_path itself.
    if (!getparentlist(dir_path, exclude).empty() || contains_same_path(dir_path, exclude)) {
        return result;
    }

    // Folders never entered, by identity: the excluded ones and those walked on their own.
    std::unordered_set<platform::FileId, platform::FileIdHash> pruned;
    // Identity recognises a folder under another spelling of its path. An entry without an
    // identity is left out and prunes nothing. Only subfolders are checked against this set, so a
    // `skip` that names dir_path itself does not stop its own walk.
    for (const std::vector<std::string>* list : {&exclude, &skip}) {
        for (const std::string& folder : *list) {
            if (const auto id = platform::file_id(folder)) {
                pruned.insert(*id);
            }
        }
    }
    std::unordered_set<std::string> pseudo;
    for (const std::string& point : platform::virtual_mount_points()) {
        pseudo.insert(point);
    }

    std::vector<std::string> wanted;
    for (const QString& type : types) {
        wanted.push_back(native(type));
    }
    auto isWanted = [&wanted](const char* suffix, std::size_t length) {
        for (const std::string& w : wanted) {
            if (w.size() == length && w.compare(0, length, suffix, length) == 0) {
                return true;
            }
        }
        return false;
    };
    // Widened to 64 bits before multiplying, since 2048 MiB in bytes no longer fits a 32-bit int.
    // The default 100 gives 104857600. Zero or a negative limit gives 0, and then no file is small
    // enough.
    const std::uint64_t limitBytes =
        static_cast<std::uint64_t>(size_limit < 0 ? 0 : size_limit) * 1024 * 1024;

    // Depth first, top-down: a folder's files first, then each subfolder with its whole subtree in
    // listing order. The stack holds folders still to visit, the next one on top. A folder's shown form
    // is worked out once, for all its rows.
    std::vector<std::string> stack{platform::absolute_path(dir_path)};
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> subfolders;
    while (!stack.empty()) {
        // Tested between folders only: a folder already begun is finished before the walk stops,
        // and the rows gathered so far are returned.
        if (search_running != nullptr && !search_running->load()) {
            break;
        }
        // Moved out before the pop, because the subfolders pushed below would otherwise overwrite
        // or move the string still in use.
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        // A folder that cannot be listed is passed over without a log line, and the walk goes on
        // with the next one.
        if (!platform::list_dir(folder, entries)) {
            continue;
        }
        subfolders.clear();
        QString shownFolder;
        for (const platform::DirEntry& entry : entries) {
            if (entry.type == platform::EntryType::Directory) {
                std::string sub = joinPath(folder, entry.name);
                // The text comparison comes first, so a pseudo file system is left out without
                // asking for its identity.
                if (pseudo.count(sub) != 0) {
                    continue;
                }
                // With nothing to prune, the identity lookup for each subfolder is saved. A
                // subfolder whose identity cannot be read is still queued, and list_dir() then
                // decides.
                if (!pruned.empty()) {
                    const auto id = platform::file_id(sub);
                    if (id && pruned.count(*id) != 0) {
                        continue;
                    }
                }
                subfolders.push_back(std::move(sub));
                continue;
            }
            if (entry.type != platform::EntryType::File) {
                continue;  // links to folders are neither entered nor counted
            }
            ++result.all;
            const std::string& name = entry.name;
            // Matches anywhere in the name, not only at its start. Such a file has already been
            // counted in "all".
            if (name.find("~$") != std::string::npos) {
                continue;
            }
            const std::size_t dot = suffixOffset(name);
            // The order matters: a dot was found, so the name is not empty and name[0] can be
            // read.
            if (dot == std::string::npos || name[0] == '$' ||
                !isWanted(name.data() + dot, name.size() - dot)) {
                continue;
            }
            // Counted before the file is examined, so unreadable and too large files are included
            // and "selected" can exceed the number of rows.
            ++result.selected;
            std::string path = joinPath(folder, name);
            std::string error;
            auto look = platform::look_at_file(path, &error);
            if (!look) {
                console_log("无法获取文件大小，已跳过：" + readable_message(error, path));
                continue;
            }
            // A null string means that no file of this folder has needed the shown form yet, so
            // folders without candidates never pay for it.
            if (shownFolder.isNull()) {
                shownFolder = display_path(folder);
            }
            const QString shownName = displayName(name);
            const QString shownPath = shownFolder.endsWith(QLatin1Char('/'))
                                          ? shownFolder + shownName
                                          : shownFolder + QLatin1Char('/') + shownName;
            const QString sizeText = formatSize(static_cast<qint64>(look->size));
            // The limit itself is excluded: at 100 MiB a file of 104857599 bytes is kept and one
            // of 104857600 is logged and dropped.
            if (look->size >= limitBytes) {
                console_log("文件太大：" + sizeText.toStdString() + "。文件路径：" + shownPath.toStdString());
                continue;
            }
            const QString suffix = QString::fromStdString(name.substr(dot));
            // The path is given away here, so nothing after this may use it; the row keeps the
            // native bytes beside the shown text.
            result.list.append(FileRow{iconFor(IconDict, suffix), shownName, sizeText, shownPath, suffix,
                                       std::move(path), look->stamp});
        }
        // Pushed in reverse because the stack takes the last one first: for a, b, c the pushes are
        // c, b, a, and a with its whole subtree is walked before b.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return result;
}

// The identity of `path` is read once, and the search stops at the first match. Entries that
// cannot be examined are passed over.
bool contains_same_path(const std::string& path, const std::vector<std::string>& pathlist) {
    if (pathlist.empty()) {
        return false;
    }
    const auto id = platform::file_id(path);
    if (!id) {
        return false;  // a path that cannot be examined is the same as nothing
    }
    for (const std::string& entry : pathlist) {
        const auto other = platform::file_id(entry);
        if (other && *other == *id) {
            console_log("找到相同路径：" + shown(entry));
            return true;
        }
    }
    return false;
}

bool contains_same_path(const QString& path, const QStringList& pathlist) {
    return contains_same_path(native(path), natives(pathlist));
}

// Returns the entries as they were given, not their resolved forms. The log line is written even
// when `pathlist` is empty, while resolving is then skipped.
std::vector<std::string> getparentlist(const std::string& path, const std::vector<std::string>& pathlist) {
    std::vector<std::string> found;
    if (!pathlist.empty()) {
        const std::string resolved = platform::resolved_path(path);
        for (const std::string& entry : pathlist) {
            if (liesInside(resolved, platform::resolved_path(entry))) {
                found.push_back(entry);
            }
        }
    }
    QStringList shownFound;
    for (const std::string& entry : found) {
        shownFound << display_path(entry);
    }
    console_log("寻找父路径：" + shown(path) + "存在父路径" + joinForLog(shownFound).toStdString());
    return found;
}

// Repeats the loop instead of calling the byte version, so the caller gets back its own strings
// without a round trip through native bytes.
QStringList getparentlist(const QString& path, const QStringList& pathlist) {
    QStringList found;
    if (!pathlist.isEmpty()) {
        const std::string resolved = platform::resolved_path(native(path));
        for (const QString& entry : pathlist) {
            if (liesInside(resolved, platform::resolved_path(native(entry)))) {
                found.append(entry);
            }
        }
    }
    console_log("寻找父路径：" + path.toStdString() + "存在父路径" + joinForLog(found).toStdString());
    return found;
}

QStringList getsublist(const QString& path, const QStringList& pathlist) {
    QStringList found;
    if (!pathlist.isEmpty()) {
        const std::string resolved = platform::resolved_path(native(path));
        for (const QString& entry : pathlist) {
            // The arguments are swapped against getparentlist(). For "/d" and the list "/d/a",
            // "/dx", "/d", each already in resolved form, only "/d/a" is found.
            if (liesInside(platform::resolved_path(native(entry)), resolved)) {
                found.append(entry);
            }
        }
    }
    console_log("寻找子路径：" + path.toStdString() + "存在子路径" + joinForLog(found).toStdString());
    return found;
}

QString formatSize(qint64 bytes) {
    return sizeText(static_cast<double>(bytes));
}

QString formatSize(const QVariant& bytes) {
    bool ok = false;
    const double value = bytes.toDouble(&ok);
    // QVariant converts a bool to 0 or 1 without complaint, so it is refused by type. Text that
    // holds a number passes: "1536" gives "1.50kb".
    if (!ok || bytes.type() == QVariant::Bool) {
        console_log("传入的字节格式不对");
        return QStringLiteral("Error");
    }
    return sizeText(value);
}

// 12 found and 3 failed give "共找到 12 个文件，3 个文件读取失败"; with no failures the second part is left out.
QString search_summary(qlonglong found, qlonglong failed) {
    QString text = QStringLiteral("共找到 %1 个文件").arg(found);
    if (failed > 0) {
        text += QStringLiteral("，%1 个文件读取失败").arg(failed);
    }
    return text;
}

// Failure comes back as ordinary text, with the reason only in the log, so the result is for
// display and not for calculation.
QString getDocSize(const QString& path) {
    std::string error;
    const auto size = platform::file_size(native(path), &error);
    if (!size) {
        console_log("获取文件大小失败：" + error);
        return QStringLiteral("获取失败");
    }
    return formatSize(static_cast<qint64>(*size));
}

// The line end is part of the result, so a writer need not add one.
std::string warning_on_one_line(const std::string& category, const std::string& message) {
    return category + ": " + message + "\n";
}

}  // namespace qutils
