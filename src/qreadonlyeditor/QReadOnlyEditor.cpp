#include "qreadonlyeditor/QReadOnlyEditor.h"

#include <QHash>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QTextDocument>
#include <algorithm>

#include "qreadonlyeditor/NumberBar.h"

namespace {

constexpr int kContinuationProperty = QTextFormat::UserProperty + 1;

}  // namespace

QReadOnlyEditor::QReadOnlyEditor(QWidget* parent) : QPlainTextEdit(parent), number_bar(new NumberBar(this)) {
    number_bar->updateWidth();
    trackChanges(document());
}

void QReadOnlyEditor::trackChanges(QTextDocument* doc) {
    // Format changes made by the highlighter do not come through here, only edits and block formats.
    // Blocks before the changed position keep their numbers and formats.
    connect(doc, &QTextDocument::contentsChange, this,
            [this](int from, int, int) { stale_from = stale_from < 0 ? from : std::min(stale_from, from); });
}

std::unique_ptr<QTextDocument> QReadOnlyEditor::replaceDocument(std::unique_ptr<QTextDocument> doc,
                                                                const QVector<int>* continuations) {
    QTextDocument* old = document();
    std::unique_ptr<QTextDocument> given;
    if (old->parent() == this) {
        old->setParent(nullptr);
        given.reset(old);
    }
    disconnect(old, &QTextDocument::contentsChange, this, nullptr);
    // documentLayout() would make a rich-text layout where there is none.
    if (doc->findChild<QPlainTextDocumentLayout*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    QTextDocument* fresh = doc.release();
    fresh->setParent(this);
    // The list must describe the new document before it is set: the editor's signals from
    // setDocument reach the number bar, which counts the lines, and a list left stale from the old
    // document would be searched again over every block of the new one.
    if (continuations != nullptr) {
        continuation_blocks = *continuations;
        stale_from = -1;
    } else {
        stale_from = 0;
    }
    // The editor's first document belongs to its text control, which deletes it here.
    setDocument(fresh);
    trackChanges(fresh);
    number_bar->updateWidth();
    return given;
}

QVector<int> QReadOnlyEditor::continuationBlocks(const QTextDocument* doc) {
    QVector<int> list;
    // Blocks share few distinct formats: look each format up once, not each block's.
    QHash<int, bool> formatIsContinuation;
    int number = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next(), ++number) {
        const int index = block.blockFormatIndex();
        auto known = formatIsContinuation.find(index);
        if (known == formatIsContinuation.end())
            known = formatIsContinuation.insert(index, isContinuation(block));
        if (known.value())
            list.append(number);
    }
    return list;
}

QTextBlockFormat QReadOnlyEditor::continuationFormat() {
    QTextBlockFormat format;
    format.setProperty(kContinuationProperty, true);
    return format;
}

bool QReadOnlyEditor::isContinuation(const QTextBlock& block) {
    return block.isValid() && block.blockFormat().boolProperty(kContinuationProperty);
}

QTextBlock QReadOnlyEditor::lineStart(QTextBlock block) {
    while (isContinuation(block) && block.previous().isValid())
        block = block.previous();
    return block;
}

int QReadOnlyEditor::lineOffset(const QTextBlock& block) {
    int offset = 0;
    for (QTextBlock b = block; isContinuation(b) && b.previous().isValid();) {
        b = b.previous();
        offset += b.length() - 1;
    }
    return offset;
}

const QVector<int>& QReadOnlyEditor::continuations() const {
    if (stale_from < 0)
        return continuation_blocks;
    QTextBlock block = document()->findBlock(stale_from);
    if (!block.isValid())
        block = document()->lastBlock();
    int number = block.blockNumber();
    continuation_blocks.erase(
        std::lower_bound(continuation_blocks.begin(), continuation_blocks.end(), number),
        continuation_blocks.end());
    // Blocks share few distinct formats: look each format up once, not each block's.
    QHash<int, bool> formatIsContinuation;
    for (; block.isValid(); block = block.next(), ++number) {
        const int index = block.blockFormatIndex();
        auto known = formatIsContinuation.find(index);
        if (known == formatIsContinuation.end())
            known = formatIsContinuation.insert(index, isContinuation(block));
        if (known.value())
            continuation_blocks.append(number);
    }
    stale_from = -1;
    return continuation_blocks;
}

int QReadOnlyEditor::lineNumber(const QTextBlock& block) const {
    const QVector<int>& list = continuations();
    const int number = block.blockNumber();
    const int before = int(std::upper_bound(list.cbegin(), list.cend(), number) - list.cbegin());
    return number - before + 1;
}

int QReadOnlyEditor::lineCount() const {
    return lineNumber(document()->lastBlock());
}

QString QReadOnlyEditor::textBetween(int from, int to) const {
    QString text;
    if (to <= from)
        return text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (block.position() > from && !isContinuation(block))
            text += QLatin1Char('\n');
        if (end > start)
            text += block.text().midRef(start, end - start);
    }
    return text;
}

QMimeData* QReadOnlyEditor::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void QReadOnlyEditor::Init(const QFont& font) {
    setFont(font);
}

void QReadOnlyEditor::wrap() {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void QReadOnlyEditor::nowrap() {
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void QReadOnlyEditor::number_bar_show() {
    number_bar->setShown(true);
    number_bar->updateWidth();
}

void QReadOnlyEditor::number_bar_hide() {
    number_bar->setShown(false);
    number_bar->updateWidth();
}

void QReadOnlyEditor::resizeEvent(QResizeEvent* event) {
    const QRect cr = contentsRect();
    number_bar->setGeometry(QRect(cr.left(), cr.top(), number_bar->getWidth(), cr.height()));
    QPlainTextEdit::resizeEvent(event);
}
