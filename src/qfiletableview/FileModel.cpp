/*
 * Keeps the result rows in a vector and answers the view's questions from it by row number. The
 * three changing methods alter the vector between layoutAboutToBeChanged and layoutChanged, and
 * the removals also correct the persistent indexes before the second signal. Those indexes hold
 * plain row numbers, so a change that shifts rows without correcting them would leave the view's
 * current row on another file.
 */
#include "qfiletableview/FileModel.h"

QStringList FileModel::defaultHeader() {
    return {QStringLiteral("文件名"), QStringLiteral("大小"), QStringLiteral("路径"), QStringLiteral("类型")};
}

FileModel::FileModel(QVector<qutils::FileRow> rows, QStringList header, QObject* parent)
    : QAbstractTableModel(parent), datalist_(std::move(rows)), header_(std::move(header)) {}

int FileModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children: a table model must answer 0 for a valid parent, and the real count
    // only for the root.
    return parent.isValid() ? 0 : datalist_.size();
}

int FileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : header_.size();
}

Qt::ItemFlags FileModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant FileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= datalist_.size()) {
        return QVariant();
    }
    const qutils::FileRow& row = datalist_[index.row()];
    if (role == Qt::DecorationRole) {
        if (index.column() == 0 && !row.icon.isNull()) {
            return row.icon;
        }
        return QVariant();
    }
    // Answered before the column is looked at, so a caller may ask whichever cell it has at hand.
    if (role == qutils::NativePathRole) {
        return QByteArray::fromStdString(qutils::nativePath(row));
    }
    if (role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (index.column()) {
        case 0:
            return row.name;
        case 1:
            return row.size;
        case 2:
            return row.path;
        case 3:
            return row.suffix;
        default:
            return QVariant();
    }
}

QVariant FileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < header_.size()) {
        return header_[section];
    }
    return QVariant();
}

// New rows go at the end, so existing rows keep their numbers and no persistent index needs
// correcting.
void FileModel::append_data(const qutils::FileRow& row) {
    emit layoutAboutToBeChanged();
    datalist_.append(row);
    emit layoutChanged();
}

// Removals are announced as layout changes too; the views' current and selected indexes are moved
// with their rows, or dropped with a removed row, so that no action ever works on a stale row.
void FileModel::remove_row(int n) {
    if (n < 0 || n >= datalist_.size()) {
        return;
    }
    emit layoutAboutToBeChanged();
    datalist_.remove(n);
    // This is a copy of the list, so indexes can be changed while looping over it. Removing row 2
    // of 5 makes indexes on row 2 invalid, moves those on 3 and 4 to 2 and 3, and leaves 0 and 1
    // alone.
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& index : persistent) {
        if (index.row() == n) {
            changePersistentIndex(index, QModelIndex());
        } else if (index.row() > n) {
            changePersistentIndex(index, createIndex(index.row() - 1, index.column()));
        }
    }
    emit layoutChanged();
}

void FileModel::remove_all() {
    emit layoutAboutToBeChanged();
    datalist_.clear();
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& index : persistent) {
        // No row is left to point at, so the view ends up without a current row and its actions
        // get an empty path.
        changePersistentIndex(index, QModelIndex());
    }
    emit layoutChanged();
}
