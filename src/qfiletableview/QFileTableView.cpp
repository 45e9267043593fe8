/*
 * Shows the result rows, passes the current row's path to FileActions and fills tooltips with text
 * read in the background. A tooltip event first looks in contexts_; on a miss, readContext queues
 * a job whose result is posted back to the view's thread, stored there and shown if the mouse is
 * still on that row. The job works on copies and reads none of the members, which is why they need
 * no lock. setContextSource has to be called for each new search, since stored contexts are keyed
 * by path alone and would otherwise show lines for the old keyword.
 */
#include "qfiletableview/QFileTableView.h"

#include <QCursor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <memory>

#include "qutils/keyword/context.h"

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
    // One thread means documents are read one after another, however many rows the mouse passes
    // over.
    contextPool_.setMaxThreadCount(1);
}

void QFileTableView::setContextSource(const QString& dataDir, const QString& keyword,
                                      const qutils::keyword::Modes& modes) {
    contextDir_ = dataDir;
    // A null query switches contexts off: readContext returns at once and viewportEvent leaves
    // tooltips to the base class.
    contextQuery_ = keyword.isEmpty()
                        ? nullptr
                        : std::make_shared<const qutils::keyword::Query>(keyword.toStdString(), modes);
    // Jobs already queued or running are not stopped; the new number makes their results be
    // dropped on arrival. A job started under 4 finds 5 and stores nothing.
    ++contextGeneration_;
    contexts_.clear();
    contextPending_.clear();
}

std::optional<QString> QFileTableView::contextOf(const std::string& native) const {
    const auto it = contexts_.constFind(QByteArray::fromStdString(native));
    // No value means not read yet, while an empty string means read and nothing to show.
    // viewportEvent relies on the difference to avoid reading such a document again at each hover.
    if (it == contexts_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void QFileTableView::readContext(const std::string& native) {
    const QByteArray key = QByteArray::fromStdString(native);
    // Tooltip events can repeat for a row while its read is still waiting, so a pending path is
    // not queued twice.
    if (!contextQuery_ || contexts_.contains(key) || contextPending_.contains(key)) {
        return;
    }
    contextPending_.insert(key);
    const quint64 generation = contextGeneration_;
    const QString dir = contextDir_;
    // The shared pointer keeps this query alive for the job even if setContextSource replaces the
    // member meanwhile.
    const auto query = contextQuery_;
    contextPool_.start([this, generation, dir, query, native, key] {
        const QString html =
            qutils::keyword::context_html(qutils::keyword::document_context(dir, native, *query));
        // Queued with the view as context object, so the inner function runs on the view's thread,
        // and is discarded if the view is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, generation, key, html] {
                // Must come before the pending entry is removed: the same path may already be
                // pending again for the new search, and removing it here would allow a second
                // read.
                if (generation != contextGeneration_) {
                    return;  // read for the rows of an earlier search
                }
                contextPending_.remove(key);
                contexts_.insert(key, html);
                // The mouse may have moved or the rows changed during the read, so the row under
                // the cursor is looked up afresh and compared by path, not by row number.
                const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
                const QModelIndex index = indexAt(at);
                if (index.isValid() && QByteArray::fromStdString(nativePathAt(index)) == key &&
                    !html.isEmpty() && viewport()->underMouse()) {
                    QToolTip::showText(QCursor::pos(), html, viewport(), visualRect(index));
                }
                // Also emitted when the context is empty, but not for a dropped result.
                emit contextRead();
            },
            Qt::QueuedConnection);
    });
}

bool QFileTableView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip || !contextQuery_) {
        return QTableView::viewportEvent(event);
    }
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (!index.isValid()) {
        QToolTip::hideText();
        return true;
    }
    const std::string native = nativePathAt(index);
    const std::optional<QString> context = contextOf(native);
    if (!context) {
        readContext(native);  // shown when read, if the row is still under the mouse
        return true;
    }
    if (context->isEmpty()) {
        // Closes a tooltip left over from a neighbouring row, which would otherwise seem to belong
        // to this one.
        QToolTip::hideText();
    } else {
        QToolTip::showText(help->globalPos(), *context, viewport(), visualRect(index));
    }
    return true;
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
    // The clicked or hovered cell may be in another column, but the fallback needs the path text,
    // which is in column 2.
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
    // The menu is deleted on return, after exec() has run the chosen action, although the view is
    // its parent.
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
    // The base class may move both scroll bars to reveal the cell. If the bar stood at 0 and a far
    // column moves it to 200, it is put back to 0, while the vertical move stays.
    const int left = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(left);
}
