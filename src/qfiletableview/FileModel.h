// The model of the result table: one FileRow per row, shown in four columns (file name with its icon,
// size, path, suffix); every cell also answers qutils::NativePathRole with the row's native path.
// Rows are only appended or removed, and every change is announced as a layout change.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include "qutils/filerow.h"

class FileModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The header texts "文件名", "大小", "路径", "类型".
    static QStringList defaultHeader();

    explicit FileModel(QVector<qutils::FileRow> rows = {}, QStringList header = defaultHeader(),
                       QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append_data(const qutils::FileRow& row);
    // Removes row `n`; an index outside the rows is ignored.
    void remove_row(int n);
    void remove_all();

    const QVector<qutils::FileRow>& rows() const { return datalist_; }

  private:
    QVector<qutils::FileRow> datalist_;
    QStringList header_;
};
