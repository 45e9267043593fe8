/*
 * Finds the keyword's matches in a document's blocks, paints them and appends their start
 * positions to a list shared with whoever supplied it. Painting through Qt's highlighter callback,
 * painting in batches and counting alone go through the same per-block search, so they agree on
 * what a match is. How far a match runs past its block is handed to the next one, in the block's
 * user state when painting and in a local variable when counting. The blocks of a text line must
 * therefore be handled in document order.
 */
#include "qtextframe/KeywordsHighlighter.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/PreviewDocument.h"

namespace qtextframe {

// Whether `rx` holds a value is what the other methods branch on: it is filled only when no mode
// is set, and `query` only otherwise.
KeywordPattern::KeywordPattern(const QString& keywords, const qutils::keyword::Modes& modes) {
    if (modes.any())
        query = qutils::keyword::Query(keywords.toStdString(), modes);
    else
        rx.emplace(keywords, Qt::CaseSensitive, QRegExp::RegExp);
}

bool KeywordPattern::isValid() const {
    return rx ? rx->isValid() : true;
}

bool KeywordPattern::isEmpty() const {
    return rx ? rx->isEmpty() : query.parts().empty();
}

// Used in literal mode only. The reference is to the member `seen`, which the next fresh scan
// overwrites.
const std::vector<std::pair<int, int>>& KeywordPattern::matchesFrom(const QString& str, int origin) {
    // A scan resumed at a match's end (or anywhere no match of the kept scan covers) finds what the
    // kept scan found from there on.
    bool reuse = str.constData() == seenData && str.size() == seenSize && origin >= seenOrigin;
    if (reuse) {
        // An origin strictly inside a kept match needs a new scan, because matches do not overlap
        // and starting there can shift them. With (0,2) and (2,2) kept, origin 1 scans again while
        // origin 2 reuses the list.
        for (const auto& m : seen) {
            if (m.first < origin && origin < m.first + m.second) {
                reuse = false;
                break;
            }
        }
    }
    if (!reuse) {
        const std::u16string_view line(reinterpret_cast<const char16_t*>(str.utf16()),
                                       std::size_t(str.size()));
        seen = query.match_line(line, origin);
        seenData = str.constData();
        seenSize = str.size();
        seenOrigin = origin;
    }
    return seen;
}

int KeywordPattern::indexIn(const QString& str, int offset, QRegExp::CaretMode caretMode) {
    if (rx) {
        const int index = rx->indexIn(str, offset, caretMode);
        matched = rx->matchedLength();
        return index;
    }
    matched = -1;
    // An offset equal to the size is still accepted, as matchLine() asks once at the end of the
    // line.
    if (offset < 0 || offset > str.size())
        return -1;
    // The kept scan may have begun before `offset`, so earlier matches are passed over.
    for (const auto& m : matchesFrom(str, offset)) {
        if (m.first >= offset) {
            matched = m.second;
            return m.first;
        }
    }
    return -1;
}

int KeywordPattern::lastIndexIn(const QString& str, int offset) {
    if (rx) {
        const int index = rx->lastIndexIn(str, offset);
        matched = rx->matchedLength();
        return index;
    }
    matched = -1;
    int index = -1;
    // The literal search has no backward scan: it walks the matches from the line's start and
    // keeps the last one not beyond `offset`. For matches at 0, 4 and 9, offset 6 gives 4.
    for (const auto& m : matchesFrom(str, 0)) {
        if (m.first > offset)
            break;
        index = m.first;
        matched = m.second;
    }
    return index;
}

int KeywordPattern::matchedLength() const {
    return rx ? rx->matchedLength() : matched;
}

KeywordsHighlighter::KeywordsHighlighter(const QString& keywords_, std::shared_ptr<QVector<int>> cursors_,
                                         QObject* parent, const qutils::keyword::Modes& modes_)
    : QSyntaxHighlighter(parent), keywords(keywords_), modes(modes_), cursors(std::move(cursors_)) {
    QTextCharFormat keywordFormat;
    keywordFormat.setFontWeight(QFont::Bold);
    keywordFormat.setForeground(QColor(0xFF, 0x00, 0x00));
    highlightingRules.append({pattern(keywords, modes), keywordFormat});
}

void KeywordsHighlighter::setKeywords(const QString& keywords_, std::shared_ptr<QVector<int>> cursors_,
                                      const qutils::keyword::Modes& modes_) {
    keywords = keywords_;
    modes = modes_;
    cursors = std::move(cursors_);
    // Assigning a new pattern also drops the scan kept for the old keyword; the rule's format
    // stays.
    for (HighlightingRule& rule : highlightingRules)
        rule.pattern = pattern(keywords, modes);
}

int KeywordsHighlighter::lookahead() const {
    // Folding keeps every character's length: the longest part is as long as it was typed.
    return std::max(1, int(keywords.size()));
}

KeywordPattern KeywordsHighlighter::pattern(const QString& keywords, const qutils::keyword::Modes& modes) {
    return KeywordPattern(keywords, modes);
}

QVector<QPair<int, int>> KeywordsHighlighter::matchLine(KeywordPattern& rx, const QString& line, int from,
                                                        int stopAt, QRegExp::CaretMode caretMode) {
    QVector<QPair<int, int>> matches;
    if (!rx.isValid() || rx.isEmpty())
        return matches;
    // One past the size, so that by default no index the search can return is cut off.
    if (stopAt < 0)
        stopAt = line.size() + 1;
    while (from <= line.size()) {
        const int index = rx.indexIn(line, from, caretMode);
        if (index < 0 || index >= stopAt)
            break;
        const int length = rx.matchedLength();
        // Stepping on by one is what ends the loop on empty matches. For "a*" in "baa", index 0 is
        // empty, index 1 gives (1,2), and the empty match at 3 moves `from` to 4, past the size.
        if (length <= 0) {
            from = index + 1;
            continue;
        }
        matches.append({index, length});
        from = index + length;
    }
    return matches;
}

// A block not highlighted yet has user state -1, which counts as no carry. A block that starts a
// text line takes none, whatever the block before it holds.
int KeywordsHighlighter::carryInto(const QTextBlock& block) {
    return QReadOnlyEditor::isContinuation(block) ? std::max(0, block.previous().userState()) : 0;
}

int KeywordsHighlighter::blockMarks(const QTextBlock& block, int carryIn,
                                    QVector<QTextLayout::FormatRange>* marks, QVector<int>* starts) {
    if (isHeading(block))
        return 0;  // the frame's own line, not the document's text
    const QString text = block.text();
    const int size = text.size();
    // The match covers the whole block, so nothing can start here and the rest is passed on: a
    // carry of 7 into 5 characters returns 2. An empty block also ends here.
    if (carryIn >= size) {
        if (size > 0 && !highlightingRules.isEmpty())
            marks->append({0, size, highlightingRules.first().format});
        return carryIn - size;
    }
    // A match starting here may run into the next blocks of the same line: look at as many as hold
    // lookahead() characters, at least one. A match reaching the end of the last of them, where the
    // line goes on, is cut short there (or only "$" matched there), so it is left out.
    // A continuation is searched with the last character of the block before it in front, so that
    // "\b" and "\B" at its start judge the character before the display break, not the break.
    const bool continuation = QReadOnlyEditor::isContinuation(block);
    QString window;
    if (continuation) {
        const QString before = block.previous().text();
        if (!before.isEmpty())
            window = before.right(1);
    }
    // Window positions are `lead` (0 or 1) ahead of block positions; the search bounds add it and
    // the results subtract it.
    const int lead = window.size();
    window += text;
    QTextBlock next = block.next();
    while (QReadOnlyEditor::isContinuation(next)) {
        window += next.text();
        next = next.next();
        if (window.size() - lead - size >= lookahead())
            break;
    }
    const bool windowEndsLine = !QReadOnlyEditor::isContinuation(next);
    const QRegExp::CaretMode caret = continuation ? QRegExp::CaretWontMatch : QRegExp::CaretAtZero;
    int reach = carryIn;
    for (HighlightingRule& rule : highlightingRules) {
        if (carryIn > 0)
            marks->append({0, carryIn, rule.format});
        for (auto match : matchLine(rule.pattern, window, lead + carryIn, lead + size, caret)) {
            // Matches come in ascending order without overlap, so none can follow one that reaches
            // the window's end.
            if (!windowEndsLine && match.first + match.second >= window.size())
                break;
            match.first -= lead;
            // The mark is clipped to the block while `reach` keeps the full extent. In a
            // 10-character block, a match at 7 of length 5 is marked (7,3) and returns a carry of
            // 2.
            marks->append({match.first, std::min(match.second, size - match.first), rule.format});
            starts->append(match.first);
            reach = std::max(reach, match.first + match.second);
        }
    }
    return std::max(0, reach - size);
}

void KeywordsHighlighter::setHeld(bool flag) {
    QTextDocument* doc = document();
    if (flag == held || doc == nullptr)
        return;
    // Releasing only reconnects: blocks changed while held keep their old marks until they are
    // highlighted explicitly.
    held = flag;
    // QSyntaxHighlighter re-reads every changed block from the document's change notice; while held
    // that notice goes nowhere. Its slot is private, reachable only by name.
    if (held)
        disconnect(doc, SIGNAL(contentsChange(int, int, int)), this, SLOT(_q_reformatBlocks(int, int, int)));
    else
        connect(doc, SIGNAL(contentsChange(int, int, int)), this, SLOT(_q_reformatBlocks(int, int, int)),
                Qt::UniqueConnection);
}

void KeywordsHighlighter::highlightBlock(const QString&) {
    const QTextBlock block = currentBlock();
    QVector<QTextLayout::FormatRange> marks;
    QVector<int> starts;
    const int carry = blockMarks(block, carryInto(block), &marks, &starts);
    const int base = block.position();
    for (int start : starts)
        cursors->append(base + start);
    for (const QTextLayout::FormatRange& mark : marks)
        setFormat(mark.start, mark.length, mark.format);
    // QSyntaxHighlighter goes on to the next block when this state changes, so a longer or shorter
    // carry reaches the continuation.
    setCurrentBlockState(carry);
}

QTextBlock KeywordsHighlighter::highlightLines(QTextBlock block, int characters, const QTextBlock& until) {
    QTextDocument* doc = document();
    if (doc == nullptr || !block.isValid() || block == until)
        return block;
    const int from = block.position();
    int to = from;
    while (block.isValid() && block != until) {
        const int base = block.position();
        QVector<QTextLayout::FormatRange> marks;
        QVector<int> starts;
        // The state must be stored before moving on, since carryInto() reads it for the next
        // block.
        block.setUserState(blockMarks(block, carryInto(block), &marks, &starts));
        if (counting) {
            for (int start : starts)
                cursors->append(base + start);
        }
        QTextLayout* layout = block.layout();
        if (layout->formats() != marks)
            layout->setFormats(marks);
        // The length includes the block separator, so separators count towards `characters`. The
        // limit is tested after each block, so at least one is done.
        to = base + block.length();
        block = block.next();
        if (to - from >= characters)
            break;
    }
    // Formats set directly on the layouts bypass QSyntaxHighlighter, so the document has to be
    // told to lay out and repaint the range.
    doc->markContentsDirty(from, to - from);
    return block;
}

void KeywordsHighlighter::recount() {
    cursors->clear();
    if (document() != nullptr)
        countIn(document(), 0);
}

void KeywordsHighlighter::countIn(const QTextDocument* doc, int base) {
    int carry = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QVector<QTextLayout::FormatRange> marks;
        QVector<int> starts;
        // The carry stays local because `doc` may never have been highlighted, which leaves its
        // user states without a usable carry.
        carry = blockMarks(block, QReadOnlyEditor::isContinuation(block) ? carry : 0, &marks, &starts);
        for (int start : starts)
            cursors->append(base + block.position() + start);
    }
}

}  // namespace qtextframe
