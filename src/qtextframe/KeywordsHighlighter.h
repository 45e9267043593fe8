// Marks every match of the keyword in the preview in bold red and records where each match starts.
// The keyword is a QRegExp in its default syntax, case-sensitive; under a search mode (several
// keywords, folding) it is literal text tested as the search tests it, every part marked alike.
// Matches stay within one text line and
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
#include <optional>

#include "qutils/keyword/keyword.h"

namespace qtextframe {

// The keyword as the preview reads it: with every search mode off, a QRegExp (default syntax,
// case-sensitive); otherwise the search's own test under its modes, matched literally. The calls are
// QRegExp's, so the highlighter and the stepping read either alike.
class KeywordPattern {
  public:
    KeywordPattern(const QString& keywords, const qutils::keyword::Modes& modes);

    bool isValid() const;
    bool isEmpty() const;
    // The start of the first match at or after `offset`, or -1.
    int indexIn(const QString& str, int offset = 0, QRegExp::CaretMode caretMode = QRegExp::CaretAtZero);
    // The start of the last match starting at or before `offset`, or -1.
    int lastIndexIn(const QString& str, int offset);
    int matchedLength() const;

  private:
    // The matches of `str` scanned from `origin`, kept while the same line is asked about again.
    const std::vector<std::pair<int, int>>& matchesFrom(const QString& str, int origin);

    std::optional<QRegExp> rx;
    qutils::keyword::Query query;
    int matched = -1;
    const QChar* seenData = nullptr;
    int seenSize = -1;
    int seenOrigin = -1;
    std::vector<std::pair<int, int>> seen;
};

class KeywordsHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

  public:
    struct HighlightingRule {
        KeywordPattern pattern;
        QTextCharFormat format;
    };

    // `cursors` is the occurrence list the highlighter appends to: the absolute position of the start of
    // every match, in the order found. Attach with setDocument().
    KeywordsHighlighter(const QString& keywords, std::shared_ptr<QVector<int>> cursors,
                        QObject* parent = nullptr, const qutils::keyword::Modes& modes = {});

    const QString& keywordText() const { return keywords; }
    const qutils::keyword::Modes& searchModes() const { return modes; }
    const std::shared_ptr<QVector<int>>& occurrences() const { return cursors; }

    // How many characters past a block's end a match starting in it is looked for: the keyword's
    // length (a literal keyword is never longer), at least one. Where a line is shown as several
    // blocks, a block is highlighted once the blocks holding that many characters after it are in.
    int lookahead() const;

    // The keyword as the highlighter and the match stepping read it.
    static KeywordPattern pattern(const QString& keywords, const qutils::keyword::Modes& modes = {});

    // The matches in one line as (index, length): the scan starts at 0 and resumes at the end of each
    // match. A match of length 0 is neither marked nor counted: the scan moves one character on, so an
    // expression such as "a*" still ends and counts only the runs of a.
    // `pattern` keeps the state of its last match, hence not const.
    // `caretMode` is CaretWontMatch when `line` starts inside a text line; matches starting at or after
    // `stopAt` are left out.
    static QVector<QPair<int, int>> matchLine(KeywordPattern& pattern, const QString& line, int from = 0,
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
    void setKeywords(const QString& keywords, std::shared_ptr<QVector<int>> cursors,
                     const qutils::keyword::Modes& modes = {});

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
    qutils::keyword::Modes modes;
    QVector<HighlightingRule> highlightingRules;
    std::shared_ptr<QVector<int>> cursors;
    bool held = false;
    bool counting = true;
};

}  // namespace qtextframe
