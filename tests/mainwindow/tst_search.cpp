// Searches started from the main window with the real search worker over throw-away folders: the
// result table, the error list, the counters, result clicks into the preview, and a stop.
#include <QSignalSpy>
#include <QStandardItemModel>

#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qfilelistview/QFileListView.h"
#include "qfiletableview/FileModel.h"
#include "qfiletableview/QFileTableView.h"
#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/QTextFrame.h"
#include "support.h"

using namespace testsupport;

namespace {

// The end of a run is recognised by this prefix of the bottom label; the tests match it with
// startsWith, so text after it does not matter.
const QString kDone = QStringLiteral("搜索完毕!");

// Opens the settings database before the window is shown. The tests declare the Sandbox before the
// window, so the window is destroyed first and its folders outlive it.
std::unique_ptr<MainWindow> readyWindow(const Sandbox& box) {
    auto w = box.window();
    w->InitSettingDateBase(box.store());
    w->show();
    return w;
}

// Goes through the same widgets a user fills in, then calls the button's slot directly. It does
// not wait for the result: callers poll the bottom label. During a run the same slot asks about
// stopping instead of starting a search.
void search(MainWindow& w, const QString& dirs, const QString& keyword) {
    w.ui.comboBox_dir->setCurrentText(dirs);
    w.ui.textEdit_keywords->setText(keyword);
    w.onClickedSearch();
}

// Reads the path column from top to bottom and keeps the row order, which the folder order test
// relies on.
QStringList tablePaths(MainWindow& w) {
    QStringList paths;
    FileModel* model = w.ui.tableView->tableModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        paths << model->index(r, 2).data().toString();
    }
    return paths;
}

// Scrolling comes first because visualRect gives viewport coordinates, and a click on a row
// outside the visible part would miss it. The event goes to the viewport, the widget in which an
// item view receives its mouse input.
void clickRow(QAbstractItemView* view, const QModelIndex& index) {
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

}  // namespace

class SearchTest : public QObject {
    Q_OBJECT

