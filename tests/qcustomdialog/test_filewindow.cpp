// The folder lists window over real folders: the overlap refusals and their texts, deleting, and
// handing the chosen common folders to the main window's queue.
#include <QDir>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include "dialog_test_support.h"
#include "qcustomdialog/FileWindow.h"
#include "qutils/uiqueue.h"
#include "ui_file.h"

namespace {

// Returns the shown texts from top to bottom, so comparing with the stored list checks both
// content and order.
QStringList rows(QListView* view) {
    QStringList texts;
    for (int i = 0; i < view->model()->rowCount(); ++i) {
        texts << view->model()->index(i, 0).data().toString();
    }
    return texts;
}

}  // namespace

// Each test fills the store first, then calls open(), presses buttons on the window's form and
// reads the result back from the store, the list views or the queue. Windows have no parent: a
// test either lets the window close and destroy itself or deletes it at the end.
class TestFileWindow : public QObject {
    Q_OBJECT

  private:
    // Declared before the store made from it, so on destruction the store goes first and the
    // folder after it.
    std::unique_ptr<QTemporaryDir> dir_;
    qutils::SettingStorePtr store_;
    // Shared by all tests and handed to windows as a plain pointer, so it must outlive them.
    // init() drains what an earlier test left.
    qutils::UiQueue queue_;

    // A folder below the throw-away root, created on first use.
    QString folder(const QString& relative) {
        const QString path = QDir::cleanPath(dir_->filePath(QStringLiteral("tree/") + relative));
        QDir().mkpath(path);
        // Native separators give the text the same form on every platform, which matters because
        // the tests compare stored and shown paths as strings.
        return QDir::toNativeSeparators(path);
    }
    QStringList folders(const QStringList& relatives) {
        QStringList paths;
        for (const QString& r : relatives) {
            paths << folder(r);
        }
        return paths;
    }

    // A window whose folder dialog answers `answer`.
    QPointer<FileWindow> open(const QString& answer = QString()) {
        FileWindow::Inputs in;
        in.CurPath = dir_->path();
        in.IconDir = dir_->filePath(QStringLiteral("icon"));
        in.mysetting_dict = store_;
        in.queue = &queue_;
        auto* window = new FileWindow(in);
        // Replaces the folder dialog, which would otherwise wait for a user. The answer is
        // captured by value because the function outlives this call. A different caption yields a
        // text that is no expected folder, so the test that relied on the answer fails.
        window->chooseFolder = [answer](const QString& caption, const QString&) {
            return caption == QStringLiteral("选择文件夹") ? answer : QStringLiteral("wrong caption");
        };
        window->show();
        return window;
    }

