// The main type selector against a real settings store: the stored ticks, the tick logic, saving,
// clearing and the round trip through the custom types row.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "qcombocheckbox/QComboCheckBox.h"
#include "qutils/settingstore.h"

namespace {

// The suffixes ticked in a fresh store: the first version's kinds; the kinds added since start unticked.
const QString kFreshSuffixes =
    QStringLiteral(".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;.txt;");
// The order is the order of the rows, since the field lists the suffixes of ticked rows from top
// to bottom. The 27 suffixes belong to 19 type boxes, so some boxes stand for several suffixes.
const QString kAllSuffixes =
    kFreshSuffixes + QStringLiteral(".zip;.rar;.7z;.tar;.gz;.tgz;.ofd;.odt;.ods;.odp;.rtf;.mht;.mhtml;.chm;");

// Chooses row `row` the way a user does: open the popup, move to the row, press Return.
void activateRow(QComboBox& combo, int row) {
    // The Return key goes to the popup's view so that the row is activated as by a user; setting
    // the index from code would not emit activated. The QTRY checks return from this helper only,
    // so after a failure the calling test still runs on.
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
}

// One mark per type box in row order, so two states can be compared as a whole and a failure shows
// which tick differs.
QStringList ticks(const QComboCheckBox& box) {
    QStringList result;
    for (const QCheckBox* type : box.typeBoxes()) {
        result << (type->isChecked() ? QStringLiteral("x") : QStringLiteral("-"));
    }
    return result;
}

}  // namespace

class TestQComboCheckBox : public QObject {
    Q_OBJECT

  private:
    // The folder belongs to the test object and outlives the single tests, so setting.db is the
    // same file for all of them. The tests count on writeDefaults in init to undo what an earlier
    // test saved.
    QTemporaryDir dir_;
    qutils::SettingStorePtr store_;

    // Opening again on the same paths gives a new store object over the same file, which is how
    // the round-trip test reads back what was saved.
    qutils::SettingStorePtr openStore() {
        return std::make_shared<qutils::SettingStore>(dir_.filePath(QStringLiteral("setting.db")),
                                                      dir_.filePath(QStringLiteral("icon")));
    }

  private slots:
    // Runs before each test function and before each data row, so every row of tickLogic also
    // starts from the default ticks.
    void init() {
        QVERIFY(dir_.isValid());
        store_ = openStore();
        store_->writeDefaults(dir_.filePath(QStringLiteral("icon")));
    }
    void cleanup() { store_.reset(); }

    void freshCatalogueShowsEveryMainSuffix() {
        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        QCOMPARE(box.text(), kFreshSuffixes);
        QCOMPARE(box.allBox()->checkState(), Qt::PartiallyChecked);
        // The "all" box is not among the type boxes: 19 types, the "all" row and the custom types
        // row make the 21 entries counted below.
        QCOMPARE(box.typeBoxes().size(), 19);
        // Twenty check-box rows, then the plain row; one more visible row than entries.
        QCOMPARE(box.count(), 21);
        QCOMPARE(box.itemText(20), QComboCheckBox::kCustomTypes);
        QCOMPARE(box.maxVisibleItems(), 21);
        // The label is name, blank, suffixes in full-width parentheses, then 214 tabs. The field
        // text is built from the suffixes alone, so neither name nor tabs show up in text().
        QCOMPARE(box.typeBoxes().first()->text(),
                 QStringLiteral("Microsoft Word 97-2003 文件 （.doc）") + QString(214, QLatin1Char('\t')));
        QCOMPARE(box.allBox()->text(), QStringLiteral("全部文件类型") + QString(214, QLatin1Char('\t')));
    }

    // Each row gives a start state, one action, and the state of the "all" box and the field text
    // that must follow from them.
    void tickLogic_data() {
        QTest::addColumn<QString>(
            "start");  // "all" (every type ticked), "none" or "some" (.doc and .xls only)
        // The numbers after the first word are indexes into typeBoxes(). Each named box gets a
        // click, which toggles it, so "tick" and "untick" only tell the reader which way it goes
        // from the chosen start.
        QTest::addColumn<QString>("action");  // what the user or the code does
        QTest::addColumn<int>("allState");
        QTest::addColumn<QString>("text");

        // mid(5) drops the five characters of ".doc;", the suffix of box 0.
        QTest::newRow("untick one type") << "all"
                                         << "untick 0" << int(Qt::PartiallyChecked) << kAllSuffixes.mid(5);
        QTest::newRow("untick every type") << "all"
                                           << "untick each" << int(Qt::Unchecked) << QString();
        QTest::newRow("tick the last unticked type") << "some"
                                                     << "tick rest" << int(Qt::Checked) << kAllSuffixes;
        QTest::newRow("untick the last ticked type") << "some"
                                                     << "untick 0 2" << int(Qt::Unchecked) << QString();
        QTest::newRow("click on ticked all clears") << "all"
                                                    << "click all" << int(Qt::Unchecked) << QString();
        QTest::newRow("click on unticked all ticks every type")
            << "none"
            << "click all" << int(Qt::Checked) << kAllSuffixes;
        QTest::newRow("click on partly ticked all ticks every type")
            << "some"
            << "click all" << int(Qt::Checked) << kAllSuffixes;
        QTest::newRow("Clear") << "some"
                               << "clear" << int(Qt::Unchecked) << QString();
        // Box 2 is .xls, as the boxes follow the order .doc, .docx, .xls.
        QTest::newRow("tick one from none")
            << "none"
            << "tick 2" << int(Qt::PartiallyChecked) << QStringLiteral(".xls;");
    }

