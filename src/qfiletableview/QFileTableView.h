// The result table: the documents whose text holds the keyword. Double-click opens a file; the
// context menu opens it, copies it to the clipboard as a file, or opens its folder.
#pragma once

#include <QTableView>

class FileModel;
class QMenu;

class QFileTableView : public QTableView {
    Q_OBJECT
  public:
    explicit QFileTableView(QWidget* parent = nullptr);

    FileModel* tableModel() const { return tableModel_; }
    // The path of the current row (the display text of its column 2); empty without a current row.
    QString currentPath() const;
    // The context menu ("打开", "复制", "打开文件所在位置"), or null when the table has no rows. The
    // caller owns it.
    QMenu* createContextMenu();

  public slots:
    void TableViewContextMenu(const QPoint& pos);
    void onDoubleClickedTableViewOpenFile();
    void TableViewCopyFile();
    void TableViewOpenDir();

  private:
    FileModel* tableModel_ = nullptr;
};
