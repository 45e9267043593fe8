// The settings window against a real store and a throw-away home: loading writes nothing, every
// control writes its key at once, and the system switches put the group back when they fail.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "dialog_test_support.h"
#include "platform/shell.h"
#include "qcustomdialog/SettingWindow.h"
#include "qutils/uiqueue.h"
#include "ui_setting.h"

namespace {

// What a user's click on a checkable group's own box does: the group toggles and emits `clicked`.
void clickGroupCheck(QGroupBox* group) {
    // Calling setChecked() would emit toggled but not clicked, so handlers connected to clicked
    // would not run. The space key needs no position of the small check box inside the group.
    QTest::keyClick(group, Qt::Key_Space);
}

}  // namespace

// The home folder and the platform entries in it last for the whole run, while the store and its
// folder are new for each test. init() therefore removes entries by hand, and tests that redirect
// an environment variable depend on it being put back before the next one.
class TestSettingWindow : public QObject {
    Q_OBJECT

  private:
    // The environment variables point here from initTestCase() on, so it has to live as long as
    // the test object.
    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> dir_;
    qutils::SettingStorePtr store_;
    qutils::UiQueue queue_;

    // Built anew for each window because the store and the folder change with every test. Name is
    // what the autostart and right menu entries are looked up by; Name_ appears as the message
    // title and in the user's shortcut path.
    SettingWindow::Inputs inputs() {
        SettingWindow::Inputs in;
        in.mysetting_dict = store_;
        in.queue = &queue_;
        in.Name = QStringLiteral("Lumadex");
        in.Name_ = QStringLiteral("Luma Dex");
        in.LogoPath = dir_->filePath(QStringLiteral("logo.ico"));
        in.ExePath = QStringLiteral("/opt/lumadex/Lumadex");
        in.LnkPath = QString::fromStdString(platform::user_shortcut_path("Luma Dex"));
        // Also inside the throw-away home. The file does not exist until the shortcut test creates
        // it, so the other tests see no shared shortcut.
        in.LnkPath2 = home_.filePath(QStringLiteral("system/lumadex.desktop"));
        return in;
    }

