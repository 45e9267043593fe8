#include "qtextframe/QTextFrame.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/KeywordsHighlighter.h"
#include "qtextframe/LoadTextThread.h"
#include "qtextframe/PreviewDocument.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/settingstore.h"
#include "ui_QText.h"

namespace qtextframe {

namespace {

// A shown text longer than one piece is highlighted again for a new keyword in pieces of about this
// many characters, as many per turn of the event loop as fit in the turn's budget.
int layInChars = 32 * 1024;
qint64 turnBudgetMs = 20;
// The editor's take-over of a document costs the window's thread 0.3 to 1 ms per thousand blocks (more
// when the same frame loads again): 80 000 blocks keep it well under the 200 ms the window may stall.
int handOverLimit = 80000;

QString fill(QString format, int a) {
    return format.replace(QStringLiteral("{0}"), QString::number(a));
}

QString fill(QString format, int a, int b) {
    return format.replace(QStringLiteral("{0}"), QString::number(a))
        .replace(QStringLiteral("{1}"), QString::number(b));
}

// The text line that starts at block `first`, its display blocks joined, a no-break space read as a
// blank (as QTextDocument::find reads it). The heading line of the recognised text reads as empty: it
// is the frame's own.
QString lineText(const QTextBlock& first) {
    if (isHeading(first))
        return QString();
    QString text = first.text();
    for (QTextBlock block = first.next(); QReadOnlyEditor::isContinuation(block); block = block.next())
        text += block.text();
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

// The document position of character `offset` of the text line starting at block `first`. At a display
// break a match's start goes to the next block, its end (`end`) stays at the end of the block before.
int positionInLine(QTextBlock block, int offset, bool end) {
    for (;;) {
        const int size = block.length() - 1;
        const QTextBlock next = block.next();
        if (!QReadOnlyEditor::isContinuation(next) || offset < size || (end && offset == size))
            return block.position() + std::min(offset, size);
        offset -= size;
        block = next;
    }
}

// The next match of `rx` from `from`, as QTextDocument::find finds it, except that a match of length 0
// is passed over, so that an expression such as "a*" steps through the runs of a instead of standing
// still, and that a text line shown as several blocks is searched as one.
QTextCursor findMatch(QTextDocument* doc, KeywordPattern rx, int from, bool backward) {
    if (!rx.isValid() || rx.isEmpty())
        return QTextCursor();
    int pos = from;
    if (backward && --pos < 0)
        return QTextCursor();
    const QTextBlock block = doc->findBlock(pos);
    QTextBlock line = QReadOnlyEditor::lineStart(block);
    int offset = QReadOnlyEditor::lineOffset(block) + pos - block.position();
    bool fromEnd = false;
    while (line.isValid()) {
        const QString text = lineText(line);
        if (fromEnd)
            offset = text.size();
        while (offset >= 0 && offset <= text.size()) {
            const int index = backward ? rx.lastIndexIn(text, offset) : rx.indexIn(text, offset);
            if (index < 0)
                break;
            const int length = rx.matchedLength();
            if (length > 0) {
                QTextCursor cursor(doc);
                cursor.setPosition(positionInLine(line, index, false));
                cursor.setPosition(positionInLine(line, index + length, true), QTextCursor::KeepAnchor);
                return cursor;
            }
            offset = backward ? index - 1 : index + 1;
        }
        if (backward) {
            line = QReadOnlyEditor::lineStart(line.previous());
            fromEnd = true;
        } else {
            line = line.next();
            while (QReadOnlyEditor::isContinuation(line))
                line = line.next();
            offset = 0;
        }
    }
    return QTextCursor();
}

}  // namespace

void QTextFrame::setLayInPiece(int characters) {
    layInChars = characters;
}

int QTextFrame::layInPiece() {
    return layInChars;
}

void QTextFrame::setTurnBudget(qint64 milliseconds) {
    turnBudgetMs = milliseconds;
}

qint64 QTextFrame::turnBudget() {
    return turnBudgetMs;
}

void QTextFrame::setDisplayLine(int characters) {
    setDisplayChars(characters);
}

int QTextFrame::displayLine() {
    return displayChars();
}

void QTextFrame::setHandOverBlocks(int blocks) {
    handOverLimit = std::max(0, blocks);
}

int QTextFrame::handOverBlocks() {
    return handOverLimit;
}

QTextFrame::QTextFrame(QWidget* parent)
    : QWidget(parent), ui(new Ui_Form), cursors(std::make_shared<QVector<int>>()) {
    ui->setupUi(this);
    // The preview is only ever read; an undo history of loaded texts would double their memory.
    ui->preview->document()->setUndoRedoEnabled(false);
    buildBar();
    ButtonToggled(false);
}

void QTextFrame::buildBar() {
    // The form lays the bar out in one row; it is rebuilt here so that it can take two rows.
    delete ui->frame_14->layout();  // the spacers go with it; the widgets stay children of the frame
    const auto labelWidth = [](const QLabel* label, const QStringList& longest) {
        const QFontMetrics metrics(label->font());
        int width = 0;
        for (const QString& text : longest) {
            width = std::max(width, metrics.horizontalAdvance(text));
        }
        return width + 8;
    };
    // The labels whose texts change are as wide as their longest usual text, so that nothing moves as
    // the caret or the count changes.
    ui->cursor->setMinimumWidth(
        std::max(ui->cursor->minimumWidth(), labelWidth(ui->cursor, {QStringLiteral("第99999行,第9999列")})));
    ui->result->setMinimumWidth(
        labelWidth(ui->result, {QStringLiteral("99999 个结果"), QStringLiteral("99999/99999")}));
    ui->result->setMaximumHeight(QWIDGETSIZE_MAX);
    ui->fontComboBox->setMinimumWidth(std::min(ui->fontComboBox->maximumWidth(), 120));
    ui->fontComboBox->setMaximumHeight(QWIDGETSIZE_MAX);
    ui->keywords->setMaximumHeight(QWIDGETSIZE_MAX);
    ui->next->setMinimumWidth(ui->prev->minimumWidth());
    for (QWidget* w : std::initializer_list<QWidget*>{ui->linenumber, ui->linewrap, ui->prev, ui->next}) {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // A long keyword is scrolled in its box; the whole of it shows as the box's tip.
    connect(ui->keywords, &QLineEdit::textChanged, ui->keywords,
            [this](const QString& text) { ui->keywords->setToolTip(text); });

    auto* view = new QHBoxLayout;
    view->setSpacing(3);
    view->addWidget(ui->linenumber);
    view->addWidget(ui->linewrap);
    view->addStretch(1);
    view->addWidget(ui->fontComboBox);
    view->addStretch(1);
    view->addWidget(ui->cursor);
    auto* find = new QHBoxLayout;
    find->setSpacing(3);
    find->addStretch(1);
    find->addWidget(ui->keywords, 2);
    find->addWidget(ui->result);
    find->addWidget(ui->prev);
    find->addWidget(ui->next);
    bar_layout = new QBoxLayout(QBoxLayout::LeftToRight, ui->frame_14);
    bar_layout->setContentsMargins(8, 0, 3, 0);
    bar_layout->setSpacing(3);
    bar_layout->addLayout(view, 1);
    bar_layout->addLayout(find, 1);
    // The frame may be narrower than the bar in one row (then it takes two); never narrower than its
    // widest row.
    ui->frame_14->setMinimumWidth(barMinimumWidth());
    arrangeBar();
}

int QTextFrame::barMinimumWidth() const {
    if (bar_layout == nullptr) {
        return 0;
    }
    int widest = 0;
    for (int i = 0; i < bar_layout->count(); ++i) {
        if (QLayout* row = bar_layout->itemAt(i)->layout()) {
            widest = std::max(widest, row->minimumSize().width());
        }
    }
    const QMargins margins = bar_layout->contentsMargins();
    return widest + margins.left() + margins.right();
}

void QTextFrame::arrangeBar() {
    if (bar_layout == nullptr) {
        return;
    }
    int oneRow = bar_layout->spacing();
    for (int i = 0; i < bar_layout->count(); ++i) {
        if (QLayout* row = bar_layout->itemAt(i)->layout()) {
            oneRow += row->sizeHint().width();
        }
    }
    const QMargins margins = bar_layout->contentsMargins();
    oneRow += margins.left() + margins.right();
    const bool fits = width() >= oneRow;
    bar_one_row = fits;
    bar_layout->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const int rowHeight = 30;
    ui->frame_14->setFixedHeight(fits ? rowHeight : 2 * rowHeight);
}

void QTextFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeBar();
}

QTextFrame::~QTextFrame() {
    // The loader may still be reading or waiting for resume(): its destructor abandons and joins it.
    load_text_thread.reset();
}

QReadOnlyEditor* QTextFrame::editor() const {
    return ui->preview;
}

void QTextFrame::Init(int fontsize_, const QString& fontfamily_, bool linewrap, bool linenumber,
                      qutils::SettingStore* mysetting_dict_) {
    search_running = false;
    result_text = QStringLiteral("{0} 个结果");
    result_position_text = QStringLiteral("{0}/{1}");
    fontsize = std::max(1, fontsize_);
    fontfamily = fontfamily_;
    mysetting_dict = mysetting_dict_;

    QFont font(fontfamily);
    font.setPointSize(fontsize);
    ui->preview->Init(font);
    {
        // A family the system lacks (a stored "宋体" on Linux) is replaced by the font matcher; the box
        // shows the family really in use rather than whatever entry it would fall back to.
        const QSignalBlocker blocker(ui->fontComboBox);
        ui->fontComboBox->setCurrentFont(QFont(QFontInfo(ui->preview->font()).family()));
    }

    {
        const QSignalBlocker wrapBlocker(ui->linewrap);
        const QSignalBlocker numberBlocker(ui->linenumber);
        ui->linewrap->setChecked(linewrap);
        ui->linenumber->setChecked(linenumber);
    }
    SetCheckBoxLineNumber(linenumber);
    SetCheckBoxLineWrap(linewrap);

    ui->preview->setReadOnly(true);
    ui->preview->setStyleSheet(QStringLiteral("QReadOnlyEditor { selection-background-color: #A0D2FF; }"));

    ui->result->setText(fill(result_text, 0));
    // Never squeezed below its bar (the main window's form asks for less).
    setMinimumWidth(std::max(minimumWidth(), barMinimumWidth()));

    const auto unique = Qt::UniqueConnection;
    connect(ui->linenumber, &QCheckBox::stateChanged, this, &QTextFrame::CheckBoxLineNumber, unique);
    connect(ui->linewrap, &QCheckBox::stateChanged, this, &QTextFrame::CheckBoxLineWrap, unique);
    connect(ui->fontComboBox, &QFontComboBox::currentFontChanged, this, &QTextFrame::FontChange, unique);
    connect(ui->keywords, &QLineEdit::returnPressed, this, &QTextFrame::keywordsReturn, unique);
    connect(ui->preview, &QPlainTextEdit::cursorPositionChanged, this, &QTextFrame::showCaret, unique);
    connect(ui->prev, &QPushButton::clicked, this, &QTextFrame::onClickPrev, unique);
    connect(ui->next, &QPushButton::clicked, this, &QTextFrame::onClickNext, unique);
    showCaret();

    CursorsInit();
    ButtonToggled(false);
}

void QTextFrame::showCaret() {
    // Line and column in the text, not in the display blocks a long line is shown as.
    const QTextCursor caret = ui->preview->textCursor();
    const QTextBlock block = caret.block();
    const int column = QReadOnlyEditor::lineOffset(block) + caret.positionInBlock() + 1;
    ui->cursor->setText(QStringLiteral("第%1行,第%2列").arg(ui->preview->lineNumber(block)).arg(column));
}

void QTextFrame::writeSetting(const QString& key, const QVariant& value) {
    if (mysetting_dict == nullptr)
        return;
    try {
        mysetting_dict->setValue(key, value);
    } catch (const std::exception& e) {
        qutils::console_log("无法保存设置 " + key.toStdString() + "：" + e.what());
    }
}

// ---- settings controls ----

void QTextFrame::FontChange(const QFont& font) {
    fontfamily = font.family();
    writeSetting(QStringLiteral("_fontfamily"), fontfamily);
    QFont chosen(font);
    chosen.setPointSize(fontsize);
    ui->preview->setFont(chosen);
}

void QTextFrame::zoomIn(int step) {
    ui->preview->zoomIn(step);
    // The editor refuses a size of 0 or less; remember the size it really has, so that zooming out
    // past 1 point does not leave a debt that later zooming in must pay off first.
    fontsize = ui->preview->font().pointSize();
    writeSetting(QStringLiteral("_fontsize"), qlonglong(fontsize));
}

void QTextFrame::CheckBoxLineNumber() {
    const bool flag = ui->linenumber->isChecked();
    SetCheckBoxLineNumber(flag);
    writeSetting(QStringLiteral("_linenumber"), flag);
}

void QTextFrame::CheckBoxLineWrap() {
    const bool flag = ui->linewrap->isChecked();
    SetCheckBoxLineWrap(flag);
    writeSetting(QStringLiteral("_linewrap"), flag);
}

void QTextFrame::SetCheckBoxLineNumber(bool flag) {
    if (flag)
        ui->preview->number_bar_show();
    else
        ui->preview->number_bar_hide();
}

void QTextFrame::SetCheckBoxLineWrap(bool flag) {
    if (flag)
        ui->preview->wrap();
    else
        ui->preview->nowrap();
}

void QTextFrame::ButtonToggled(bool flag) {
    ui->prev->setEnabled(flag);
    ui->next->setEnabled(flag);
}

void QTextFrame::CursorsInit() {
    cursors = std::make_shared<QVector<int>>();
}

// ---- the preview's text ----

void QTextFrame::setText(const QString& text) {
    const bool ending = loading || pending_block >= 0;
    pending_block = -1;
    cancelAppend();
    if (loading) {
        // The loader's text would replace this one when it arrives: the load ends here instead.
        retireLoader();
        loading = false;
    }
    // The whole text is replaced, so the matches the highlighter finds in it are the whole list.
    if (HighLight != nullptr)
        HighLight->occurrences()->clear();
    showWhole(text);
    // A text set from outside while a text was loading or being highlighted again wins.
    if (ending)
        finishSearch();
}

void QTextFrame::reset(const QString& text) {
    // Taken off first, so that the new text is not searched for the old keyword at all.
    if (HighLight != nullptr) {
        HighLight->setDocument(nullptr);
        delete HighLight;
        HighLight = nullptr;
    }
    setText(text);
    // setText ended what was running; only the display of the last preview is left to clear.
    CursorsInit();
    shown_keyword.clear();
    ui->keywords->clear();
    ui->result->setText(fill(result_text, 0));
    ButtonToggled(false);
}

void QTextFrame::clear() {
    setText(QString());
}

void QTextFrame::setMar(const QString& text) {
    // Positions found so far would shift under the inserted text: finish appending and highlighting
    // first.
    if (busy())
        pump(true);
    ui->preview->insertPlainText(text);
    // Matches after the caret moved: count them again rather than keep stale positions.
    if (HighLight != nullptr)
        HighLight->recount();
}

void QTextFrame::setReadOnly(bool flag) {
    ui->preview->setReadOnly(flag);
}

// ---- search ----

void QTextFrame::Search() {
    Search(false, QString(), QString(), QString(), false);
}

void QTextFrame::keywordsReturn() {
    if (!search_running && !cursors->isEmpty() && ui->keywords->text() == shown_keyword) {
        onClickNext();
        return;
    }
    Search();
}

void QTextFrame::Search(bool Loading, const QString& CurPath, const QString& FilePath,
                        const QString& Keywords, bool IsError, const std::string& NativePath) {
    setEnabled(false);
    const QString keyword = Loading ? Keywords : ui->keywords->text();
    if (keyword.trimmed().isEmpty()) {
        qutils::MessageBoxes::information(this, QStringLiteral("注意"),
                                          QStringLiteral("关键词不允许为空或者全是空格"));
        // A load under way keeps the frame disabled until it completes.
        if (!search_running)
            setEnabled(true);
        return;
    }
    if (search_running) {
        qutils::MessageBoxes::information(
            this, QStringLiteral("注意"),
            Loading ? QStringLiteral("请等待当前加载完成") : QStringLiteral("请等待当前搜索完成"));
        return;
    }
    CursorsInit();
    search_running = true;
    searched_keyword = keyword;
    search_modes = currentModes();
    if (Loading) {
        ui->keywords->setText(Keywords);
        retireLoader();
        cancelAppend();
        // The document shown is replaced by an empty one at once; the new loader deletes it.
        std::unique_ptr<QTextDocument> shownBefore = releaseShownDocument();
        clear();
        attachHighlighter(ui->keywords->text());
        loading = true;
        load_text_thread = std::make_unique<LoadTextThread>(FilePath, CurPath, IsError, NativePath);
        load_text_thread->dispose(std::move(shownBefore));
        load_text_thread->setRecognised(show_recognised);
        // The loader builds the whole document, looking as the editor's own does: laid into the
        // editor here, a text of tens of megabytes would hold the window up whenever the document's
        // buffer grows.
        const QTextDocument* shown = ui->preview->document();
        DocumentSetup setup;
        setup.keywords = ui->keywords->text();
        setup.modes = search_modes;
        setup.font = shown->defaultFont();
        setup.option = shown->defaultTextOption();
        setup.margin = shown->documentMargin();
        setup.handOverBlocks = handOverLimit;
        load_text_thread->setDocumentSetup(setup);
        // A hand-over already queued when its loader was retired must not reach the frame: the
        // connection goes with the loader, the queued call does not.
        const quint64 generation = ++load_generation;
        connect(
            load_text_thread.get(), &LoadTextThread::complete, this,
            [this, generation](const QString& text) {
                if (generation == load_generation && loading)
                    SearchComplete(text);
            },
            Qt::QueuedConnection);
        load_text_thread->start();
    } else if (HighLight != nullptr && HighLight->document() == ui->preview->document() &&
               (appending || (layInChars > 0 && ui->preview->document()->characterCount() > layInChars))) {
        // A long text is highlighted again line by line over several turns of the event loop, with
        // the preview's painting held back. The end of a text still being appended goes on coming
        // in meanwhile, highlighted by this pass as it settles: the new count is the whole text's.
        HighLight->setKeywords(ui->keywords->text(), cursors, search_modes);
        HighLight->setCounting(true);
        marked_blocks = -1;
        ui->preview->setUpdatesEnabled(false);
        pending_block = 0;
        pump();
    } else {
        attachHighlighter(ui->keywords->text());
        HighLight->rehighlight();
        SearchComplete();
    }
}

void QTextFrame::pump(bool all) {
    if (!busy())
        return;  // ended by setText, clear or a new load
    QElapsedTimer turn;
    turn.start();
    do {
        advance();
    } while (busy() && (all || !turn.hasExpired(turnBudgetMs)));
    resumeStep();
    queuePump();
}

void QTextFrame::queuePump() {
    if (!busy() || pump_queued)
        return;
    pump_queued = true;
    QTimer::singleShot(0, this, [this] {
        pump_queued = false;
        pump();
    });
}

void QTextFrame::advance() {
    QTextDocument* doc = ui->preview->document();
    const bool wasAppending = appending;
    const bool wasHighlighting = pending_block >= 0;
    if (appending) {
        appendDisplayPiece(doc, &pending_feed, std::max(1, layInChars));
        if (pending_feed.done()) {
            appending = false;
            pending_feed = DisplayFeed();
        }
    }
    // While the text still grows, a block is highlighted once its line is in, or once the blocks
    // after it hold the highlighter's lookahead and the block after those is in: a match may run
    // into them. The last block may still grow.
    QTextBlock until;
    if (appending) {
        const QTextBlock last = doc->lastBlock();
        until = last;
        if (QReadOnlyEditor::isContinuation(last)) {
            int known = 0;  // characters in the blocks from until.next() up to the last, which is left out
            for (QTextBlock block = last.previous(); block.isValid() && known < HighLight->lookahead();
                 block = block.previous()) {
                until = block;
                if (!QReadOnlyEditor::isContinuation(block))
                    break;  // the line starts here: the blocks before hold whole lines
                known += block.length() - 1;
            }
        }
    }
    if (pending_block >= 0) {
        const QTextBlock next =
            HighLight->highlightLines(doc->findBlockByNumber(pending_block), std::max(1, layInChars), until);
        pending_block = next.isValid() ? next.blockNumber() : -1;
    } else if (marked_blocks >= 0) {
        const QTextBlock next = HighLight->highlightLines(doc->findBlockByNumber(marked_blocks),
                                                          std::numeric_limits<int>::max(), until);
        marked_blocks = next.isValid() ? next.blockNumber() : -1;
    }
    if (wasAppending && !appending) {
        if (pending_block < 0) {
            // The matches of the appended text were counted by the loader.
            HighLight->setCounting(true);
            HighLight->setHeld(false);
        }
        emit textComplete();
    }
    if (wasHighlighting && pending_block < 0)
        finishSearch();  // the new keyword's pass over the whole text is done
}

void QTextFrame::cancelAppend() {
    pending_step = 0;  // the text it was looking in is gone
    if (!appending && marked_blocks < 0)
        return;
    appending = false;
    pending_feed = DisplayFeed();
    marked_blocks = -1;
    if (HighLight != nullptr)
        HighLight->setCounting(true);
}

qutils::keyword::Modes QTextFrame::currentModes() const {
    if (mysetting_dict == nullptr)
        return {};
    try {
        return mysetting_dict->searchModes();
    } catch (const std::exception&) {
        return {};  // a store that cannot be read: the keyword as typed
    }
}

void QTextFrame::attachHighlighter(const QString& keywords) {
    if (HighLight != nullptr) {
        HighLight->setDocument(nullptr);
        delete HighLight;
    }
    HighLight = new KeywordsHighlighter(keywords, cursors, this, search_modes);
    HighLight->setDocument(ui->preview->document());
}

std::unique_ptr<QTextDocument> QTextFrame::releaseShownDocument() {
    QTextDocument* shown = ui->preview->document();
    if (shown->parent() != ui->preview)
        return nullptr;  // the editor's first document, never a loaded one
    // Its highlighter goes with it: taken off on its own, it would clear the marks of every block.
    if (HighLight != nullptr && HighLight->document() == shown) {
        HighLight->setParent(shown);
        HighLight = nullptr;
    }
    auto empty = std::make_unique<QTextDocument>();
    empty->setUndoRedoEnabled(false);
    empty->setDefaultFont(shown->defaultFont());
    empty->setDefaultTextOption(shown->defaultTextOption());
    empty->setDocumentMargin(shown->documentMargin());
    return ui->preview->replaceDocument(std::move(empty));
}

void QTextFrame::retireLoader() {
    if (!load_text_thread)
        return;
    // The previous loader was resumed by its own SearchComplete; it is at most finishing.
    disconnect(load_text_thread.get(), nullptr, this, nullptr);
    load_text_thread.reset();
}

void QTextFrame::SearchComplete(const QString& txt) {
    loading = false;
    std::unique_ptr<QTextDocument> doc = load_text_thread ? load_text_thread->takeDocument() : nullptr;
    if (!doc) {
        showWhole(txt);
        finishSearch();
        emit textComplete();
        return;
    }
    // The loaded document brings its own highlighter, held until the editor has laid it out.
    if (HighLight != nullptr) {
        HighLight->setDocument(nullptr);
        delete HighLight;
    }
    HighLight = load_text_thread->highlighter();
    cursors = load_text_thread->occurrences();
    // What it replaces is the empty document the load started with.
    const int blocks = doc->blockCount();
    ui->preview->replaceDocument(std::move(doc), &load_text_thread->continuations());
    DisplayFeed rest = load_text_thread->takeRest();
    if (!rest.done()) {
        // The rest of a text of many blocks follows by pieces, the highlighter held meanwhile. The
        // loader counted its matches.
        pending_feed = std::move(rest);
        appending = true;
        marked_blocks = blocks - 1;
        HighLight->setCounting(false);
        finishSearch();
        // The first piece in a turn of its own: this one already took the document over.
        queuePump();
        return;
    }
    HighLight->setHeld(false);
    finishSearch();
    emit textComplete();
}

void QTextFrame::showWhole(const QString& text) {
    ui->preview->setPlainText(QString());
    QTextDocument* doc = ui->preview->document();
    const bool highlighted = HighLight != nullptr && HighLight->document() == doc;
    if (highlighted)
        HighLight->setHeld(true);
    int offset = 0;
    while (offset < text.size())
        appendDisplayText(doc, text, &offset, std::numeric_limits<int>::max());
    // Text inserted where the caret stands pushed it along.
    ui->preview->moveCursor(QTextCursor::Start);
    if (highlighted) {
        HighLight->highlightLines(doc->begin(), std::numeric_limits<int>::max());
        HighLight->setHeld(false);
    }
}

void QTextFrame::SearchComplete() {
    finishSearch();
}

void QTextFrame::finishSearch() {
    pending_block = -1;
    if (HighLight != nullptr && !appending)
        HighLight->setHeld(false);
    if (!ui->preview->updatesEnabled())
        ui->preview->setUpdatesEnabled(true);
    QTextCursor start(ui->preview->document());
    start.movePosition(QTextCursor::Start);
    ui->preview->setTextCursor(start);
    ui->preview->ensureCursorVisible();
    showCaret();
    const int count = cursors->size();
    shown_keyword = searched_keyword;
    ui->result->setText(fill(result_text, count));
    ButtonToggled(count > 0);
    search_running = false;
    if (load_text_thread)
        load_text_thread->resume();
    setEnabled(true);
    emit searchFinished(count);
}

// ---- stepping ----

void QTextFrame::onClickNext() {
    step(false);
}

void QTextFrame::onClickPrev() {
    step(true);
}

void QTextFrame::step(bool backward) {
    const QTextCursor current = ui->preview->textCursor();
    pending_step = backward ? -1 : 1;
    pending_step_from = backward ? current.selectionStart() : current.selectionEnd();
    resumeStep();
    queuePump();
}

void QTextFrame::resumeStep() {
    if (pending_step == 0)
        return;
    const bool backward = pending_step < 0;
    QTextDocument* doc = ui->preview->document();
    const KeywordPattern rx = KeywordsHighlighter::pattern(ui->keywords->text(), search_modes);
    const QTextCursor found = findMatch(doc, rx, pending_step_from, backward);
    // While the end of the text is still coming, the last line may be incomplete: a match found in it,
    // or none found at all, is not yet the text's answer. The step waits for the appending (which goes
    // on by turns of the event loop, the window answering meanwhile) until the match lies in whole
    // lines; the search goes on from the line that was incomplete.
    if (appending) {
        const int settled = QReadOnlyEditor::lineStart(doc->lastBlock()).position();
        if (backward ? pending_step_from > settled : found.isNull() || found.selectionEnd() > settled) {
            if (!backward)
                pending_step_from = std::max(pending_step_from, settled);
            return;
        }
    }
    pending_step = 0;
    if (found.isNull()) {
        qutils::MessageBoxes::information(
            this, QStringLiteral("注意"),
            backward ? QStringLiteral("已经处于文件开头。") : QStringLiteral("已经处于文件结尾。"));
        return;
    }
    ui->preview->setTextCursor(found);
    ui->preview->ensureCursorVisible();
    // A match the list does not hold (the keyword box was edited without Return, or the match overlaps
    // a listed one) shows how many listed matches start at or before it.
    const int start = found.selectionStart();
    int position = cursors->indexOf(start) + 1;
    if (position == 0)
        position =
            int(std::count_if(cursors->cbegin(), cursors->cend(), [start](int p) { return p <= start; }));
    ui->result->setText(fill(result_position_text, position, cursors->size()));
}

}  // namespace qtextframe
