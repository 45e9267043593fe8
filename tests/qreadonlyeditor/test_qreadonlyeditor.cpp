// The line-numbered editor: gutter width by block count, showing and hiding the gutter, and what the
// gutter paints (one number per text line, none on a continuation block, the caret's bold black, the others
// grey).
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#include "qreadonlyeditor/NumberBar.h"
#include "qreadonlyeditor/QReadOnlyEditor.h"

namespace {

QString lines(int count) {
    return QString(count - 1, QLatin1Char('\n'));
}

int advance(const NumberBar& bar, const QString& text) {
    return QFontMetrics(bar.numberFont()).horizontalAdvance(text);
}

// The darkest grey level in rows [top, top + height) of the image, 255 when the rows are empty.
int darkest(const QImage& image, int top, int height) {
    int result = 255;
    for (int y = std::max(0, top); y < std::min(image.height(), top + height); ++y)
        for (int x = 0; x < image.width(); ++x)
            result = std::min(result, qGray(image.pixel(x, y)));
    return result;
}

}  // namespace

class TestQReadOnlyEditor : public QObject {
    Q_OBJECT

  private slots:
    void gutterWidth_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("continued");  // the last blocks marked as continuations
        QTest::addColumn<QString>("widest");
        QTest::newRow("1 line") << 1 << 0 << QStringLiteral("99999");
        QTest::newRow("99998 lines") << 99998 << 0 << QStringLiteral("99999");
        QTest::newRow("100000 lines") << 100000 << 0 << QStringLiteral("100000");
        // The numbers go by text lines, not by display blocks.
        QTest::newRow("100001 blocks, 99998 lines") << 100001 << 3 << QStringLiteral("99999");
    }

    void gutterWidth() {
        QFETCH(int, count);
        QFETCH(int, continued);
        QFETCH(QString, widest);
        QReadOnlyEditor editor;
        editor.Init(QFont(QStringLiteral("Noto Sans"), 12));
        editor.setPlainText(lines(count));
        QCOMPARE(editor.blockCount(), count);
        if (continued > 0) {
            QTextCursor tail(editor.document()->findBlockByNumber(count - continued));
            tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            tail.setBlockFormat(QReadOnlyEditor::continuationFormat());
        }
        const NumberBar& bar = *editor.numberBar();
        QCOMPARE(bar.getWidth(), advance(bar, widest) + 4);
        QCOMPARE((editor.viewport()->geometry().left() - editor.contentsRect().left()), bar.getWidth());
        QCOMPARE(bar.width(), bar.getWidth());
    }

    // A document taken over with its continuation list and then appended to in edits, continuations
    // among the new blocks (as the preview appends the rest of a long text): line numbers, the line
    // count, the gutter's width and copied text follow the appended blocks.
    void numbersFollowBlocksAppendedAfterTakeOver() {
        QReadOnlyEditor editor;
        editor.Init(QFont(QStringLiteral("Noto Sans"), 12));
        auto doc = std::make_unique<QTextDocument>();
        doc->setPlainText(QStringLiteral("a\nb\nc\n"));
        QTextCursor(doc->findBlockByNumber(2)).setBlockFormat(QReadOnlyEditor::continuationFormat());
        const QVector<int> list{2};
        editor.replaceDocument(std::move(doc), &list);
        QTextDocument* shown = editor.document();
        QCOMPARE(editor.lineCount(), 3);

        // One edit each; `continued` makes the last new block a continuation, otherwise the text goes
        // into a new line.
        auto append = [shown](const QString& text, bool continued) {
            QTextCursor tail(shown);
            tail.movePosition(QTextCursor::End);
            tail.beginEditBlock();
            if (!continued)
                tail.insertBlock(QTextBlockFormat());
            tail.insertText(text);
            if (continued)
                tail.setBlockFormat(QReadOnlyEditor::continuationFormat());
            tail.endEditBlock();
        };
        // The empty last block takes a new line "d", continued by a display block "D".
        append(QStringLiteral("d\nD"), true);
        const NumberBar& bar = *editor.numberBar();
        QCOMPARE(editor.lineCount(), 3);
        QCOMPARE(editor.lineNumber(shown->findBlockByNumber(4)), 3);
        QCOMPARE(editor.lineNumber(shown->findBlockByNumber(3)), 3);
        QCOMPARE(editor.textBetween(0, shown->characterCount() - 1), QStringLiteral("a\nbc\ndD"));
        QCOMPARE(bar.getWidth(), advance(bar, QStringLiteral("99999")) + 4);

        append(lines(99997), false);
        QCOMPARE(editor.lineCount(), 100000);
        QCOMPARE(bar.getWidth(), advance(bar, QStringLiteral("100000")) + 4);
        QCOMPARE((editor.viewport()->geometry().left() - editor.contentsRect().left()), bar.getWidth());
        QCOMPARE(editor.lineNumber(shown->findBlockByNumber(5)), 4);
    }

    void gutterFollowsZoom() {
        QReadOnlyEditor editor;
        editor.Init(QFont(QStringLiteral("Noto Sans"), 10));
        const int before = editor.numberBar()->getWidth();
        editor.zoomIn(8);
        QVERIFY(editor.numberBar()->getWidth() > before);
        QCOMPARE((editor.viewport()->geometry().left() - editor.contentsRect().left()),
                 editor.numberBar()->getWidth());
    }

    void showAndHideTakeEffectAtOnce() {
        QReadOnlyEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QSize window = editor.size();
        const int width = editor.numberBar()->getWidth();
        QVERIFY(width > 4);
        QCOMPARE(editor.viewport()->geometry().left(), editor.contentsRect().left() + width);

        editor.number_bar_hide();
        QCOMPARE(editor.numberBar()->getWidth(), 0);
        QCOMPARE(editor.viewport()->geometry().left(), editor.contentsRect().left());
        QCOMPARE(editor.numberBar()->width(), 0);

        editor.number_bar_show();
        QCOMPARE(editor.viewport()->geometry().left(), editor.contentsRect().left() + width);
        QCOMPARE(editor.numberBar()->width(), width);
        QCOMPARE(editor.size(), window);
    }

    // Lines: a short one holding the caret, a paragraph that wraps onto several screen lines, a short
    // one. The gutter paints black beside the first, grey beside the first screen line of the others,
    // and nothing beside the wrapped continuation.
    void paintsOneNumberPerParagraph() {
        QReadOnlyEditor editor;
        editor.Init(QFont(QStringLiteral("Noto Sans"), 12));
        editor.wrap();
        editor.resize(300, 600);
        editor.setPlainText(QStringLiteral("one\n") +
                            QString(40, QLatin1Char('w')).append(QLatin1Char(' ')).repeated(6) +
                            QStringLiteral("\nthree"));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTextBlock second = editor.document()->findBlockByNumber(1);
        QTRY_VERIFY(second.layout()->lineCount() > 2);

        const QImage image = editor.numberBar()->grab().toImage();
        const int lineHeight = editor.fontMetrics().height();
        // Positions from the editor itself: the gutter draws at the block's top in viewport coordinates.
        auto blockTop = [&](int number) {
            QTextCursor c(editor.document()->findBlockByNumber(number));
            return editor.cursorRect(c).top();
        };
        QVERIFY(darkest(image, blockTop(0), lineHeight) < 0x30);               // caret's line: black
        QVERIFY(qAbs(darkest(image, blockTop(1), lineHeight) - 0x71) < 0x18);  // grey
        QCOMPARE(darkest(image, blockTop(1) + lineHeight, lineHeight),
                 qGray(0xF2F2F2));  // continuation: empty
        QVERIFY(qAbs(darkest(image, blockTop(2), lineHeight) - 0x71) < 0x18);

        // Moving the caret moves the bold number.
        QTextCursor caret(editor.document()->findBlockByNumber(2));
        editor.setTextCursor(caret);
        QTRY_VERIFY(darkest(editor.numberBar()->grab().toImage(), blockTop(2), lineHeight) < 0x30);
        QTRY_VERIFY(qAbs(darkest(editor.numberBar()->grab().toImage(), blockTop(0), lineHeight) - 0x71) <
                    0x18);
    }

    // A block marked as a continuation of the line before has no number and does not count: the next
    // line is numbered 3, a caret in the continuation makes its line's number bold, copying joins them.
    void continuationBlockHasNoNumber() {
        QReadOnlyEditor editor;
        editor.Init(QFont(QStringLiteral("Noto Sans"), 12));
        editor.nowrap();
        editor.resize(300, 400);
        editor.setPlainText(QStringLiteral("one\ntwo-a\ntwo-b\nthree"));
        QTextCursor(editor.document()->findBlockByNumber(2))
            .setBlockFormat(QReadOnlyEditor::continuationFormat());
        QTextDocument* doc = editor.document();
        QCOMPARE(editor.lineNumber(doc->findBlockByNumber(1)), 2);
        QCOMPARE(editor.lineNumber(doc->findBlockByNumber(2)), 2);
        QCOMPARE(editor.lineNumber(doc->findBlockByNumber(3)), 3);
        QCOMPARE(QReadOnlyEditor::lineOffset(doc->findBlockByNumber(2)), 5);
        QCOMPARE(editor.textBetween(1, doc->characterCount() - 1), QStringLiteral("ne\ntwo-atwo-b\nthree"));

        QTextCursor caret(doc->findBlockByNumber(2));
        editor.setTextCursor(caret);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto blockTop = [&](int number) {
            return editor.cursorRect(QTextCursor(doc->findBlockByNumber(number))).top();
        };
        const int lineHeight = editor.fontMetrics().height();
        const QImage image = editor.numberBar()->grab().toImage();
        QVERIFY(qAbs(darkest(image, blockTop(0), lineHeight) - 0x71) < 0x18);
        QVERIFY(darkest(image, blockTop(1), lineHeight) < 0x30);  // the caret's line, at its first block
        QCOMPARE(darkest(image, blockTop(2), lineHeight), qGray(0xF2F2F2));
        QVERIFY(qAbs(darkest(image, blockTop(3), lineHeight) - 0x71) < 0x18);
    }

    void emptyDocumentShowsOne() {
        QReadOnlyEditor editor;
        editor.resize(300, 200);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QImage image = editor.numberBar()->grab().toImage();
        const int lineHeight = editor.fontMetrics().height();
        const int top = editor.cursorRect().top();
        QVERIFY(darkest(image, top, lineHeight) < 0x30);
        QCOMPARE(darkest(image, top + lineHeight, image.height()), qGray(0xF2F2F2));
    }
};

QTEST_MAIN(TestQReadOnlyEditor)
#include "test_qreadonlyeditor.moc"
