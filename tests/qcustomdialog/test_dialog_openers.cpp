// The main window's openers of the settings, folder lists and custom types windows: each press makes
// a new window owned by the main window, and what the windows hand back reaches the main window.
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "../mainwindow/support.h"
#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qcustomdialog/CustomTypeWindow.h"
#include "qcustomdialog/FileWindow.h"
#include "qcustomdialog/SettingWindow.h"
#include "ui_customtype.h"
#include "ui_file.h"

namespace {

// Searches direct children only, so a hit also proves that the window's parent is the owner itself
// and not some widget inside it.
template <typename T>
QList<T*> dialogsOf(QWidget* owner) {
    return owner->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
}

// Finds a type's check box by its key. Row 0 has no box, so box indexes run one behind the rows: a
// key in row 3 is box 2. The key must exist, since a miss gives -1 and would ask for box -2.
QCheckBox* boxOf(const QComboCheckBox* combo, const QString& key) {
    return combo->typeBoxes().at(combo->rowKeys().indexOf(key) - 1);
}

}  // namespace

class TestDialogOpeners : public QObject {
    Q_OBJECT

  private slots:
    // Until InitSettingDateBase hands over a store, both openers must return without creating a
    // window.
    void nothingOpensBeforeTheStore() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->onClickedShowSettingWindow();
        w->onClickedFileWindow();
        QVERIFY(dialogsOf<SettingWindow>(w.get()).isEmpty());
        QVERIFY(dialogsOf<FileWindow>(w.get()).isEmpty());
    }

    void eachPressOpensANewWindow() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->ui.setting_button->click();
        w->ui.setting_button->click();
        const QList<SettingWindow*> settings = dialogsOf<SettingWindow>(w.get());
        QCOMPARE(settings.size(), 2);
        QVERIFY(settings[0]->isVisible() && settings[0]->isWindow());
        QVERIFY(settings[0]->testAttribute(Qt::WA_DeleteOnClose));
        // Widgets are findable from outside by their object names.
        QCOMPARE(
            settings[0]->findChild<QWidget*>(QStringLiteral("checkBox_desktop"))->accessibleDescription(),
            QStringLiteral("checkBox_desktop"));
        // A closed window is destroyed later, from the event loop. The QPointer turns null at that
        // moment, so the check below polls instead of testing once.
        QPointer<SettingWindow> first = settings[0];
        first->close();
        QTRY_VERIFY(first.isNull());
    }

    void chosenFoldersReachTheFolderBox() {
        testsupport::Sandbox box;
        auto w = box.window();
        auto store = box.store();
        // The list is stored before the button is pressed, because the window shows what the store
        // holds when it opens.
        store->setValue(QStringLiteral("_common_dir"), QStringList{box.data, box.home});
        w->InitSettingDateBase(store);
        w->ui.common_dir_button->click();
        const QList<FileWindow*> windows = dialogsOf<FileWindow>(w.get());
        QCOMPARE(windows.size(), 1);
        QListView* view = windows[0]->child->listView_common;
        view->selectAll();
        windows[0]->child->ok_common->click();
        // The OK press only queues a message. UpdateUi is called by hand to deliver it to the
        // folder box.
        w->UpdateUi();
        QCOMPARE(w->ui.comboBox_dir->currentText(), box.data + QLatin1Char('|') + box.home);
    }

    void customTypesRebuildTheSelectorOnClose() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        QComboCheckBox* selector = w->ui.comboBox_type;
        // One type is unticked first, so that the check after saving can tell restored ticks from
        // default ones.
        boxOf(selector, QStringLiteral("pdf"))->setChecked(false);
        w->ui.types_button->click();
        QCOMPARE(selector->text(), QString());  // ticks saved, then cleared while the window is open
        const QList<CustomTypeWindow*> windows = dialogsOf<CustomTypeWindow>(w.get());
        QCOMPARE(windows.size(), 1);
        QTest::keyClicks(windows[0]->child->lineEdit_text, QStringLiteral(".log"));
        windows[0]->child->save_button->click();
        // The box is looked up again rather than kept from before, since the rebuild may replace
        // the row widgets.
        QVERIFY(!boxOf(selector, QStringLiteral("pdf"))->isChecked());
        QVERIFY(boxOf(selector, QStringLiteral("txt"))
                    ->text()
                    .startsWith(QStringLiteral("文本文档 （.txt;.log）")));
        // The added suffix must reach the selector's own text as well as the row label, because
        // txt is still ticked.
        QVERIFY(selector->text().endsWith(QStringLiteral(".txt;.log;")));
    }
};

QTEST_MAIN(TestDialogOpeners)
#include "test_dialog_openers.moc"
