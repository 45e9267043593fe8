// A list of files (the failed files, and all candidate files of a search), one item per file whose
// text is its list entry "name  -> (path)". Double-click opens a file; the context menu opens it,
// copies it to the clipboard as a file, or opens its folder.
#pragma once

#include <QListView>
#include <string>

#include "qutils/filerow.h"

class QMenu;
class QStandardItemModel;

class QFileListView : public QListView {
    Q_OBJECT
  public:
    explicit QFileListView(QWidget* parent = nullptr);

    QStandardItemModel* listModel() const { return listModel_; }
    // Appends one item with the entry's icon and text, and its native path under NativePathRole.
    void appendItem(const qutils::ListItem& item);
    // The path kept in a list entry text "name  -> (path)". A name or a folder may itself hold
    // "-> (": the split chosen is the first one whose path ends with the name before it.
    static QString pathOfEntry(const QString& text);
    // The path of the current item; empty without a current item.
    QString currentPath() const;
    // The same as the file system's bytes, which the actions use; empty without a current item.
    std::string currentNativePath() const;
    // The native path of the item of `index`: its NativePathRole, else its entry text's path as bytes.
    static std::string nativePathAt(const QModelIndex& index);
    // The context menu ("打开", "复制", "打开文件所在位置"), or null when the list is empty. The caller
    // owns it.
    QMenu* createContextMenu();

  public slots:
    void ListViewContextMenu(const QPoint& pos);
    void onDoubleClickedListViewOpenFile();
    void ListViewCopyFile();
    void ListViewOpenDir();

  protected:
    // Return and Enter open the current file, as a double-click does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QStandardItemModel* listModel_ = nullptr;
};
