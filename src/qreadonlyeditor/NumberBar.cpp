#include "qreadonlyeditor/NumberBar.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

#include "qreadonlyeditor/QReadOnlyEditor.h"

NumberBar::NumberBar(QReadOnlyEditor* editor_, bool is_show_)
    : QWidget(editor_), editor(editor_), is_show(is_show_) {
    connect(editor, &QPlainTextEdit::blockCountChanged, this, &NumberBar::updateWidth);
    connect(editor, &QPlainTextEdit::updateRequest, this, &NumberBar::updateContents);
    // The editor asks for no repaint when an unfocused caret moves (the stepping buttons hold the
    // focus then), yet the bold number must follow the caret.
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, qOverload<>(&QWidget::update));
}

QFont NumberBar::numberFont() const {
    QFont font;
    const QFont editorFont = editor->currentCharFormat().font();
    if (editorFont.pointSizeF() > 0)
        font.setPointSizeF(editorFont.pointSizeF());
    return font;
}

int NumberBar::getWidth() const {
    if (!is_show)
        return 0;
    // The widest number is the last line's: a long line shown as several blocks counts once.
    const int count = editor->lineCount();
    const QString sample = count < 99999 ? QStringLiteral("99999") : QString::number(count);
    return QFontMetrics(numberFont()).horizontalAdvance(sample) + 4;
}

void NumberBar::updateWidth() {
    const int width = getWidth();
    // Margins and geometry are only touched when the width changes: updateRequest arrives on every
    // caret blink and scroll, and re-laying the scroll area each time is wasted work.
    if (editor->viewportMargins().left() != width)
        editor->setViewportMargins(width, 0, 0, 0);
    const QRect cr = editor->contentsRect();
    const QRect wanted(cr.left(), cr.top(), width, cr.height());
    if (geometry() != wanted)
        setGeometry(wanted);
}

void NumberBar::updateContents(const QRect& rect, int dy) {
    if (dy != 0)
        scroll(0, dy);
    else
        update(0, rect.y(), width(), rect.height());
    updateWidth();
}

void NumberBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), numberBarColor);

    QFont normal = numberFont();
    QFont bold = normal;
    bold.setBold(true);
    const int lineHeight = editor->fontMetrics().height();
    // A continuation block has no number; the caret's line is bold at its first block.
    const QTextBlock caretLine = QReadOnlyEditor::lineStart(editor->textCursor().block());
    const QPointF offset = editor->contentOffset();

    int line = 0;
    for (QTextBlock block = editor->firstVisibleBlock(); block.isValid(); block = block.next()) {
        const int top = qRound(editor->blockBoundingGeometry(block).translated(offset).top());
        if (!block.isVisible() || top > event->rect().bottom())
            break;
        if (QReadOnlyEditor::isContinuation(block))
            continue;
        line = line == 0 ? editor->lineNumber(block) : line + 1;
        if (block == caretLine) {
            painter.setFont(bold);
            painter.setPen(QColor(0x00, 0x00, 0x00));
        } else {
            painter.setFont(normal);
            painter.setPen(QColor(0x71, 0x71, 0x71));
        }
        painter.drawText(QRect(0, top, width(), lineHeight), Qt::AlignRight | Qt::AlignTop,
                         QString::number(line));
    }
    painter.end();
    QWidget::paintEvent(event);
}
