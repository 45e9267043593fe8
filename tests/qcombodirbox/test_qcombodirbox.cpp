// The folder chooser: its items, the picture beside its field, the folder dialog, and the failure to
// read the partitions.
#include <QAbstractItemView>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

#include "qcombodirbox/ClickableLineEdit.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qutils/messagebox.h"

namespace {

// One message box that the code under test wanted to show, recorded by the answerer in init
// instead of appearing on screen.
struct Box {
    QString title;
    QString text;
};

// Activates a row from the open popup with the Return key, as a user would. A failed wait returns
// from this helper only, not from the test that called it.
void activateRow(QComboBox& combo, int row) {
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
}

QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) {
        texts << combo.itemText(i);
    }
    return texts;
}

}  // namespace

class TestQComboDirBox : public QObject {
    Q_OBJECT

    QList<Box> boxes_;
    // One caption for each time the folder dialog would have opened, so the size counts the
    // openings.
    QStringList pickerCalls_;
    // What the replaced dialog returns; an empty string stands for Cancel. It is read at the
    // moment of the call, so a test may set it after the box was built.
    QString pickerAnswer_;

  private slots:
    void init() {
        boxes_.clear();
        pickerCalls_.clear();
        pickerAnswer_.clear();
        // A real message box or folder dialog would wait for a user and block the run. Both
        // replacements are set for the whole class, not for one box, so they must be in place
        // before a test builds its box.
        qutils::MessageBoxes::setAnswerer(
            [this](const QString& title, const QString& text, QMessageBox::StandardButtons) {
                boxes_ << Box{title, text};
                return QMessageBox::Ok;
            });
        QComboDirBox::setFolderPicker([this](QWidget*, const QString& caption, const QString&) {
            pickerCalls_ << caption;
            return pickerAnswer_;
        });
    }
    // The replacements capture this, so they are taken out again after each test and no callback
    // outlives the object it writes to.
    void cleanup() {
        qutils::MessageBoxes::setAnswerer({});
        QComboDirBox::setFolderPicker({});
    }

    void listsAllDevicesAndCustom() {
        // The folder list comes from the function passed in, so the expected items do not depend
        // on the disks of the machine that runs the test.
        QComboDirBox box([] { return QStringList{QStringLiteral("/"), QStringLiteral("/home")}; });
        QCOMPARE(itemTexts(box), (QStringList{"全部目录", "/", "/home", "自定义目录"}));
        QCOMPARE(box.text(), QStringLiteral("全部目录"));
        QCOMPARE(box.get_devices(), (QStringList{"/", "/home"}));
        QVERIFY(box.devicesRead());
        QVERIFY(box.isEditable());
        // Editable so that the field can show a text that is no item, read-only so that nobody can
        // type one.
        QVERIFY(box.field()->isReadOnly());
        QVERIFY(boxes_.isEmpty());
        // With the device list read, a click on the field opens nothing.
        QTest::mouseClick(box.field(), Qt::LeftButton);
        QVERIFY(pickerCalls_.isEmpty());
    }

    void choosingADevicePutsItsPath() {
        QComboDirBox box([] { return QStringList{QStringLiteral("/"), QStringLiteral("/home")}; });
        // Row 0 is 全部目录 and row 1 is "/", so row 2 is "/home".
        activateRow(box, 2);
        QCOMPARE(box.text(), QStringLiteral("/home"));
        QVERIFY(pickerCalls_.isEmpty());
    }

    void customFolderCancelledLeavesFieldEmpty() {
        QComboDirBox box([] { return QStringList{QStringLiteral("/")}; });
        // With a single device the rows are 全部目录, "/" and 自定义目录, so row 2 opens the folder dialog.
        activateRow(box, 2);
        QCOMPARE(pickerCalls_, QStringList{QStringLiteral("选择文件夹")});
        // Cancel leaves the field empty; the label of the activated row must not stay there, as it
        // would be read as a folder.
        QCOMPARE(box.text(), QString());
    }