  private slots:
    // The keyword is used as typed: " KEY" with its blank matches "alpha KEY" but not "alphaKEY".
    void searchFillsTableErrorsAndCounters() {
        Sandbox box;
        const QString docs = box.root.filePath(QStringLiteral("docs"));
        writeFile(docs + "/hit.txt", "alpha KEY beta\n");
        writeFile(docs + "/sub/hit2.txt", "x KEY\n");
        writeFile(docs + "/glued.txt", "alphaKEY\n");
        // The extension is a searched one, so the file is selected, but its content cannot be
        // opened as a document: it must end up in the error list, not in the table.
        writeFile(docs + "/broken.docx", "this is not a zip container");
        // Holds the keyword letters but has a type outside the searched list, so it counts only as
        // a file seen.
        writeFile(docs + "/other.bin", "KEY");
        auto w = readyWindow(box);
        search(*w, docs, QStringLiteral(" KEY"));
        QVERIFY(w->searchThread() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.bottom_lable->text().startsWith(kDone), 30000);

        QStringList paths = tablePaths(*w);
        // The order of the rows is not what this test is about, so the paths are sorted before the
        // comparison.
        paths.sort();
        QCOMPARE(paths, (QStringList{docs + "/hit.txt", docs + "/sub/hit2.txt"}));
        // Either hit may be in row 0; both are .txt files, so the check holds for both.
        QCOMPARE(w->ui.tableView->tableModel()->index(0, 3).data().toString(), QStringLiteral(".txt"));
        QCOMPARE(w->ui.listView_error->listModel()->rowCount(), 1);
        QCOMPARE(w->ui.listView_error->listModel()->item(0)->text(),
                 qutils::listEntryText(QStringLiteral("broken.docx"), docs + "/broken.docx"));

        // The five files split up like this: other.bin is left out by type, which leaves 4
        // selected; of these hit.txt and hit2.txt match, broken.docx fails and glued.txt is read
        // without a match.
        QCOMPARE(w->SearchInfoDict.value("all").toInt(), 5);
        QCOMPARE(w->SearchInfoDict.value("selected").toInt(), 4);
        QCOMPARE(w->SearchInfoDict.value("haskey").toInt(), 2);
        QCOMPARE(w->SearchInfoDict.value("error").toInt(), 1);
        QCOMPARE(w->SearchInfoDict.value("dirs").toString(), docs);
        QCOMPARE(w->SearchInfoDict.value("limited").toString(), QStringLiteral("100M"));
        QCOMPARE(w->SearchInfoDict.value("types").toString(),
                 QStringLiteral(".doc .docx .xls .xlsx .ppt .pptx .wps .et .pdf .epub .mobi .psd .txt"));
        QVERIFY(QDateTime::fromString(w->SearchInfoDict.value("start_time").toString(), "yyyy-MM-dd hh:mm:ss")
                    .isValid());

        QCOMPARE(w->ui.top_lable->text(), QStringLiteral("搜索就绪"));
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("搜索"));
        QVERIFY(w->ui.search_button->isEnabled());
        QVERIFY(w->ui.progressBar->isHidden());
        QCOMPARE(w->mysetting_dict->getString(QStringLiteral("_last_dir")), docs);
        const QString log = box.logText(*w);
        QVERIFY(log.contains(QStringLiteral("开启搜索线程")));
        QVERIFY(log.contains(QStringLiteral("搜索目录：\n") + docs));
        QVERIFY(log.contains(QStringLiteral("搜索完成")));
    }

    // Folders joined with "|" are searched in the order given; empty pieces name no folder.
    void foldersInTheirOrder() {
        Sandbox box;
        const QString a = box.root.filePath(QStringLiteral("a"));
        const QString b = box.root.filePath(QStringLiteral("b"));
        writeFile(a + "/x.txt", "KEY");
        writeFile(b + "/y.txt", "KEY");
        auto w = readyWindow(box);
        // The pieces are b, empty, a and empty. Putting b first makes the test fail if the folders
        // were sorted by name.
        search(*w, b + "||" + a + "|", QStringLiteral("KEY"));
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.bottom_lable->text().startsWith(kDone), 30000);
        // Compared without sorting, since the order is the point here.
        QCOMPARE(tablePaths(*w), (QStringList{b + "/y.txt", a + "/x.txt"}));
        QCOMPARE(w->SearchInfoDict.value("dirs").toString(), b + "\n" + a);
    }

    // A click loads the cached text (or the error record) into the preview and highlights the keyword of
    // the search that produced the row, even after the keyword box was edited.
    void resultClicksLoadThePreview() {
        Sandbox box;
        const QString docs = box.root.filePath(QStringLiteral("docs"));
        writeFile(docs + "/hit.txt", "one KEY two KEY three\n");
        writeFile(docs + "/broken.docx", "not a zip");
        auto w = readyWindow(box);
        search(*w, docs, QStringLiteral("KEY"));
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.bottom_lable->text().startsWith(kDone), 30000);
        QCOMPARE(w->ui.tableView->tableModel()->rowCount(), 1);
        // "three" occurs once in the file and "KEY" twice, so the match count below tells which
        // keyword was used for the highlighting.
        w->ui.textEdit_keywords->setText(QStringLiteral("three"));

        // The spy has to exist before the click to catch its signal. It keeps counting over both
        // clicks, hence 1 after the first and 2 after the second.
        QSignalSpy loaded(w->ui.textframe, &qtextframe::QTextFrame::searchFinished);
        clickRow(w->ui.tableView, w->ui.tableView->tableModel()->index(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
        QCOMPARE(w->ui.bottom_lable->text(), docs + "/hit.txt");
        QVERIFY(w->ui.textframe->editor()->toPlainText().contains(QStringLiteral("one KEY two KEY three")));
        // The signal's first argument is the number of matches: 2 for "KEY".
        QCOMPARE(loaded.at(0).at(0).toInt(), 2);

        clickRow(w->ui.listView_error, w->ui.listView_error->listModel()->index(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
        QCOMPARE(w->ui.bottom_lable->text(), docs + "/broken.docx");
        // The error record starts with the document's path.
        QVERIFY(w->ui.textframe->editor()->toPlainText().startsWith(docs + "/broken.docx"));
    }

    // Pressing the button during a run asks first; Cancel goes on, Yes stops, and the run ends with
    // the window back in its idle state.
    void stopEndsTheRunWithCompleted() {
        Sandbox box;
        const QString docs = box.root.filePath(QStringLiteral("many"));
        // Enough files that the run is still going when it is stopped. They are spread over 50
        // folders of 120 files each; number 137, for instance, becomes d37/f137.txt.
        const int files = 6000;
        for (int i = 0; i < files; ++i) {
            writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(docs).arg(i % 50).arg(i),
                      "KEY " + QByteArray::number(i));
        }
        auto w = readyWindow(box);
        search(*w, docs, QStringLiteral("KEY"));
        // The button must show its stop text before the next click, so that the click meets a
        // running search.
        QTRY_COMPARE_WITH_TIMEOUT(w->ui.search_button->text(), QStringLiteral("停止"), 10000);

        // Answers the message boxes in place of a user and records them, so the slot is not left
        // waiting on a dialog. The answer has to be set before the click that opens the box.
        BoxRecorder boxes;
        boxes.answer = QMessageBox::Cancel;
        w->onClickedSearch();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("是否要停止搜索？"));
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::Yes | QMessageBox::Cancel);
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("停止"));

        boxes.answer = QMessageBox::Yes;
        w->onClickedSearch();
        // There is no wait between the click and these checks, so the slot itself must change the
        // text and disable the button. Disabled, it takes no second stop request while the worker
        // winds down.
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("停止中···"));
        QVERIFY(!w->ui.search_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.bottom_lable->text().startsWith(kDone), 60000);
        QVERIFY(w->ui.search_button->isEnabled());
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("搜索"));
        // Every file contains the keyword, so a complete run would give 6000 rows; fewer rows show
        // that the stop cut it short.
        QVERIFY(w->ui.tableView->tableModel()->rowCount() < files);
        QVERIFY(box.logText(*w).contains(QStringLiteral("开始停止搜索线程")));
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_search.moc"
