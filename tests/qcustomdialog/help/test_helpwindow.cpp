// The help window: relative links pointed at the program folder, a file without links shown as
// written, pictures found whatever the working folder, the open-file button, a missing file.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "qcustomdialog/HelpWindow.h"
#include "ui_help.h"

using qcustomdialog::help::RelayUpdateThread;

namespace {

// QVERIFY in this helper returns only from the helper: a failed open marks the test as failed, but
// the calling test runs on. The file is opened without text mode, so line ends such as "\r\n"
// reach the disk as given, and it is closed when the helper returns, before a loader can start on
// it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// The loader is tested alone with start() and wait(), which need no event loop. The window loads
// in the background, so its tests poll the browser's text with the QTRY macros instead of reading
// it once after construction.
class TestHelpWindow : public QObject {
    Q_OBJECT

  private slots:
    void rewriteLinks_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // The folder handed to rewriteLinks() is "/opt/Luma Dex"; as a file URL its blank has to
        // appear as %20, and each rewritten link starts with this base.
        const QString base = QStringLiteral("file:///opt/Luma%20Dex");
        QTest::newRow("picture") << QStringLiteral("![a](./icon/doc.png)")
                                 << QStringLiteral("![a](") + base + QStringLiteral("/icon/doc.png)");
        // Both backslashes of the target turn into slashes, and the words around the link stay as
        // they are.
        QTest::newRow("backslash") << QStringLiteral("see [x](.\\docs\\a.md) now")
                                   << QStringLiteral("see [x](") + base + QStringLiteral("/docs/a.md) now");
        // Every link on the line is rewritten, not just the first. The blank in "b c.md" stays a
        // blank although the one in the folder is encoded.
        QTest::newRow("two on a line") << QStringLiteral("[a](./a.md) and [b](./b c.md)")
                                       << QStringLiteral("[a](") + base + QStringLiteral("/a.md) and [b](") +
                                              base + QStringLiteral("/b c.md)");
        // The quoted title is not part of the path: its Chinese characters stay readable, while
        // those in a file name are percent-encoded, as the "chinese name" row shows.
        QTest::newRow("title kept") << QStringLiteral("![p](./icon/x.png \"标题\")")
                                    << QStringLiteral("![p](") + base +
                                           QStringLiteral("/icon/x.png \"标题\")");
        QTest::newRow("fragment kept") << QStringLiteral("[s](./HELP.md#一)")
                                       << QStringLiteral("[s](") + base + QStringLiteral("/HELP.md#一)");
        // The name becomes its UTF-8 bytes, three for each character: E8 AF B4 and E6 98 8E.
        QTest::newRow("chinese name")
            << QStringLiteral("[说明](./说明.md)")
            << QStringLiteral("[说明](") + base + QStringLiteral("/%E8%AF%B4%E6%98%8E.md)");
        // With nothing between "./" and the blank, the marker is replaced by the bare folder
        // without a trailing slash. The https link on the same line is left alone.
        QTest::newRow("marker without target")
            << QStringLiteral("[web](https://example.org/a.png) (./ no) ")
            << QStringLiteral("[web](https://example.org/a.png) (") + base + QStringLiteral(" no) ");
        // Only an opening bracket followed directly by "./" or ".\" counts, so an absolute path, a
        // parent path and a name starting with a dot pass through unchanged.
        QTest::newRow("absolute untouched") << QStringLiteral("[a](/etc/a.md) (../up.md) (.hidden)")
                                            << QStringLiteral("[a](/etc/a.md) (../up.md) (.hidden)");
    }
    void rewriteLinks() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(RelayUpdateThread::rewriteLinks(line, QStringLiteral("/opt/Luma Dex")), expected);
    }

    void fileWithoutLinksShownAsWritten() {
        QTemporaryDir dir;
        // Text that resembles a link without being one: brackets around plain words, a "./" path
        // outside brackets, and a "\r\n" among "\n" line ends. All of it must come out unchanged.
        const QByteArray plain = "# 标题\n\n第一行 (不是链接) ./icon/x.png\r\n\n- 项目\n";
        writeFile(dir.filePath(QStringLiteral("a.md")), plain);
        RelayUpdateThread loader(dir.filePath(QStringLiteral("a.md")), dir.path());
        QSignalSpy spy(&loader, &RelayUpdateThread::complete);
        loader.start();
        QVERIFY(loader.wait(10000));
        // The spy is connected directly and needs no event loop, so a signal emitted during the
        // run is already counted once wait() has returned.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8(plain));
    }

    // The help file's picture resolves to the file under the program folder even though the working
    // folder is elsewhere and the program folder's path holds a blank.
    void pictureResolvesAgainstProgramFolder() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("Luma Dex"));
        QVERIFY(QDir().mkpath(program + QStringLiteral("/icon")));
        // The unusual size of 3 by 2 identifies this picture when it is decoded again at the end.
        QImage picture(3, 2, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(program + QStringLiteral("/icon/doc.png")));
        writeFile(program + QStringLiteral("/HELP.md"), "# 说明\n\n![文档](./icon/doc.png) 文档\n");

        HelpWindow window(program + QStringLiteral("/HELP.md"), nullptr, program);
        QCOMPARE(window.windowTitle(), QStringLiteral("使用说明"));
        QCOMPARE(window.child->lineEdit->text(), program + QStringLiteral("/HELP.md"));
        QTRY_VERIFY(window.child->textBrowser->toPlainText().contains(QStringLiteral("说明")));
        const QString html = window.child->textBrowser->toHtml();
        const int at = html.indexOf(QStringLiteral("<img src=\""));
        QVERIFY2(at >= 0, qPrintable(html));
        // The searched text `<img src="` is 10 characters long, so the address starts at at + 10
        // and runs to the next quote. With at = 40 and that quote at 90, mid() takes 40 characters
        // from position 50.
        const QString src = html.mid(at + 10, html.indexOf(QLatin1Char('"'), at + 10) - at - 10);
        // toLocalFile() decodes %20 back to a blank, which allows a comparison with the plain
        // path.
        QCOMPARE(QUrl(src).toLocalFile(), program + QStringLiteral("/icon/doc.png"));
        const QVariant loaded =
            window.child->textBrowser->loadResource(QTextDocument::ImageResource, QUrl(src));
        // The browser hands the file's bytes to the document, which decodes them.
        QCOMPARE(QImage::fromData(loaded.toByteArray()).size(), QSize(3, 2));
    }

    // "打开": a chosen file replaces the text; a cancelled dialog empties the path box and keeps the text.
    void openFile() {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("HELP.md")), "帮助正文\n");
        writeFile(dir.filePath(QStringLiteral("other.txt")), "另一个文件\n");
        HelpWindow window(dir.filePath(QStringLiteral("HELP.md")), nullptr, dir.path());
        QTRY_COMPARE(window.child->textBrowser->toPlainText(), QStringLiteral("帮助正文"));

        QString offeredFilter;
        QString answer = dir.filePath(QStringLiteral("other.txt"));
        // Replaces the file dialog, so the test needs no user. It captures by reference: changing
        // `answer` later changes what the next press of the button receives.
        window.chooseFile = [&](QWidget*, const QString& caption, const QString&, const QString& filter) {
            // A failing QCOMPARE executes a return without a value, which a lambda returning a
            // QString cannot contain, hence the inner lambda.
            [&] { QCOMPARE(caption, QStringLiteral("打开文件")); }();
            offeredFilter = filter;
            return answer;
        };
        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QVERIFY(offeredFilter.startsWith(QStringLiteral("文本类型 (")));
        QVERIFY(offeredFilter.contains(QStringLiteral("*.txt")) &&
                offeredFilter.contains(QStringLiteral("*.md")) &&
                offeredFilter.contains(QStringLiteral("*.html")));
        QCOMPARE(window.child->lineEdit->text(), answer);
        QTRY_COMPARE(window.child->textBrowser->toPlainText(), QStringLiteral("另一个文件"));

        // An empty path is what a cancelled dialog returns.
        answer.clear();
        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QCOMPARE(window.child->lineEdit->text(), QString());
        // The text is expected to stay the same, so there is no change to poll for; the fixed wait
        // gives an unwanted load time to show itself.
        QTest::qWait(200);
        QCOMPARE(window.child->textBrowser->toPlainText(), QStringLiteral("另一个文件"));
    }

    void missingFileShowsNothing() {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("none/HELP.md"));
        RelayUpdateThread loader(missing, dir.path());
        QSignalSpy spy(&loader, &RelayUpdateThread::complete);
        loader.start();
        QVERIFY(loader.wait(10000));
        QCOMPARE(spy.count(), 0);

        HelpWindow window(missing, nullptr, dir.path());
        QTest::qWait(200);
        QCOMPARE(window.child->textBrowser->toPlainText(), QString());
        QCOMPARE(window.child->lineEdit->text(), missing);
    }

    // A window closed while its loader reads is gone at once; the loader ends on its own.
    void closeWhileLoading() {
        QTemporaryDir dir;
        // Four MiB give the loader enough work that it is likely to be still busy when the window
        // closes.
        writeFile(dir.filePath(QStringLiteral("HELP.md")), QByteArray(4 * 1024 * 1024, 'a'));
        QPointer<HelpWindow> window =
            new HelpWindow(dir.filePath(QStringLiteral("HELP.md")), nullptr, dir.path());
        window->show();
        QVERIFY(window->close());
        // The window's deletion may need a turn of the event loop, which the polling provides.
        QTRY_VERIFY(window.isNull());
        // Keeps the events running and the folder in place while the loader finishes, so that a
        // late delivery to the deleted window would happen inside this test.
        QTest::qWait(500);
    }
};

QTEST_MAIN(TestHelpWindow)
#include "test_helpwindow.moc"
