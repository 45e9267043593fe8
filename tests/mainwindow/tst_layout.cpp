// The main window's widget tree as the form builds it, the tool-bar resource set, and the pictures the
// build renders into the program folder.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "ui_MainWindow.h"

// Builds the main window from its form for every test and compares the result with written-out
// expectations: classes, layout order, margins, fonts, sizes, texts and splitter panes. The window
// is never shown, so the checks read the properties that setupUi left on the widgets. Most checks
// are data-driven: a _data slot fills a table of names and expected values, and the slot of the
// same name runs once per row and looks the object up by its object name. Other tests decode
// pictures, both from the compiled-in resources and from the program folder that
// LUMADEX_PROGRAM_DIR names, and match the help text against the buttons of the window.
class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest calls this before each test function and before each data row, so a row never sees a
    // change made by another. The _data slots run before it, so they must not touch window_ or
    // ui_.
    void init() {
        window_ = new QMainWindow;
        // setupUi makes the widgets children of window_ and stores plain pointers to them in ui_.
        // Those pointers are valid from here until cleanup() deletes the window.
        ui_.setupUi(window_);
    }
    // Runs even when a check failed, because a failing QVERIFY or QCOMPARE merely returns from the
    // test slot. Deleting the window deletes its child widgets too, which leaves window_ and the
    // pointers in ui_ dangling until the next init() replaces them.
    void cleanup() { delete window_; }

    void windowDefaults() {
        QCOMPARE(window_->size(), QSize(1277, 571));
        QCOMPARE(window_->windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(window_->centralWidget(), ui_.centralwidget);
        // family() returns the family that was asked for, not the font the system substitutes, so
        // these checks hold on a machine without the Chinese fonts.
        QCOMPARE(ui_.centralwidget->font().family(), QStringLiteral("华文细黑"));
        QCOMPARE(ui_.frame->font().family(), QStringLiteral("宋体"));
    }

    void customWidgetClasses_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        // QtTest turns a plain string literal streamed into a row into a QString, read as UTF-8,
        // which is why it fits a QString column. The type of each streamed value must match its
        // column.
        QTest::newRow("progressBar") << "progressBar"
                                     << "QLoadingProgressBar";
        QTest::newRow("top_lable") << "top_lable"
                                   << "QClickableLabel";
        QTest::newRow("comboBox_dir") << "comboBox_dir"
                                      << "QComboDirBox";
        QTest::newRow("comboBox_type") << "comboBox_type"
                                       << "QComboCheckBox";
        QTest::newRow("tableView") << "tableView"
                                   << "QFileTableView";
        QTest::newRow("listView_error") << "listView_error"
                                        << "QFileListView";
        QTest::newRow("listView_all") << "listView_all"
                                      << "QFileListView";
        QTest::newRow("textframe") << "textframe"
                                   << "qtextframe::QTextFrame";
        QTest::newRow("textEdit_keywords") << "textEdit_keywords"
                                           << "QLineEdit";
        QTest::newRow("search_button") << "search_button"
                                       << "QPushButton";
        QTest::newRow("show_error_button") << "show_error_button"
                                           << "QPushButton";
        QTest::newRow("bottom_lable") << "bottom_lable"
                                      << "QLabel";
    }
    // The lookup is by QWidget, so a widget of the wrong class is still found and then reported by
    // its class name. The name must match exactly: a subclass of QLineEdit in place of
    // textEdit_keywords would fail. It comes from the meta-object, so it includes the namespace,
    // as in qtextframe::QTextFrame, and a class without Q_OBJECT would report its base class.
    void customWidgetClasses() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QWidget* w = window_->findChild<QWidget*>(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    }

    // Parent chain and order of the tree: each container's layout holds these children in this order.
    void treeOrder_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("children");
        QTest::newRow("gridLayout_2") << "gridLayout_2" << QStringList{"frame"};
        QTest::newRow("verticalLayout")
            << "verticalLayout" << QStringList{"frame_top", "frame_center", "frame_bottom"};
        QTest::newRow("horizontalLayout_2")
            << "horizontalLayout_2" << QStringList{"frame_top_left", "frame_top_right"};
        // Ten items in all: six buttons, the spacer at index 6, then three more buttons. The
        // spacer is part of the expected order, so a button moved across it fails the row.
        QTest::newRow("horizontalLayout_3")
            << "horizontalLayout_3"
            << QStringList{"show_all_button", "common_dir_button", "types_button", "help_button",
                           "setting_button",  "update_button",     "<spacer>",     "index_button",
                           "scale_up_button", "scale_down_button"};
        QTest::newRow("horizontalLayout_6")
            << "horizontalLayout_6" << QStringList{"progressBar", "top_lable"};
        QTest::newRow("horizontalLayout") << "horizontalLayout" << QStringList{"splitter"};
        QTest::newRow("verticalLayout_6") << "verticalLayout_6" << QStringList{"listView_all"};
        QTest::newRow("verticalLayout_2")
            << "verticalLayout_2" << QStringList{"frame_search", "frame_dir", "frame_screen", "splitter_2"};
        QTest::newRow("horizontalLayout_4")
            << "horizontalLayout_4" << QStringList{"textEdit_keywords", "search_button"};
        QTest::newRow("horizontalLayout_7") << "horizontalLayout_7" << QStringList{"label_2", "comboBox_dir"};
        QTest::newRow("horizontalLayout_8") << "horizontalLayout_8" << QStringList{"label", "comboBox_type"};
        QTest::newRow("verticalLayout_7") << "verticalLayout_7" << QStringList{"textframe"};
        QTest::newRow("horizontalLayout_5")
            << "horizontalLayout_5" << QStringList{"show_error_button", "bottom_lable"};
    }
    // Walks the layout by index and compares the complete list of names, so an added, missing or
    // swapped item fails as well as a renamed one.
    void treeOrder() {
        QFETCH(QString, layout);
        QFETCH(QStringList, children);
        auto* l = window_->findChild<QLayout*>(layout);
        QVERIFY2(l != nullptr, qPrintable(layout));
        QStringList got;
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            // An item without a widget has no widget name to report, so it gets the placeholder
            // that the table uses. A nested layout would get the same placeholder.
            got << (item->widget() ? item->widget()->objectName() : QStringLiteral("<spacer>"));
        }
        QCOMPARE(got, children);
    }

    void layoutSpacing_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("margins");  // left,top,right,bottom
        QTest::addColumn<int>("spacing");
        QTest::newRow("verticalLayout") << "verticalLayout"
                                        << "3,2,3,2" << 2;
        QTest::newRow("horizontalLayout_2") << "horizontalLayout_2"
                                            << "1,1,1,1" << 2;
        QTest::newRow("horizontalLayout_3") << "horizontalLayout_3"
                                            << "1,1,1,1" << 2;
        QTest::newRow("horizontalLayout_6") << "horizontalLayout_6"
                                            << "0,0,0,0" << 3;
        QTest::newRow("horizontalLayout") << "horizontalLayout"
                                          << "0,0,0,0" << 0;
        QTest::newRow("verticalLayout_2") << "verticalLayout_2"
                                          << "0,0,0,0" << 6;
        QTest::newRow("horizontalLayout_5") << "horizontalLayout_5"
                                            << "0,0,0,0" << 2;
    }
    // The four margins are joined into one string so that a row needs a single column and a
    // failure shows them together: left 3, top 2, right 3, bottom 2 reads 3,2,3,2.
    void layoutSpacing() {
        QFETCH(QString, layout);
        QFETCH(QString, margins);
        QFETCH(int, spacing);
        auto* l = window_->findChild<QLayout*>(layout);
        QVERIFY(l != nullptr);
        const QMargins m = l->contentsMargins();
        QCOMPARE(QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom()),
                 margins);
        QCOMPARE(l->spacing(), spacing);
    }

    // Kept apart from the table because a grid has two spacings. QGridLayout::spacing() returns -1
    // when they differ, as 5 and 0 do here, so each is read on its own.
    void gridSpacing() {
        QCOMPARE(ui_.gridLayout_2->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(ui_.gridLayout_2->horizontalSpacing(), 5);
        QCOMPARE(ui_.gridLayout_2->verticalSpacing(), 0);
    }

    void toolButtons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QSize>("iconSize");
        QTest::newRow("show_all_button") << "show_all_button"
                                         << "显示全部"
                                         << "显示全部"
                                         << "planning.png" << QSize(34, 36);
        QTest::newRow("common_dir_button") << "common_dir_button"
                                           << "目录管理"
                                           << ""
                                           << "folders.png" << QSize(33, 33);
        QTest::newRow("types_button") << "types_button"
                                      << "文件类型"
                                      << ""
                                      << "types.png" << QSize(35, 35);
        QTest::newRow("help_button") << "help_button"
                                     << "使用说明"
                                     << "使用说明"
                                     << "working.png" << QSize(33, 33);
        QTest::newRow("setting_button") << "setting_button"
                                        << "软件设置"
                                        << "设置"
                                        << "settings.png" << QSize(33, 33);
        QTest::newRow("update_button") << "update_button"
                                       << "检查更新"
                                       << "检查更新"
                                       << "all-inclusive.png" << QSize(35, 35);
        QTest::newRow("index_button") << "index_button"
                                      << "建立索引"
                                      << "建立索引"
                                      << "documents.png" << QSize(33, 33);
        QTest::newRow("scale_up_button") << "scale_up_button"
                                         << "放大"
                                         << "放大"
                                         << "zoom-in.png" << QSize(34, 34);
        QTest::newRow("scale_down_button") << "scale_down_button"
                                           << "缩小"
                                           << "缩小"
                                           << "zoom-out.png" << QSize(34, 34);
    }
    // Checks what differs per button from the row, and what the buttons share (style, minimum
    // size, icon source size) against fixed values.
    void toolButtons() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(QString, image);
        QFETCH(QSize, iconSize);
        auto* b = window_->findChild<QToolButton*>(name);
        QVERIFY(b != nullptr);
        QCOMPARE(b->text(), text);
        QCOMPARE(b->toolTip(), tip);
        // A button without a tip keeps Qt's default duration of -1, where Qt works out the time
        // from the length of the text. The rows with a tip expect one second.
        QCOMPARE(b->toolTipDuration(), tip.isEmpty() ? -1 : 1000);
        QCOMPARE(b->iconSize(), iconSize);
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(b->minimumSize(), QSize(60, 60));
        const bool types = name == QLatin1String("types_button");
        // types_button is the exception that may grow: QWIDGETSIZE_MAX is Qt's value for no
        // maximum. For the others the maximum equals the minimum, which fixes them at 60 by 60.
        QCOMPARE(b->maximumSize(), types ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : QSize(60, 60));
        // types_button keeps the frame's font; the others set their own.
        QCOMPARE(b->font().family(), types ? QStringLiteral("宋体") : QStringLiteral("微软雅黑"));
        QVERIFY(!b->icon().isNull());
        // A QIcon made from a file name can be non-null although the file cannot be read, so a
        // pixmap is actually rendered at the button's icon size.
        QVERIFY(!b->icon().pixmap(iconSize).isNull());
        // The size of the source picture, which Qt scales down to the icon size. value(0) gives an
        // invalid QSize when the list is empty, so an icon without sizes fails the comparison
        // instead of reading past the end.
        QCOMPARE(b->icon().availableSizes().value(0), QSize(512, 512));
    }

    // The ten images of the resource set, at the sizes they are drawn for, not empty.
    void resourceImages_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("size");
        for (const char* name : {"planning", "folders", "types", "working", "settings", "all-inclusive",
                                 "documents", "zoom-in", "zoom-out"}) {
            QTest::newRow(name) << QStringLiteral("%1.png").arg(QLatin1String(name)) << 512;
        }
        // The one picture with another size; texts() expects the same 200 by 200 from the icon of
        // show_error_button.
        QTest::newRow("remind") << "remind.png" << 200;
    }
    void resourceImages() {
        QFETCH(QString, image);
        QFETCH(int, size);
        // The path is looked up in the resources that main() registers, not on disk. A missing
        // entry gives a null image.
        const QImage img(QStringLiteral(":/icon/icon/") + image);
        QVERIFY2(!img.isNull(), qPrintable(image));
        QCOMPARE(img.size(), QSize(size, size));
        // Checked beside the fraction because a picture without an alpha channel counts as fully
        // visible and would pass the next line.
        QVERIFY(img.hasAlphaChannel());
        // At 512 by 512 pixels, more than a tenth means at least 26215 of the 262144 pixels.
        QVERIFY2(visibleFraction(img) > 0.1, "the picture is nearly empty");
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);  // drawn on a transparent ground
    }

    void texts() {
        QCOMPARE(ui_.top_lable->text(), QStringLiteral("搜索就绪"));
        QCOMPARE(ui_.top_lable->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QCOMPARE(ui_.top_lable->font().family(), QStringLiteral("微软雅黑"));
        QCOMPARE(ui_.search_button->text(), QStringLiteral("搜索"));
        QCOMPARE(ui_.search_button->maximumSize(), QSize(70, 30));
        QCOMPARE(ui_.label_2->text(), QStringLiteral("目录："));
        QCOMPARE(ui_.label->text(), QStringLiteral("类型："));
        QCOMPARE(ui_.bottom_lable->text(), QStringLiteral("准备就绪！"));
        QVERIFY(ui_.bottom_lable->wordWrap());
        QCOMPARE(ui_.bottom_lable->font().pointSize(), 10);
        QCOMPARE(ui_.textEdit_keywords->text(), QString());
        QCOMPARE(ui_.textEdit_keywords->placeholderText(), QStringLiteral("请输入关键词，回车"));
        QCOMPARE(ui_.textEdit_keywords->styleSheet(), QStringLiteral("font: 12pt \"宋体\";"));
        QCOMPARE(ui_.textEdit_keywords->font().pointSize(), 12);
        QCOMPARE(ui_.textEdit_keywords->minimumHeight(), 30);
        QCOMPARE(ui_.textEdit_keywords->maximumHeight(), 30);
        QCOMPARE(ui_.comboBox_type->font().pointSize(), 12);
        QCOMPARE(ui_.comboBox_type->minimumSize(), QSize(200, 30));
        QCOMPARE(ui_.comboBox_dir->minimumHeight(), 30);
        QCOMPARE(ui_.show_error_button->toolTip(), QStringLiteral("显示错误"));
        // The button shows its icon alone, so the tool tip is what names it.
        QCOMPARE(ui_.show_error_button->text(), QString());
        QCOMPARE(ui_.show_error_button->iconSize(), QSize(13, 13));
        QCOMPARE(ui_.show_error_button->maximumSize(), QSize(20, 20));
        QCOMPARE(ui_.show_error_button->icon().availableSizes().value(0), QSize(200, 200));
        // Equal minimum and maximum fix the height of the bottom row at 20 pixels, whatever the
        // window's height.
        QCOMPARE(ui_.frame_bottom->minimumHeight(), 20);
        QCOMPARE(ui_.frame_bottom->maximumHeight(), 20);
        QCOMPARE(ui_.frame_top_right->maximumSize(), QSize(450, 40));
        QCOMPARE(ui_.progressBar->maximumWidth(), 100);
        QCOMPARE(ui_.frame_center->sizePolicy().verticalStretch(), 19);
        // Item 1 is frame_top_right, by the order that treeOrder() checks. The alignment belongs
        // to the layout item, not to the widget, so it has to be read through the layout.
        QCOMPARE(ui_.horizontalLayout_2->itemAt(1)->alignment(), Qt::AlignRight);
    }

    // The help names each button of the window by the text the button shows.
    void helpNamesButtonsByTheirTexts() {
        // If the variable is not set, the path is relative to the current folder; the failure
        // message names the file that was tried.
        QFile help(QDir(qEnvironmentVariable("LUMADEX_PROGRAM_DIR")).filePath(QStringLiteral("HELP.md")));
        QVERIFY2(help.open(QIODevice::ReadOnly), qPrintable(help.fileName()));
        const QString text = QString::fromUtf8(help.readAll());
        QStringList shown;
        for (const QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
            shown << button->text();
        }
        QStringList named;
        // Matches the word for clicking, optionally followed by the words for the toolbar, and
        // then a name in one of two forms: bold Markdown, or Chinese quotation marks followed by
        // the word for button. A bold name lands in group 1, a quoted one in group 2. Both groups
        // need at least one character, so a button without text, such as show_error_button, can
        // never be the match.
        const QRegularExpression mention(
            QStringLiteral("点击(?:工具栏的)?\\s*(?:\\*\\*([^*]+)\\*\\*|“([^”]+)”\\s*按钮)"));
        // The loop has no step expression because next() advances the iterator.
        for (auto it = mention.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            named << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
        }
        // Without a lower bound the loop below would pass on an empty list, for example if the
        // wording of the help changed and the pattern stopped matching.
        QVERIFY(named.size() >= 4);
        for (const QString& name : named) {
            // Only the main window's buttons are in the list, so a button of another window
            // mentioned in either form would fail here.
            QVERIFY2(shown.contains(name), qPrintable(name));
        }
    }

    void splittersAndTable() {
        QCOMPARE(ui_.splitter->orientation(), Qt::Horizontal);
        // With collapsing off, dragging a handle stops at a pane's minimum width instead of hiding
        // the pane. The three minimums checked below add up to 200 + 380 + 300 = 880 pixels.
        QVERIFY(!ui_.splitter->childrenCollapsible());
        QCOMPARE(ui_.splitter->widget(0), ui_.frame_center_left);
        QCOMPARE(ui_.splitter->widget(1), ui_.frame_center_center);
        QCOMPARE(ui_.splitter->widget(2), ui_.frame_center_right);
        QCOMPARE(ui_.frame_center_left->minimumWidth(), 200);
        QCOMPARE(ui_.frame_center_center->minimumWidth(), 380);
        QCOMPARE(ui_.frame_center_right->minimumWidth(), 300);
        QCOMPARE(ui_.textframe->minimumWidth(), 300);
        // QSplitter takes its stretch factors from the size policies of its children, so 4, 8 and
        // 10 give the preview side the largest weight when the window grows. The 7 and 3 below do
        // the same for the table and the error list.
        QCOMPARE(ui_.frame_center_left->sizePolicy().horizontalStretch(), 4);
        QCOMPARE(ui_.frame_center_center->sizePolicy().horizontalStretch(), 8);
        QCOMPARE(ui_.frame_center_right->sizePolicy().horizontalStretch(), 10);
        QCOMPARE(ui_.splitter_2->orientation(), Qt::Vertical);
        QCOMPARE(ui_.splitter_2->handleWidth(), 3);
        QCOMPARE(ui_.splitter_2->widget(0), static_cast<QWidget*>(ui_.tableView));
        QCOMPARE(ui_.splitter_2->widget(1), static_cast<QWidget*>(ui_.listView_error));
        QCOMPARE(ui_.tableView->sizePolicy().verticalStretch(), 7);
        QCOMPARE(ui_.listView_error->sizePolicy().verticalStretch(), 3);
        QVERIFY(!ui_.tableView->showGrid());
        QVERIFY(ui_.tableView->wordWrap());
        QCOMPARE(ui_.tableView->horizontalScrollMode(), QAbstractItemView::ScrollPerItem);
        QCOMPARE(ui_.tableView->horizontalHeader()->defaultSectionSize(), 300);
        // The last column takes the remaining width, so the default of 300 pixels applies to the
        // columns before it.
        QVERIFY(ui_.tableView->horizontalHeader()->stretchLastSection());
        QVERIFY(!ui_.tableView->horizontalHeader()->isSortIndicatorShown());
    }

    // The file-type, chooser pictures and the logo beside the program.
    void programPictures_data() {
        QTest::addColumn<QString>("file");
        for (const char* name :
             {"doc",  "docx", "wps", "xls",  "xlsx",    "et",       "ppt",  "pptx",  "pdf", "epub",
              "mobi", "txt",  "md",  "conf", "yaml",    "json",     "srt",  "image", "psd", "png",
              "jpg",  "tiff", "raw", "bmp",  "sysfile", "computer", "disk", "folder"}) {
            QTest::newRow(name) << QStringLiteral("%1.png").arg(QLatin1String(name));
        }
    }
    // These are files in the icon folder, apart from the compiled-in set. At 64 by 64 pixels, more
    // than a fifth means at least 820 of 4096 pixels.
    void programPictures() {
        QFETCH(QString, file);
        const QImage img(QDir(iconDir()).filePath(file));
        QVERIFY2(!img.isNull(), qPrintable(file));
        QCOMPARE(img.size(), QSize(64, 64));
        QVERIFY(visibleFraction(img) > 0.2);
    }

    // Decodes each picture in the icon file one by one, since opening the file normally would
    // yield a single size.
    void logoIco() {
        QImageReader reader(QDir(iconDir()).filePath(QStringLiteral("logo.ico")));
        QCOMPARE(reader.imageCount(), 7);
        QSet<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage img = reader.read();
            QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(img.width(), img.height());
            QVERIFY(img.hasAlphaChannel());
            QVERIFY(visibleFraction(img) > 0.5);
            // The corners of the rounded tile are transparent.
            QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
            // The sizes are collected in a set, so the order inside the file does not matter.
            // Together with the count of seven, seven distinct sizes also rule out duplicates.
            sizes.insert(img.width());
        }
        QCOMPARE(sizes, (QSet<int>{16, 24, 32, 48, 64, 128, 256}));
        const QIcon icon(QDir(iconDir()).filePath(QStringLiteral("logo.ico")));
        QVERIFY(!icon.pixmap(32, 32).isNull());
    }

  private:
    static QString iconDir() {
        return QDir(qEnvironmentVariable("LUMADEX_PROGRAM_DIR")).filePath(QStringLiteral("icon"));
    }

    // Returns the share of pixels that are not fully transparent, from 0 to 1; a faint pixel
    // counts as much as a solid one. The image must not be null, since its zero area would make
    // the division 0 / 0, so the callers check for that first.
    static double visibleFraction(const QImage& image) {
        // One known format gives every pixel an alpha value; a source without an alpha channel
        // becomes opaque throughout and yields 1.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        qint64 visible = 0;
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x) {
                visible += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        return static_cast<double>(visible) / (argb.width() * argb.height());
    }

    QMainWindow* window_ = nullptr;
    Ui_MainWindow ui_;
};

int main(int argc, char* argv[]) {
    // Registers the icon resources explicitly. When resources are linked in from a static library,
    // the linker may drop their automatic registration, and the paths starting with a colon would
    // then find nothing.
    Q_INIT_RESOURCE(icon_rc);
    // Must exist before the test runs, because init() creates widgets and Qt allows none without
    // an application object.
    QApplication app(argc, argv);
    LayoutTest test;
    // The result is the exit code: zero when all tests passed, non-zero when some failed, which is
    // how the test runner sees it.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_layout.moc"
