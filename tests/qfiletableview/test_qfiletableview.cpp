// The result table: its model, the path of the current row, and the open, copy and open-folder
// actions with their messages.
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "qfiletableview/FileModel.h"
#include "qfiletableview/QFileTableView.h"
#include "qutils/clipboard.h"
#include "qutils/messagebox.h"

namespace {

// Tests the result table at three levels: FileModel's data and signals, the path QFileTableView
// reports for its current row, and the open, copy, open-folder, menu and tooltip behaviour. Rows
// come from a small helper that needs no real file. Before each test, message boxes and the URL
// opener are replaced by recorders whose lists the tests compare, and these are removed
// afterwards. The clipboard is the real one, so tests that expect no copy first put a known text
// there. Tests with mouse or hover events must show the view first, because they need cell
// positions.
QIcon redIcon() {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// Everything but the fixed size is derived from the path's text: "/docs/报告.docx" gives the name
// "报告.docx" and the type ".docx". No raw bytes are set, so such a row relies on its path text.
qutils::FileRow row(const QString& path) {
    const QFileInfo info(path);
    return qutils::FileRow{redIcon(), info.fileName(), QStringLiteral("1.00kb"), path,
                           QLatin1Char('.') + info.suffix()};
}

// One recorded message box. The offered buttons are kept because the request for a selection
// offers Yes and a failed opening offers Ok.
struct Shown {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

}  // namespace

class TestQFileTableView : public QObject {
    Q_OBJECT

    QList<Shown> boxes_;
    QList<QUrl> opened_;

  private slots:
    void init() {
        boxes_.clear();
        opened_.clear();
        // Answers Ok whatever buttons were offered, so an action under test never waits for a
        // user.
        qutils::MessageBoxes::setAnswerer(
            [this](const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
                boxes_ << Shown{title, text, buttons};
                return QMessageBox::Ok;
            });
        qutils::set_url_opener([this](const QUrl& url) {
            opened_ << url;
            return true;
        });
    }
    // Empty functions take out the recorders, which capture this object and must not be called
    // beyond its tests.
    void cleanup() {
        qutils::MessageBoxes::setAnswerer({});
        qutils::set_url_opener({});
    }

    // A row's tooltip: up to three lines of its cached text around the match, the keyword in bold, read
    // on the first hover and not before; a row without a cache entry has none.
    void tooltipShowsTheContextOfTheRow() {
        QTemporaryDir dir;
        const QString doc = dir.filePath(QStringLiteral("docs/发票.txt"));
        const QString other = dir.filePath(QStringLiteral("docs/other.txt"));
        QDir().mkpath(dir.filePath(QStringLiteral("docs")));
        QDir().mkpath(dir.filePath(QStringLiteral(".temp")));
        // The document's own bytes do not contain the keyword, so a match in the tooltip can only
        // come from the cache entry.
        const QByteArray bytes = QByteArrayLiteral("the document's bytes");
        for (const QString& path : {doc, other}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(path == doc ? bytes : QByteArrayLiteral("other"));
        }
        // The entry's name is the MD5 of the document's bytes in hex, under .temp of the source
        // folder. The other document has different bytes and so no entry.
        QFile entry(dir.filePath(QStringLiteral(".temp/") +
                                 QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // Three lines: one without a match, one in traditional characters with markup signs, and
        // one of 402 characters with the keyword in the middle, long enough to be cut on both
        // sides.
        entry.write(QString(QStringLiteral("无关\r\n電子發票 <号>\r\n") + QString(200, QLatin1Char('x')) +
                            QStringLiteral("发票") + QString(200, QLatin1Char('y')) + QStringLiteral("\r\n"))
                        .toUtf8());
        entry.close();

        QFileTableView view;
        view.resize(600, 300);
        view.tableModel()->append_data(row(doc));
        view.tableModel()->append_data(row(other));
        qutils::keyword::Modes modes;
        // Lets the simplified keyword 发票 match the traditional 發票 in the second line.
        modes.fold_chinese = true;
        view.setContextSource(dir.path(), QStringLiteral("发票"), modes);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // No value means that the row has not been read yet; showing the view alone must not
        // trigger the reading.
        QVERIFY(!view.contextOf(doc.toStdString()));
        // Sends the help event straight to the viewport, which avoids moving a real pointer and
        // waiting for the tooltip delay. visualRect() is in viewport coordinates, so its centre
        // can be used as it is.
        auto hover = [&](int row) {
            const QRect rect = view.visualRect(view.tableModel()->index(row, 0));
            QHelpEvent help(QEvent::ToolTip, rect.center(), view.viewport()->mapToGlobal(rect.center()));
            QApplication::sendEvent(view.viewport(), &help);
        };
        QSignalSpy read(&view, &QFileTableView::contextRead);
        hover(0);
        // wait() counts only signals that arrive after it is called, so contextRead must come from
        // a later turn of the event loop, not from within the hover.
        QVERIFY(read.wait(5000));
        const std::optional<QString> html = view.contextOf(doc.toStdString());
        QVERIFY(html);
        // One break means two lines: 无关 holds no match and is left out.
        QCOMPARE(html->count(QStringLiteral("<br>")), 1);
        // The bold part keeps the document's spelling, not the keyword's, and the angle brackets
        // are escaped so that they are shown as text. The ellipsis marks where the long line was
        // cut.
        QVERIFY(html->startsWith(QStringLiteral("電子<b>發票</b> &lt;号&gt;<br>…")));
        QVERIFY(html->contains(QStringLiteral("x<b>发票</b>y")));
        QVERIFY(html->endsWith(QStringLiteral("y…")));
        hover(1);
        QVERIFY(read.wait(5000));
        // An empty string differs from no value: the row was read and has no context.
        QCOMPARE(view.contextOf(other.toStdString()), std::optional<QString>(QString()));
        // A new search forgets what was read for the last one.
        view.setContextSource(dir.path(), QStringLiteral("other"), {});
        QVERIFY(!view.contextOf(doc.toStdString()));
    }

    void modelShowsOnePairPerColumn() {
        FileModel model;
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.rowCount(), 0);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(model.headerData(i, Qt::Horizontal).toString(), FileModel::defaultHeader()[i]);
        }
        QCOMPARE(FileModel::defaultHeader(), (QStringList{"文件名", "大小", "路径", "类型"}));
        // Only the horizontal display texts exist; row headers and other roles give an invalid
        // value.
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

        model.append_data(row(QStringLiteral("/docs/报告.docx")));
        QCOMPARE(model.rowCount(), 1);
        const QStringList shown{"报告.docx", "1.00kb", "/docs/报告.docx", ".docx"};
        for (int c = 0; c < 4; ++c) {
            const QModelIndex index = model.index(0, c);
            QCOMPARE(model.data(index).toString(), shown[c]);
            // The icon belongs to the first column alone.
            QCOMPARE(model.data(index, Qt::DecorationRole).isValid(), c == 0);
            // The model offers no tooltip of its own; the context shown on hover comes from the
            // view.
            QVERIFY(!model.data(index, Qt::ToolTipRole).isValid());
            // An exact comparison, so making cells editable or draggable would fail here.
            QCOMPARE(model.flags(index), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        QVERIFY(!model.data(QModelIndex()).isValid());
    }

    void changesAreLayoutChangesOnly() {
        // QSignalSpy stores the arguments of layoutChanged, so their types must be known to the
        // meta-type system before the spies are made.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        FileModel model;
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.append_data(row(QStringLiteral("/a.txt")));
        model.append_data(row(QStringLiteral("/b.txt")));
        model.append_data(row(QStringLiteral("/c.txt")));
        model.remove_row(1);
        // With the middle of three rows removed, the third moves up to row 1; column 2 is the
        // path.
        QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("/c.txt"));
        model.remove_row(7);  // ignored
        model.remove_all();
        QCOMPARE(model.rowCount(), 0);
        // Three appends, one removal and the clearing make 5; remove_row(7) is out of range and
        // emits nothing.
        QCOMPARE(layout.count(), 5);
        // Code that follows the model must listen for layout changes, because inserted and removed
        // rows are not announced.
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
    }

    void viewSettings() {
        QFileTableView view;
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(view.horizontalHeader()->stretchLastSection());
        QVERIFY(view.verticalHeader()->isHidden());
        QCOMPARE(view.contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(view.model(), view.tableModel());
    }

    void currentPathFollowsRemovals() {
        QFileTableView view;
        view.tableModel()->append_data(row(QStringLiteral("/a.txt")));
        view.tableModel()->append_data(row(QStringLiteral("/b.txt")));
        view.tableModel()->append_data(row(QStringLiteral("/c.txt")));
        view.setCurrentIndex(view.tableModel()->index(2, 0));
        QCOMPARE(view.currentPath(), QStringLiteral("/c.txt"));
        // The current row moves from 2 to 1 while its path stays the same. A layout change does
        // not shift persistent indexes by itself, so the model has to update them.
        view.tableModel()->remove_row(0);
        QCOMPARE(view.currentPath(), QStringLiteral("/c.txt"));
        // Row 1 is now /c.txt, the current row, and with it the path goes. The selection must not
        // slide to a neighbour.
        view.tableModel()->remove_row(1);
        QCOMPARE(view.currentPath(), QString());

        // After the table is emptied for a new search, the old current row is gone: copying must ask
        // for a selection instead of using a stale row.
        view.tableModel()->remove_all();
        view.tableModel()->append_data(row(QStringLiteral("/d.txt")));
        // The last column is made current on purpose: the path belongs to the row, whichever cell
        // was chosen.
        view.setCurrentIndex(view.tableModel()->index(0, 3));
        QCOMPARE(view.currentPath(), QStringLiteral("/d.txt"));
        view.tableModel()->remove_all();
        view.tableModel()->append_data(row(QStringLiteral("/e.txt")));
        QCOMPARE(view.currentPath(), QString());
    }

    void actionsWithoutCurrentRowAskForOne_data() {
        QTest::addColumn<int>("action");
        QTest::newRow("open") << 0;
        QTest::newRow("copy") << 1;
        QTest::newRow("open folder") << 2;
    }
    void actionsWithoutCurrentRowAskForOne() {
        QFETCH(int, action);
        QFileTableView view;
        view.tableModel()->append_data(row(QStringLiteral("/a.txt")));
        // A known text shows whether an action touched the clipboard although no row was current.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        if (action == 0) {
            view.onDoubleClickedTableViewOpenFile();
        } else if (action == 1) {
            view.TableViewCopyFile();
        } else {
            view.TableViewOpenDir();
        }
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes_[0].text, QStringLiteral("请先选中一项！"));
        QCOMPARE(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        QVERIFY(opened_.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void openCopyAndOpenFolder() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("报告.docx"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file stays empty; it only has to exist, since opening a missing one ends in a
        // message box.
        file.close();

        QFileTableView view;
        view.tableModel()->append_data(row(path));
        view.setCurrentIndex(view.tableModel()->index(0, 1));

        view.onDoubleClickedTableViewOpenFile();
        view.TableViewOpenDir();
        // The file first and then its folder, in the order of the two calls.
        QCOMPARE(opened_, (QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(dir.path())}));

        view.TableViewCopyFile();
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
        QVERIFY(boxes_.isEmpty());
    }

    // A GBK name (预算.txt unpacked from a Windows archive): the row shows Chinese, and the actions work
    // on the bytes the row carries, not on the shown text.
    void actionsUseTheRowsBytes() {
        QTemporaryDir dir;
        // These are the GBK bytes of the name. They do not form valid UTF-8, so the file is made
        // with fopen and not through a QString path.
        const std::string native = QFile::encodeName(dir.path()).toStdString() + "/\xd4\xa4\xcb\xe3.txt";
        FILE* f = std::fopen(native.c_str(), "wb");
        QVERIFY(f);
        std::fclose(f);

        qutils::FileRow shown = row(dir.filePath(QStringLiteral("预算.txt")));
        // The shown path and the bytes now differ, so the checks below can tell which one an
        // action used.
        shown.native = native;
        QFileTableView view;
        view.tableModel()->append_data(shown);
        view.tableModel()->append_data(row(QStringLiteral("/text/only.txt")));
        QCOMPARE(view.tableModel()->index(0, 0).data(qutils::NativePathRole).toByteArray().toStdString(),
                 native);
        // Without stored bytes the path text is used instead, and the column asked for does not
        // matter.
        QCOMPARE(QFileTableView::nativePathAt(view.tableModel()->index(1, 3)), std::string("/text/only.txt"));

        view.setCurrentIndex(view.tableModel()->index(0, 2));
        QCOMPARE(view.currentPath(), dir.filePath(QStringLiteral("预算.txt")));
        QCOMPARE(view.currentNativePath(), native);
        view.TableViewCopyFile();
        // The link must carry the file's bytes, %D4%A4%CB%E3. Built from the shown text it would
        // be %E9%A2%84%E7%AE%97, which names a file that does not exist.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list")),
                 "file://" + QFile::encodeName(dir.path()).toPercentEncoding("/") + "/%D4%A4%CB%E3.txt\r\n");
        view.TableViewOpenDir();
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        QVERIFY(boxes_.isEmpty());
    }

    void doubleClickOnDeletedFileReportsAndKeepsTheRow() {
        QTemporaryDir dir;
        // The name is only built and no file is created, so the row points at nothing.
        const QString path = dir.filePath(QStringLiteral("gone.txt"));
        QFileTableView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.tableModel()->append_data(row(path));
        const QRect cell = view.visualRect(view.tableModel()->index(0, 0));
        // The single click makes the row current as a user's would. It must open nothing itself,
        // since one box is expected after both clicks.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].title, QStringLiteral("打开失败"));
        QCOMPARE(boxes_[0].text, QStringLiteral("无法打开文件（没有那个文件或目录）\n") + path);
        QCOMPARE(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(opened_.isEmpty());
        // A failed opening leaves the row in the table.
        QCOMPARE(view.tableModel()->rowCount(), 1);
    }

    void contextMenuOnlyWithRows() {
        QFileTableView view;
        // An empty table gives null instead of an empty menu. A menu that is made belongs to the
        // caller.
        QVERIFY(!view.createContextMenu());
        view.tableModel()->append_data(row(QStringLiteral("/a.txt")));
        std::unique_ptr<QMenu> menu(view.createContextMenu());
        QVERIFY(menu);
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{"打开", "复制", "打开文件所在位置"}));
    }

    void rightClickBelowRowsThenCopyAsksForSelection() {
        QFileTableView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.tableModel()->append_data(row(QStringLiteral("/a.txt")));
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        // Choose "复制" in the menu that the right-click opens.
        QTimer::singleShot(50, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            // Index 1 is "复制", in the order checked by contextMenuOnlyWithRows. trigger() does not
            // close a popup, so close() has to end the menu.
            menu->actions().at(1)->trigger();
            menu->close();
        });
        // The point lies below the single row of the 300 pixel high view, so no row is under it.
        // The checks follow directly, which relies on the emit returning only after the menu has
        // closed.
        emit view.customContextMenuRequested(QPoint(10, 250));
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].text, QStringLiteral("请先选中一项！"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }
};

QTEST_MAIN(TestQFileTableView)
#include "test_qfiletableview.moc"
