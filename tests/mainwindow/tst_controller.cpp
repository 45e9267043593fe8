// The main window controller: start-up states, the settings store hand-over, the UI message queue,
// search validation, the information boxes, geometry and settings.ini, window visibility.
#include <sqlite3.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>

#include "qcombodirbox/QComboDirBox.h"
#include "qfilelistview/QFileListView.h"
#include "qfiletableview/FileModel.h"
#include "qfiletableview/QFileTableView.h"
#include "qloadingprogressbar/QLoadingProgressBar.h"
#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/QTextFrame.h"
#include "support.h"

using namespace testsupport;

namespace {

// Lets the window's 150 ms timer drain whatever was posted.
void drainSoon(MainWindow& w) {
    // The queue is emptied by a timer, so the event loop has to run. The macro keeps processing
    // events until the queue is empty or two seconds have passed, which leaves room for several
    // timer rounds.
    QTRY_VERIFY_WITH_TIMEOUT(w.queue->isEmpty(), 2000);
}

// The order here is not alphabetical, so a test that compares the list with the keys of an ini
// file sorts both sides first.
const QStringList kSixKeys = {
    "geometry", "state", "splitter_geometry", "splitter_state", "splitter_2_geometry", "splitter_2_state"};

}  // namespace

// Each slot that needs a window first makes its own Sandbox, which redirects the data folder and
// HOME, and only then builds the window, whose paths are derived from them. Most slots then hand a
// store over with InitSettingDateBase, because the window stays disabled until that happens.
// Members of the window are read and called directly, and messages go through its queue as a
// worker would send them. TipsText and restartArguments are static and are tested without a
// window.
class ControllerTest : public QObject {
    Q_OBJECT

