// The preview pane: shows the cached text (or error record) of the document clicked in a result view,
// marks every match of the keyword in bold red, counts the matches and steps from one to the next.
// The text is read on a LoadTextThread; laying it into the editor and highlighting it happen here.
// The classes of this folder live in namespace qtextframe: Qt's rich-text engine already has a global
// class named QTextFrame.
#pragma once

#include <QFont>
#include <QString>
#include <QVector>
#include <QWidget>
#include <memory>
#include <string>

#include "qtextframe/PreviewDocument.h"
#include "qutils/keyword/keyword.h"

class QBoxLayout;
class QTextDocument;
class Ui_Form;
class QReadOnlyEditor;

namespace qutils {
class SettingStore;
}

namespace qtextframe {

class KeywordsHighlighter;
class LoadTextThread;

class QTextFrame : public QWidget {
    Q_OBJECT

  public:
    explicit QTextFrame(QWidget* parent = nullptr);
    ~QTextFrame() override;

    // Set-up from the settings; the store is shared with the main window and must outlive the frame.
    // Writes nothing back.
    void Init(int fontsize, const QString& fontfamily, bool linewrap, bool linenumber,
              qutils::SettingStore* mysetting_dict);

    // Loading true: read the document's cached text (its error record when IsError) from the data folder
    // CurPath on a loader thread and highlight Keywords in it. Loading false: highlight the keyword
    // box's text in the text already shown (same as Search()). `NativePath` is the document's path as
    // the file system's bytes (the result row's), which the loader reads; FilePath is the path shown.
    void Search(bool Loading, const QString& CurPath, const QString& FilePath, const QString& Keywords,
                bool IsError, const std::string& NativePath = std::string());

    // Whether a preview started from now on shows the recognised text of pictures after the main text.
    void setShowRecognised(bool flag) { show_recognised = flag; }
    bool showsRecognised() const { return show_recognised; }

    void setText(const QString& text);  // replaces the preview's whole text
    // Shows `text` (the tips) with nothing of the last preview left: no highlighting, an empty keyword
    // box, no count, the stepping buttons disabled. A new search starts from here.
    void reset(const QString& text);
    void setMar(const QString& text);  // inserts text at the preview's caret
    void setReadOnly(bool flag);
    void clear();
    void zoomIn(int step = 1);
    void zoomOut(int step = 1) { zoomIn(-step); }

    // Read access for the main window and tests.
    QReadOnlyEditor* editor() const;
    const QVector<int>& occurrences() const { return *cursors; }
    bool isSearchRunning() const { return search_running; }
    int fontSize() const { return fontsize; }

    // The size, in characters, of the pieces a long shown text is highlighted again by for a new keyword,
    // and the end of a text of many blocks is appended by (as many per turn of the event loop as fit in
    // about 20 ms). 0 or less highlights a text again at once; the end goes in by pieces of one line.
    static void setLayInPiece(int characters);
    static int layInPiece();
    // How long one turn of the event loop may spend laying in or highlighting pieces (0: one piece).
    static void setTurnBudget(qint64 milliseconds);
    static qint64 turnBudget();
    // The longest display block in characters: a longer text line is shown as several blocks.
    static void setDisplayLine(int characters);
    static int displayLine();
    // How many blocks a loaded text may have when the editor takes it over (0: no limit): the take-over
    // passes over every block at once. The rest of a longer text is appended by pieces afterwards, as
    // many per turn of the event loop as fit in the turn's budget.
    static void setHandOverBlocks(int blocks);
    static int handOverBlocks();

    // Whether the end of a loaded text is still being appended. The count, the stepping and the line
    // numbers already cover the whole text.
    bool isAppending() const { return appending; }

    // The narrowest the frame can be with every widget of its bar whole (the bar then in two rows).
    int barMinimumWidth() const;
    // Whether the bar under the editor is in one row (wide enough) or two.
    bool barInOneRow() const { return bar_one_row; }