  private slots:
    // Assigning the new directory deletes the previous one, which is why cleanup() has already
    // released the store by then.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        store_ = freshStore(*dir_);
        queue_.drain();
    }
    void cleanup() { store_.reset(); }

    // Each row gives the list under test, the folders already in it, the dialog's answer and the
    // expected refusal. The folder names are relative and become real paths in addRules().
    void addRules_data() {
        QTest::addColumn<bool>("exclude");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("message");  // empty: accepted; {n} stands for the n-th listed folder

        QTest::newRow("inside an entry") << false << QStringList{"W"} << "W/A"
                                         << "此文件夹已经包含！\n{0}";
        // The refusal names only the entries below the chosen folder, in stored order and not
        // sorted: W/B is {0} and W/A is {2}, while X, which is {1}, is left out.
        QTest::newRow("contains entries, in list order") << false << QStringList{"W/B", "X", "W/A"} << "W"
                                                         << "请先删除此文件夹下的子目录！\n{0}\n{2}";
        QTest::newRow("excluded root contains it") << true << QStringList{"C"} << "C/Users"
                                                   << "此文件夹已经包含！\n{0}";
        QTest::newRow("same text") << false << QStringList{"W"} << "W"
                                   << "此文件夹已经存在！";
        QTest::newRow("same text, excluded") << true << QStringList{"W"} << "W"
                                             << "此文件夹已经存在！";
        // The link's path differs from the listed text, so comparing strings alone would accept
        // the same folder twice.
        QTest::newRow("same folder through a link") << false << QStringList{"W"} << "@link"
                                                    << "此文件夹已经存在！";
        QTest::newRow("cancelled") << false << QStringList{"W"} << ""
                                   << "没有选择文件夹！";
        // An answer of nothing but spaces counts as no choice, just like an empty one.
        QTest::newRow("blank") << true << QStringList{} << "   "
                               << "没有选择文件夹！";
        // W/AB begins with the text W/A but does not lie below it. A plain prefix test without a
        // separator would refuse it.
        QTest::newRow("sibling with a common prefix") << false << QStringList{"W/A"} << "W/AB"
                                                      << "";
        QTest::newRow("sibling") << true << QStringList{"W/A"} << "W/B"
                                 << "";
        QTest::newRow("first entry") << false << QStringList{} << "W"
                                     << "";
    }
    void addRules() {
        QFETCH(bool, exclude);
        QFETCH(QStringList, listed);
        QFETCH(QString, chosen);
        QFETCH(QString, message);

        const QString key = exclude ? QStringLiteral("_exclude_dir") : QStringLiteral("_common_dir");
        const QString other = exclude ? QStringLiteral("_common_dir") : QStringLiteral("_exclude_dir");
        // The folders are really created, because the link row needs an existing target and
        // overlap is checked on real paths.
        const QStringList paths = folders(listed);
        store_->setValue(key, paths);
        QString answer = chosen;
        if (chosen == QStringLiteral("@link")) {
            // The link lies beside the tree folder and not in it, so its own path has no listed
            // folder above it.
            answer = dir_->filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(paths.first(), answer));
        } else if (!chosen.trimmed().isEmpty()) {
            // Blank answers skip this step and reach the window unchanged. Passing an empty one
            // through folder() would turn it into the tree's root.
            answer = folder(chosen);
        }
        for (int i = 0; i < paths.size(); ++i) {
            // Fills in the absolute paths, which are known only now: with W/B listed first, {0}
            // becomes the full path of W/B.
            message.replace(QStringLiteral("{%1}").arg(i), paths[i]);
        }

        // Must exist before the press, since nothing else in the test would answer a message box.
        BoxRecorder boxes;
        QPointer<FileWindow> window = open(answer);
        QPushButton* button = exclude ? window->child->create_exclude : window->child->create_common;
        QListView* view = exclude ? window->child->listView_exclude : window->child->listView_common;
        QCOMPARE(rows(view), paths);
        button->click();

        if (message.isEmpty()) {
            QVERIFY(boxes.boxes.isEmpty());
            // An accepted folder goes to the end of the list, exactly as the dialog returned it,
            // and the store has it without the window being closed.
            QCOMPARE(store_->getList(key), paths + QStringList{answer});
            QCOMPARE(rows(view), paths + QStringList{answer});
        } else {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes[0].text, message);
            QCOMPARE(store_->getList(key), paths);
            QCOMPARE(rows(view), paths);
        }
        QVERIFY(store_->getList(other).isEmpty());  // the two lists are independent
        // Neither adding nor refusing closes the window, so the test has to free it.
        delete window;
    }

    // A folder that is already excluded can still be added to the common list. The overlap rules
    // look only at the list being changed.
    void listsAreIndependent() {
        const QString w = folder(QStringLiteral("W"));
        store_->setValue(QStringLiteral("_exclude_dir"), QStringList{w});
        BoxRecorder boxes;
        QPointer<FileWindow> window = open(w);
        window->child->create_common->click();
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(store_->getList(QStringLiteral("_common_dir")), QStringList{w});
        delete window;
    }

    // Covers no selection, two selected rows and one selected row. The first two must leave the
    // store and the view untouched.
    void deleteNeedsExactlyOneItem() {
        const QStringList paths = folders({"A", "B", "C"});
        store_->setValue(QStringLiteral("_common_dir"), paths);
        store_->setValue(QStringLiteral("_exclude_dir"), paths);
        BoxRecorder boxes;
        QPointer<FileWindow> window = open();
        QListView* common = window->child->listView_common;

        window->child->delete_common->click();  // nothing selected
        // Select adds to the selection without clearing it, so after the next line rows 0 and 2
        // are both selected.
        common->selectionModel()->select(common->model()->index(0, 0), QItemSelectionModel::Select);
        common->selectionModel()->select(common->model()->index(2, 0), QItemSelectionModel::Select);
        window->child->delete_common->click();   // two selected
        window->child->delete_exclude->click();  // nothing selected in the other list
        QCOMPARE(boxes.boxes.size(), 3);
        for (const BoxRecord& box : boxes.boxes) {
            QCOMPARE(box.title, QStringLiteral("注意"));
            QCOMPARE(box.text, QStringLiteral("请选中一项进行删除！"));
        }
        // The box offers a single button, so it is a notice and not a question.
        QCOMPARE(boxes.offered[0], QMessageBox::StandardButtons(QMessageBox::Yes));
        QCOMPARE(store_->getList(QStringLiteral("_common_dir")), paths);
        QCOMPARE(rows(common), paths);

        QListView* exclude = window->child->listView_exclude;
        // Making a row current in the view also selects it, which gives the exactly one item that
        // deleting needs. Removing row 1 of A, B, C leaves A and C.
        exclude->setCurrentIndex(exclude->model()->index(1, 0));
        window->child->delete_exclude->click();
        // Still the three earlier refusals: a valid delete asks for no confirmation.
        QCOMPARE(boxes.boxes.size(), 3);
        QCOMPARE(store_->getList(QStringLiteral("_exclude_dir")), (QStringList{paths[0], paths[2]}));
        QCOMPARE(rows(exclude), (QStringList{paths[0], paths[2]}));
        QCOMPARE(store_->getList(QStringLiteral("_common_dir")), paths);
        delete window;
    }

    void doubleClickPostsOneFolderAndCloses() {
        const QStringList paths = folders({"A", "B", "C"});
        store_->setValue(QStringLiteral("_common_dir"), paths);
        QPointer<FileWindow> window = open();
        // The click position comes from the item's rectangle, which is dependable only once the
        // window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QListView* view = window->child->listView_common;
        const QPoint centre = view->visualRect(view->model()->index(1, 0)).center();
        // The view reports a double click only for the item that was pressed before it, so a
        // single click has to come first.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);

        QTRY_VERIFY(window.isNull());  // closed and destroyed
        const QList<qutils::UiMessage> messages = queue_.drain();
        // One message for the whole sequence: the single click before the double click posts
        // nothing.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, QStringLiteral("_common_dir"));
        QCOMPARE(messages[0].payload, QVariantList{paths[1]});
    }

    void okPostsTheSelectionJoined() {
        const QStringList paths = folders({"A", "B", "C", "D"});
        store_->setValue(QStringLiteral("_common_dir"), paths);
        BoxRecorder boxes;
        QPointer<FileWindow> window = open();
        // With an empty selection the press must neither post nor close, since the same window is
        // used again below.
        window->child->ok_common->click();  // nothing selected: the window stays
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("请至少选中一项！"));
        QVERIFY(!window.isNull());
        QVERIFY(queue_.isEmpty());

        QListView* view = window->child->listView_common;
        // Row 2 is skipped so that the expected text, A|B|D, shows that only selected rows are
        // joined and not the range between them.
        for (int row : {0, 1, 3}) {
            view->selectionModel()->select(view->model()->index(row, 0), QItemSelectionModel::Select);
        }
        window->child->ok_common->click();
        QTRY_VERIFY(window.isNull());
        const QList<qutils::UiMessage> messages = queue_.drain();
        QCOMPARE(messages.size(), 1);
        // The payload holds one element, a single string joined with a bar in row order, and not
        // one element per folder.
        QCOMPARE(messages[0].payload,
                 QVariantList{paths[0] + QLatin1Char('|') + paths[1] + QLatin1Char('|') + paths[3]});
        // Closing stored nothing more.
        QCOMPARE(store_->getList(QStringLiteral("_common_dir")), paths);
    }
};

QTEST_MAIN(TestFileWindow)
#include "test_filewindow.moc"
