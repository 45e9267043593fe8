// The main window's openers of the index builder, the help window and the update check: each press
// makes a new window owned by the main window, built from what the main window holds; the installed
// help file is shown with every picture it names found in the program folder.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QtTest>

#include "../../mainwindow/support.h"
#include "qcustomdialog/HelpWindow.h"
#include "qcustomdialog/IndexWindow.h"
#include "qcustomdialog/UpdateWindow.h"
#include "ui_help.h"
#include "ui_index.h"
#include "ui_update.h"

namespace {

template <typename T>
QList<T*> dialogsOf(QWidget* owner) {
    return owner->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

class TestIndexHelpUpdateOpeners : public QObject {
    Q_OBJECT

  private slots:
    // Help and update need no store (the tray reaches them while the window is still disabled); the
    // index builder waits for it.
    void beforeTheStore() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->onClickedIndexWindow();
        QVERIFY(dialogsOf<IndexWindow>(w.get()).isEmpty());

        w->onClickedUpdate();
        const QList<UpdateWindow*> updates = dialogsOf<UpdateWindow>(w.get());
        QCOMPARE(updates.size(), 1);
        QVERIFY(updates[0]->isVisible() && updates[0]->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(updates[0]->version, w->Version);
        QCOMPARE(updates[0]->update_url, w->UpdateUrl);
        // Nothing listens at the sandbox's address: the box says so, with Qt's reason.
        QTRY_VERIFY_WITH_TIMEOUT(
            updates[0]->child->label->text().startsWith(QStringLiteral("无法连接更新服务器：")), 30000);
    }

    void indexWindowsFromTheMainWindow() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->ui.index_button->click();
        w->ui.index_button->click();
        const QList<IndexWindow*> windows = dialogsOf<IndexWindow>(w.get());
        QCOMPARE(windows.size(), 2);
        QVERIFY(windows[0]->isVisible() && windows[0]->isWindow());
        QCOMPARE(windows[0]->findChild<QWidget*>(QStringLiteral("pushButton"))->accessibleDescription(),
                 QStringLiteral("pushButton"));
        QVERIFY(windows[0]->child->comboBox_type->get_text().contains(QStringLiteral(".docx;")));
        QPointer<IndexWindow> first = windows[0];
        first->close();
        QTRY_VERIFY(first.isNull());
        QCOMPARE(dialogsOf<IndexWindow>(w.get()).size(), 1);
    }

    void installedHelpIsShownWithItsPictures() {
        testsupport::Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->ui.help_button->click();
        const QList<HelpWindow*> windows = dialogsOf<HelpWindow>(w.get());
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->child->lineEdit->text(), QFileInfo(w->HelpPath).absoluteFilePath());
        QTextBrowser* browser = windows[0]->child->textBrowser;
        QTRY_VERIFY(browser->toPlainText().contains(QStringLiteral("建立索引")));
        const QString html = browser->toHtml();
        QRegularExpressionMatchIterator images =
            QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).globalMatch(html);
        int count = 0;
        while (images.hasNext()) {
            const QUrl source(images.next().captured(1));
            QVERIFY2(source.isLocalFile(), qPrintable(source.toString()));
            QVERIFY2(source.toLocalFile().startsWith(w->CurPath), qPrintable(source.toString()));
            QVERIFY2(QFileInfo::exists(source.toLocalFile()), qPrintable(source.toLocalFile()));
            ++count;
        }
        QVERIFY(count >= 1);
    }
};

QTEST_MAIN(TestIndexHelpUpdateOpeners)
#include "test_index_help_update_openers.moc"