    void tickLogic() {
        QFETCH(QString, start);
        QFETCH(QString, action);
        QFETCH(int, allState);
        QFETCH(QString, text);

        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        const QList<QCheckBox*> types = box.typeBoxes();
        if (start == QLatin1String("all")) {
            // A fresh store ticks only some types, and a click on a partly ticked "all" ticks the
            // rest. The check after it makes sure the row really starts from the full state.
            box.allBox()->click();
            QCOMPARE(box.allBox()->checkState(), Qt::Checked);
        } else {
            // The fresh ticks have to go first; "none" is then ready, and "some" adds boxes 0 and
            // 2, which are .doc and .xls.
            box.Clear();
            if (start == QLatin1String("some")) {
                types[0]->setChecked(true);
                types[2]->setChecked(true);
            }
        }
        const QStringList words = action.split(QLatin1Char(' '));
        if (action == QLatin1String("untick each")) {
            for (QCheckBox* type : types) {
                type->click();
            }
        } else if (action == QLatin1String("tick rest")) {
            for (QCheckBox* type : types) {
                // A click toggles, so boxes that are already ticked must be skipped or they would
                // lose their tick.
                if (!type->isChecked()) {
                    type->click();
                }
            }
        } else if (action == QLatin1String("click all")) {
            box.allBox()->click();
        } else if (action == QLatin1String("clear")) {
            box.Clear();
        } else {
            // Word 0 is the verb, so the indexes start at word 1: "untick 0 2" clicks boxes 0 and
            // 2.
            for (int i = 1; i < words.size(); ++i) {
                types[words[i].toInt()]->click();
            }
        }
        QCOMPARE(int(box.allBox()->checkState()), allState);
        QCOMPARE(box.text(), text);
    }

    void fieldShowsTheStartOfTheText() {
        QComboCheckBox box;
        // The field is too narrow for the whole suffix list. With the cursor at the end a line
        // edit would scroll and show the last suffixes instead of the first.
        box.resize(120, 30);
        QVERIFY(box.InitComboBox(store_));
        box.typeBoxes()[3]->click();
        QCOMPARE(box.lineEdit()->cursorPosition(), 0);
    }

    void storedTicksAreShownAndAllMirrorsThem() {
        qutils::TypeCatalogue catalogue = store_->getCatalogue(QStringLiteral("_types_dict"));
        for (const QString& key : catalogue.keys()) {
            // The stored "all" is set although pdf is the only type that is, a contradiction the
            // selector has to settle in favour of the types.
            catalogue[key].state = key == QLatin1String("all") || key == QLatin1String("pdf");
        }
        store_->setValue(QStringLiteral("_types_dict"), QVariant::fromValue(catalogue));
        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        // A stored "all" never ticks the types by itself: it follows them.
        QCOMPARE(box.allBox()->checkState(), Qt::PartiallyChecked);
        QCOMPARE(box.text(), QStringLiteral(".pdf;"));
    }

    void saveStateRoundTripsThroughTheStore() {
        {
            QComboCheckBox box;
            QVERIFY(box.InitComboBox(store_));
            // Both boxes are ticked in a fresh store, so these clicks untick them. Counting from
            // .doc as 0, .xls is 2 and .pdf is 8.
            box.typeBoxes()[2]->click();  // .xls
            box.typeBoxes()[8]->click();  // .pdf
            QVERIFY(box.saveState());
        }
        // The first box is gone at the end of the block and the store is opened anew, so the
        // values checked below have to come from the file and not from objects still in memory.
        store_.reset();
        store_ = openStore();
        const qutils::TypeCatalogue saved = store_->getCatalogue(QStringLiteral("_types_dict"));
        QVERIFY(saved.value(QStringLiteral("all")).state);  // partly ticked counts as ticked
        QVERIFY(!saved.value(QStringLiteral("xls")).state);
        QVERIFY(!saved.value(QStringLiteral("pdf")).state);
        QVERIFY(saved.value(QStringLiteral("docx")).state);

        QComboCheckBox again;
        QVERIFY(again.InitComboBox(store_));
        // The fresh list without .xls and .pdf: a rebuilt selector shows what was saved, not the
        // defaults.
        QCOMPARE(again.text(), QStringLiteral(".doc;.docx;.xlsx;.ppt;.pptx;.wps;.et;.epub;.mobi;.psd;.txt;"));

        again.Clear();
        QVERIFY(again.saveState());
        // With nothing ticked, the "all" entry must be stored as unticked too, unlike the partly
        // ticked case above. The message names the entry that kept its tick.
        for (const auto& item : store_->getCatalogue(QStringLiteral("_types_dict"))) {
            QVERIFY2(!item.second.state, qPrintable(item.first));
        }
    }

