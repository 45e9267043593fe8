// The result table: the documents whose text holds the keyword. Double-click opens a file; the
// context menu opens it, copies it to the clipboard as a file, or opens its folder. A row's tooltip
// shows up to three lines of the document's cached text that hold the keyword, read when the row is
// first hovered, on a thread of the table's own, so the window never waits for it.
#pragma once

#include <QHash>
#include <QSet>
#include <QTableView>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <string>

#include "qutils/keyword/keyword.h"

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
    // Where the rows' context comes from: the data folder and the keyword and modes of the search whose
    // rows the table shows. Forgets the context read so far.
    void setContextSource(const QString& dataDir, const QString& keyword,
                          const qutils::keyword::Modes& modes);
    // The tooltip of the row showing `native`, once read: rich text, empty when it has no context.
    std::optional<QString> contextOf(const std::string& native) const;

  signals:
    // A row's context has been read (the tooltip shows it if the row is still under the mouse).
    void contextRead();

  protected:
    bool viewportEvent(QEvent* event) override;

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
    void readContext(const std::string& native);

    FileModel* tableModel_ = nullptr;
    QString contextDir_;
    std::shared_ptr<const qutils::keyword::Query> contextQuery_;
    quint64 contextGeneration_ = 0;
    QHash<QByteArray, QString> contexts_;
    QSet<QByteArray> contextPending_;
    // Last, so that it goes first: its destructor waits for a read still under way.
    QThreadPool contextPool_;
};
