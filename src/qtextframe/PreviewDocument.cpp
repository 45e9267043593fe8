#include "qtextframe/PreviewDocument.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QVector>
#include <algorithm>

#include "qreadonlyeditor/QReadOnlyEditor.h"

namespace qtextframe {

namespace {

constexpr int kHeadingProperty = QTextFormat::UserProperty + 2;

// A text line longer than this is shown as several blocks of at most about this many characters: the
// editor lays out and highlights a whole block at once, and a block of megabytes holds up the window
// for seconds.
int displayLimit = 4096;

// Where the display block that starts at text[from] ends: `limit` characters on, moved back by one
// where that would split a surrogate pair or a CR LF (forward when only one character fits).
int displayCut(QStringView text, int from, int limit) {
    int cut = from + limit;
    if (cut <= from || cut >= text.size())
        return std::min(std::max(cut, from + 1), int(text.size()));
    const bool splitsPair = text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate();
    const bool splitsCrLf = text[cut - 1] == QLatin1Char('\r') && text[cut] == QLatin1Char('\n');
    if (splitsPair || splitsCrLf)
        cut += cut - from > 1 ? -1 : 1;
    return cut;
}

}  // namespace

QString recognisedHeading() {
    return QStringLiteral("—— 图片文字识别 ——");
}

QTextBlockFormat headingFormat() {
    QTextBlockFormat format;
    format.setProperty(kHeadingProperty, true);
    return format;
}

bool isHeading(const QTextBlock& block) {
    return block.isValid() && block.blockFormat().boolProperty(kHeadingProperty);
}

void setDisplayChars(int characters) {
    displayLimit = std::max(2, characters);
}

int displayChars() {
    return displayLimit;
}

void appendDisplayText(QTextDocument* doc, QStringView text, int* offset, int characters, int blocks) {
    QTextCursor tail(doc);
    tail.movePosition(QTextCursor::End);
    const int insertAt = tail.position();
    const int blocksBefore = doc->blockCount();
    const bool tailContinues = QReadOnlyEditor::isContinuation(tail.block());
    // The piece and where in it a display break starts a new block.
    QString piece;
    QVector<int> breaks;
    int pos = *offset;
    int run = tail.block().length() - 1;
    int merged = 0;
    int started = 0;
    while (pos < text.size() && piece.size() < characters && started < std::max(1, blocks)) {
        ++started;
        const int room = std::max(1, displayLimit - run);
        const int span = std::min(room, int(text.size()) - pos);
        const int lineEnd = text.mid(pos, span).indexOf(QLatin1Char('\n'));
        if (lineEnd >= 0) {
            // The document makes one separator of a CR LF: positions in it come one earlier.
            if (pos + lineEnd > 0 && text[pos + lineEnd - 1] == QLatin1Char('\r'))
                ++merged;
            piece += text.mid(pos, lineEnd + 1);
            pos += lineEnd + 1;
            run = 0;
        } else if (pos + span >= text.size()) {
            piece += text.mid(pos);
            pos = text.size();
        } else {
            const int cut = displayCut(text, pos, span);
            piece += text.mid(pos, cut - pos);
            piece += QLatin1Char('\n');
            breaks.append(piece.size() - merged);
            pos = cut;
            run = 0;
        }
    }
    *offset = pos;
    // One edit for the whole piece: the document, its layout and the highlighter hear of it once,
    // instead of once more for every display break, each of which would lay out its block again.
    tail.beginEditBlock();
    tail.insertText(piece);
    if (tailContinues && doc->blockCount() > blocksBefore) {
        // The new blocks took the format of the continuation block they were split from.
        QTextCursor added(doc);
        added.setPosition(doc->findBlock(insertAt).next().position());
        added.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        added.setBlockFormat(QTextBlockFormat());
    }
    for (int at : breaks) {
        QTextCursor start(doc);
        start.setPosition(insertAt + at);
        start.setBlockFormat(QReadOnlyEditor::continuationFormat());
    }
    tail.endEditBlock();
}

void appendDisplayPiece(QTextDocument* doc, DisplayFeed* feed, int characters, int blocks) {
    const QStringView whole(feed->text);
    if (feed->headingAt < 0 || feed->offset < feed->headingAt) {
        const QStringView main = feed->headingAt < 0 ? whole : whole.left(feed->headingAt);
        appendDisplayText(doc, main, &feed->offset, characters, blocks);
        return;
    }
    // The main text ends with a line end: its last, empty block takes the heading.
    const bool startsHeading = feed->offset == feed->headingAt;
    const int headingBlock = doc->blockCount() - 1;
    int offset = feed->offset - feed->headingAt;
    appendDisplayText(doc, whole.mid(feed->headingAt), &offset, characters, blocks);
    feed->offset = feed->headingAt + offset;
    if (startsHeading) {
        QTextCursor heading(doc->findBlockByNumber(headingBlock));
        heading.setBlockFormat(headingFormat());
    }
}

}  // namespace qtextframe