    // Saving has to put the selector's ticks into the catalogue as it stands in the store at that
    // moment. Writing back the catalogue the box was built from would lose entries added since.
    void saveStateKeepsEntriesTheSelectorDoesNotShow() {
        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        // Another window adds an entry after the selector was built.
        qutils::TypeCatalogue catalogue = store_->getCatalogue(QStringLiteral("_types_dict"));
        catalogue.insert(
            QStringLiteral("md"),
            qutils::TypeEntry{QStringLiteral("Markdown"), QString(), {QStringLiteral(".md")}, true});
        store_->setValue(QStringLiteral("_types_dict"), QVariant::fromValue(catalogue));
        box.Clear();
        QVERIFY(box.saveState());
        const qutils::TypeCatalogue saved = store_->getCatalogue(QStringLiteral("_types_dict"));
        // The new entry keeps its tick although Clear emptied the box, because no row of this box
        // stands for it, while doc, which has a row, is saved as unticked.
        QVERIFY(saved.value(QStringLiteral("md")).state);
        QVERIFY(!saved.value(QStringLiteral("doc")).state);
    }

    // Activating the last row saves the ticks, clears the selector and then leaves the rest to
    // whoever listens to customTypesRequested.
    void customTypesRowSavesClearsAndAsksOnce() {
        QComboCheckBox box;
        QSignalSpy asked(&box, &QComboCheckBox::customTypesRequested);
        // Rebuilding must not multiply the reaction to the row.
        QVERIFY(box.InitComboBox(store_));
        QVERIFY(box.InitComboBox(store_));
        QVERIFY(box.InitComboBox(store_));
        box.typeBoxes()[0]->click();  // untick .doc
        // Taken after .doc was unticked, so the state differs from the defaults and a restore from
        // defaults would be noticed at the end.
        const QString before = box.text();
        const QStringList ticksBefore = ticks(box);

        activateRow(box, box.count() - 1);
        // One signal after three builds: a connection added by each InitComboBox would give three.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(box.text(), QString());
        QCOMPARE(box.allBox()->checkState(), Qt::Unchecked);
        QVERIFY(!ticks(box).contains(QStringLiteral("x")));
        // The default for doc is ticked, so this shows that something was saved. It would also
        // hold if the boxes had been cleared before the save; the comparison after the rebuild is
        // what proves that saving comes first.
        QVERIFY(!store_->getCatalogue(QStringLiteral("_types_dict")).value(QStringLiteral("doc")).state);

        // The dialog closes with Cancel: it rebuilds the selector from the store.
        QVERIFY(box.InitComboBox(store_));
        QCOMPARE(box.text(), before);
        QCOMPARE(ticks(box), ticksBefore);
    }

    void activatingATypeRowKeepsTheTypeText() {
        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        // Row 3 is type box 2, since row 0 is "all". An editable combo box normally copies the
        // chosen row's label into its field; here the suffix list must stay, and with it the
        // ticks.
        activateRow(box, 3);
        QCOMPARE(box.text(), kFreshSuffixes);
    }

    // A null store is refused with false and adds no rows, and saveState then reports false as
    // well because there is nowhere to write.
    void withoutAStoreTheSelectorStaysEmpty() {
        QComboCheckBox box;
        QVERIFY(!box.InitComboBox(nullptr));
        QCOMPARE(box.count(), 0);
        QCOMPARE(box.text(), QString());
        QVERIFY(!box.saveState());
    }

    // A screen reader says each row's entry name, not the label with its suffixes and padding tabs.
    void rowsHaveTheEntryNamesAsAccessibleNames() {
        QComboCheckBox box;
        QVERIFY(box.InitComboBox(store_));
        const qutils::TypeCatalogue catalogue = store_->getCatalogue(QStringLiteral("_types_dict"));
        // "all" goes first because it is the first entry of the catalogue; only then does row i
        // match entry i in the loop.
        QList<QCheckBox*> rows{box.allBox()};
        rows += box.typeBoxes();
        QCOMPARE(rows.size(), catalogue.size());
        for (int i = 0; i < rows.size(); ++i) {
            const QString name = catalogue.items().at(i).second.name;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(rows[i]);
            QVERIFY(face != nullptr);
            QCOMPARE(face->text(QAccessible::Name), name);
            // The check box and the list row under it are separate things to a screen reader, so
            // the name is checked both on the widget and in the model.
            QCOMPARE(box.view()->model()->index(i, 0).data(Qt::AccessibleTextRole).toString(), name);
        }
    }
};

QTEST_MAIN(TestQComboCheckBox)
#include "test_qcombocheckbox.moc"
