// The file lists: the path kept in a list entry, the current item, and the actions.
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "qfilelistview/QFileListView.h"
#include "qutils/clipboard.h"
#include "qutils/messagebox.h"

// Checks how a list entry's text is turned back into a path and what the view's actions do with
// the current item. Message boxes and the URL opener are replaced before each test by recorders,
// so nothing blocks or starts a program, and tests compare boxes_ and opened_ afterwards. Entries
// are built by qutils::listEntryText and read by QFileListView::pathOfEntry, so these two must
// stay in step. An item may also carry the path's raw bytes, which the actions then use instead of
// the shown text.
class TestQFileListView : public QObject {
    Q_OBJECT

    QStringList boxes_;
    QList<QUrl> opened_;

  private slots:
    void init() {
        boxes_.clear();
        opened_.clear();
        // Title and text are joined with "|" so that one string comparison covers both. Returning
        // Ok at once lets the calling action go on without a user.
        qutils::MessageBoxes::setAnswerer(
            [this](const QString& title, const QString& text, QMessageBox::StandardButtons) {
                boxes_ << title + QLatin1Char('|') + text;
                return QMessageBox::Ok;
            });
        // Returning true reports a successful opening, so the view has no failure to show.
        qutils::set_url_opener([this](const QUrl& url) {
            opened_ << url;
            return true;
        });
    }
    // Both recorders capture this object, so they are taken out after each test, also after a
    // failed one.
    void cleanup() {
        qutils::MessageBoxes::setAnswerer({});
        qutils::set_url_opener({});
    }

    void pathOfEntry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "a.txt"
                               << "/docs/a.txt";
        QTest::newRow("chinese with blanks") << "年度 报告.docx"
                                             << "/home/用户/年度 报告.docx";
        // This name puts the arrow into the entry's name and path as well as between them, so
        // cutting at a fixed first or last arrow would give a wrong path.
        QTest::newRow("arrow in the name") << "x  -> (y).txt"
                                           << "/d/x  -> (y).txt";
        QTest::newRow("arrow in a folder") << "a.txt"
                                           << "/d/p  -> (q)/a.txt";
        QTest::newRow("windows path") << "a.doc"
                                      << "C:\\Docs\\a.doc";
    }
    void pathOfEntry() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        // A round trip: whatever listEntryText builds, pathOfEntry must give back unchanged.
        QCOMPARE(QFileListView::pathOfEntry(qutils::listEntryText(name, path)), path);
    }

    void pathOfOddEntries() {
        QCOMPARE(QFileListView::pathOfEntry(QStringLiteral("no arrow")), QString());
        // Not made by the worker: read from the first arrow to the end without the last character.
        QCOMPARE(QFileListView::pathOfEntry(QStringLiteral("n -> (/x/y)")), QStringLiteral("/x/y"));
    }

    void settingsAndItems() {
        QFileListView view;
        QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(view.contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(view.model(), view.listModel());
        QCOMPARE(view.listModel()->columnCount(), 1);

        // One row comes through appendItem and one straight into the model; paths must be readable
        // from both kinds.
        view.appendItem(qutils::ListItem{
            QIcon(), qutils::listEntryText(QStringLiteral("a.txt"), QStringLiteral("/d/a.txt"))});
        view.listModel()->appendRow(
            new QStandardItem(qutils::listEntryText(QStringLiteral("b.txt"), QStringLiteral("/d/b.txt"))));
        // Adding rows does not make one current, so there is no path until an index is set.
        QCOMPARE(view.currentPath(), QString());
        view.setCurrentIndex(view.listModel()->index(1, 0));
        QCOMPARE(view.currentPath(), QStringLiteral("/d/b.txt"));

        // The caller owns the menu, hence the unique_ptr. With an empty list the result is null,
        // as checked at the end.
        std::unique_ptr<QMenu> menu(view.createContextMenu());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("打开文件所在位置"));

        view.listModel()->clear();
        QCOMPARE(view.listModel()->rowCount(), 0);
        QCOMPARE(view.currentPath(), QString());
        QVERIFY(!view.createContextMenu());
    }

    void actions() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a  -> (b).txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QFileListView view;
        view.appendItem(
            qutils::ListItem{QIcon(), qutils::listEntryText(QStringLiteral("a  -> (b).txt"), path)});

        // The view has a row but no current one, so the action must ask for a selection.
        view.ListViewCopyFile();
        QCOMPARE(boxes_, QStringList{QStringLiteral("注意|请先选中一项！")});

        view.setCurrentIndex(view.listModel()->index(0, 0));
        view.onDoubleClickedListViewOpenFile();
        view.ListViewOpenDir();
        // The order matters: the file was opened first, then its folder.
        QCOMPARE(opened_, (QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(dir.path())}));
        view.ListViewCopyFile();
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});

        QVERIFY(file.remove());
        view.onDoubleClickedListViewOpenFile();
        // The first box is the earlier request for a selection, so the failed opening added
        // exactly one. The row stays in the list although its file is gone.
        QCOMPARE(boxes_.size(), 2);
        QCOMPARE(boxes_[1], QStringLiteral("打开失败|无法打开文件（没有那个文件或目录）\n") + path);
        QCOMPARE(view.listModel()->rowCount(), 1);
    }

    // The item keeps the row's bytes: a Latin-1 name shown with U+FFFD is still copied exactly.
    void actionsUseTheItemsBytes() {
        QTemporaryDir dir;
        // A lone 0xE9 byte is not valid UTF-8, so a QString cannot carry this name faithfully. The
        // file is therefore made with fopen from the raw bytes.
        const std::string native = QFile::encodeName(dir.path()).toStdString() + "/caf\xe9.txt";
        FILE* f = std::fopen(native.c_str(), "wb");
        QVERIFY(f);
        std::fclose(f);
        const QString shown = dir.filePath(QStringLiteral("caf\uFFFD.txt"));
        QFileListView view;
        view.appendItem(
            qutils::ListItem{QIcon(), qutils::listEntryText(QStringLiteral("caf\uFFFD.txt"), shown), native});
        // This row has no stored bytes, so nativePathAt has to take the path from its text.
        view.listModel()->appendRow(new QStandardItem(qutils::listEntryText("b.txt", "/d/b.txt")));
        QCOMPARE(QFileListView::nativePathAt(view.listModel()->index(0, 0)), native);
        QCOMPARE(QFileListView::nativePathAt(view.listModel()->index(1, 0)), std::string("/d/b.txt"));

        view.setCurrentIndex(view.listModel()->index(0, 0));
        QCOMPARE(view.currentPath(), shown);
        view.ListViewCopyFile();
        // The raw data is compared because it shows the bytes: the name's 0xE9 must appear as %E9,
        // whereas copying the shown U+FFFD would give %EF%BF%BD.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list")),
                 "file://" + QFile::encodeName(dir.path()).toPercentEncoding("/") + "/caf%E9.txt\r\n");
        view.ListViewOpenDir();
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        QVERIFY(boxes_.isEmpty());
    }
};

QTEST_MAIN(TestQFileListView)
#include "test_qfilelistview.moc"
