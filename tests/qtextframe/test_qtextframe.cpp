// The preview frame against a real data folder and settings store: the matching rules of the
// highlighter, loading a cached text, an error record or neither, refusing a second load, stepping
// between matches, the settings written back, and a loader that outlives nothing it must not.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "qreadonlyeditor/QReadOnlyEditor.h"
#include "qtextframe/KeywordsHighlighter.h"
#include "qtextframe/LoadTextThread.h"
#include "qtextframe/PreviewDocument.h"
#include "qtextframe/QTextFrame.h"
#include "qutils/messagebox.h"
#include "qutils/ocr/ocr.h"
#include "qutils/settingstore.h"

using qtextframe::KeywordsHighlighter;
using qtextframe::LoadTextThread;
using PreviewFrame = qtextframe::QTextFrame;  // Qt has a global QTextFrame of its own

namespace {

struct Box {
    QString title;
    QString text;
};

QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A data folder with one document whose cache file and error record can each be present or not.
struct DataFolder {
    QTemporaryDir dir;
    QString document;
    QString digest;

    explicit DataFolder(const QByteArray& documentBytes = QByteArrayLiteral("the document's own bytes")) {
        document = dir.filePath(QStringLiteral("docs/报告.docx"));
        writeFile(document, documentBytes);
        digest = md5Of(documentBytes);
    }
    QString path() const { return dir.path(); }
    QString cachePath() const { return dir.filePath(QStringLiteral(".temp/") + digest); }
    QString errorPath() const { return dir.filePath(QStringLiteral(".errortemp/") + digest); }
    void cache(const QByteArray& text) { writeFile(cachePath(), text); }
    void error(const QByteArray& text) { writeFile(errorPath(), text); }
    // The recognised text's entry, as the recogniser writes it (CR LF line ends).
    void recognised(const QByteArray& entry) {
        writeFile(dir.filePath(QStringLiteral(".ocrtemp/") + digest), entry);
    }
};

// A current version line and CR LF, before an entry's body.
QByteArray versionLine() {
    return QByteArray::fromStdString(qutils::ocr::version_line()) + "\r\n";
}

template <typename T>
T* child(PreviewFrame& frame, const char* name) {
    T* widget = frame.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr)
        qFatal("no widget %s", name);
    return widget;
}

