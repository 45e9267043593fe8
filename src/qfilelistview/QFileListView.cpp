/*
 * Holds list entries and turns the chosen one back into a file path for FileActions. Entries
 * arrive through appendItem, which stores the path's bytes beside the text when the entry has
 * them. Double-click, the menu and the open key all go through currentNativePath, which prefers
 * those bytes and parses the text with pathOfEntry only when there are none. The actions take no
 * index, so they work on whatever item is current at the moment they run.
 */
#include "qfilelistview/QFileListView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <memory>

#include "qfiletableview/FileActions.h"

QFileListView::QFileListView(QWidget* parent) : QListView(parent) {
    listModel_ = new QStandardItemModel(0, 1, this);
    setModel(listModel_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A standard item is editable by default, so a double-click would otherwise start editing its
    // text as well as open the file.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &QFileListView::ListViewContextMenu);
    connect(this, &QAbstractItemView::doubleClicked, this, &QFileListView::onDoubleClickedListViewOpenFile);
}

void QFileListView::appendItem(const qutils::ListItem& item) {
    auto* row = new QStandardItem(item.icon, item.text);
    // Without bytes the role stays unset; nativePathAt then reads an empty array and falls back to
    // the entry text.
    if (!item.native.empty()) {
        row->setData(QByteArray::fromStdString(item.native), qutils::NativePathRole);
    }
    listModel_->appendRow(row);
}

QString QFileListView::pathOfEntry(const QString& text) {
    static const QString kArrow = QStringLiteral("-> (");
    const int first = text.indexOf(kArrow);
    if (first < 0) {
        return QString();
    }
    // The entry is "name  -> (path)" and the path ends with the name, so a split is right when the
    // path after it ends with the name before it. This keeps names and folders that hold "-> ("
    // themselves intact.
    if (text.endsWith(QLatin1Char(')'))) {
        // With the name "x  -> (y" in /d, the text is "x  -> (y  -> (/d/x  -> (y)". The split at 1
        // gives the name "x" and a path not ending in "/x", so it is passed over; the split at 8
        // gives "/d/x  -> (y", which ends with the whole name.
        static const QString kSeparator = QStringLiteral("  -> (");
        for (int at = text.indexOf(kSeparator); at >= 0; at = text.indexOf(kSeparator, at + 1)) {
            const QString name = text.left(at);
            const QString path = text.mid(at + kSeparator.size()).chopped(1);
            if (!name.isEmpty() &&
                (path.endsWith(QLatin1Char('/') + name) || path.endsWith(QLatin1Char('\\') + name))) {
                return path;
            }
        }
    }
    // Otherwise: from the first arrow to the next one (or the end), without the closing character.
    const int start = first + kArrow.size();
    // For "a -> (/d/b)", with one space, the loop finds no separator. The arrow is at 2, so the
    // piece starts at 6 as "/d/b)" and loses its last character: "/d/b".
    const int next = text.indexOf(kArrow, start);
    const QString piece = next < 0 ? text.mid(start) : text.mid(start, next - start);
    // A text that stops right after the arrow leaves an empty piece, and chopped() must not be
    // asked to drop more characters than there are.
    return piece.chopped(piece.isEmpty() ? 0 : 1);
}

QString QFileListView::currentPath() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        return QString();
    }
    return pathOfEntry(current.data(Qt::DisplayRole).toString());
}

std::string QFileListView::nativePathAt(const QModelIndex& index) {
    if (!index.isValid()) {
        return std::string();
    }
    const QByteArray native = index.data(qutils::NativePathRole).toByteArray();
    return native.isEmpty() ? qutils::encodePath(pathOfEntry(index.data(Qt::DisplayRole).toString()))
                            : native.toStdString();
}

std::string QFileListView::currentNativePath() const {
    return nativePathAt(currentIndex());
}

QMenu* QFileListView::createContextMenu() {
    if (listModel_->rowCount() == 0) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("打开"), this, &QFileListView::onDoubleClickedListViewOpenFile);
    menu->addAction(QStringLiteral("复制"), this, &QFileListView::ListViewCopyFile);
    menu->addAction(QStringLiteral("打开文件所在位置"), this, &QFileListView::ListViewOpenDir);
    return menu;
}

void QFileListView::ListViewContextMenu(const QPoint&) {
    // The view is the menu's parent, but the menu is deleted here as soon as it closes, so menus
    // don't pile up on the view. exec() blocks, so the chosen action has run by then.
    std::unique_ptr<QMenu> menu(createContextMenu());
    if (menu) {
        menu->exec(QCursor::pos());
    }
}

void QFileListView::onDoubleClickedListViewOpenFile() {
    FileActions::open(this, currentNativePath());
}

void QFileListView::ListViewCopyFile() {
    FileActions::copy(this, currentNativePath());
}

void QFileListView::ListViewOpenDir() {
    FileActions::openDir(this, currentNativePath());
}

void QFileListView::keyPressEvent(QKeyEvent* event) {
    // Without a current item the key goes to the base class, so pressing it does not bring up the
    // "select an item first" message.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        onDoubleClickedListViewOpenFile();
        return;
    }
    QListView::keyPressEvent(event);
}
