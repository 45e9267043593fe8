#include "qtextframe/KeywordsHighlighter.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace qtextframe {

KeywordsHighlighter::KeywordsHighlighter(const QString& keywords_, std::shared_ptr<QVector<int>> cursors_,
                                         QObject* parent)
    : QSyntaxHighlighter(parent), keywords(keywords_), cursors(std::move(cursors_)) {
    QTextCharFormat keywordFormat;
    keywordFormat.setFontWeight(QFont::Bold);
    keywordFormat.setForeground(QColor(0xFF, 0x00, 0x00));
    highlightingRules.append({pattern(keywords), keywordFormat});
}

void KeywordsHighlighter::setKeywords(const QString& keywords_, std::shared_ptr<QVector<int>> cursors_) {
    keywords = keywords_;
    cursors = std::move(cursors_);
    for (HighlightingRule& rule : highlightingRules)
        rule.pattern = pattern(keywords);
}

QRegExp KeywordsHighlighter::pattern(const QString& keywords) {
    return QRegExp(keywords, Qt::CaseSensitive, QRegExp::RegExp);
}

QVector<QPair<int, int>> KeywordsHighlighter::matchLine(QRegExp& rx, const QString& line) {
    QVector<QPair<int, int>> matches;
    if (!rx.isValid() || rx.isEmpty())
        return matches;
    int from = 0;
    while (from <= line.size()) {
        const int index = rx.indexIn(line, from);
        if (index < 0)
            break;
        const int length = rx.matchedLength();
        if (length <= 0) {
            from = index + 1;
            continue;
        }
        matches.append({index, length});
        from = index + length;
    }
    return matches;
}

QVector<QTextLayout::FormatRange> KeywordsHighlighter::lineMarks(const QString& line) {
    QVector<QTextLayout::FormatRange> marks;
    for (HighlightingRule& rule : highlightingRules) {
        for (const auto& match : matchLine(rule.pattern, line))
            marks.append({match.first, match.second, rule.format});
    }
    return marks;
}

void KeywordsHighlighter::highlightBlock(const QString& text) {
    const int base = currentBlock().position();
    for (const QTextLayout::FormatRange& mark : lineMarks(text)) {
        cursors->append(base + mark.start);
        setFormat(mark.start, mark.length, mark.format);
    }
}

QTextBlock KeywordsHighlighter::highlightLines(QTextBlock block, int characters) {
    QTextDocument* doc = document();
    if (doc == nullptr || !block.isValid())
        return QTextBlock();
    const int from = block.position();
    int to = from;
    while (block.isValid()) {
        const int base = block.position();
        const QVector<QTextLayout::FormatRange> marks = lineMarks(block.text());
        for (const QTextLayout::FormatRange& mark : marks)
            cursors->append(base + mark.start);
        QTextLayout* layout = block.layout();
        if (layout->formats() != marks)
            layout->setFormats(marks);
        to = base + block.length();
        block = block.next();
        if (to - from >= characters)
            break;
    }
    doc->markContentsDirty(from, to - from);
    return block;
}

void KeywordsHighlighter::recount() {
    cursors->clear();
    const QTextDocument* doc = document();
    if (doc == nullptr)
        return;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& mark : lineMarks(block.text()))
            cursors->append(block.position() + mark.start);
    }
}

}  // namespace qtextframe
