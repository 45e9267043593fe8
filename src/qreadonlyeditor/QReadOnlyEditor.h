// The plain-text editor of the preview pane, with a line-number gutter in its left viewport margin.
// It does not make itself read-only: the preview frame does that and gives it the selection colour.
// A text line longer than the editor can lay out at once is shown as several blocks: the first holds
// the line's start, each further one ("continuation") is marked in its block format. Line numbers,
// columns and copied text count such a line once, as it is in the text.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QVector>
#include <memory>

class NumberBar;

class QReadOnlyEditor : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit QReadOnlyEditor(QWidget* parent = nullptr);

    void Init(const QFont& font);
    void wrap();
    void nowrap();
    void number_bar_show();
    void number_bar_hide();

    NumberBar* numberBar() const { return number_bar; }

    // Shows `doc`, which must have no layout or a QPlainTextDocumentLayout, in place of the current document
    // and takes it over. Returns the document shown before when it was given here (else the editor's first
    // document, which its text control deletes): deleting a large document takes a pass over all its blocks,
    // which the caller may rather leave to another thread. A document filled on another thread (and
    // moved to this one) costs the window only its layout's passes over the blocks.
    // `continuations`, when given, are the new document's continuation blocks (continuationBlocks()),
    // found where it was filled; otherwise the editor scans for them.
    std::unique_ptr<QTextDocument> replaceDocument(std::unique_ptr<QTextDocument> doc,
                                                   const QVector<int>* continuations = nullptr);
    // The numbers of a document's continuation blocks, in ascending order.
    static QVector<int> continuationBlocks(const QTextDocument* doc);

    // The block format of a continuation block, and whether a block is one.
    static QTextBlockFormat continuationFormat();
    static bool isContinuation(const QTextBlock& block);
    // The first block of the text line `block` belongs to.
    static QTextBlock lineStart(QTextBlock block);
    // How many characters of its text line come before `block`.
    static int lineOffset(const QTextBlock& block);

    // The 1-based number of the text line `block` belongs to.
    int lineNumber(const QTextBlock& block) const;
    // How many text lines the document holds (its display blocks less their continuations).
    int lineCount() const;
    // The document's text from `from` to `to` (positions) as the text has it: display breaks left out.
    QString textBetween(int from, int to) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Copy and drag give the selected text without the display breaks.
    QMimeData* createMimeDataFromSelection() const override;

  private:
    void trackChanges(QTextDocument* doc);

    // The numbers of the continuation blocks in ascending order. After a change the list is scanned
    // again only from the first changed block on: a text laid in piece by piece is scanned once.
    const QVector<int>& continuations() const;
    mutable QVector<int> continuation_blocks;
    mutable int stale_from = 0;  // document position the list is out of date from; -1: up to date

    // The gutter reads the block geometry and sets the viewport margins, which QPlainTextEdit keeps
    // protected.
    friend class NumberBar;
    NumberBar* number_bar;
};