// About 600 lines of 0 to 50 characters, every tenth of 150 to 250 (several display blocks at a display
// limit of 40), the keyword "关键词" scattered through them, some of its matches over display breaks.
QString manyBlocksText(quint32 seed) {
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x7fff);
    };
    QString text;
    for (int i = 0; i < 600; ++i) {
        QString line = QStringLiteral("第%1行 ").arg(i);
        const int length = next() % 10 == 0 ? 150 + next() % 100 : next() % 50;
        while (line.size() < length)
            line += next() % 7 == 0 ? QStringLiteral("关键词") : QStringLiteral("ab ");
        text += line + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

class TestQTextFrame : public QObject {
    Q_OBJECT

    QVector<Box> boxes;
    std::unique_ptr<QTemporaryDir> storeDir;
    std::unique_ptr<qutils::SettingStore> store;

    std::unique_ptr<PreviewFrame> makeFrame() {
        auto frame = std::make_unique<PreviewFrame>();
        frame->Init(12, QStringLiteral("Noto Sans"), true, true, store.get());
        frame->resize(900, 500);
        return frame;
    }

    // Loads and waits until the count is shown.
    bool load(PreviewFrame& frame, const DataFolder& data, const QString& keyword, bool isError = false) {
        QSignalSpy done(&frame, &PreviewFrame::searchFinished);
        frame.Search(true, data.path(), data.document, keyword, isError);
        return done.wait(10000);
    }

    QList<int> occurrences(const PreviewFrame& frame) { return frame.occurrences().toList(); }

    // Limits small enough for a text of a few hundred lines to be handed over in part: about `blocks`
    // blocks at the hand-over, the rest in pieces of 64 characters, display blocks of 40 characters.
    // Undone when the returned guard goes.
    static auto manyBlocks(int blocks) {
        const int handOver = PreviewFrame::handOverBlocks();
        const int piece = PreviewFrame::layInPiece();
        const qint64 budget = PreviewFrame::turnBudget();
        const int display = PreviewFrame::displayLine();
        PreviewFrame::setHandOverBlocks(blocks);
        PreviewFrame::setLayInPiece(64);
        PreviewFrame::setTurnBudget(0);
        PreviewFrame::setDisplayLine(40);
        return qScopeGuard([=] {
            PreviewFrame::setHandOverBlocks(handOver);
            PreviewFrame::setLayInPiece(piece);
            PreviewFrame::setTurnBudget(budget);
            PreviewFrame::setDisplayLine(display);
        });
    }

    // The same text loaded into a frame that takes the whole document at once.
    std::unique_ptr<PreviewFrame> loadWhole(const DataFolder& data, const QString& keyword, bool recognised) {
        const int limit = PreviewFrame::handOverBlocks();
        PreviewFrame::setHandOverBlocks(0);
        auto frame = makeFrame();
        frame->setShowRecognised(recognised);
        const bool loaded = load(*frame, data, keyword);
        PreviewFrame::setHandOverBlocks(limit);
        if (!loaded || frame->isAppending())
            qFatal("the whole document was not handed over at once");
        return frame;
    }

    // Both frames show the same blocks, continuations, marks and line numbers.
    static void compareDocuments(const PreviewFrame& frame, const PreviewFrame& whole) {
        const QTextDocument* doc = frame.editor()->document();
        const QTextDocument* wholeDoc = whole.editor()->document();
        QCOMPARE(doc->blockCount(), wholeDoc->blockCount());
        for (QTextBlock a = doc->begin(), b = wholeDoc->begin(); a.isValid(); a = a.next(), b = b.next()) {
            QCOMPARE(a.text(), b.text());
            QCOMPARE(QReadOnlyEditor::isContinuation(a), QReadOnlyEditor::isContinuation(b));
            QCOMPARE(a.blockFormat(), b.blockFormat());
            QCOMPARE(a.layout()->formats(), b.layout()->formats());
            QCOMPARE(frame.editor()->lineNumber(a), whole.editor()->lineNumber(b));
        }
    }

  private slots:
    void initTestCase() {
        qutils::MessageBoxes::setAnswerer(
            [this](const QString& title, const QString& text, QMessageBox::StandardButtons) {
                boxes.append({title, text});
                return QMessageBox::Ok;
            });
    }

    void init() {
        boxes.clear();
        storeDir = std::make_unique<QTemporaryDir>();
        store = std::make_unique<qutils::SettingStore>(storeDir->filePath(QStringLiteral("setting.db")));
        store->writeDefaults(QString());
    }

    void cleanup() {
        store.reset();
        storeDir.reset();
    }

    // ---- matching rules ----

    void matching_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("starts");
        QTest::addColumn<QList<int>>("lengths");
        QTest::newRow("aa in aaaa") << "aa"
                                    << "aaaa" << QList<int>{0, 2} << QList<int>{2, 2};
        QTest::newRow("aa in aaa") << "aa"
                                   << "aaa" << QList<int>{0} << QList<int>{2};
        QTest::newRow("case") << "Word"
                              << "word Word WORD" << QList<int>{5} << QList<int>{4};
        QTest::newRow("positions are absolute")
            << "关键"
            << "无\n有关键词\n关键" << QList<int>{3, 7} << QList<int>{2, 2};
        QTest::newRow("not across lines") << "a\\s*b"
                                          << "xa\nbx" << QList<int>{} << QList<int>{};
        QTest::newRow("special characters stay special") << "a.c"
                                                         << "abc a.c" << QList<int>{0, 4} << QList<int>{3, 3};
        QTest::newRow("invalid expression") << "a("
                                            << "a( a(" << QList<int>{} << QList<int>{};
        QTest::newRow("empty matches pass over") << "x*"
                                                 << "axxbx" << QList<int>{1, 4} << QList<int>{2, 1};
        QTest::newRow("only empty matches") << "b?"
                                            << "ccc\n\nc" << QList<int>{} << QList<int>{};
        QTest::newRow("anchors per line") << "^a"
                                          << "ab\nba\na" << QList<int>{0, 6} << QList<int>{1, 1};
    }

    // Under the search modes: the keyword is literal text, every part of several keywords marked alike,
    // folded characters marked where they stand. Each row's count agrees with the search's verdict.
    void matchingUnderSearchModes_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("modes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("starts");
        QTest::addColumn<QList<int>>("lengths");
        QTest::newRow("literal, not an expression") << "a.c"
                                                    << "c"
                                                    << "abc A.C" << QList<int>{4} << QList<int>{3};
        QTest::newRow("both words, each marked")
            << "合同 2024"
            << "m"
            << "合同\n签于2024年的合同" << QList<int>{0, 5, 11} << QList<int>{2, 4, 2};
        QTest::newRow("quoted phrase") << "\"a b\" c"
                                       << "m"
                                       << "a b c ab" << QList<int>{0, 4} << QList<int>{3, 1};
        QTest::newRow("case") << "invoice"
                              << "c"
                              << "INVOICE Invoice" << QList<int>{0, 8} << QList<int>{7, 7};
        QTest::newRow("full-width never shifts") << "abc123"
                                                 << "cw"
                                                 << "𠀀号ＡＢＣ１２３" << QList<int>{3} << QList<int>{6};
        QTest::newRow("traditional") << "发票"
                                     << "t"
                                     << "電子發票，发票" << QList<int>{2, 5} << QList<int>{2, 2};
        QTest::newRow("simplified") << "後來"
                                    << "t"
                                    << "后来" << QList<int>{0} << QList<int>{2};
        QTest::newRow("every mode off is the expression") << "a.c"
                                                          << ""
                                                          << "abc" << QList<int>{0} << QList<int>{3};
    }

    void matchingUnderSearchModes() {
        QFETCH(QString, keyword);
        QFETCH(QString, modes);
        QFETCH(QString, text);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, lengths);
        qutils::keyword::Modes m;
        m.multi = modes.contains(QLatin1Char('m'));
        m.ignore_case = modes.contains(QLatin1Char('c'));
        m.fold_width = modes.contains(QLatin1Char('w'));
        m.fold_chinese = modes.contains(QLatin1Char('t'));
        QTextDocument doc;
        doc.setPlainText(text);
        auto list = std::make_shared<QVector<int>>();
        KeywordsHighlighter highlighter(keyword, list, nullptr, m);
        highlighter.setDocument(&doc);
        highlighter.rehighlight();
        QCOMPARE(list->toList(), starts);
        for (int k = 0; k < starts.size(); ++k) {
            const QTextBlock block = doc.findBlock(starts[k]);
            bool marked = false;
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                marked =
                    marked || (block.position() + range.start == starts[k] && range.length == lengths[k]);
            QVERIFY2(marked, qPrintable(QString::number(starts[k])));
        }
        if (m.any())
            QCOMPARE(qutils::keyword::Query(keyword.toStdString(), m).text_matches(text.toStdString()),
                     !starts.isEmpty());
    }

    // The frame takes the modes from the settings when it takes a keyword: load, count, step.
    void loadAndStepUnderSearchModes() {
        store->setValue(QStringLiteral("_multi_keyword"), true);
        store->setValue(QStringLiteral("_fold_chinese"), true);
        store->setValue(QStringLiteral("_ignore_case"), true);
        DataFolder data;
        data.cache(QByteArrayLiteral("電子發票\r\nTotal INVOICE\r\n"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("发票 invoice")));
        QCOMPARE(occurrences(*frame), (QList<int>{2, 11}));
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("2 个结果"));
        frame->onClickNext();
        QCOMPARE(frame->editor()->textCursor().selectedText(), QStringLiteral("發票"));
        frame->onClickNext();
        QCOMPARE(frame->editor()->textCursor().selectedText(), QStringLiteral("INVOICE"));
        frame->onClickPrev();
        QCOMPARE(frame->editor()->textCursor().selectedText(), QStringLiteral("發票"));
        // Turned off again: the next keyword is an expression, case-sensitive.
        store->setValue(QStringLiteral("_multi_keyword"), false);
        store->setValue(QStringLiteral("_fold_chinese"), false);
        store->setValue(QStringLiteral("_ignore_case"), false);
        QVERIFY(load(*frame, data, QStringLiteral("invoice")));
        QCOMPARE(occurrences(*frame), QList<int>{});
    }

    void matching() {
        QFETCH(QString, keyword);
        QFETCH(QString, text);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, lengths);
        QTextDocument doc;
        doc.setPlainText(text);
        auto list = std::make_shared<QVector<int>>();
        KeywordsHighlighter highlighter(keyword, list);
        highlighter.setDocument(&doc);
        highlighter.rehighlight();
        QCOMPARE(list->toList(), starts);

        // Exactly the matched characters are bold red (adjacent matches share one format range).
        QString expected(doc.characterCount(), QLatin1Char('-'));
        for (int k = 0; k < starts.size(); ++k)
            expected.replace(starts[k], lengths[k], QString(lengths[k], QLatin1Char('X')));
        QString marked(doc.characterCount(), QLatin1Char('-'));
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                QCOMPARE(range.format.fontWeight(), int(QFont::Bold));
                QCOMPARE(range.format.foreground().color(), QColor(0xFF, 0x00, 0x00));
                marked.replace(block.position() + range.start, range.length,
                               QString(range.length, QLatin1Char('X')));
            }
        }
        QCOMPARE(marked, expected);
    }

    // ---- loading ----

    void loading_data() {
        QTest::addColumn<bool>("hasCache");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<QByteArray>("cacheBytes");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("shown");  // "FAIL:<detail>" for the failure text
        QTest::addColumn<int>("count");
        const QByteArray cache = QByteArrayLiteral("缓存 aa 一\r\n二 aa\rthree aa\n");
        QTest::newRow("cache from the result table")
            << true << true << cache << false << QStringLiteral("缓存 aa 一\n二 aa\nthree aa\n") << 3;
        QTest::newRow("error record from the error list")
            << true << true << cache << true << QStringLiteral("/x.docx\n\n错误 aa") << 1;
        QTest::newRow("error record when no cache file")
            << false << true << QByteArray() << false << QStringLiteral("/x.docx\n\n错误 aa") << 1;
        QTest::newRow("neither") << false << false << QByteArray() << false
                                 << QStringLiteral("FAIL:No such file or directory") << 0;
        QTest::newRow("error list without an error record")
            << true << false << cache << true << QStringLiteral("FAIL:.errortemp/") << 0;
        QTest::newRow("cache not UTF-8")
            << true << false << QByteArray("ok\xff\xfe aa") << false << QStringLiteral("FAIL:UTF-8") << 0;
        QTest::newRow("cache truncated mid-character")
            << true << false << QByteArray("aa \xe4\xb8") << false << QStringLiteral("FAIL:UTF-8") << 0;
    }

    void loading() {
        QFETCH(bool, hasCache);
        QFETCH(bool, hasError);
        QFETCH(QByteArray, cacheBytes);
        QFETCH(bool, isError);
        QFETCH(QString, shown);
        QFETCH(int, count);
        DataFolder data;
        if (hasCache)
            data.cache(cacheBytes);
        if (hasError)
            data.error(QByteArrayLiteral("/x.docx\r\n\r\n错误 aa"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("aa"), isError));

        const QString text = frame->editor()->toPlainText();
        if (shown.startsWith(QLatin1String("FAIL:"))) {
            QVERIFY2(text.startsWith(data.document + QStringLiteral("：加载失败。\n")), qPrintable(text));
            QVERIFY2(text.contains(shown.mid(5)), qPrintable(text));
            // The failure text shows the temporary folder's paths, whose random part may hold the
            // keyword: those matches count like any other.
            for (int at = text.indexOf(QLatin1String("aa")); at >= 0;
                 at = text.indexOf(QLatin1String("aa"), at + 2))
                ++count;
        } else {
            QCOMPARE(text, shown);
        }
        QCOMPARE(frame->occurrences().size(), count);
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("%1 个结果").arg(count));
        QCOMPARE(child<QPushButton>(*frame, "next")->isEnabled(), count > 0);
        QCOMPARE(child<QPushButton>(*frame, "prev")->isEnabled(), count > 0);
        QCOMPARE(child<QLineEdit>(*frame, "keywords")->text(), QStringLiteral("aa"));
        QCOMPARE(frame->editor()->textCursor().position(), 0);
        QCOMPARE(child<QLabel>(*frame, "cursor")->text(), QStringLiteral("第1行,第1列"));
        QVERIFY(frame->isEnabled());
        QVERIFY(!frame->isSearchRunning());
        QVERIFY(boxes.isEmpty());
    }

    // The recognised text of pictures follows the main text under a heading line, marked and counted
    // like it, the entry's version line never shown; without the setting, an entry, a body that is not
    // blank, or for an error record, the preview is the main text alone.
    void recognisedText_data() {
        QTest::addColumn<bool>("show");
        QTest::addColumn<QByteArray>("cacheBytes");
        QTest::addColumn<QByteArray>("entry");  // null: no entry
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<int>>("starts");
        const QByteArray cache = QByteArrayLiteral("正文 aa\r\n");
        const QByteArray entry = versionLine() + "图中 aa 字\r\naa\r\n";
        const QString heading = QStringLiteral("\n—— 图片文字识别 ——\n");
        QTest::newRow("shown after the main text")
            << true << cache << entry << false
            << QStringLiteral("正文 aa") + heading + QStringLiteral("图中 aa 字\naa\n")
            << QList<int>{3, 22, 27};
        QTest::newRow("main text without a final line end")
            << true << QByteArray("正文 aa") << entry << false
            << QStringLiteral("正文 aa") + heading + QStringLiteral("图中 aa 字\naa\n")
            << QList<int>{3, 22, 27};
        QTest::newRow("empty main text")
            << true << QByteArray() << entry << false << heading.mid(1) + QStringLiteral("图中 aa 字\naa\n")
            << QList<int>{16, 21};
        QTest::newRow("setting off") << false << cache << entry << false << QStringLiteral("正文 aa\n")
                                     << QList<int>{3};
        QTest::newRow("no entry") << true << cache << QByteArray() << false << QStringLiteral("正文 aa\n")
                                  << QList<int>{3};
        QTest::newRow("empty body") << true << cache << versionLine() << false << QStringLiteral("正文 aa\n")
                                    << QList<int>{3};
        QTest::newRow("blank body") << true << cache << versionLine() + " \r\n\t\r\n"
                                    << false << QStringLiteral("正文 aa\n") << QList<int>{3};
        QTest::newRow("version line alone, no line end")
            << true << cache << QByteArray::fromStdString(qutils::ocr::version_line()) << false
            << QStringLiteral("正文 aa\n") << QList<int>{3};
        QTest::newRow("error record")
            << true << QByteArray() << entry << true << QStringLiteral("/x.docx\n错误 aa") << QList<int>{11};
        // The heading is the frame's own text: a keyword in it is neither marked nor counted.
        QTest::newRow("keyword of the heading")
            << true << QByteArray("文字") << versionLine() + "识别文字" << false
            << QStringLiteral("文字") + heading + QStringLiteral("识别文字") << QList<int>{0, 18};
    }

    void recognisedText() {
        QFETCH(bool, show);
        QFETCH(QByteArray, cacheBytes);
        QFETCH(QByteArray, entry);
        QFETCH(bool, isError);
        QFETCH(QString, shown);
        QFETCH(QList<int>, starts);
        DataFolder data;
        if (isError)
            data.error(QByteArrayLiteral("/x.docx\r\n错误 aa"));
        else
            data.cache(cacheBytes);
        if (!entry.isNull())
            data.recognised(entry);
        auto frame = makeFrame();
        frame->setShowRecognised(show);
        const QString keyword =
            QString::fromUtf8(QTest::currentDataTag()) == QLatin1String("keyword of the heading")
                ? QStringLiteral("文字")
                : QStringLiteral("aa");
        QVERIFY(load(*frame, data, keyword, isError));

        const QString text = frame->editor()->toPlainText();
        QCOMPARE(text, shown);
        QVERIFY(!text.contains(QLatin1String("#lumadex-ocr")));
        QCOMPARE(occurrences(*frame), starts);
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("%1 个结果").arg(starts.size()));
        // Stepping visits the same matches, in the recognised part too, and none in the heading.
        for (int start : starts) {
            frame->onClickNext();
            QCOMPARE(frame->editor()->textCursor().selectionStart(), start);
        }
        QVERIFY(boxes.isEmpty());
        frame->onClickNext();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("已经处于文件结尾。"));
        for (int i = starts.size() - 2; i >= 0; --i) {
            frame->onClickPrev();
            QCOMPARE(frame->editor()->textCursor().selectionStart(), starts[i]);
        }
    }

    // The setting is read when a preview starts; an entry that cannot be read still shows the main
    // text, with the reason in place of the recognised text.
    void recognisedTextFollowsTheSettingAndReportsADamagedEntry() {
        DataFolder data;
        data.cache(QByteArrayLiteral("正文 aa\r\n"));
        data.recognised(versionLine() + "图中 aa");
        auto frame = makeFrame();
        frame->setShowRecognised(true);
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QCOMPARE(frame->occurrences().size(), 2);
        frame->setShowRecognised(false);
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("正文 aa\n—— 图片文字识别 ——\n图中 aa"));
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("正文 aa\n"));

        data.recognised(versionLine() + QByteArray("bad \xff\xfe aa"));
        frame->setShowRecognised(true);
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        const QString text = frame->editor()->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("正文 aa\n—— 图片文字识别 ——\n识别文字加载失败：")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("UTF-8")), qPrintable(text));
        QCOMPARE(frame->occurrences().size(), 1);
    }

    void missingDocumentFailsWithItsPath() {
        DataFolder data;
        QFile::remove(data.document);
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QVERIFY(frame->editor()->toPlainText().startsWith(data.document + QStringLiteral("：加载失败。\n")));
        QVERIFY(frame->editor()->toPlainText().contains(QStringLiteral("无法打开文件")));
    }

    // A document whose name is GBK bytes (报告.docx from a Windows archive): the loader reads the bytes the
    // row carries; the shown path (with the Chinese name) names no file on disk.
    void documentNamedByItsBytes() {
        DataFolder data;
        data.cache(QByteArrayLiteral("aa in the cache"));
        const std::string native =
            QFile::encodeName(data.path()).toStdString() + "/docs/\xb1\xa8\xb8\xe6.docx";
        QVERIFY(std::rename(QFile::encodeName(data.document).constData(), native.c_str()) == 0);
        QCOMPARE(LoadTextThread::loadText(data.document, data.path(), false, nullptr, native),
                 QStringLiteral("aa in the cache"));
        QVERIFY(LoadTextThread::loadText(data.document, data.path(), false)
                    .startsWith(data.document + QStringLiteral("：加载失败。\n")));

        auto frame = makeFrame();
        QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
        frame->Search(true, data.path(), data.document, QStringLiteral("aa"), false, native);
        QVERIFY(done.wait(10000));
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("aa in the cache"));
    }

    // A text long enough to be laid in by pieces ends up exactly as a whole-document highlight would
    // leave it: same text, same occurrence list, same count.
    void largeTextMatchesWholeHighlight() {
        QByteArray text;
        for (int i = 0; i < 30000; ++i) {
            text += "第" + QByteArray::number(i) + "行 some filler text";
            if (i % 7 == 0)
                text += " 关键词 and 关键词";
            text += "\r\n";
        }
        DataFolder data;
        data.cache(text);
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("关键词")));

        QTextDocument whole;
        whole.setPlainText(QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        auto expected = std::make_shared<QVector<int>>();
        KeywordsHighlighter reference(QStringLiteral("关键词"), expected);
        reference.setDocument(&whole);
        reference.rehighlight();
        QCOMPARE(frame->editor()->toPlainText(), whole.toPlainText());
        QCOMPARE(frame->occurrences(), *expected);
        QCOMPARE(expected->size(), 2 * ((30000 + 6) / 7));
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("%1 个结果").arg(expected->size()));
        const QTextBlock last = frame->editor()->document()->findBlockByNumber(29995);
        QVERIFY(!last.layout()->formats().isEmpty());

        // Changing how the text is laid out does not count the matches again.
        child<QCheckBox>(*frame, "linewrap")->click();
        frame->zoomIn(2);
        QCOMPARE(frame->occurrences(), *expected);
    }

    // Text set from outside while a long text is loading (a new search shows the tips) wins, whether
    // the loader is still building the document or has handed it over without the frame taking it yet;
    // the load ends with the frame usable and its loader released.
    void setTextDuringLoadEndsTheLoad_data() {
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("while building") << 0;
        QTest::newRow("built, not yet taken") << 1500;
    }

    void setTextDuringLoadEndsTheLoad() {
        QFETCH(int, pauseMs);
        QByteArray text;
        for (int i = 0; i < 100000; ++i)
            text += "line aa " + QByteArray::number(i) + "\n";
        DataFolder data;
        data.cache(text);
        auto frame = makeFrame();
        QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
        frame->Search(true, data.path(), data.document, QStringLiteral("aa"), false);
        QThread::msleep(pauseMs);  // no event processing: a finished loader's hand-over stays queued
        QVERIFY(frame->isSearchRunning());
        QVERIFY(!frame->isEnabled());
        frame->setText(QStringLiteral("使用提示：aa"));
        QCOMPARE(done.size(), 1);
        QVERIFY(!frame->isSearchRunning());
        QVERIFY(frame->isEnabled());
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("使用提示：aa"));
        QCOMPARE(occurrences(*frame), (QList<int>{5}));
        QTest::qWait(50);
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("使用提示：aa"));
        QCOMPARE(done.size(), 1);
        // The next load goes through.
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QCOMPARE(frame->occurrences().size(), 100000);
    }

    void secondLoadWhileOneRunsIsRefused() {
        DataFolder first(QByteArrayLiteral("first"));
        first.cache(QByteArrayLiteral("first aa"));
        DataFolder second(QByteArrayLiteral("second"));
        second.cache(QByteArrayLiteral("second aa aa"));
        auto frame = makeFrame();
        QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
        frame->Search(true, first.path(), first.document, QStringLiteral("aa"), false);
        QVERIFY(!frame->isEnabled());
        frame->Search(true, second.path(), second.document, QStringLiteral("aa"), false);
        frame->Search();  // Return in the keyword box
        frame->Search(true, second.path(), second.document, QStringLiteral("  "), false);
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes[0].text, QStringLiteral("请等待当前加载完成"));
        QCOMPARE(boxes[1].text, QStringLiteral("请等待当前搜索完成"));
        QCOMPARE(boxes[2].text, QStringLiteral("关键词不允许为空或者全是空格"));
        QVERIFY(!frame->isEnabled());  // the running load enables it

        QVERIFY(done.wait(10000));
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("first aa"));
        QVERIFY(frame->isEnabled());
        QTest::qWait(50);
        QCOMPARE(done.size(), 1);

        // The next load goes through and replaces the finished loader.
        QVERIFY(load(*frame, second, QStringLiteral("aa")));
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("second aa aa"));
    }

    void returnInKeywordBoxHighlightsAgain() {
        DataFolder data;
        data.cache(QByteArrayLiteral("aa bb\nbb aa bb"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QCOMPARE(occurrences(*frame), (QList<int>{0, 9}));

        QLineEdit* box = child<QLineEdit>(*frame, "keywords");
        box->setText(QStringLiteral("bb"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(occurrences(*frame), (QList<int>{3, 6, 12}));
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("3 个结果"));
        QVERIFY(frame->isEnabled());

        box->setText(QStringLiteral(" \t"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("关键词不允许为空或者全是空格"));
        QVERIFY(frame->isEnabled());
        QCOMPARE(occurrences(*frame), (QList<int>{3, 6, 12}));

        box->setText(QStringLiteral("zz"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("0 个结果"));
        QVERIFY(!child<QPushButton>(*frame, "next")->isEnabled());
        QVERIFY(!child<QPushButton>(*frame, "prev")->isEnabled());
    }

    // A long text is highlighted again for the new keyword over several turns of the event loop: the
    // count arrives later, and the result equals a whole-document highlight, with the old keyword's
    // marks gone. Text set from outside meanwhile ends it, as it ends a load.
    void returnOnLongTextHighlightsAgainInPieces() {
        QByteArray text;
        for (int i = 0; i < 20000; ++i) {
            text += "line " + QByteArray::number(i) + (i % 5 == 0 ? " 旧词 filler\n" : " 新词 新词 filler\n");
        }
        DataFolder data;
        data.cache(text);
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("旧词")));
        QCOMPARE(frame->occurrences().size(), 4000);

        // One piece of 4096 characters per turn: the new highlight takes many turns.
        const int piece = PreviewFrame::layInPiece();
        const qint64 budget = PreviewFrame::turnBudget();
        PreviewFrame::setLayInPiece(4096);
        PreviewFrame::setTurnBudget(0);
        auto restore = qScopeGuard([&] {
            PreviewFrame::setLayInPiece(piece);
            PreviewFrame::setTurnBudget(budget);
        });
        QLineEdit* box = child<QLineEdit>(*frame, "keywords");
        QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
        box->setText(QStringLiteral("新词"));
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(frame->isSearchRunning());
        QCOMPARE(done.size(), 0);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().first().toInt(), 32000);

        QTextDocument whole;
        whole.setPlainText(QString::fromUtf8(text));
        auto expected = std::make_shared<QVector<int>>();
        KeywordsHighlighter reference(QStringLiteral("新词"), expected);
        reference.setDocument(&whole);
        reference.rehighlight();
        QCOMPARE(frame->occurrences(), *expected);
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("32000 个结果"));
        QVERIFY(frame->isEnabled());
        QVERIFY(frame->editor()->updatesEnabled());
        for (int line : {0, 1, 19995, 19999}) {
            const QTextBlock block = frame->editor()->document()->findBlockByNumber(line);
            const QTextBlock same = whole.findBlockByNumber(line);
            QCOMPARE(block.layout()->formats().size(), same.layout()->formats().size());
        }

        // Text set from outside while it runs wins.
        box->setText(QStringLiteral("filler"));
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(frame->isSearchRunning());
        frame->setText(QStringLiteral("使用提示：filler"));
        QCOMPARE(done.size(), 2);
        QVERIFY(!frame->isSearchRunning());
        QVERIFY(frame->isEnabled());
        QTest::qWait(50);
        QCOMPARE(done.size(), 2);
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("使用提示：filler"));
    }

    // ---- stepping ----

    void stepping() {
        DataFolder data;
        data.cache(QByteArrayLiteral("x aa\r\naa y aa\r\n"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        QLabel* result = child<QLabel>(*frame, "result");
        QCOMPARE(result->text(), QStringLiteral("3 个结果"));
        auto selection = [&] {
            const QTextCursor c = frame->editor()->textCursor();
            return qMakePair(c.anchor(), c.position());
        };

        QTest::mouseClick(child<QPushButton>(*frame, "next"), Qt::LeftButton);
        QCOMPARE(selection(), qMakePair(2, 4));
        QCOMPARE(result->text(), QStringLiteral("1/3"));
        QCOMPARE(child<QLabel>(*frame, "cursor")->text(), QStringLiteral("第1行,第5列"));

        QTest::mouseClick(child<QPushButton>(*frame, "prev"), Qt::LeftButton);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("注意"));
        QCOMPARE(boxes[0].text, QStringLiteral("已经处于文件开头。"));
        QCOMPARE(selection(), qMakePair(2, 4));

        frame->onClickNext();
        QCOMPARE(selection(), qMakePair(5, 7));
        QCOMPARE(result->text(), QStringLiteral("2/3"));
        frame->onClickNext();
        QCOMPARE(selection(), qMakePair(10, 12));
        QCOMPARE(result->text(), QStringLiteral("3/3"));
        frame->onClickNext();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[1].text, QStringLiteral("已经处于文件结尾。"));
        QCOMPARE(selection(), qMakePair(10, 12));
        frame->onClickPrev();
        QCOMPARE(selection(), qMakePair(5, 7));
        QCOMPARE(result->text(), QStringLiteral("2/3"));
    }

    // A keyword that can match empty text still steps from run to run and reaches the end.
    void steppingPassesOverEmptyMatches() {
        DataFolder data;
        data.cache(QByteArrayLiteral("bxxb\nbbx"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("x*")));
        QCOMPARE(occurrences(*frame), (QList<int>{1, 7}));
        frame->onClickNext();
        QCOMPARE(frame->editor()->textCursor().selectedText(), QStringLiteral("xx"));
        frame->onClickNext();
        QCOMPARE(frame->editor()->textCursor().selectionStart(), 7);
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("2/2"));
        frame->onClickNext();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("已经处于文件结尾。"));
    }

    // ---- long lines shown as several blocks ----

    // A line of 100 000 characters (surrogate pairs throughout, so that cuts meet them) between two short
    // lines: shown as many blocks, none split inside a pair, the long line numbered once; the caret's
    // label and a copied selection count in the text, not in the blocks.
    void longLineShownAsSeveralBlocks() {
        QString longLine;
        while (longLine.size() < 100000)
            longLine += QStringLiteral("a𠀀b ");
        longLine[50000] = QLatin1Char('Z');
        const QString text = QStringLiteral("第一行\n") + longLine + QStringLiteral("\n末行");
        DataFolder data;
        data.cache(text.toUtf8());
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("a")));
        QReadOnlyEditor* editor = frame->editor();
        QTextDocument* doc = editor->document();

        QVERIFY(doc->blockCount() >= 100000 / PreviewFrame::displayLine() + 2);
        QCOMPARE(editor->textBetween(0, doc->characterCount() - 1), text);
        QCOMPARE(occurrences(*frame).size(), text.count(QLatin1Char('a')));
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            QVERIFY(block.length() - 1 <= PreviewFrame::displayLine() + 1);
            QVERIFY(block.text().isEmpty() || !block.text().at(0).isLowSurrogate());
            const bool inLongLine = block.blockNumber() > 0 && block != doc->lastBlock();
            QCOMPARE(QReadOnlyEditor::isContinuation(block), inLongLine && block.blockNumber() > 1);
            QCOMPARE(editor->lineNumber(block), block.blockNumber() == 0 ? 1 : inLongLine ? 2 : 3);
        }

        // The caret on the marker, deep in a continuation block.
        const QTextCursor marker = doc->find(QStringLiteral("Z"));
        QVERIFY(QReadOnlyEditor::isContinuation(marker.block()));
        QTextCursor caret(doc);
        caret.setPosition(marker.selectionStart());
        editor->setTextCursor(caret);
        QCOMPARE(child<QLabel>(*frame, "cursor")->text(), QStringLiteral("第2行,第50001列"));

        // Copy: the whole text, and a selection from the first line across several display breaks.
        editor->selectAll();
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
        caret.setPosition(2);
        caret.setPosition(marker.selectionEnd(), QTextCursor::KeepAnchor);
        editor->setTextCursor(caret);
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), text.mid(2, 4 + 50001 - 2));
    }

    // A keyword over a display break, one or two characters before it, is found, counted once, marked
    // on every block it covers and selected whole by the stepping, whichever way the text came in: laid
    // in by pieces, highlighted again by Return, or set at once; also a keyword longer than two blocks.
    void matchAcrossDisplayBreak_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("keyword");
        const QString longer = QStringLiteral("关") +
                               QString(2 * PreviewFrame::displayLine() + 3, QLatin1Char('k')) +
                               QStringLiteral("词");
        for (const QString& way : {QStringLiteral("load"), QStringLiteral("return"), QStringLiteral("set")}) {
            QTest::newRow(qPrintable(way)) << way << QStringLiteral("关键词");
            QTest::newRow(qPrintable(way + QStringLiteral(", keyword over three breaks"))) << way << longer;
        }
    }

    void matchAcrossDisplayBreak() {
        QFETCH(QString, way);
        QFETCH(QString, keyword);
        const int block = PreviewFrame::displayLine();
        QString line;
        QList<int> starts;
        for (int k = 1; k <= 12; ++k) {
            const int breakAt = (line.size() / block + 1) * block;
            line += QString(breakAt - 1 - k % 2 - line.size(), QLatin1Char('x'));
            starts.append(line.size());
            line += keyword;
        }
        line += QStringLiteral("x");
        QString text = line + QLatin1Char('\n') + keyword;
        starts.append(line.size() + 1);

        DataFolder data;
        data.cache(text.toUtf8());
        auto frame = makeFrame();
        if (way == QLatin1String("set")) {
            QVERIFY(load(*frame, data, keyword));
            // Set texts keep their CR LF, which the document makes one line end.
            frame->setText(QString());
            frame->setText(QStringLiteral("起\r\n") + text);
            text.prepend(QStringLiteral("起\n"));
            for (int& start : starts)
                start += 2;
        } else {
            QVERIFY(load(*frame, data, way == QLatin1String("load") ? keyword : QStringLiteral("x")));
            child<QLineEdit>(*frame, "keywords")->setText(keyword);
            QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
            frame->Search();
            QVERIFY(done.count() == 1 || done.wait(10000));
        }
        QReadOnlyEditor* editor = frame->editor();
        QTextDocument* doc = editor->document();
        QVERIFY(doc->blockCount() > 12);
        QCOMPARE(frame->occurrences().size(), starts.size());

        // The marked characters, in the text's own positions.
        QString expected(text.size(), QLatin1Char('-'));
        for (int start : starts)
            expected.replace(start, keyword.size(), QString(keyword.size(), QLatin1Char('X')));
        QString marked;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            QString piece(b.length() - 1, QLatin1Char('-'));
            for (const QTextLayout::FormatRange& range : b.layout()->formats())
                piece.replace(range.start, range.length, QString(range.length, QLatin1Char('X')));
            if (b != doc->begin() && !QReadOnlyEditor::isContinuation(b))
                marked += QLatin1Char('-');
            marked += piece;
        }
        QCOMPARE(marked, expected);
        QCOMPARE(editor->textBetween(0, doc->characterCount() - 1), text);

        if (way != QLatin1String("load"))
            return;
        QLabel* result = child<QLabel>(*frame, "result");
        auto selected = [&] {
            const QTextCursor c = editor->textCursor();
            return editor->textBetween(c.selectionStart(), c.selectionEnd());
        };
        for (int k = 1; k <= starts.size(); ++k) {
            frame->onClickNext();
            QCOMPARE(selected(), keyword);
            QCOMPARE(result->text(), QStringLiteral("%1/%2").arg(k).arg(starts.size()));
        }
        frame->onClickNext();
        QCOMPARE(boxes.size(), 1);
        for (int k = starts.size() - 1; k >= 1; --k) {
            frame->onClickPrev();
            QCOMPARE(selected(), keyword);
            QCOMPARE(result->text(), QStringLiteral("%1/%2").arg(k).arg(starts.size()));
        }
    }

    // A word boundary at a display break is judged by the character before the break, as the stepping
    // judges it in the whole line: the "ab" right after the break is inside a word.
    void wordBoundaryAtDisplayBreak() {
        const int block = PreviewFrame::displayLine();
        DataFolder data;
        data.cache((QString(block, QLatin1Char('x')) + QStringLiteral("ab ab")).toUtf8());
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("\\bab")));
        QCOMPARE(frame->editor()->document()->blockCount(), 2);
        QCOMPARE(occurrences(*frame), QList<int>({block + 1 + 3}));
    }

    // ---- a text of many blocks: the editor takes its start, the rest is appended by pieces ----

    // Whatever the keyword and wherever the split falls (before the recognised text or inside it), the
    // count shown at once is the whole text's, the line numbers of what is in are right at any time,
    // and the text ends up as a frame that took it whole shows it: same blocks, marks, numbers; copied
    // as the cached text.
    void manyBlocksEndAsIfTakenWhole_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<int>("blocks");
        QTest::newRow("keyword") << QStringLiteral("关键词") << false << 100;
        QTest::newRow("anchored at line starts") << QStringLiteral("^第\\d+") << false << 100;
        QTest::newRow("over display breaks") << QStringLiteral("b 关键") << false << 100;
        QTest::newRow("recognised text after the split") << QStringLiteral("关键词") << true << 100;
        QTest::newRow("split inside the recognised text") << QStringLiteral("关键词") << true << 1200;
    }

    void manyBlocksEndAsIfTakenWhole() {
        QFETCH(QString, keyword);
        QFETCH(bool, recognised);
        QFETCH(int, blocks);
        const auto limits = manyBlocks(blocks);
        const QString text = manyBlocksText(7);
        const QString body = manyBlocksText(11);
        DataFolder data;
        data.cache(text.toUtf8());
        data.recognised(versionLine() + body.toUtf8());
        const QString shown =
            recognised ? text + qtextframe::recognisedHeading() + QLatin1Char('\n') + body : text;
        auto whole = loadWhole(data, keyword, recognised);
        QVERIFY(whole->occurrences().size() > 20);

        auto frame = makeFrame();
        frame->setShowRecognised(recognised);
        bool partAtCount = false;
        QVector<int> atCount;
        connect(frame.get(), &PreviewFrame::searchFinished, [&] {
            partAtCount = frame->isAppending() && frame->editor()->document()->blockCount() <
                                                      whole->editor()->document()->blockCount();
            atCount = frame->occurrences();
        });
        QSignalSpy complete(frame.get(), &PreviewFrame::textComplete);
        QVERIFY(load(*frame, data, keyword));
        QVERIFY(partAtCount);
        QCOMPARE(atCount, whole->occurrences());
        QCOMPARE(child<QLabel>(*frame, "result")->text(), child<QLabel>(*whole, "result")->text());

        // Midway, the blocks in so far are numbered as in the whole text.
        QCoreApplication::processEvents();
        QVERIFY(frame->isAppending());
        const QTextDocument* doc = frame->editor()->document();
        for (QTextBlock block = doc->begin(); block != doc->lastBlock(); block = block.next()) {
            const QTextBlock same = whole->editor()->document()->findBlockByNumber(block.blockNumber());
            QCOMPARE(frame->editor()->lineNumber(block), whole->editor()->lineNumber(same));
        }

        QVERIFY(complete.wait(10000));
        QVERIFY(!frame->isAppending());
        compareDocuments(*frame, *whole);
        QCOMPARE(frame->occurrences(), whole->occurrences());
        QReadOnlyEditor* editor = frame->editor();
        QCOMPARE(editor->textBetween(0, doc->characterCount() - 1), shown);
        editor->selectAll();
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), shown);
        // The caret's label deep in the appended part, in the last display block of a long line.
        QTextBlock continuation = doc->lastBlock();
        while (!QReadOnlyEditor::isContinuation(continuation))
            continuation = continuation.previous();
        for (PreviewFrame* f : {frame.get(), whole.get()}) {
            QTextCursor caret(f->editor()->document());
            caret.setPosition(continuation.position() + 1);
            f->editor()->setTextCursor(caret);
        }
        QVERIFY(continuation.blockNumber() > blocks);
        QCOMPARE(child<QLabel>(*frame, "cursor")->text(), child<QLabel>(*whole, "cursor")->text());
        QVERIFY(boxes.isEmpty());
    }

    // Stepping while the rest is still to come: from the end of what is in, the next match lies in
    // text not yet appended; each step selects what a frame with the whole text selects, with the same
    // label, up to the end of the text. A step whose match is not in yet waits for it without doing
    // the appending on the spot, which for a long text would hold the window for seconds.
    void manyBlocksSteppingReachesTextStillToCome() {
        const auto limits = manyBlocks(100);
        DataFolder data;
        data.cache(manyBlocksText(7).toUtf8());
        const QString keyword = QStringLiteral("b 关键");
        auto whole = loadWhole(data, keyword, false);
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, keyword));
        QVERIFY(frame->isAppending());

        const int start = frame->editor()->document()->characterCount() - 1;
        for (PreviewFrame* f : {frame.get(), whole.get()}) {
            QTextCursor caret(f->editor()->document());
            caret.setPosition(start);
            f->editor()->setTextCursor(caret);
        }
        auto selection = [](const PreviewFrame& f) {
            const QTextCursor c = f.editor()->textCursor();
            return qMakePair(c.anchor(), c.position());
        };
        int steps = 0;
        int waited = 0;
        while (boxes.isEmpty()) {
            whole->onClickNext();
            const bool atEnd = !boxes.isEmpty();
            frame->onClickNext();
            if (atEnd ? boxes.size() < 2 : selection(*frame) != selection(*whole)) {
                ++waited;
                QVERIFY(frame->isAppending());
                QTRY_VERIFY_WITH_TIMEOUT(atEnd ? boxes.size() == 2 : selection(*frame) == selection(*whole),
                                         10000);
            }
            QCOMPARE(selection(*frame), selection(*whole));
            QCOMPARE(child<QLabel>(*frame, "result")->text(), child<QLabel>(*whole, "result")->text());
            QCOMPARE(child<QLabel>(*frame, "cursor")->text(), child<QLabel>(*whole, "cursor")->text());
            ++steps;
        }
        QCOMPARE(boxes.size(), 2);  // both at the end
        QCOMPARE(boxes[0].text, QStringLiteral("已经处于文件结尾。"));
        QCOMPARE(boxes[1].text, QStringLiteral("已经处于文件结尾。"));
        QVERIFY(steps > 5);
        QVERIFY(waited > 0);
        QVERIFY(!frame->isAppending());
        compareDocuments(*frame, *whole);
    }

    // What replaces the text while its rest is still being appended ends the appending: a new load
    // shows only the new text, a text set from outside stays alone, and Return highlights the whole
    // text with the new keyword, which still comes in to its end.
    void manyBlocksAppendingEndsCleanly_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("new load") << QStringLiteral("load");
        QTest::newRow("new load of many blocks") << QStringLiteral("long load");
        QTest::newRow("text set") << QStringLiteral("set");
        QTest::newRow("return") << QStringLiteral("return");
        QTest::newRow("frame destroyed") << QStringLiteral("destroy");
    }

    void manyBlocksAppendingEndsCleanly() {
        QFETCH(QString, what);
        const auto limits = manyBlocks(100);
        const QString text = manyBlocksText(7);
        DataFolder data;
        data.cache(text.toUtf8());
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("关键词")));
        QCoreApplication::processEvents();
        QVERIFY(frame->isAppending());
        if (what != QLatin1String("return") && what != QLatin1String("destroy")) {
            // A step waiting for the text still to come goes with that text.
            QTextCursor caret(frame->editor()->document());
            caret.movePosition(QTextCursor::End);
            frame->editor()->setTextCursor(caret);
            frame->onClickNext();
            QVERIFY(!frame->editor()->textCursor().hasSelection());
        }

        if (what == QLatin1String("load")) {
            DataFolder other(QByteArrayLiteral("other"));
            other.cache(QByteArrayLiteral("短 aa\r\naa"));
            QVERIFY(load(*frame, other, QStringLiteral("aa")));
            QTest::qWait(200);
            QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("短 aa\naa"));
            QCOMPARE(occurrences(*frame), (QList<int>{2, 5}));
        } else if (what == QLatin1String("long load")) {
            DataFolder other(QByteArrayLiteral("other"));
            other.cache(manyBlocksText(3).toUtf8());
            QSignalSpy complete(frame.get(), &PreviewFrame::textComplete);
            QVERIFY(load(*frame, other, QStringLiteral("关键词")));
            QVERIFY(complete.wait(10000));
        } else if (what == QLatin1String("set")) {
            frame->setText(QStringLiteral("使用提示：关键词"));
            QTest::qWait(200);
            QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("使用提示：关键词"));
            QCOMPARE(occurrences(*frame), (QList<int>{5}));
        } else if (what == QLatin1String("return")) {
            auto whole = loadWhole(data, QStringLiteral("ab"), false);
            QSignalSpy done(frame.get(), &PreviewFrame::searchFinished);
            QLineEdit* box = child<QLineEdit>(*frame, "keywords");
            box->setText(QStringLiteral("ab"));
            QTest::keyClick(box, Qt::Key_Return);
            QVERIFY(done.wait(10000));
            QVERIFY(!frame->isAppending());
            QCOMPARE(frame->occurrences(), whole->occurrences());
            QCOMPARE(child<QLabel>(*frame, "result")->text(), child<QLabel>(*whole, "result")->text());
            QVERIFY(frame->editor()->updatesEnabled());
            compareDocuments(*frame, *whole);
        } else {
            frame.reset();
            QTest::qWait(50);
            return;
        }
        QVERIFY(!frame->isAppending());
        QVERIFY(frame->isEnabled());
        QVERIFY(boxes.isEmpty());
        QVERIFY(!frame->editor()->textCursor().hasSelection());
    }

    // ---- settings ----

    void initWritesNothing() {
        store->setValue(QStringLiteral("_fontsize"), qlonglong(33));
        store->setValue(QStringLiteral("_linewrap"), true);
        PreviewFrame frame;
        frame.Init(12, QStringLiteral("Noto Sans"), false, false, store.get());
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 33);
        QCOMPARE(store->getBool(QStringLiteral("_linewrap")), true);
        QCOMPARE(store->getBool(QStringLiteral("_linenumber")), true);
        QCOMPARE(frame.editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(!child<QCheckBox>(frame, "linewrap")->isChecked());
        QVERIFY(!child<QCheckBox>(frame, "linenumber")->isChecked());
        QCOMPARE(frame.editor()->font().pointSize(), 12);
        QCOMPARE(child<QLabel>(frame, "result")->text(), QStringLiteral("0 个结果"));

        // A stored family the system lacks: the box names the family the editor really uses.
        PreviewFrame other;
        other.Init(12, QStringLiteral("宋体"), true, true, store.get());
        QCOMPARE(child<QFontComboBox>(other, "fontComboBox")->currentFont().family(),
                 QFontInfo(other.editor()->font()).family());
        QCOMPARE(store->getString(QStringLiteral("_fontfamily")), QStringLiteral("宋体"));
    }

    void settingsWrittenAtOnce() {
        auto frame = makeFrame();
        QCheckBox* wrap = child<QCheckBox>(*frame, "linewrap");
        QCheckBox* number = child<QCheckBox>(*frame, "linenumber");

        wrap->click();
        QCOMPARE(store->getBool(QStringLiteral("_linewrap")), false);
        QCOMPARE(frame->editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
        wrap->click();
        QCOMPARE(store->getBool(QStringLiteral("_linewrap")), true);
        QCOMPARE(frame->editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        number->click();
        QCOMPARE(store->getBool(QStringLiteral("_linenumber")), false);
        QCOMPARE(frame->editor()->viewport()->geometry().left(), frame->editor()->contentsRect().left());
        number->click();
        QCOMPARE(store->getBool(QStringLiteral("_linenumber")), true);

        QFontComboBox* fonts = child<QFontComboBox>(*frame, "fontComboBox");
        const QString other = fonts->itemText(fonts->currentIndex() == 0 ? 1 : 0);
        fonts->setCurrentFont(QFont(other));
        QCOMPARE(store->getString(QStringLiteral("_fontfamily")), fonts->currentFont().family());
        QCOMPARE(frame->editor()->font().family(), fonts->currentFont().family());
        QCOMPARE(frame->editor()->font().pointSize(), 12);

        frame->zoomIn(1);
        QCOMPARE(frame->editor()->font().pointSize(), 13);
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 13);
        frame->zoomOut();
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 12);
    }

    void zoomStopsAtOnePoint() {
        PreviewFrame frame;
        frame.Init(1, QStringLiteral("Noto Sans"), true, true, store.get());
        frame.zoomIn(-1);
        QCOMPARE(frame.editor()->font().pointSize(), 1);
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 1);
        frame.zoomIn(-1);
        frame.zoomIn(1);  // one step back up takes effect at once
        QCOMPARE(frame.editor()->font().pointSize(), 2);
        QCOMPARE(store->getInt(QStringLiteral("_fontsize")), 2);
    }

    // ---- the preview's text from outside ----

    void setTextKeepsLabelAndButtons() {
        DataFolder data;
        data.cache(QByteArrayLiteral("aa aa"));
        auto frame = makeFrame();
        QVERIFY(load(*frame, data, QStringLiteral("aa")));
        frame->setText(QStringLiteral("使用提示：\n\naa"));
        QCOMPARE(frame->editor()->toPlainText(), QStringLiteral("使用提示：\n\naa"));
        QCOMPARE(child<QLabel>(*frame, "result")->text(), QStringLiteral("2 个结果"));
        QVERIFY(child<QPushButton>(*frame, "next")->isEnabled());
        QCOMPARE(occurrences(*frame), (QList<int>{7}));  // marks in the new text only
        frame->clear();
        QVERIFY(frame->occurrences().isEmpty());
    }

    // ---- the loader ----

    void destroyedFrameLeavesNoLoaderBehind_data() {
        QTest::addColumn<int>("pauseMs");  // 0: destroyed while reading; else after the text was handed over
        QTest::newRow("while reading") << 0;
        QTest::newRow("while waiting to be resumed") << 300;
    }

    void destroyedFrameLeavesNoLoaderBehind() {
        QFETCH(int, pauseMs);
        DataFolder data(QByteArray(8 << 20, 'x'));
        data.cache(QByteArrayLiteral("aa"));
        auto frame = makeFrame();
        frame->Search(true, data.path(), data.document, QStringLiteral("aa"), false);
        QThread::msleep(pauseMs);  // no event processing: a finished loader stays blocked in its wait
        QElapsedTimer timer;
        timer.start();
        frame.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCoreApplication::processEvents();  // the queued hand-over to a dead frame goes nowhere
    }

    void resumeBeforeOrAfterTheWaitNeverBlocks() {
        DataFolder data;
        data.cache(QByteArrayLiteral("aa"));
        // Resumed before it even started: it hands over its text and ends without waiting.
        LoadTextThread early(data.document, data.path(), false);
        early.resume();
        QSignalSpy complete(&early, &LoadTextThread::complete);
        early.start();
        QVERIFY(early.wait(5000));
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0][0].toString(), QStringLiteral("aa"));

        // Resumed only after it handed over its text: it waits until then.
        LoadTextThread late(data.document, data.path(), false);
        QSignalSpy lateComplete(&late, &LoadTextThread::complete);
        late.start();
        QTRY_COMPARE(lateComplete.size(), 1);
        QVERIFY(!late.wait(100));
        late.resume();
        QVERIFY(late.wait(5000));
        late.resume();  // harmless after the end
    }
};

QTEST_MAIN(TestQTextFrame)
#include "test_qtextframe.moc"
