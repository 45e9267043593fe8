// Qt's own texts in Chinese on a system whose language is not Chinese (LANG=C): the buttons of a box,
// the menu of a text field, the labels of the file dialog, and the order in which the translation
// file is looked for.
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "qutils/messagebox.h"

class TranslationsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QCOMPARE(QLocale::system().name(), QStringLiteral("C")); }

    void programFolderComesFirst() {
        const QString system = QDir(QLibraryInfo::location(QLibraryInfo::TranslationsPath))
                                   .filePath(QStringLiteral("qtbase_zh_CN.qm"));
        QVERIFY2(QFileInfo::exists(system), "qttranslations5-l10n is not installed");
        QTemporaryDir program;
        QCOMPARE(qutils::installChineseTranslations(program.path()), system);

        QVERIFY(QDir(program.path()).mkpath(QStringLiteral("translations")));
        const QString besideInFolder = program.filePath(QStringLiteral("translations/qtbase_zh_CN.qm"));
        QVERIFY(QFile::copy(system, besideInFolder));
        QCOMPARE(qutils::installChineseTranslations(program.path()), besideInFolder);

        const QString beside = program.filePath(QStringLiteral("qtbase_zh_CN.qm"));
        QVERIFY(QFile::copy(system, beside));
        QCOMPARE(qutils::installChineseTranslations(program.path()), beside);

        // A file that is not a translation is passed over.
        QFile::remove(beside);
        QFile junk(beside);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a translation");
        junk.close();
        QCOMPARE(qutils::installChineseTranslations(program.path()), besideInFolder);
    }

    void qtTextsAreChinese() {
        QTemporaryDir program;
        QVERIFY(!qutils::installChineseTranslations(program.path()).isEmpty());

        QMessageBox box(QMessageBox::Information, QStringLiteral("注意"), QStringLiteral("是否要停止搜索？"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));

        QLineEdit field;
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList rows;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                rows << action->text().section(QLatin1Char('\t'), 0, 0);
            }
        }
        QCOMPARE(rows,
                 (QStringList{"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"}));

        // Qt's own folder dialog, as the folder chooser shows it where the desktop has none.
        QFileDialog dialog(nullptr, QStringLiteral("选择文件夹"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        QVERIFY2(lookIn->text() != QLatin1String("Look in:") && !lookIn->text().isEmpty(),
                 qPrintable(lookIn->text()));
        QCOMPARE(dialog.labelText(QFileDialog::Accept),
                 QCoreApplication::translate("QFileDialog", "&Choose"));
        QVERIFY(dialog.labelText(QFileDialog::Accept) != QLatin1String("&Choose"));
    }
};

int main(int argc, char* argv[]) {
    // The system's language is not Chinese: nothing but the program itself may bring the texts.
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    TranslationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "translations_test.moc"
