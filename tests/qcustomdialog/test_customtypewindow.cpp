// The custom types window against a real store and a real main type selector as its owner: the
// input rule, the saving rules with their aliases, the refusals, and the rebuild on every close.
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "dialog_test_support.h"
#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombocustombox/QComboCustomBox.h"
#include "qcustomdialog/CustomTypeWindow.h"
#include "ui_customtype.h"

namespace {

// Row 0 has no check box, so the box of row n is number n - 1: a key in row 3 gives box 2. Row 0
// and an unknown key, for which indexOf() returns -1, both give null.
QCheckBox* boxOf(const TypeCheckComboBox* combo, const QString& key) {
    const int row = combo->rowKeys().indexOf(key);
    return row >= 1 ? combo->typeBoxes().at(row - 1) : nullptr;
}

// Keys come back in the catalogue's own order, so comparing them with a list checks the order as
// well as the ticks.
QStringList tickedKeys(const qutils::TypeCatalogue& catalogue) {
    QStringList keys;
    for (const auto& item : catalogue) {
        if (item.second.state) {
            keys << item.first;
        }
    }
    return keys;
}

// Types `text` into `edit` key by key; characters without a key of their own arrive as text only.
void type(QLineEdit* edit, const QString& text) {
    // Real key events are needed here because the input rule applies to typing, not to text set by
    // the program.
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(edit, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace

// Each test gets its own store, owner and counter from init(). Windows are created on the heap and
// held by a QPointer: a closed window deletes itself and the pointer turns null, while a test that
// leaves its window open deletes it before returning, because the window's callback uses the
// owner.
class TestCustomTypeWindow : public QObject {
    Q_OBJECT

  private:
    // Declared before the store and the owner, so it is destroyed after them and the folder
    // outlasts whatever uses the files in it.
    std::unique_ptr<QTemporaryDir> dir_;
    qutils::SettingStorePtr store_;
    std::unique_ptr<QComboCheckBox> owner_;
    // Counts calls of the window's callback; a refused save must leave it at 0.
    int rebuilds_ = 0;

    // Opens the window the way the main window does: the owner's ticks are saved, then cleared.
    QPointer<CustomTypeWindow> open() {
        // The order matters: saving after Clear() would store an empty selection, and the rebuild
        // on close could not bring the user's ticks back.
        owner_->saveState();
        owner_->Clear();
        // The callback rebuilds the owner from the store it is handed, so the owner shows either
        // the newly saved types or, after a cancel, the earlier ones.
        auto* window = new CustomTypeWindow(store_, [this](const qutils::SettingStorePtr& store) {
            ++rebuilds_;
            owner_->InitComboBox(store);
        });
        window->show();
        return window;
    }

  private slots:
    // Qt Test runs this before every test function and before every row of a data-driven one, so
    // no row sees what another has stored.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        store_ = freshStore(*dir_);
        owner_ = std::make_unique<QComboCheckBox>();
        QVERIFY(owner_->InitComboBox(store_));
        rebuilds_ = 0;
    }
    // The owner goes before the store it was filled from. The folder stays until the next init()
    // replaces it.
    void cleanup() {
        owner_.reset();
        store_.reset();
    }

    void savingExample() {
        // The user's own choice in the main selector before the window opens: no PDF.
        boxOf(owner_.get(), QStringLiteral("pdf"))->setChecked(false);
        QPointer<CustomTypeWindow> window = open();
        QCOMPARE(window->windowTitle(), QStringLiteral("自定义类型"));
        QVERIFY(boxOf(window->child->comboBox_text, QStringLiteral("txt"))->isChecked());
        boxOf(window->child->comboBox_text, QStringLiteral("md"))->setChecked(true);
        type(window->child->lineEdit_text, QStringLiteral(".log"));
        // Saving merges the ticked entries and the typed suffixes into one group: .txt from the
        // first entry, .md and .markdown from the second, then the typed .log.
        window->child->save_button->click();

        QTRY_VERIFY(window.isNull());
        QCOMPARE(rebuilds_, 1);
        QCheckBox* txt = boxOf(owner_.get(), QStringLiteral("txt"));
        QCOMPARE(txt->text(),
                 QStringLiteral("文本文档 （.txt;.md;.markdown;.log）") + QString(214, QLatin1Char('\t')));
        QVERIFY(txt->isChecked());
        QVERIFY(!boxOf(owner_.get(), QStringLiteral("pdf"))->isChecked());  // ticks from before the window

        // Three values are written: the list keeps just what was typed, the text catalogue keeps
        // the ticks, and the main catalogue keeps the merged group that the owner displays.
        QCOMPARE(store_->getList(QStringLiteral("_text_types_list")), QStringList{".log"});
        QCOMPARE(tickedKeys(store_->getCatalogue(QStringLiteral("_text_types_dict"))),
                 (QStringList{"txt", "md"}));
        const qutils::TypeCatalogue types = store_->getCatalogue(QStringLiteral("_types_dict"));
        QCOMPARE(types.value(QStringLiteral("txt")).types, (QStringList{".txt", ".md", ".markdown", ".log"}));
        // Nothing was changed on the image side, so its group still consists of the default .psd.
        QCOMPARE(types.value(QStringLiteral("image")).types, QStringList{".psd"});
        QVERIFY(!types.value(QStringLiteral("pdf")).state);
    }

    void inputRule_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Each letter is refused in turn because the first character has to be a dot, so the field
        // stays empty.
        QTest::newRow("no dot") << "txt"
                                << "";
        QTest::newRow("one suffix") << ".log"
                                    << ".log";
        // The dot is enforced while typing only at the start of the field. A later suffix without
        // one is accepted here and refused on saving, as the first row of refusals_data() shows.
        QTest::newRow("second without dot is still possible") << ".log;txt"
                                                              << ".log;txt";
        // The blank, the hyphen and the Chinese character are dropped one at a time, and the
        // typing after them carries on: ".l", then "o", then "g".
        QTest::newRow("blank and other characters refused") << ".l o-g中"
                                                            << ".log";
        QTest::newRow("digits and dots") << ".7z;.tar.gz"
                                         << ".7z;.tar.gz";
    }
    void inputRule() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QPointer<CustomTypeWindow> window = open();
        for (QLineEdit* edit : {window->child->lineEdit_text, window->child->lineEdit_image}) {
            type(edit, typed);
            QCOMPARE(edit->text(), shown);
        }
        delete window;
    }