  private slots:
    void startsDisabledWithPanesSet() {
        Sandbox box;
        auto w = box.window();
        // No store has been handed over yet, so the frame that holds the controls must refuse
        // input.
        QVERIFY(!w->ui.frame->isEnabled());
        w->show();
        // isHidden() looks at the widget's own state and not at its parents, and it is checked
        // after show() so that showing the window cannot have revealed the pane.
        QVERIFY(w->ui.frame_center_left->isHidden());
        QVERIFY(w->ui.progressBar->isHidden());
        QVERIFY(!w->ui.progressBar->isRunning());
        // The outer splitter holds three panes and splitter_2 holds two. A collapsible pane could
        // be dragged to zero width and seem lost, so each one is checked.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!w->ui.splitter->isCollapsible(i));
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!w->ui.splitter_2->isCollapsible(i));
        }
        QCOMPARE(w->ui.tableView->columnWidth(0), 300);
        QCOMPARE(w->ui.tableView->columnWidth(1), 75);
        QCOMPARE(w->ui.tableView->columnWidth(2), 700);
        QVERIFY(w->ui.textframe->editor()->isReadOnly());
        // Paths: written files go to the data folder, pictures and help come from the program folder.
        QCOMPARE(w->SettingPath, QDir(box.data).filePath(QStringLiteral("setting.db")));
        QCOMPARE(w->LogDir, QDir(box.data).filePath(QStringLiteral("logs")));
        QCOMPARE(w->IconDir, iconDir());
        QCOMPARE(w->HelpPath, QDir(programDir()).filePath(QStringLiteral("HELP.md")));
        QVERIFY(QFileInfo(w->logger->filePath()).absolutePath() == w->LogDir);
    }

    // Every widget can be found from outside by its object name.
    void objectNamesExposed() {
        Sandbox box;
        auto w = box.window();
        // Counts the widgets that were really compared. Unnamed ones, such as the inner parts Qt
        // creates for its own controls, are skipped.
        int named = 0;
        for (QWidget* widget : w->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty()) {
                continue;
            }
            ++named;
            QCOMPARE(widget->accessibleDescription(), widget->objectName());
        }
        // Without this lower bound the loop would also pass if no widget had a name at all.
        QVERIFY(named > 40);
        QCOMPARE(w->accessibleDescription(), QStringLiteral("MainWindow"));
        // Outside tools read the accessibility interface and not the widget property, so the name
        // is checked once more through that path.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w->ui.search_button);
        QVERIFY(face != nullptr);
        QCOMPARE(face->text(QAccessible::Description), QStringLiteral("search_button"));
    }

    void iconDictionary() {
        Sandbox box;
        auto w = box.window();
        // The first version's 26 suffixes, and the 14 of the kinds added since.
        QCOMPARE(w->IconDict.size(), 40);
        // A sample of the keys, each drawn at 16 x 16. The pixmap is tested because a QIcon made
        // from the name of a missing file is not null itself; only drawing it shows that the
        // picture was loaded.
        for (const char* key :
             {"icon_doc", "icon_jpeg", "icon_markdown", "icon_image", "icon_srt", "icon_psd", "icon_zip",
              "icon_7z", "icon_mhtml", "icon_chm", "icon_odt", "icon_rtf"}) {
            QVERIFY2(w->IconDict.contains(QLatin1String(key)), key);
            QVERIFY2(!w->IconDict.value(QLatin1String(key)).pixmap(16, 16).isNull(), key);
        }
        // Shared files: jpeg uses the jpg picture, markdown the md one.
        QCOMPARE(w->IconDict.value("icon_jpeg").pixmap(64, 64).toImage(),
                 w->IconDict.value("icon_jpg").pixmap(64, 64).toImage());
        QCOMPARE(w->IconDict.value("icon_markdown").pixmap(64, 64).toImage(),
                 w->IconDict.value("icon_md").pixmap(64, 64).toImage());
        // In the same way tgz shares the rar picture.
        QCOMPARE(w->IconDict.value("icon_tgz").pixmap(64, 64).toImage(),
                 w->IconDict.value("icon_rar").pixmap(64, 64).toImage());
    }

    void storeEnablesWindowAndShowsTips() {
        Sandbox box;
        auto w = box.window();
        // The hand-over does all that follows in one call: it enables the frame, puts the tips
        // into the text pane and fills the type box from the stored values.
        w->InitSettingDateBase(box.store());
        QVERIFY(w->ui.frame->isEnabled());
        QCOMPARE(w->ui.textframe->editor()->toPlainText(), w->Tips);
        // With the first-run values the box lists the suffixes joined by semicolons, and the last
        // one is followed by a semicolon too.
        QCOMPARE(w->ui.comboBox_type->text(),
                 QStringLiteral(".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;.txt;"));
        QVERIFY(w->mysetting_dict);
    }

    // A store that cannot be used never leaves the window disabled or half set up: the program ends.
    void unusableStoreEndsTheProgram_data() {
        // False hands over a null pointer, and true a store whose file has been changed behind its
        // back.
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("worker gave up (its box said why)") << false;
        QTest::newRow("store damaged after it was opened") << true;
    }
    void unusableStoreEndsTheProgram() {
        QFETCH(bool, handedOver);
        Sandbox box;
        BoxRecorder boxes;
        auto w = box.window();
        QList<int> exits;
        // The replacement only notes the exit code, so the test process survives. A list is used
        // instead of a single number because it also shows how often the exit was asked for.
        w->exitProcess = [&exits](int code) { exits << code; };
        qutils::SettingStorePtr store;
        if (handedOver) {
            store = box.store();
            // A second connection writes a two-byte blob over the font size while the store is
            // already open. Opening has therefore succeeded, and the fault can only show when the
            // window takes over the values.
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(w->SettingPath).constData(), &db), SQLITE_OK);
            sqlite3_exec(db, "UPDATE unnamed SET value = x'00ff' WHERE key='_fontsize'", nullptr, nullptr,
                         nullptr);
            sqlite3_close(db);
        }
        w->InitSettingDateBase(store);
        // Exactly one exit with code 0, and no half-finished state: the frame stays disabled and
        // no store is kept in mysetting_dict.
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!w->ui.frame->isEnabled());
        QVERIFY(!w->mysetting_dict);
        // For the null pointer the window stays silent, since the worker has already shown its own
        // box and a second one would repeat it. For the damaged store nobody has told the user
        // yet, so the window must.
        QCOMPARE(boxes.boxes.size(), handedOver ? 1 : 0);
        if (handedOver) {
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("Luma Dex"));
            QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("程序将退出")),
                     qPrintable(boxes.boxes[0].text));
        }
    }

    void tipsText() {
        // True means that the cache lies beside the program. The last tip then speaks of the
        // installation folder in general, and the path passed in does not appear in it.
        const QString beside = MainWindow::TipsText(QStringLiteral("/p/.temp"), true);
        // Tips are separated by blank lines, so the split gives the heading at index 0 and tip n
        // at index n, six parts in all for five tips.
        const QStringList parts = beside.split(QStringLiteral("\n\n"));
        QCOMPARE(parts.size(), 6);
        QCOMPARE(parts[0], QStringLiteral("使用提示："));
        QVERIFY(parts[1].startsWith(QStringLiteral("1. ")));
        QCOMPARE(parts[2],
                 QStringLiteral(
                     "2. 利用空闲时间，提前建立索引缓存，第一次搜索某目录速度很慢，但是下次搜索将会很快。"));
        QCOMPARE(parts[4], QStringLiteral("4. 点击右上角“搜索就绪”或者“搜索进度”，可以查看搜索信息。"));
        QCOMPARE(parts[5], QStringLiteral("5. "
                                          "更新版本时，不用重新建立索引，直接将上一版本安装目录下."
                                          "temp文件夹复制到本版本的安装目录下。"));
        // When the data folder is elsewhere, the tip names the cache's real place.
        const QString away =
            MainWindow::TipsText(QStringLiteral("/home/u/.local/share/Lumadex/.temp"), false);
        QVERIFY(away.split(QStringLiteral("\n\n"))
                    .at(5)
                    .contains(QStringLiteral("/home/u/.local/share/Lumadex/.temp")));
    }

    // The command-line folder stays only when restoring is off or nothing is remembered.
    void lastDirRestore_data() {
        // Each row gives the restore flag, the remembered folder and the folder expected in the
        // box. The window is always built with /from/argument, so that value shows that the
        // argument was kept. A remembered value of three spaces counts as nothing remembered.
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("lastDir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remembered replaces the argument") << true << "/remembered"
                                                          << "/remembered";
        QTest::newRow("restoring off") << false << "/remembered"
                                       << "/from/argument";
        QTest::newRow("blank remembered") << true << "   "
                                          << "/from/argument";
    }
    void lastDirRestore() {
        QFETCH(bool, flag);
        QFETCH(QString, lastDir);
        QFETCH(QString, expected);
        Sandbox box;
        auto w = box.window(QStringLiteral("/from/argument"));
        // The argument is shown as soon as the window is built, before any store exists.
        QCOMPARE(w->ui.comboBox_dir->text(), QStringLiteral("/from/argument"));
        auto store = box.store();
        // Both values must be in the store before the hand-over, because that call decides which
        // folder is shown.
        store->setValue(QStringLiteral("_last_dir_flag"), flag);
        store->setValue(QStringLiteral("_last_dir"), lastDir);
        w->InitSettingDateBase(store);
        QCOMPARE(w->ui.comboBox_dir->text(), expected);
    }

    void desktopShortcutOnFirstStore() {
        Sandbox box;
        // The sandbox HOME starts without a desktop folder, so one is made for the shortcut to go
        // into.
        QDir().mkpath(QDir(box.home).filePath(QStringLiteral("Desktop")));
        auto w = box.window();
        // Building the window alone must not create the shortcut; it appears only when a store
        // with _desktop set to true is handed over.
        QVERIFY(!QFileInfo::exists(w->LnkPath));
        w->InitSettingDateBase(box.store(true));
        QVERIFY2(QFileInfo::exists(w->LnkPath), qPrintable(w->LnkPath));
        QVERIFY(box.logText(*w).contains(QStringLiteral("桌面没有创建快捷方式,准备创建")));
    }

    void queueRows() {
        Sandbox box;
        auto w = box.window();
        QIcon icon = w->IconDict.value(QStringLiteral("icon_txt"));
        // The kind of a message selects its view: "trigger" adds a FileRow to the result table,
        // while "error" and "all" each add a ListItem to the list of that name.
        w->queue->post(QStringLiteral("trigger"),
                       {QVariant::fromValue(qutils::FileRow{icon, "a.txt", "1 KB", "/d/a.txt", ".txt"})});
        w->queue->post(
            QStringLiteral("error"),
            {QVariant::fromValue(qutils::ListItem{icon, qutils::listEntryText("b.doc", "/d/b.doc")})});
        w->queue->post(
            QStringLiteral("all"),
            {QVariant::fromValue(qutils::ListItem{icon, qutils::listEntryText("c.pdf", "/d/c.pdf")})});
        w->queue->post(
            QStringLiteral("all"),
            {QVariant::fromValue(qutils::ListItem{icon, qutils::listEntryText("d.pdf", "/d/d.pdf")})});
        // A payload of the wrong shape is ignored, not a crash.
        w->queue->post(QStringLiteral("trigger"), {QStringLiteral("not a row")});
        // The same holds for a message without any payload, where there is no first element to
        // read.
        w->queue->post(QStringLiteral("error"));
        drainSoon(*w);
        // Two "trigger" and two "error" messages were posted, but one of each was malformed, so
        // one row in each view shows that nothing was added for those.
        QCOMPARE(w->ui.tableView->tableModel()->rowCount(), 1);
        // Column 2 of the table holds the full path.
        QCOMPARE(w->ui.tableView->tableModel()->index(0, 2).data().toString(), QStringLiteral("/d/a.txt"));
        QCOMPARE(w->ui.listView_error->listModel()->rowCount(), 1);
        QCOMPARE(w->ui.listView_error->listModel()->item(0)->text(), QStringLiteral("b.doc  -> (/d/b.doc)"));
        QCOMPARE(w->ui.listView_all->listModel()->rowCount(), 2);
        // The second item is the one posted second, so the queue keeps the order of posting.
        QCOMPARE(w->ui.listView_all->listModel()->item(1)->text(), QStringLiteral("d.pdf  -> (/d/d.pdf)"));
    }

    void queueLabelsAndPanes() {
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->show();
        w->queue->post(QStringLiteral("update_top_lable"), {QStringLiteral(" 3/12")});
        w->queue->post(QStringLiteral("_common_dir"), {QStringLiteral("/a|/b")});
        // A kind that shows nothing and an unknown kind stand in the middle on purpose: the queue
        // still empties, and the messages around them take effect.
        w->queue->post(QStringLiteral("append_text"), {QStringLiteral("ignored")});
        w->queue->post(QStringLiteral("no_such_kind"), {1});
        w->queue->post(QStringLiteral("_show_all"), {true});
        drainSoon(*w);
        QCOMPARE(w->ui.top_lable->text(), QStringLiteral(" 3/12"));
        QCOMPARE(w->ui.comboBox_dir->text(), QStringLiteral("/a|/b"));
        QVERIFY2(w->ui.frame_center_left->isHidden(), "only the button opens the left pane");

        // The button's handler looks at the setting first, so it has to be on before the pane can
        // open.
        w->mysetting_dict->setValue(QStringLiteral("_show_all"), true);
        w->onClickedShowAllListView();
        QVERIFY(w->ui.frame_center_left->isVisible());
        // The message works in one direction only: false closes an open pane, whereas true above
        // left it closed.
        w->queue->post(QStringLiteral("_show_all"), {false});
        drainSoon(*w);
        QVERIFY(w->ui.frame_center_left->isHidden());
    }

    void searchInfoRecord() {
        Sandbox box;
        auto w = box.window();
        // Before any search the record already has its full layout, with empty texts and zero
        // counts, so the box can be opened at any time.
        QCOMPARE(w->SearchInfo,
                 QStringLiteral(
                     "开始时间：\t\t\t\n\n搜索类型：\t\t\t\n\n文件限制：\t\t\t\n\n搜索目录：\n\t\t\t\n\n"
                     "忽略目录：\n\t\t\t\n\n共搜索文件：0个，满足搜索条件的文件：0个\t\t\t\n\n"
                     "其中：包含关键词的文件：0个，处理出错的文件：0个\t\t\t"));
        const QVariantMap full{{"start_time", "2024-01-02 03:04:05"},
                               {"types", "['.docx', '.pdf']"},
                               {"limited", "100M"},
                               {"dirs", "/a\n/b"},
                               {"exclude", "/a/x"},
                               {"all", 10},
                               {"selected", 7},
                               {"haskey", 0},
                               {"error", 0}};
        w->queue->post(QStringLiteral("update_search_info"), {full});
        // The second map carries only two of the nine fields. The record is merged and not
        // replaced: 3 and 1 take the place of the zeros, while the start time, the folders and the
        // counts 10 and 7 stay.
        w->queue->post(QStringLiteral("update_search_info"), {QVariantMap{{"haskey", 3}, {"error", 1}}});
        drainSoon(*w);
        QCOMPARE(
            w->SearchInfo,
            QStringLiteral("开始时间：2024-01-02 03:04:05\t\t\t\n\n搜索类型：['.docx', '.pdf']\t\t\t\n\n"
                           "文件限制：100M\t\t\t\n\n搜索目录：\n/a\n/b\t\t\t\n\n忽略目录：\n/a/x\t\t\t\n\n"
                           "共搜索文件：10个，满足搜索条件的文件：7个\t\t\t\n\n"
                           "其中：包含关键词的文件：3个，处理出错的文件：1个\t\t\t"));

        BoxRecorder boxes;
        QTest::mouseClick(w->ui.top_lable, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 0);  // nothing answers before the store has enabled the window
        w->InitSettingDateBase(box.store());
        w->show();
        QTest::mouseClick(w->ui.top_lable, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("搜索信息"));
        // The box shows the record as it stands, so the update made before the window was enabled
        // is not lost by the hand-over.
        QCOMPARE(boxes.boxes[0].text, w->SearchInfo);
    }

    void completedResetsUi() {
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->show();
        // A row the worker posted before its start notification reached the window stays.
        w->queue->post(QStringLiteral("trigger"),
                       {QVariant::fromValue(qutils::FileRow{{}, "a", "1", "/a", ".txt"})});
        drainSoon(*w);
        // The start and stop states are set by direct calls without a worker, so only the display
        // is tested here and no search thread runs.
        w->SearchStartUi();
        QCOMPARE(w->ui.tableView->tableModel()->rowCount(), 1);
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("停止"));
        QCOMPARE(w->ui.top_lable->text(), QStringLiteral("搜索中"));
        QCOMPARE(w->ui.bottom_lable->text(), QStringLiteral("搜索中·····"));
        QVERIFY(w->ui.progressBar->isVisible());
        QVERIFY(w->ui.progressBar->isRunning());
        // Stopping is only a request. The button stays disabled with its waiting text until
        // "completed" arrives, which prevents a second click while the worker is still ending.
        w->SearchStopUi();
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("停止中···"));
        QVERIFY(!w->ui.search_button->isEnabled());
        // The payload is the number of files found, and the 1 appears again in the status line
        // below.
        w->queue->post(QStringLiteral("completed"), {1});
        drainSoon(*w);
        QVERIFY(w->ui.search_button->isEnabled());
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("搜索"));
        QCOMPARE(w->ui.top_lable->text(), QStringLiteral("搜索就绪"));
        QCOMPARE(w->ui.bottom_lable->text(), QStringLiteral("搜索完毕!共找到 1 个文件"));
        QVERIFY(w->ui.progressBar->isHidden());
        QVERIFY(!w->ui.progressBar->isRunning());
        QVERIFY(box.logText(*w).contains(QStringLiteral("搜索完成")));
    }

    // The first failing input is reported in the status line and a "提示" box; nothing starts.
    void searchValidation_data() {
        // The checks run in the order folder, keyword, types. In "no folder before no keyword" all
        // three inputs fail, yet only the folder is reported. Spaces are treated differently by
        // field: a keyword of three spaces counts as empty, but a folder of two spaces passes, so
        // that row goes on to report the missing keyword.
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("clearTypes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logText");
        QTest::newRow("no folder") << ""
                                   << "word" << false << "请先选择文件夹！"
                                   << "文件夹为空";
        QTest::newRow("no folder before no keyword") << ""
                                                     << "" << true << "请先选择文件夹！"
                                                     << "文件夹为空";
        QTest::newRow("blank keyword") << "/tmp"
                                       << "   " << false << "请先输入关键词！"
                                       << "关键词为空";
        QTest::newRow("blank folder passes") << "  "
                                             << "" << false << "请先输入关键词！"
                                             << "关键词为空";
        QTest::newRow("no types") << "/tmp"
                                  << "word" << true << "请先指定文件类型！"
                                  << "文件类型为空";
    }
    void searchValidation() {
        QFETCH(QString, dir);
        QFETCH(QString, keyword);
        QFETCH(bool, clearTypes);
        QFETCH(QString, message);
        QFETCH(QString, logText);
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        // The inputs are set after the hand-over, because that call fills the folder and type
        // boxes itself.
        w->ui.comboBox_dir->setCurrentText(dir);
        w->ui.textEdit_keywords->setText(keyword);
        if (clearTypes) {
            w->ui.comboBox_type->Clear();
        }
        BoxRecorder boxes;
        w->onClickedSearch();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes[0].text, message);
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(w->ui.bottom_lable->text(), message);
        // No thread object may exist after a refused search.
        QVERIFY(w->searchThread() == nullptr);
        QVERIFY(box.logText(*w).contains(logText));
        // A refused search must not be remembered either. The rows with /tmp show this, since
        // their folder is valid and would otherwise be restored at the next start.
        QCOMPARE(w->mysetting_dict->getString(QStringLiteral("_last_dir")), QString());
    }

    void showAllNeedsTheSetting() {
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->show();
        BoxRecorder boxes;
        // The setting is still off, so the click brings an explanation instead of the pane.
        QTest::mouseClick(w->ui.show_all_button, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("当前未开启显示全部文件功能（请在设置中开启）"));
        QVERIFY(w->ui.frame_center_left->isHidden());

        // The setting is read at each click, so switching it on takes effect without a restart,
        // and the button then opens and closes the pane in turn.
        w->mysetting_dict->setValue(QStringLiteral("_show_all"), true);
        QTest::mouseClick(w->ui.show_all_button, Qt::LeftButton);
        QVERIFY(w->ui.frame_center_left->isVisible());
        QTest::mouseClick(w->ui.show_all_button, Qt::LeftButton);
        QVERIFY(w->ui.frame_center_left->isHidden());
        // Still the one box from the first click: neither of the later clicks asked for another.
        QCOMPARE(boxes.boxes.size(), 1);

        // The error list starts out visible, so here the first click hides it and the second
        // brings it back.
        QTest::mouseClick(w->ui.show_error_button, Qt::LeftButton);
        QVERIFY(w->ui.listView_error->isHidden());
        QTest::mouseClick(w->ui.show_error_button, Qt::LeftButton);
        QVERIFY(w->ui.listView_error->isVisible());
    }

    // With the window at its smallest and all three panes shown, each keeps its minimum width, and
    // no pane can be squeezed to nothing.
    void splitterMinimumWidths() {
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        // The left pane is hidden at the start and would take no part in the layout, so it is
        // shown explicitly.
        w->ui.frame_center_left->show();
        w->show();
        // The request is far below the minimum, so Qt enlarges it to the smallest size the layout
        // permits.
        w->resize(1, 1);
        QTRY_VERIFY(w->ui.frame_center_right->width() > 0);
        QVERIFY(w->ui.frame_center_left->width() >= 200);
        QVERIFY(w->ui.frame_center_center->width() >= 380);
        QVERIFY(w->ui.frame_center_right->width() >= 300);
        w->resize(1600, 600);
        QTRY_COMPARE(w->width(), 1600);
        // All the width is asked for the right pane, and below for the left one. The splitter fits
        // the numbers to its real width, and the panes given 0 stop at their minimum because they
        // are not collapsible.
        w->ui.splitter->setSizes({0, 0, 5000});
        QVERIFY(w->ui.frame_center_left->width() >= 200);
        QVERIFY(w->ui.frame_center_center->width() >= 380);
        w->ui.splitter->setSizes({5000, 0, 0});
        QVERIFY(w->ui.frame_center_right->width() >= 300);
    }

    void firstRunGeometry() {
        Sandbox box;
        auto w = box.window();
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // The fractions are cut to whole pixels. On a 1920 x 1080 screen the width is 1728 and the
        // height 925, from 925.7, which puts the window at (96, 77).
        const int width = static_cast<int>(screen.width() * 9.0 / 10.0);
        const int height = static_cast<int>(screen.height() * 6.0 / 7.0);
        // On a small screen the layout's minimum can exceed the computed size and then wins. The
        // position is still worked out from the computed size, not from the enlarged one.
        QCOMPARE(w->width(), qMax(width, w->minimumSizeHint().width()));
        QCOMPARE(w->height(), qMax(height, w->minimumSizeHint().height()));
        QCOMPARE(w->pos(), QPoint((screen.width() - width) / 2, (screen.height() - height) / 2));
    }

    void exitWritesSettingsIniAndRelayedExitDoesNot() {
        Sandbox box;
        const QString ini = QDir(box.data).filePath(QStringLiteral("settings.ini"));
        {
            // The block destroys the first window before the file is read and a second window is
            // built on the same data folder.
            auto w = box.window();
            int code = -1;
            w->exitProcess = [&code](int c) { code = c; };
            // ProgramExit is the way out for a relayed exit: it ends with code 0 but leaves
            // settings.ini unwritten.
            w->ProgramExit();
            QCOMPARE(code, 0);
            QVERIFY(!QFileInfo::exists(ini));

            w->show();
            // Sizes unlike the first-run ones, so that a match after the restart can only come
            // from the file.
            w->resize(1300, 700);
            w->ui.splitter_2->setSizes({300, 100});
            // Set back so that the next check proves a second call and does not see the 0 left by
            // the first.
            code = -1;
            w->onClickedExit();
            QCOMPARE(code, 0);
        }
        QVERIFY(QFileInfo::exists(ini));
        QSettings settings(ini, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys.sort();
        QStringList expected = kSixKeys;
        expected.sort();
        QCOMPARE(keys, expected);
        for (const QString& key : kSixKeys) {
            QVERIFY2(!settings.value(key).toByteArray().isEmpty(), qPrintable(key));
        }

        // The next start restores what was saved.
        auto again = box.window();
        QCOMPARE(again->size(), QSize(1300, 700));
        // The splitter is compared by its saved bytes, which hold the pane sizes, so it must match
        // what the exit wrote.
        QCOMPARE(again->ui.splitter_2->saveState(),
                 settings.value(QStringLiteral("splitter_2_state")).toByteArray());
    }

    void restartArguments_data() {
        // The first element of the current command line is replaced by the full program path and
        // the rest is kept. So "Lumadex /home/u/docs" becomes "/opt/L/Lumadex /home/u/docs", and
        // an empty list still yields the program path.
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no arguments ends in the program path")
            << QStringList{"./Lumadex"} << QStringList{"/opt/L/Lumadex"};
        QTest::newRow("folder argument kept")
            << QStringList{"Lumadex", "/home/u/docs"} << QStringList{"/opt/L/Lumadex", "/home/u/docs"};
        QTest::newRow("empty command line") << QStringList{} << QStringList{"/opt/L/Lumadex"};
    }
    void restartArguments() {
        QFETCH(QStringList, current);
        QFETCH(QStringList, expected);
        QCOMPARE(MainWindow::restartArguments(current, QStringLiteral("/opt/L/Lumadex")), expected);
    }

    // A restart saves settings.ini, ends the event loop and starts the program again, detached, with the
    // program path followed by the previous arguments.
    void restartStartsACopy() {
        Sandbox box;
        const QString record = box.root.filePath(QStringLiteral("started-with.txt"));
        const QString program = box.root.filePath(QStringLiteral("program.sh"));
        // A small script stands in for the program. It writes its own path and then each argument
        // on a line of its own into the record file, which shows exactly how it was started.
        writeFile(program,
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1'\n").arg(record).toUtf8());
        // Without the execute right the script could not be started.
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto w = box.window(QString(), program);
        int code = -1;
        // Replacing the exit lets onClickedRestart return here, so the test can look at what it
        // left behind.
        w->exitProcess = [&code](int c) { code = c; };
        w->onClickedRestart();
        QCOMPARE(code, 0);
        QVERIFY(QFileInfo::exists(QDir(box.data).filePath(QStringLiteral("settings.ini"))));
        // The copy runs on its own and may start late, so the test waits up to ten seconds for the
        // record to have content.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 10000);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The arguments passed on are those of this test process, with the first one exchanged for
        // the script's path.
        QStringList expected = QCoreApplication::arguments();
        expected[0] = program;
        QCOMPARE(lines.value(0), program);  // the program itself
        // The path appears twice, as the program started and again as its first argument. When the
        // test runs without arguments, the record therefore has two equal lines.
        QCOMPARE(lines.mid(1), expected);
    }

    // Without a tray (offscreen) closing only minimises, so the window stays reachable; showing it
    // again restores the mode it had.
    void closeAndShowAgain() {
        Sandbox box;
        auto w = box.window();
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        w->close();
        QVERIFY(w->isMinimized());
        // isMax keeps the mode across the minimising, and onClickedShow uses it to choose between
        // maximised and normal.
        QVERIFY(w->isMax);
        w->onClickedShow(true);
        QTRY_VERIFY(w->isMaximized());
        QVERIFY(!w->isMinimized());

        w->showNormal();
        w->close();
        // The flag must follow the latest close, or a window closed at normal size would come back
        // maximised.
        QVERIFY(!w->isMax);
        QVERIFY(w->isMinimized());
        // A folder relayed from a second start goes into the folder box and also brings the
        // minimised window back.
        w->UpdateDir(QStringLiteral("/relayed/folder"));
        QVERIFY(!w->isMinimized());
        QVERIFY(w->isVisible());
        QCOMPARE(w->ui.comboBox_dir->text(), QStringLiteral("/relayed/folder"));
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Created after the QApplication, which must exist before any widget is built.
    ControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controller.moc"
