// The records that travel from a search worker to the views: one candidate file (FileRow) and one item
// of the error and all-files lists.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMetaType>
#include <QString>

namespace qutils {

// The icon map: "icon_" + suffix without its dot -> file icon. Filled on the GUI thread before any
// worker exists, then only read.
using IconDict = QHash<QString, QIcon>;

// One candidate file: (icon, file name), size text, absolute path, suffix with its dot.
struct FileRow {
    QIcon icon;
    QString name;
    QString size;
    QString path;
    QString suffix;
};

// An item of the error list or the all-files list: the file's icon and its list entry text
// "name  -> (path)".
struct ListItem {
    QIcon icon;
    QString text;
};

// "name  -> (path)"
inline QString listEntryText(const QString& name, const QString& path) {
    return name + QStringLiteral("  -> (") + path + QLatin1Char(')');
}

// The path back out of a list entry text: after the last " -> (", without the closing character.
inline QString pathFromListEntry(const QString& text) {
    const int at = text.lastIndexOf(QStringLiteral(" -> ("));
    if (at < 0) {
        return QString();
    }
    const QString rest = text.mid(at + 5);
    return rest.left(rest.size() - 1);
}

}  // namespace qutils

Q_DECLARE_METATYPE(qutils::FileRow)
Q_DECLARE_METATYPE(qutils::ListItem)