    void storedListShownAsIs() {
        // Text put into the field by the program is not subject to the rule.
        store_->setValue(QStringLiteral("_text_types_list"), QStringList{".log", "old"});
        QPointer<CustomTypeWindow> window = open();
        QCOMPARE(window->child->lineEdit_text->text(), QStringLiteral(".log;old"));
        delete window;
    }

    void refusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("clearText");
        QTest::addColumn<bool>("clearImage");
        QTest::addColumn<QString>("message");
        QTest::newRow("text suffix without dot")
            << ".log;txt"
            << "" << false << false << "文本文档中的自定义数据类型需要英文小数点作为前缀";
        QTest::newRow("image suffix without dot")
            << ""
            << ".heic;raw" << false << false << "图像元数据中的自定义数据类型需要英文小数点作为前缀";
        // Both sides are wrong, but only one message may appear, and the text side is checked
        // first.
        QTest::newRow("both without dot: text first")
            << ".a;b"
            << ".c;d" << false << false << "文本文档中的自定义数据类型需要英文小数点作为前缀";
        // clearText removes the default tick, and with nothing typed either the text group would
        // be empty.
        QTest::newRow("no text type") << ""
                                      << "" << true << false << "请至少选择一项 文本文档 的文件类型！";
        QTest::newRow("no image type") << ""
                                       << "" << false << true << "请至少选择一项 图像元数据 的文件类型！";
        QTest::newRow("neither: text first") << ""
                                             << "" << true << true << "请至少选择一项 文本文档 的文件类型！";
    }
    void refusals() {
        QFETCH(QString, text);
        QFETCH(QString, image);
        QFETCH(bool, clearText);
        QFETCH(bool, clearImage);
        QFETCH(QString, message);

        QPointer<CustomTypeWindow> window = open();
        // Taken after open(), so that anything written while opening does not count as a change
        // made by the refused save.
        const QByteArray before = storeFingerprint(*dir_);
        type(window->child->lineEdit_text, text);
        type(window->child->lineEdit_image, image);
        if (clearText) {
            window->child->comboBox_text->Clear();
        }
        if (clearImage) {
            window->child->comboBox_image->Clear();
        }
        // Must be in place before the click, so that it receives the message box raised by saving.
        // Its destructor removes the answerer again at the end of the row.
        BoxRecorder boxes;
        window->child->save_button->click();
        QCoreApplication::processEvents();

        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes[0].text, message);
        // A refusal keeps the window open with the input still in it; no rebuild has run and the
        // store's files are unchanged.
        QVERIFY(!window.isNull());
        QCOMPARE(rebuilds_, 0);
        QCOMPARE(storeFingerprint(*dir_), before);
        delete window;
    }

    void aliases_data() {
        QTest::addColumn<QString>("tickImage");  // an image entry to tick, or empty
        QTest::addColumn<QString>("customText");
        QTest::addColumn<QString>("customImage");
        QTest::addColumn<QStringList>("imageGroup");
        QTest::addColumn<QStringList>("imageTicks");
        QTest::addColumn<QStringList>("textTicks");
        // Ticking the one entry "jpg" brings both of its suffixes into the group, after the
        // default .psd.
        QTest::newRow("JPEG entry") << "jpg"
                                    << ""
                                    << "" << QStringList{".psd", ".jpg", ".jpeg"} << QStringList{"psd", "jpg"}
                                    << QStringList{"txt"};
        // The reverse direction: the typed suffix alone joins the group, without .jpg, yet the
        // entry it belongs to is saved as ticked.
        QTest::newRow("typed .jpeg") << ""
                                     << ""
                                     << ".jpeg" << QStringList{".psd", ".jpeg"} << QStringList{"psd", "jpg"}
                                     << QStringList{"txt"};
        QTest::newRow("typed .markdown")
            << ""
            << ".markdown"
            << "" << QStringList{".psd"} << QStringList{"psd"} << QStringList{"txt", "md"};
        // .json ticks its own entry, .txt repeats the default one, .srt2 belongs to no entry and
        // ticks nothing, and .all must not be taken for the key "all".
        QTest::newRow("typed entry name, repeated suffix, unknown suffix")
            << ""
            << ".json;.txt;.srt2;.all"
            << ".png" << QStringList{".psd", ".png"} << QStringList{"psd", "png"}
            << QStringList{"txt", "json"};
    }
    void aliases() {
        QFETCH(QString, tickImage);
        QFETCH(QString, customText);
        QFETCH(QString, customImage);
        QFETCH(QStringList, imageGroup);
        QFETCH(QStringList, imageTicks);
        QFETCH(QStringList, textTicks);

        QPointer<CustomTypeWindow> window = open();
        if (!tickImage.isEmpty()) {
            boxOf(window->child->comboBox_image, tickImage)->setChecked(true);
        }
        type(window->child->lineEdit_text, customText);
        type(window->child->lineEdit_image, customImage);
        window->child->save_button->click();
        QTRY_VERIFY(window.isNull());

        const qutils::TypeCatalogue types = store_->getCatalogue(QStringLiteral("_types_dict"));
        QCOMPARE(types.value(QStringLiteral("image")).types, imageGroup);
        QCOMPARE(tickedKeys(store_->getCatalogue(QStringLiteral("_image_types_dict"))), imageTicks);
        QCOMPARE(tickedKeys(store_->getCatalogue(QStringLiteral("_text_types_dict"))), textTicks);
        // The list is stored as typed, split at the semicolons: ".jpeg" gives one element and an
        // empty field gives an empty list.
        QCOMPARE(store_->getList(QStringLiteral("_image_types_list")),
                 customImage.split(QLatin1Char(';'), Qt::SkipEmptyParts));
        // Each suffix stands once in its group, and the "all" row is never ticked by a typed suffix.
        const QStringList text = types.value(QStringLiteral("txt")).types;
        // In the last row .txt arrives twice, from the default tick and from the typed text, and
        // must still appear once.
        QCOMPARE(text.count(QStringLiteral(".txt")), 1);
        QVERIFY(!store_->getCatalogue(QStringLiteral("_text_types_dict")).value(QStringLiteral("all")).state);
    }

    void cancelAndTitleBarStoreNothingAndRebuild() {
        // A choice that differs from the defaults, so the checks below can tell restored ticks
        // from a fresh default selection.
        boxOf(owner_.get(), QStringLiteral("doc"))->setChecked(false);
        // Both ways out must behave alike. The second round opens on the selection that the first
        // one rebuilt, so "doc" has to stay unticked through two closes.
        for (bool cancelButton : {true, false}) {
            QPointer<CustomTypeWindow> window = open();
            QVERIFY(!boxOf(owner_.get(), QStringLiteral("docx"))->isChecked());  // cleared while open
            // The fingerprint follows open() because opening saves the owner's ticks; only what
            // happens inside the window is compared.
            const QByteArray before = storeFingerprint(*dir_);
            boxOf(window->child->comboBox_text, QStringLiteral("json"))->setChecked(true);
            type(window->child->lineEdit_text, QStringLiteral(".log"));
            if (cancelButton) {
                window->child->cancel_button->click();
            } else {
                window->close();
            }
            QTRY_VERIFY(window.isNull());
            QCOMPARE(storeFingerprint(*dir_), before);
            QVERIFY(!boxOf(owner_.get(), QStringLiteral("doc"))->isChecked());
            QVERIFY(boxOf(owner_.get(), QStringLiteral("docx"))->isChecked());
        }
        // Exactly one rebuild for each of the two closes.
        QCOMPARE(rebuilds_, 2);
    }
};

QTEST_MAIN(TestCustomTypeWindow)
#include "test_customtypewindow.moc"
