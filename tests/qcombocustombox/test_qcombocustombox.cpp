// The plain type selector: filled from a catalogue value, same tick logic, nothing stored.
#include <QCheckBox>
#include <QListWidget>
#include <QtTest>

#include "qcombocustombox/QComboCustomBox.h"

using qutils::TypeCatalogue;
using qutils::TypeEntry;

class TestQComboCustomBox : public QObject {
    Q_OBJECT
  private slots:
    void fillsFromTheCatalogueWithoutCustomRow() {
        QComboCustomBox box;
        box.InitComboBox(qutils::GetTextTypesDict(QStringLiteral("/icons")));
        // The "all" row and seven types. There is no further row for custom types, unlike in the
        // main selector.
        QCOMPARE(box.count(), 8);
        QCOMPARE(box.maxVisibleItems(), 12);
        QCOMPARE(box.text(), QStringLiteral(".txt;"));
        QCOMPARE(box.get_text(), box.text());
        QCOMPARE(box.allBox()->checkState(), Qt::PartiallyChecked);
        QCOMPARE(box.typeBoxes()[0]->iconSize(), QSize(22, 22));
    }

    void entryWithSeveralSuffixesContributesThemAll() {
        QComboCustomBox box;
        const TypeCatalogue catalogue = qutils::GetTextTypesDict(QStringLiteral("/icons"));
        box.InitComboBox(catalogue);
        // Position 0 of the catalogue is "all", which typeBoxes() leaves out, so a type's box sits
        // one below its catalogue index.
        box.typeBoxes()[catalogue.indexOf(QStringLiteral("md")) - 1]->click();
        QCOMPARE(box.text(), QStringLiteral(".txt;.md;.markdown;"));
    }

    void clearEmptiesTheField() {
        QComboCustomBox box;
        box.InitComboBox(qutils::GetIndexTypesDict(QStringLiteral("/icons")));
        // The field must hold something first, or the checks after Clear would prove nothing.
        QVERIFY(!box.text().isEmpty());
        box.Clear();
        QCOMPARE(box.text(), QString());
        QCOMPARE(box.allBox()->checkState(), Qt::Unchecked);
        for (const QCheckBox* type : box.typeBoxes()) {
            QVERIFY(!type->isChecked());
        }
    }

    // The tabs are left out of the expected labels and added once in the test, so the rows stay
    // readable.
    void labelsAndSuffixParts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("visible");  // the label without its tabs
        QTest::addColumn<QString>("part");
        QTest::newRow("one suffix") << "文本文档" << QStringList{".txt"} << "文本文档 （.txt）"
                                    << ".txt";
        QTest::newRow("two suffixes")
            << "Markdown 文件" << QStringList{".md", ".markdown"} << "Markdown 文件 （.md;.markdown）"
            << ".md;.markdown";
        // The name brings its own full-width parentheses, so the suffixes must be taken from the
        // last pair: the first pair would give 旧 instead of .old.
        QTest::newRow("parenthesis in the name")
            << "文档（旧）" << QStringList{".old"} << "文档（旧） （.old）"
            << ".old";
        QTest::newRow("no suffix") << "全部文件类型" << QStringList{} << "全部文件类型"
                                   << "";
    }
    void labelsAndSuffixParts() {
        QFETCH(QString, name);
        QFETCH(QStringList, types);
        QFETCH(QString, visible);
        QFETCH(QString, part);
        const QString label = TypeCheckComboBox::rowLabel(TypeEntry{name, QString(), types, false});
        QCOMPARE(label, visible + QString(214, QLatin1Char('\t')));
        // A label without suffixes has no part to cut out, so for that row only the label is
        // compared.
        if (!types.isEmpty()) {
            QCOMPARE(TypeCheckComboBox::suffixPart(label), part);
        }
    }

    // The second entry is ticked but has no suffixes, and its name holds parentheses. Cutting the
    // text out of the label without a look at the suffix list would put 组 into the field.
    void entryWithoutSuffixesAddsNothing() {
        TypeCatalogue catalogue;
        catalogue.insert(QStringLiteral("all"),
                         TypeEntry{QStringLiteral("全部文件类型"), QString(), {}, false});
        catalogue.insert(QStringLiteral("empty"), TypeEntry{QStringLiteral("空（组）"), QString(), {}, true});
        catalogue.insert(QStringLiteral("txt"),
                         TypeEntry{QStringLiteral("文本文档"), QString(), {QStringLiteral(".txt")}, true});
        QComboCustomBox box;
        box.InitComboBox(catalogue);
        QCOMPARE(box.text(), QStringLiteral(".txt;"));
        // Both types are ticked, so "all" is ticked as well, although its own entry says false.
        QCOMPARE(box.allBox()->checkState(), Qt::Checked);
    }

    void rebuildReplacesTheRows() {
        QComboCustomBox box;
        box.InitComboBox(qutils::GetIndexTypesDict(QStringLiteral("/icons")));
        box.InitComboBox(qutils::GetImageTypesDict(QStringLiteral("/icons")));
        // The "all" row and six types, counted afresh: rows of the first catalogue must not add up
        // with those of the second.
        QCOMPARE(box.count(), 7);
        QCOMPARE(box.text(), QStringLiteral(".psd;"));
        // The old rows' boxes are gone, not left behind in the popup.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Boxes removed with deleteLater stay children until the deferred deletions are delivered,
        // which the call above forces because no event loop runs here. Then seven boxes remain for
        // seven rows.
        QCOMPARE(box.listWidget()->findChildren<QCheckBox*>().size(), 7);
        box.allBox()->click();
        // Seven suffixes from six type boxes, so one of the types contributes two.
        QCOMPARE(box.text(), QStringLiteral(".psd;.png;.jpg;.jpeg;.raw;.tiff;.bmp;"));
    }
};

QTEST_MAIN(TestQComboCustomBox)
#include "test_qcombocustombox.moc"