    void customFolderChosenShowsItsCleanAbsolutePath() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
        // The answer has a detour and a trailing slash: /a/../a/b/ must come out as /a/b under the
        // temporary folder.
        pickerAnswer_ = dir.path() + QStringLiteral("/a/../a/b/");
        QComboDirBox box([] { return QStringList{QStringLiteral("/")}; });
        activateRow(box, 2);
        QCOMPARE(box.text(), QDir::toNativeSeparators(dir.path() + QStringLiteral("/a/b")));
    }

    void ownersSetTheText() {
        QComboDirBox box([] { return QStringList{QStringLiteral("/")}; });
        box.setCurrentText(QStringLiteral("/srv/a|/srv/b"));
        QCOMPARE(box.text(), QStringLiteral("/srv/a|/srv/b"));
    }

    // Two ways to fail: a list that comes back empty, and a function that throws. The description
    // is what must follow the fixed text of the message.
    void partitionFailure_data() {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("description");
        QTest::newRow("empty list") << false << "磁盘读取为空";
        QTest::newRow("platform error") << true << "cannot read /proc/self/mountinfo";
    }
    void partitionFailure() {
        QFETCH(bool, throws);
        QFETCH(QString, description);
        // The list is read while the box is constructed, since the message is already recorded on
        // the next line. For the empty list the description is the box's own wording; for the
        // other row it is the text of the exception.
        QComboDirBox box([&]() -> QStringList {
            if (throws) {
                throw std::runtime_error(description.toStdString());
            }
            return {};
        });
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes_[0].text, QStringLiteral("磁盘读取失败！请自行选择文件夹！\n\n") + description);
        // The prompt is the only item: neither 全部目录 nor the custom row is offered when no device
        // is known.
        QCOMPARE(itemTexts(box), QStringList{QStringLiteral("请选择目录")});
        QVERIFY(!box.devicesRead());
        QVERIFY(box.get_devices().isEmpty());
        // The prompt is never taken for a folder.
        QCOMPARE(box.text(), QString());
        QCOMPARE(box.field()->placeholderText(), QStringLiteral("请选择目录"));

        pickerAnswer_ = QDir::tempPath();
        // In this state the field itself opens the folder dialog, but only for the left button.
        QTest::mouseClick(box.field(), Qt::RightButton);
        QVERIFY(pickerCalls_.isEmpty());
        QTest::mouseClick(box.field(), Qt::LeftButton);
        QCOMPARE(pickerCalls_.size(), 1);
        QCOMPARE(box.text(), QDir::toNativeSeparators(QDir::tempPath()));

        pickerAnswer_.clear();  // cancelled: the field keeps its folder
        // Unlike Cancel after the custom row, which empties the field, Cancel after a click on the
        // field leaves the earlier choice alone.
        QTest::mouseClick(box.field(), Qt::LeftButton);
        QCOMPARE(box.text(), QDir::toNativeSeparators(QDir::tempPath()));
    }

    // The picture beside the field follows the folder text, also for texts that are no item: a
    // remembered or relayed folder shows a folder, not the computer of "全部目录".
    void pictureFollowsTheFolderText() {
        QTemporaryDir icons;
        // Three plain pictures in colours far apart, saved under the file names the box loads from
        // its icon folder, so a screenshot tells which one is drawn.
        const QList<QPair<QString, QColor>> pictures{{"computer.png", QColor(0xd0, 0x10, 0x10)},
                                                     {"disk.png", QColor(0x10, 0xd0, 0x10)},
                                                     {"folder.png", QColor(0x10, 0x10, 0xd0)}};
        for (const auto& picture : pictures) {
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(picture.second);
            QVERIFY(image.save(icons.filePath(picture.first)));
        }
        QComboDirBox box(
            [] {
                return QStringList{QStringLiteral("/"), QStringLiteral("/home")};
            },
            nullptr, icons.path());
        box.resize(400, 32);
        box.show();
        // Waits until the window is on screen before the first picture is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Which of the three pictures the box shows: the one whose colour covers its pixels.
        const auto shown = [&]() -> QString {
            // The fixed format without alpha makes the pixel colours comparable with the fill
            // colours by plain equality.
            const QImage image = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QString found;
            for (const auto& picture : pictures) {
                int pixels = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        pixels += image.pixelColor(x, y) == picture.second;
                    }
                }
                // A few stray pixels of a colour do not count as a picture. If two pictures were
                // visible, both names would be joined and the comparison would fail.
                if (pixels > 20) {
                    found += picture.first;
                }
            }
            return found;
        };
        QCOMPARE(shown(), QStringLiteral("computer.png"));
        // A text that is no item and two folders joined by "|" give the folder, a listed device
        // gives the disk, and going back to the first item brings the computer back.
        const QList<QPair<QString, QString>> cases{{"/srv/remembered", "folder.png"},
                                                   {"/home", "disk.png"},
                                                   {"/srv/a|/srv/b", "folder.png"},
                                                   {"全部目录", "computer.png"}};
        for (const auto& c : cases) {
            box.setCurrentText(c.first);
            // Takes a new screenshot until the picture matches or time runs out, so a repaint that
            // comes a little later is no failure.
            QTRY_COMPARE(shown(), c.second);
        }
        // Chosen from the list, the item's own picture.
        activateRow(box, 1);
        QCOMPARE(box.text(), QStringLiteral("/"));
        QTRY_COMPARE(shown(), QStringLiteral("disk.png"));
    }

    void platformPartitionsStartWithTheRoot() {
        // No function is passed, so this box reads the partitions of the machine the test runs on;
        // only what must hold on every Linux system is checked.
        QComboDirBox box;
        QVERIFY(box.devicesRead());
        QCOMPARE(box.get_devices().value(0), QStringLiteral("/"));
        // removeDuplicates returns how many entries it took out, so 0 means that no partition is
        // listed twice.
        QCOMPARE(box.get_devices().removeDuplicates(), 0);
    }

    void lineEditReportsLeftPressesOnly() {
        ClickableLineEdit edit;
        QSignalSpy clicked(&edit, &ClickableLineEdit::clicked);
        QTest::mouseClick(&edit, Qt::RightButton);
        QTest::mouseClick(&edit, Qt::MiddleButton);
        QCOMPARE(clicked.count(), 0);
        // A simulated click is a press and a release; the count of 1 shows that the two together
        // give a single signal.
        QTest::mouseClick(&edit, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }
};

QTEST_MAIN(TestQComboDirBox)
#include "test_qcombodirbox.moc"
