// The main window for keyboard users and first-time users: the current row of a result view drives the
// preview, Return opens, Esc stops, the keyword box has the focus; a new search starts the preview
// afresh; the status line counts; secondary windows open over the main window; turning recognition on
// ticks the pictures it reads.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>

#include "platform/desktop.h"
#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qcustomdialog/HelpWindow.h"
#include "qcustomdialog/SettingWindow.h"
#include "qfilelistview/QFileListView.h"
#include "qfiletableview/FileModel.h"
#include "qfiletableview/QFileTableView.h"
#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/QTextFrame.h"
#include "support.h"
#include "ui_setting.h"

using namespace testsupport;

namespace {

const QString kDone = QStringLiteral("搜索完毕!");

std::unique_ptr<MainWindow> readyWindow(const Sandbox& box) {
    auto w = box.window();
    w->InitSettingDateBase(box.store());
    w->resize(1200, 800);
    w->show();
    QApplication::setActiveWindow(w.get());
    return w;
}

void searchAndWait(MainWindow& w, const QString& dirs, const QString& keyword) {
    w.ui.comboBox_dir->setCurrentText(dirs);
    w.ui.textEdit_keywords->setText(keyword);
    w.ui.bottom_lable->clear();  // the last search's summary is not this one's
    // Pressed with the mouse: the button takes the focus, which the end of the search gives back.
    QTest::mouseClick(w.ui.search_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui.bottom_lable->text().startsWith(kDone), 30000);
}

template <typename T>
T* bar(MainWindow& w, const char* name) {
    return w.ui.textframe->findChild<T*>(QString::fromLatin1(name));
}

// Three documents with the keyword, one damaged document, one without the keyword.
QString makeDocs(const Sandbox& box) {
    const QString docs = box.root.filePath(QStringLiteral("docs"));
    writeFile(docs + "/a.txt", "first KEY\n");
    writeFile(docs + "/b.txt", "second KEY and KEY\n");
    writeFile(docs + "/c.txt", "third KEY\n");
    writeFile(docs + "/broken.docx", "not a zip");
    writeFile(docs + "/none.txt", "nothing here\n");
    return docs;
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        opened_.clear();
        platform::set_open_launcher([this](const std::string& path) {
            opened_ << QString::fromStdString(path);
            return true;
        });
    }
    void cleanup() { platform::set_open_launcher({}); }

    // The status line ends with the count; failures only when there are some.
    void statusLineCountsTheResults() {
        Sandbox box;
        const QString docs = makeDocs(box);
        auto w = readyWindow(box);
        searchAndWait(*w, docs, QStringLiteral("KEY"));
        QCOMPARE(w->ui.bottom_lable->text(), QStringLiteral("搜索完毕!共找到 3 个文件，1 个文件读取失败"));
        searchAndWait(*w, docs + "/a.txt|" + docs + "/none.txt", QStringLiteral("ZQX"));
        QCOMPARE(w->ui.bottom_lable->text(), QStringLiteral("搜索完毕!共找到 0 个文件"));
        // The search information lists the types as the user writes them.
        QVERIFY2(w->SearchInfoDict.value("types").toString().startsWith(QStringLiteral(".doc .docx .xls ")),
                 qPrintable(w->SearchInfoDict.value("types").toString()));
    }

