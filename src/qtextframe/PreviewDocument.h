// How a preview text goes into a QTextDocument: long lines cut into display blocks (continuations, see
// QReadOnlyEditor), and the heading line that puts the recognised text of pictures after the main text.
// Plain functions on a document, so that the loader thread can build a whole document away from the
// window and the frame can lay a short text into its own.
#pragma once

#include <QString>
#include <QStringView>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <limits>

class QTextDocument;

namespace qtextframe {

// The line shown between the main text and the recognised text.
QString recognisedHeading();

// The block format of that heading line, and whether a block is one. Its text is the frame's own: the
// keyword is neither marked nor counted nor stepped to there.
QTextBlockFormat headingFormat();
bool isHeading(const QTextBlock& block);

// The longest display block in characters: a longer text line is shown as several blocks.
void setDisplayChars(int characters);
int displayChars();

// Appends text from *offset on to the end of `doc`, about `characters` of it, long lines cut into
// display blocks; moves *offset past what went in. The piece ends at a line end, at a display break or
// at the end of the text, so the document always ends with the block the next piece goes on with. One
// edit per call. The piece also ends once it has started `blocks` new blocks (at least one).
void appendDisplayText(QTextDocument* doc, QStringView text, int* offset, int characters,
                       int blocks = std::numeric_limits<int>::max());

// A preview text going into a document piece by piece: the main text, then, where `headingAt` is not -1,
// the heading line and the recognised text from there on. `offset` is how far it has gone in.
struct DisplayFeed {
    QString text;
    int headingAt = -1;
    int offset = 0;

    bool done() const { return offset >= text.size(); }
};

// Appends the next piece of `feed` to the end of `doc` as appendDisplayText does, and gives the heading
// line its format when the piece starts it. A document fed from the start holds the same blocks, in
// whatever pieces the feed went in.
void appendDisplayPiece(QTextDocument* doc, DisplayFeed* feed, int characters,
                        int blocks = std::numeric_limits<int>::max());

}  // namespace qtextframe
