#include "qfiletableview/QFileTableView.h"

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <memory>

#include "qfiletableview/FileActions.h"
#include "qfiletableview/FileModel.h"

QFileTableView::QFileTableView(QWidget* parent) : QTableView(parent) {
    tableModel_ = new FileModel({}, FileModel::defaultHeader(), this);
    setModel(tableModel_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &QFileTableView::TableViewContextMenu);
    connect(this, &QAbstractItemView::doubleClicked, this, &QFileTableView::onDoubleClickedTableViewOpenFile);
}

QString QFileTableView::currentPath() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        return QString();
    }
    return tableModel_->index(current.row(), 2).data(Qt::DisplayRole).toString();
}

std::string QFileTableView::nativePathAt(const QModelIndex& index) {
    if (!index.isValid()) {
        return std::string();
    }
    const QModelIndex cell = index.sibling(index.row(), 2);
    const QByteArray native = cell.data(qutils::NativePathRole).toByteArray();
    return native.isEmpty() ? qutils::encodePath(cell.data(Qt::DisplayRole).toString())
                            : native.toStdString();
}

std::string QFileTableView::currentNativePath() const {
    return nativePathAt(currentIndex());
}

QMenu* QFileTableView::createContextMenu() {
    if (tableModel_->rowCount() == 0) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("打开"), this, &QFileTableView::onDoubleClickedTableViewOpenFile);
    menu->addAction(QStringLiteral("复制"), this, &QFileTableView::TableViewCopyFile);
    menu->addAction(QStringLiteral("打开文件所在位置"), this, &QFileTableView::TableViewOpenDir);
    return menu;
}

void QFileTableView::TableViewContextMenu(const QPoint&) {
    std::unique_ptr<QMenu> menu(createContextMenu());
    if (menu) {
        menu->exec(QCursor::pos());
    }
}

void QFileTableView::onDoubleClickedTableViewOpenFile() {
    FileActions::open(this, currentNativePath());
}

void QFileTableView::TableViewCopyFile() {
    FileActions::copy(this, currentNativePath());
}

void QFileTableView::TableViewOpenDir() {
    FileActions::openDir(this, currentNativePath());
}

void QFileTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        onDoubleClickedTableViewOpenFile();
        return;
    }
    QTableView::keyPressEvent(event);
}

void QFileTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int left = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(left);
}