  public slots:
    void Search();  // re-highlight with the keyword box's text
    // Return in the keyword box: steps to the next match when the box holds the keyword whose matches
    // are shown, else highlights the box's text (Search()).
    void keywordsReturn();
    void SearchComplete(const QString& txt);
    void SearchComplete();
    void onClickPrev();
    void onClickNext();
    void FontChange(const QFont& font);
    void CheckBoxLineNumber();
    void CheckBoxLineWrap();
    void SetCheckBoxLineNumber(bool flag);
    void SetCheckBoxLineWrap(bool flag);
    void ButtonToggled(bool flag);
    void CursorsInit();

  signals:
    // The count label was set at the end of a load or re-highlight (tests and benchmarks wait on it).
    void searchFinished(int count);
    // A loaded text is in the editor to its end (at the count, or once its last piece is appended).
    void textComplete();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Builds the bar's layout: the view controls (line numbers, wrapping, font, caret) and the find
    // controls (keyword, count, stepping) side by side when the frame is wide enough, else one above
    // the other; every widget keeps its width either way.
    void buildBar();
    void arrangeBar();
    void loadText(const QString& CurPath, const QString& FilePath, bool IsError, const QString& Keywords);
    void attachHighlighter(const QString& keywords);
    // Replaces the editor's text at once, long lines cut into display blocks, and highlights it.
    void showWhole(const QString& text);
    // Does the work left by turns of the event loop (all of it at once with `all`): appending the end of
    // a loaded text and highlighting what it settles, and highlighting again for a new keyword.
    void pump(bool all = false);
    void advance();
    void queuePump();  // pump() in a later turn, once
    bool busy() const { return appending || pending_block >= 0 || marked_blocks >= 0; }
    // Drops what was left to append of the text shown (a new text replaces it).
    void cancelAppend();
    void finishSearch();
    void step(bool backward);
    // Carries out the step asked for, unless the end of the text still coming may hold its answer: then
    // it is left pending, and each turn of the appending tries it again.
    void resumeStep();
    void writeSetting(const QString& key, const QVariant& value);
    void showCaret();
    void retireLoader();
    // Shows an empty document in place of a loaded one and returns that (null when the editor shows its
    // first document), with its highlighter.
    std::unique_ptr<QTextDocument> releaseShownDocument();

    std::unique_ptr<Ui_Form> ui;
    bool search_running = false;
    QString result_text = QStringLiteral("{0} 个结果");
    QString result_position_text = QStringLiteral("{0}/{1}");
    int fontsize = 10;
    QString fontfamily;
    qutils::SettingStore* mysetting_dict = nullptr;
    // The search modes of the settings when the last keyword was taken: the preview marks, counts and
    // steps through what the search itself matches.
    qutils::keyword::Modes search_modes;
    qutils::keyword::Modes currentModes() const;
    std::shared_ptr<QVector<int>> cursors;
    KeywordsHighlighter* HighLight = nullptr;
    std::unique_ptr<LoadTextThread> load_text_thread;

    bool show_recognised = false;
    bool bar_one_row = true;
    QBoxLayout* bar_layout = nullptr;
    QString searched_keyword;     // the keyword of the search under way
    QString shown_keyword;        // the keyword whose matches the occurrence list holds
    bool loading = false;         // a loader is reading and building a document for the preview
    quint64 load_generation = 0;  // counts the loaders started
    // Highlighting a long text again for a new keyword, line by line, from this line on (-1: not).
    int pending_block = -1;
    // The end of a loaded text still to be appended, and the first appended block not highlighted yet
    // (-1: none left).
    bool appending = false;
    DisplayFeed pending_feed;
    int marked_blocks = -1;
    bool pump_queued = false;
    // A step waiting for the end of the text (0: none, 1: forward, -1: backward), and where its search
    // goes on from.
    int pending_step = 0;
    int pending_step_from = 0;
};

}  // namespace qtextframe