    // The keyword box has the focus once the store is there and again when a search ends; the current
    // row drives the preview after a short delay, a held arrow key loads only where it stops, Return
    // opens, and the error list does the same with the error record.
    void resultsCanBeReadByKeyboard() {
        Sandbox box;
        const QString docs = makeDocs(box);
        auto w = readyWindow(box);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->ui.textEdit_keywords));
        searchAndWait(*w, docs, QStringLiteral("KEY"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->ui.textEdit_keywords));

        QFileTableView* table = w->ui.tableView;
        QCOMPARE(table->tableModel()->rowCount(), 3);
        QSignalSpy loads(w->ui.textframe, &qtextframe::QTextFrame::searchFinished);
        table->setFocus();
        table->setCurrentIndex(table->tableModel()->index(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, 5000);
        const auto rowPath = [table](int row) {
            return table->tableModel()->index(row, 2).data().toString();
        };
        QCOMPARE(w->ui.bottom_lable->text(), rowPath(0));

        // Down twice, quickly: one load, of the row where the keys stopped.
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 2, 5000);
        QTest::qWait(MainWindow::kPreviewDelayMs * 3);
        QCOMPARE(loads.size(), 2);
        QCOMPARE(table->currentIndex().row(), 2);
        QCOMPARE(w->ui.bottom_lable->text(), rowPath(2));
        QFile shown(rowPath(2));
        QVERIFY(shown.open(QIODevice::ReadOnly));
        QVERIFY(
            w->ui.textframe->editor()->toPlainText().contains(QString::fromUtf8(shown.readAll()).trimmed()));

        // Return opens the current file, as a double-click does.
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(opened_, QStringList{rowPath(2)});

        // The error list: its current row shows the error record.
        QFileListView* errors = w->ui.listView_error;
        errors->setFocus();
        errors->setCurrentIndex(errors->listModel()->index(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 3, 5000);
        QCOMPARE(w->ui.bottom_lable->text(), docs + "/broken.docx");
        QVERIFY(w->ui.textframe->editor()->toPlainText().startsWith(docs + "/broken.docx"));
        QTest::keyClick(errors, Qt::Key_Enter);
        QCOMPARE(opened_.size(), 2);
        QCOMPARE(opened_.last(), docs + "/broken.docx");

        // A click still loads at once, and the row change it made loads nothing more.
        const QModelIndex first = table->tableModel()->index(0, 0);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(first).center());
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 4, 5000);
        QTest::qWait(MainWindow::kPreviewDelayMs * 3);
        QCOMPARE(loads.size(), 4);
        QCOMPARE(w->ui.bottom_lable->text(), rowPath(0));
    }

    // Moving by rows never scrolls the file names out of sight, and a new search starts at the left.
    void tableKeepsTheFileNamesInSight() {
        Sandbox box;
        const QString docs = makeDocs(box);
        auto w = readyWindow(box);
        searchAndWait(*w, docs, QStringLiteral("KEY"));
        QFileTableView* table = w->ui.tableView;
        table->setFocus();
        table->setCurrentIndex(table->tableModel()->index(0, 3));  // the far column
        QScrollBar* sideways = table->horizontalScrollBar();
        QVERIFY(sideways->maximum() > 0);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(sideways->value(), 0);
        sideways->setValue(sideways->maximum());
        searchAndWait(*w, docs, QStringLiteral("KEY"));
        QCOMPARE(sideways->value(), 0);
    }

    // Esc asks to stop a running search, as the stop button does; it does nothing when idle.
    void escapeStopsARunningSearch() {
        Sandbox box;
        const QString docs = box.root.filePath(QStringLiteral("many"));
        for (int i = 0; i < 4000; ++i) {
            writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(docs).arg(i % 40).arg(i),
                      "KEY " + QByteArray::number(i));
        }
        auto w = readyWindow(box);
        BoxRecorder boxes;
        boxes.answer = QMessageBox::Yes;
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(boxes.boxes.isEmpty());
        w->ui.comboBox_dir->setCurrentText(docs);
        w->ui.textEdit_keywords->setText(QStringLiteral("KEY"));
        w->onClickedSearch();
        QTRY_COMPARE_WITH_TIMEOUT(w->ui.search_button->text(), QStringLiteral("停止"), 10000);
        QTest::keyClick(w->ui.textEdit_keywords, Qt::Key_Escape);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("是否要停止搜索？"));
        QCOMPARE(w->ui.search_button->text(), QStringLiteral("停止中···"));
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.bottom_lable->text().startsWith(kDone), 60000);
        QVERIFY(w->ui.tableView->tableModel()->rowCount() < 4000);
    }

    // Return in the preview's keyword box: once the matches are shown it steps on; after an edit it
    // highlights the new keyword. A new search clears the bar with the tips.
    void previewKeywordBoxAndAFreshStart() {
        Sandbox box;
        const QString docs = makeDocs(box);
        auto w = readyWindow(box);
        searchAndWait(*w, docs, QStringLiteral("KEY"));
        QSignalSpy loads(w->ui.textframe, &qtextframe::QTextFrame::searchFinished);
        FileModel* model = w->ui.tableView->tableModel();
        int second = -1;
        for (int r = 0; r < model->rowCount(); ++r) {
            second = model->index(r, 0).data().toString() == QStringLiteral("b.txt") ? r : second;
        }
        w->onClickedTableView(model->index(second, 0));
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, 5000);

        auto* keywords = bar<QLineEdit>(*w, "keywords");
        auto* result = bar<QLabel>(*w, "result");
        auto* next = bar<QPushButton>(*w, "next");
        auto* prev = bar<QPushButton>(*w, "prev");
        QCOMPARE(keywords->text(), QStringLiteral("KEY"));
        QCOMPARE(result->text(), QStringLiteral("2 个结果"));
        QTest::keyClick(keywords, Qt::Key_Return);
        QCOMPARE(result->text(), QStringLiteral("1/2"));
        QTest::keyClick(keywords, Qt::Key_Return);
        QCOMPARE(result->text(), QStringLiteral("2/2"));
        keywords->setText(QStringLiteral("second"));
        QTest::keyClick(keywords, Qt::Key_Return);
        QTRY_COMPARE(result->text(), QStringLiteral("1 个结果"));
        QVERIFY(next->isEnabled());

        // A search that finds nothing: the tips, and nothing of the last preview in the bar.
        searchAndWait(*w, docs + "/none.txt", QStringLiteral("ZQX"));
        QCOMPARE(w->ui.textframe->editor()->toPlainText(), w->Tips);
        QCOMPARE(keywords->text(), QString());
        QCOMPARE(result->text(), QStringLiteral("0 个结果"));
        QVERIFY(!next->isEnabled());
        QVERIFY(!prev->isEnabled());
        QVERIFY(w->ui.textframe->occurrences().isEmpty());
    }

    // Secondary windows open centred over the main window; each one opened while the others are still
    // open is a little further down and to the right.
    void secondaryWindowsOpenOverTheMainWindow() {
        Sandbox box;
        auto w = readyWindow(box);
        w->setGeometry(60, 40, 700, 500);
        const QPoint centre = w->frameGeometry().center();
        const QRect area = w->screen()->availableGeometry();
        QList<QWidget*> windows;
        const auto newest = [&w, &windows] {
            for (QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (child->isWindow() && child->isVisible() && !windows.contains(child)) {
                    windows << child;
                    return child;
                }
            }
            return static_cast<QWidget*>(nullptr);
        };
        w->onClickedHelpWindow();
        QWidget* help = newest();
        QVERIFY(help != nullptr);
        w->onClickedFileWindow();
        QWidget* folders = newest();
        QVERIFY(folders != nullptr);
        // Where a window of frame size `f` stands when centred, `shift` pixels on, within the screen.
        const auto placed = [&](const QSize& f, int shift) {
            return QPoint(std::max(area.left(), std::min(centre.x() - f.width() / 2 + shift,
                                                         area.right() + 1 - f.width())),
                          std::max(area.top(), std::min(centre.y() - f.height() / 2 + shift,
                                                        area.bottom() + 1 - f.height())));
        };
        for (QWidget* dialog : {help, folders}) {
            QVERIFY2(area.contains(dialog->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(dialog->frameGeometry().x())
                                    .arg(dialog->frameGeometry().y())
                                    .arg(dialog->frameGeometry().width())
                                    .arg(dialog->frameGeometry().height())));
        }
        // The first one centred (as far as the screen allows), the second 24 pixels on.
        const QPoint expect = placed(help->frameGeometry().size(), 0);
        QCOMPARE(help->frameGeometry().topLeft(), expect);
        QCOMPARE(folders->frameGeometry().topLeft(), placed(folders->frameGeometry().size(), 24));
        // Once both are closed, the next one is centred again.
        help->close();
        folders->close();
        QApplication::processEvents();
        w->onClickedHelpWindow();
        QWidget* again = newest();
        QVERIFY(again != nullptr);
        QCOMPARE(again->frameGeometry().topLeft(), expect);
    }

    // Turning recognition on ticks the pictures it reads in the image catalogue, puts them into the
    // main selector's picture entry, and says so under the box; turning it off unticks nothing.
    void recognitionTicksThePicturesItReads() {
        Sandbox box;
        auto w = readyWindow(box);
        w->onClickedShowSettingWindow();
        SettingWindow* settings = w->findChild<SettingWindow*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(settings != nullptr);
        auto* note = settings->findChild<QLabel*>(QStringLiteral("label_ocr"));
        QVERIFY(note != nullptr);
        QVERIFY(note->text().contains(QStringLiteral("PNG、JPEG、TIFF、BMP")));
        // The note is the line right under the check box.
        QCOMPARE(note->mapTo(settings, QPoint()).x(),
                 settings->child->checkBox_ocr->mapTo(settings, QPoint()).x());
        QVERIFY(note->mapTo(settings, QPoint()).y() >
                settings->child->checkBox_ocr->mapTo(settings, QPoint()).y());

        QVERIFY(!w->ui.comboBox_type->text().contains(QStringLiteral(".png;")));
        settings->child->checkBox_ocr->setChecked(true);
        const qutils::TypeCatalogue images =
            w->mysetting_dict->getCatalogue(QStringLiteral("_image_types_dict"));
        for (const char* key : {"png", "jpg", "tiff", "bmp", "psd"}) {
            QVERIFY2(images.value(QLatin1String(key)).state, key);
        }
        QVERIFY(!images.value(QStringLiteral("raw")).state);
        QCOMPARE(w->mysetting_dict->getCatalogue(QStringLiteral("_types_dict"))
                     .value(QStringLiteral("image"))
                     .types,
                 (QStringList{".psd", ".png", ".jpg", ".jpeg", ".tiff", ".bmp"}));
        QVERIFY2(w->ui.comboBox_type->text().contains(QStringLiteral(".psd;.png;.jpg;.jpeg;.tiff;.bmp;")),
                 qPrintable(w->ui.comboBox_type->text()));
        QVERIFY(w->mysetting_dict->getBool(QStringLiteral("_ocr")));

        settings->child->checkBox_ocr->setChecked(false);
        QVERIFY(!w->mysetting_dict->getBool(QStringLiteral("_ocr")));
        QVERIFY(w->mysetting_dict->getCatalogue(QStringLiteral("_image_types_dict"))
                    .value(QStringLiteral("png"))
                    .state);
    }

  private:
    QStringList opened_;
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    KeyboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboard.moc"
