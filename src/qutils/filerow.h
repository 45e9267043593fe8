// The records that travel from a search worker to the views: one candidate file (FileRow) and one item
// of the error and all-files lists.
//
// A path is carried twice: as the file system's own bytes (`native`), which everything that touches the
// file uses (digest, converters, preview, open, copy), and as text for display. On Linux a name is any
// bytes; names unpacked from archives made on Windows are often GBK, and text cannot hold those exactly.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QMetaType>
#include <QString>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace qutils {

// The icon map: "icon_" + suffix without its dot -> file icon. Filled on the GUI thread before any
// worker exists, then only read.
using IconDict = QHash<QString, QIcon>;

// The item-data role under which the result models hold a row's native path (a QByteArray).
constexpr int NativePathRole = Qt::UserRole + 1;

// One candidate file: (icon, file name), size text, absolute path, suffix with its dot; the texts are for
// display. `native` is the absolute path as the file system's bytes.
struct FileRow {
    QIcon icon;
    QString name;
    QString size;
    QString path;
    QString suffix;
    std::string native{};  // absent in rows made from text alone (see nativePath)
    // What the walk saw of the file when it took its size, where that look gave it: the digest memo
    // recognises an unchanged file by it without a look of its own.
    std::optional<platform::FileStamp> stamp{};
};

// An item of the error list or the all-files list: the file's icon, its list entry text
// "name  -> (path)" and the file's native path.
struct ListItem {
    QIcon icon;
    QString text;
    std::string native{};  // absent in rows made from text alone (see nativePath)
};

// The bytes of a path given as text, as the file system takes them.
inline std::string encodePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The native path of a row; a row made from text alone (no bytes) names its displayed path.
inline std::string nativePath(const FileRow& row) {
    return row.native.empty() ? encodePath(row.path) : row.native;
}

// "name  -> (path)"
inline QString listEntryText(const QString& name, const QString& path) {
    return name + QStringLiteral("  -> (") + path + QLatin1Char(')');
}

}  // namespace qutils

Q_DECLARE_METATYPE(qutils::FileRow)
Q_DECLARE_METATYPE(qutils::ListItem)
