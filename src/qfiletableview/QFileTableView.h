// The result table: the documents whose text holds the keyword. Double-click opens a file; the
// context menu opens it, copies it to the clipboard as a file, or opens its folder.
#pragma once

#include <QTableView>
#include <string>

class FileModel;
class QMenu;

class QFileTableView : public QTableView {
    Q_OBJECT
  public:
    explicit QFileTableView(QWidget* parent = nullptr);

    FileModel* tableModel() const { return tableModel_; }
    // The path of the current row (the display text of its column 2); empty without a current row.
    QString currentPath() const;
    // The same as the file system's bytes, which the actions use; empty without a current row.
    std::string currentNativePath() const;
    // The native path of the row of `index`: the model's NativePathRole, else its column 2 as bytes.
    static std::string nativePathAt(const QModelIndex& index);
    // The context menu ("打开", "复制", "打开文件所在位置"), or null when the table has no rows. The
    // caller owns it.
    QMenu* createContextMenu();

  public slots:
    void TableViewContextMenu(const QPoint& pos);
    void onDoubleClickedTableViewOpenFile();
    void TableViewCopyFile();
    void TableViewOpenDir();

  protected:
    // Return and Enter open the current file, as a double-click does.
    void keyPressEvent(QKeyEvent* event) override;

  public:
    // Brings the row of `index` into view vertically only: moving from row to row (by keyboard or by
    // a click on a far column) never scrolls the file names out of sight.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  private:
    FileModel* tableModel_ = nullptr;
};
