// Marks every match of the keyword in the preview in bold red and records where each match starts.
// The keyword is a QRegExp in its default syntax, case-sensitive; matches stay within one text line and
// never overlap. A text line shown as several blocks is matched as one: a match that runs over display
// breaks is counted once, at its start, and marked on every block it covers (each block keeps in its user
// state how far the match it ends with runs into the next block). The heading line before the recognised
// text is the frame's own and never matches.
#pragma once

#include <QPair>
#include <QRegExp>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QVector>
#include <memory>

namespace qtextframe {

class KeywordsHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

  public:
    struct HighlightingRule {
        QRegExp pattern;
        QTextCharFormat format;
    };

    // `cursors` is the occurrence list the highlighter appends to: the absolute position of the start of
    // every match, in the order found. Attach with setDocument().
    KeywordsHighlighter(const QString& keywords, std::shared_ptr<QVector<int>> cursors,
                        QObject* parent = nullptr);

    const QString& keywordText() const { return keywords; }
    const std::shared_ptr<QVector<int>>& occurrences() const { return cursors; }

    // How many characters past a block's end a match starting in it is looked for: the keyword's
    // length (a literal keyword is never longer), at least one. Where a line is shown as several
    // blocks, a block is highlighted once the blocks holding that many characters after it are in.
    int lookahead() const;

    // The keyword as the highlighter and the match stepping read it.
    static QRegExp pattern(const QString& keywords);

    // The matches in one line as (index, length): the scan starts at 0 and resumes at the end of each
    // match. A match of length 0 is neither marked nor counted: the scan moves one character on, so an
    // expression such as "a*" still ends and counts only the runs of a.
    // `pattern` keeps the state of its last match, hence not const.
    // `caretMode` is CaretWontMatch when `line` starts inside a text line; matches starting at or after
    // `stopAt` are left out.
    static QVector<QPair<int, int>> matchLine(QRegExp& pattern, const QString& line, int from = 0,
                                              int stopAt = -1,
                                              QRegExp::CaretMode caretMode = QRegExp::CaretAtZero);

    // Rebuilds the occurrence list from the whole document without touching any format.
    void recount();
    // Appends to the occurrence list the matches in `doc` (not the highlighter's document), `base` added
    // to each position, without touching any format: the matches of text that will follow the
    // highlighter's own document from position `base` on.
    void countIn(const QTextDocument* doc, int base);

    // Counting off: highlightLines() marks the lines but appends no match to the occurrence list,
    // for text whose matches are already in it.
    void setCounting(bool flag) { counting = flag; }
    bool isCounting() const { return counting; }

    // Takes another keyword and occurrence list without touching any format: the caller highlights
    // the lines again (rehighlight(), or rehighlightBlock() line by line in document order).
    void setKeywords(const QString& keywords, std::shared_ptr<QVector<int>> cursors);

    // Marks the lines from `block` on as highlightBlock() would and appends their matches, until the
    // document ends, `until` is reached or at least `characters` characters are done; the document
    // hears of the changed formats once for the whole range. Returns the first line not done (an
    // invalid block when none is left).
    QTextBlock highlightLines(QTextBlock block, int characters, const QTextBlock& until = QTextBlock());

    // Held: the highlighter does not hear of the document's changes and leaves the changed blocks as
    // they are, for the caller to highlight with highlightLines() once a block's continuation is in.
    // A changed block would otherwise go through the highlighter twice. Attach before holding.
    void setHeld(bool flag);
    bool isHeld() const { return held; }

  protected:
    void highlightBlock(const QString& text) override;

  private:
    // The marks of one block: every match of every rule over it, with the rule's format; `starts` gets
    // the positions in the block of the matches that start there. `carryIn` is how far a match from
    // the previous block runs into this one; returns how far the last match runs past this block.
    int blockMarks(const QTextBlock& block, int carryIn, QVector<QTextLayout::FormatRange>* marks,
                   QVector<int>* starts);
    static int carryInto(const QTextBlock& block);

    QString keywords;
    QVector<HighlightingRule> highlightingRules;
    std::shared_ptr<QVector<int>> cursors;
    bool held = false;
    bool counting = true;
};

}  // namespace qtextframe