    // Decides where the autostart entry goes. encodeName() gives the bytes the file system uses,
    // which keeps non-ASCII paths intact.
    void setXdgConfig(const QString& path) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(path)); }

  private slots:
    // Runs once before all tests. The variables must be set before the platform code is asked for
    // a path, otherwise the desktop folder and the entries would be those of the real user.
    void initTestCase() {
        QVERIFY(home_.isValid());
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
        QVERIFY(QDir().mkpath(QString::fromStdString(platform::desktop_dir())));
    }

    void init() {
        // Set again for every test, because the autostart failure test leaves the variable
        // pointing at a plain file.
        setXdgConfig(home_.filePath(QStringLiteral("config")));
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        store_ = freshStore(*dir_);
        // Both switches start off whatever a fresh store holds, so the first press on a group
        // always means switching on.
        store_->setValue(QStringLiteral("_auto_run"), false);
        store_->setValue(QStringLiteral("_right_menu"), false);
        queue_.drain();
        // Entries from an earlier test survive in the shared home. The results are ignored, since
        // having nothing to remove is normal here.
        platform::del_auto("Lumadex");
        platform::del_right_menu("Lumadex", "");
        QFile::remove(QString::fromStdString(platform::user_shortcut_path("Luma Dex")));
    }

    // Releases the store before the next init() deletes the folder it was made in.
    void cleanup() { store_.reset(); }

    void openingWritesNothing() {
        // A size limit above the spin box's range is shown clamped but must stay stored as it was.
        store_->setValue(QStringLiteral("_limit_file_size"), qlonglong(250));
        store_->setValue(QStringLiteral("_show_all"), true);
        store_->setValue(QStringLiteral("_auto_run"), true);
        store_->setValue(QStringLiteral("_ocr"), true);
        // Taken after the values are prepared and before the window exists, so any later
        // difference comes from opening or closing the window.
        const QByteArray before = storeFingerprint(*dir_);

        SettingWindow window(inputs());
        window.show();
        QCoreApplication::processEvents();

        QCOMPARE(window.windowTitle(), QStringLiteral("设置"));
        // The stored 250 is shown as 199, the top of the range. If filling the box counted as an
        // edit, 199 would overwrite the stored value.
        QCOMPARE(window.child->spinBox_limit_file_size->value(), 199);
        QVERIFY(window.child->checkBox_show_all->isChecked());
        // The group follows the stored setting and not the system: init() has removed the
        // autostart entry, yet the box is ticked.
        QVERIFY(window.child->groupBox_auto_run->isChecked());
        QVERIFY(!window.child->groupBox_right_menu->isChecked());
        QVERIFY(window.child->checkBox_ocr->isChecked());
        QCOMPARE(window.child->checkBox_ocr->text(), QStringLiteral("识别图片和扫描版 PDF 中的文字（较慢）"));
        QCOMPARE(window.child->spinBox_limit_office_time->value(),
                 store_->getInt(QStringLiteral("_limit_office_time")));
        window.close();
        // Gives work queued by closing a chance to run, so that a late write would show in the
        // fingerprint.
        QCoreApplication::processEvents();

        QCOMPARE(storeFingerprint(*dir_), before);
        QCOMPARE(store_->value(QStringLiteral("_limit_file_size")).toLongLong(), 250);
        // Ticking the show all box while loading must not post the message that a user's change
        // posts.
        QVERIFY(queue_.isEmpty());
    }

    void plainControlsWriteAtOnce() {
        SettingWindow window(inputs());
        // Setting the opposite of the stored value guarantees a real change. Setting the same
        // state emits no signal, and nothing would be written.
        window.child->checkBox_remind->setChecked(!store_->getBool(QStringLiteral("_remind")));
        QCOMPARE(store_->getBool(QStringLiteral("_remind")), window.child->checkBox_remind->isChecked());
        window.child->checkBox_last_dir->setChecked(!store_->getBool(QStringLiteral("_last_dir_flag")));
        QCOMPARE(store_->getBool(QStringLiteral("_last_dir_flag")),
                 window.child->checkBox_last_dir->isChecked());
        // Off on a fresh store; a click turns it on and another off again.
        QVERIFY(!window.child->checkBox_ocr->isChecked());
        for (const bool expected : {true, false}) {
            QTest::mouseClick(window.child->checkBox_ocr, Qt::LeftButton);
            QCOMPARE(store_->getBool(QStringLiteral("_ocr")), expected);
        }

        // Every intermediate value is written while the user types; 0 is a valid limit.
        window.child->spinBox_limit_file_size->selectAll();
        // The old number is selected first, so the typed 0 replaces it instead of being added to
        // its digits.
        QTest::keyClicks(window.child->spinBox_limit_file_size, QStringLiteral("0"));
        QCOMPARE(store_->value(QStringLiteral("_limit_file_size")).toLongLong(), 0);
        window.child->spinBox_limit_office_time->setValue(42);
        QCOMPARE(store_->value(QStringLiteral("_limit_office_time")).toLongLong(), 42);
    }

    void searchModesShowAndWriteTheirKeys() {
        // One mode on and three off, so a box wired to another mode's key would show the wrong
        // state.
        store_->setValue(QStringLiteral("_fold_width"), true);
        SettingWindow window(inputs());
        QCOMPARE(window.child->groupBox_search_modes->title(), QStringLiteral("搜索方式"));
        const struct {
            QCheckBox* box;
            const char* key;
            QString text;
        } modes[] = {
            {window.child->checkBox_multi_keyword, "_multi_keyword",
             QStringLiteral("多个关键词（用空格分开）全部包含才算找到")},
            {window.child->checkBox_ignore_case, "_ignore_case", QStringLiteral("英文不区分大小写")},
            {window.child->checkBox_fold_width, "_fold_width", QStringLiteral("全角与半角字符视为相同")},
            {window.child->checkBox_fold_chinese, "_fold_chinese", QStringLiteral("繁体与简体视为相同")},
        };
        for (const auto& mode : modes) {
            QCOMPARE(mode.box->text(), mode.text);
            const QString key = QString::fromLatin1(mode.key);
            // Only the width box may be ticked, as the other three are off in a fresh store.
            QCOMPARE(mode.box->isChecked(), key == QLatin1String("_fold_width"));
            const bool before = store_->getBool(key);
            QTest::mouseClick(mode.box, Qt::LeftButton);
            // Each click must flip its own key: the width mode goes from on to off, the other
            // three from off to on.
            QCOMPARE(store_->getBool(key), !before);
        }
        // Reads the four keys back through the store's combined form, which shows that the window
        // and the search agree on the key names.
        const qutils::keyword::Modes now = store_->searchModes();
        QVERIFY(now.multi && now.ignore_case && !now.fold_width && now.fold_chinese);
    }

    void showAllPostsThenStores() {
        // Starts as on, so that unticking the box is a change and produces the first message.
        store_->setValue(QStringLiteral("_show_all"), true);
        SettingWindow window(inputs());
        window.child->checkBox_show_all->setChecked(false);
        QVERIFY(!store_->getBool(QStringLiteral("_show_all")));
        window.child->checkBox_show_all->setChecked(true);
        QVERIFY(store_->getBool(QStringLiteral("_show_all")));

        const QList<qutils::UiMessage> messages = queue_.drain();
        QCOMPARE(messages.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(messages[i].kind, QStringLiteral("_show_all"));
            // The messages arrive in the order of the changes: the first carries false, the second
            // true.
            QCOMPARE(messages[i].payload, QVariantList{i == 1});
        }
    }

    // One press on and one off. After each, the group, the system entry and the stored setting
    // must agree, and success shows no message.
    void autoRunSwitchesTheEntry() {
        BoxRecorder boxes;
        SettingWindow window(inputs());
        clickGroupCheck(window.child->groupBox_auto_run);
        QVERIFY(window.child->groupBox_auto_run->isChecked());
        QVERIFY(platform::has_auto("Lumadex"));
        QVERIFY(store_->getBool(QStringLiteral("_auto_run")));

        clickGroupCheck(window.child->groupBox_auto_run);
        QVERIFY(!platform::has_auto("Lumadex"));
        QVERIFY(!store_->getBool(QStringLiteral("_auto_run")));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // The setting says on but init() has removed the entry, so there is nothing to delete and
    // switching off fails. The press has unticked the group by then, so the window must tick it
    // again and keep the setting.
    void autoRunOffWithoutEntryStaysChecked() {
        store_->setValue(QStringLiteral("_auto_run"), true);
        BoxRecorder boxes;
        SettingWindow window(inputs());
        clickGroupCheck(window.child->groupBox_auto_run);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Luma Dex"));
        QVERIFY(window.child->groupBox_auto_run->isChecked());
        QVERIFY(store_->getBool(QStringLiteral("_auto_run")));

        // The repair button writes the entry and leaves the group and the setting alone.
        window.child->button_fix_auto->click();
        QVERIFY(platform::has_auto("Lumadex"));
        QVERIFY(window.child->groupBox_auto_run->isChecked());
    }

    void autoRunWriteFailurePutsGroupBack() {
        // A plain file where the configuration folder should be: the entry cannot be written.
        const QString blocker = dir_->filePath(QStringLiteral("not-a-folder"));
        // Only the file's existence matters. No folder can be created below a plain file, so
        // writing the entry fails even for a user with full rights.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Set before the press, when the entry is written. init() puts the normal path back for
        // the next test.
        setXdgConfig(blocker);

        BoxRecorder boxes;
        SettingWindow window(inputs());
        // Taken after the window is built, so it covers just the press: a failed switch must not
        // touch the store at all.
        const QByteArray before = storeFingerprint(*dir_);
        clickGroupCheck(window.child->groupBox_auto_run);
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(!boxes.boxes[0].text.isEmpty());
        QVERIFY(!window.child->groupBox_auto_run->isChecked());
        QCOMPARE(storeFingerprint(*dir_), before);
    }

    void rightMenuSwitchesTheEntries() {
        BoxRecorder boxes;
        SettingWindow window(inputs());
        clickGroupCheck(window.child->groupBox_right_menu);
        QVERIFY(platform::has_right_menu("Lumadex"));
        QVERIFY(store_->getBool(QStringLiteral("_right_menu")));
        clickGroupCheck(window.child->groupBox_right_menu);
        QVERIFY(!platform::has_right_menu("Lumadex"));
        QVERIFY(!store_->getBool(QStringLiteral("_right_menu")));
        QVERIFY(boxes.boxes.isEmpty());
    }

    void rightMenuWriteFailurePutsGroupBack() {
        const QString blocker = dir_->filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The right menu entries go below the data folder, so this time that variable is pointed
        // at the plain file.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

        BoxRecorder boxes;
        SettingWindow window(inputs());
        clickGroupCheck(window.child->groupBox_right_menu);
        // Restored right after the press and before any check, because a failing check leaves the
        // function at once and init() does not set this variable.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(!window.child->groupBox_right_menu->isChecked());
        QVERIFY(!store_->getBool(QStringLiteral("_right_menu")));
    }

    void desktopShortcutOnlyWhenMissing() {
        const QString lnk = QString::fromStdString(platform::user_shortcut_path("Luma Dex"));
        // Starts as off, so that ticking the box is a change and triggers the shortcut.
        store_->setValue(QStringLiteral("_desktop"), false);
        {
            // The inner block ends this window's life before the second half sets up a different
            // situation.
            SettingWindow window(inputs());
            window.child->checkBox_desktop->setChecked(true);
            QVERIFY(QFileInfo::exists(lnk));
            QVERIFY(store_->getBool(QStringLiteral("_desktop")));
            // Unchecking removes no shortcut.
            window.child->checkBox_desktop->setChecked(false);
            QVERIFY(QFileInfo::exists(lnk));
            QVERIFY(!store_->getBool(QStringLiteral("_desktop")));
        }
        // An existing shortcut (here the one every user gets) is left alone: nothing new is made.
        QVERIFY(QFile::remove(lnk));
        SettingWindow::Inputs in = inputs();
        QVERIFY(QDir().mkpath(QFileInfo(in.LnkPath2).path()));
        // An empty file is enough, since only the presence of the shared shortcut counts.
        QFile shared(in.LnkPath2);
        QVERIFY(shared.open(QIODevice::WriteOnly));
        shared.close();
        SettingWindow window(in);
        window.child->checkBox_desktop->setChecked(true);
        QVERIFY(!QFileInfo::exists(lnk));
        // The setting records the user's choice even when no shortcut had to be made.
        QVERIFY(store_->getBool(QStringLiteral("_desktop")));
    }
};

// The class is declared in this source file, so its generated meta-object code has to be included
// after it, as the next line does.
QTEST_MAIN(TestSettingWindow)
#include "test_settingwindow.moc"
