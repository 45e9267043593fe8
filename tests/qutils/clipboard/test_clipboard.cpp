// The clipboard block of the Windows shell, byte for byte; the Linux clipboard formats; opening
// files and folders with the desktop's default application.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "qutils/clipboard.h"

namespace {
// The 20 bytes that come before the paths, as little-endian 32-bit numbers: 0x14 = 20 is the
// offset of the path list from the start of the block, then come a drop point of 0,0 and a zero
// flag, and the final 1 says that the paths are UTF-16.
QByteArray header() {
    return QByteArray::fromHex(
        "14000000"
        "00000000"
        "00000000"
        "00000000"
        "01000000");
}
}  // namespace

// Each private slot runs as a test of its own; a slot ending in _data fills the table for the slot
// it is named after.
class TestClipboard : public QObject {
    Q_OBJECT
  private slots:
    // Each path is UTF-16 little endian closed by a two-byte zero, and one more two-byte zero
    // closes the list.
    void dropFilesBlock_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QByteArray>("files");  // the bytes after the header
        QTest::newRow("one path") << QStringList{"C:\\a.txt"}
                                  << QByteArray::fromHex(
                                         "43003a005c0061002e00740078007400"
                                         "0000"
                                         "0000");
        // The slash must come out as 5c00, so the bytes equal those of the row above.
        QTest::newRow("forward slashes") << QStringList{"C:/a.txt"}
                                         << QByteArray::fromHex(
                                                "43003a005c0061002e00740078007400"
                                                "0000"
                                                "0000");
        // Only one zero separates the paths; the second zero in a row comes after the last. "/b"
        // turns into 5c00 6200.
        QTest::newRow("two paths") << QStringList{"a", "/b"}
                                   << QByteArray::fromHex(
                                          "6100"
                                          "0000"
                                          "5c006200"
                                          "0000"
                                          "0000");
        // U+1F600 needs a surrogate pair, D83D DE00, stored low byte first as 3dd8 00de.
        QTest::newRow("chinese and beyond the basic plane")
            << QStringList{QStringLiteral("D:\\文档\U0001F600")}
            << QByteArray::fromHex(
                   "44003a005c00"
                   "8765"
                   "6368"
                   "3dd8"
                   "00de"
                   "0000"
                   "0000");
        // With no path there is only the zero that closes the list.
        QTest::newRow("no paths") << QStringList{} << QByteArray::fromHex("0000");
    }
    // Compared as hex so that a mismatch prints readable bytes.
    void dropFilesBlock() {
        QFETCH(QStringList, paths);
        QFETCH(QByteArray, files);
        QCOMPARE(qutils::dropfiles_block(paths).toHex(), (header() + files).toHex());
    }

    // 20 bytes of header, 8 characters of 2 bytes, then two zeros of 2 bytes: 20 + 16 + 4 = 40.
    void singlePathBlockIsFortyBytesEndingInZeros() {
        const QByteArray block = qutils::dropfiles_block({QStringLiteral("C:\\a.txt")});
        QCOMPARE(block.size(), 40);
        QCOMPARE(block.right(4), QByteArray(4, '\0'));
    }

    void linuxFormats() {
        const std::vector<std::string> paths{"/tmp/报告 1.docx", "/tmp/b#.txt",
                                             "/tmp/\xd4\xa4\xcb\xe3.txt"};  // GBK bytes of 预算
        // The data never goes to a clipboard here, so the test has to delete it.
        std::unique_ptr<QMimeData> mime(qutils::clipboard_files_mime(paths));
        // The third address is left to the byte comparisons below, since its name is not UTF-8.
        QCOMPARE(mime->urls().mid(0, 2), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/报告 1.docx")),
                                                      QUrl::fromLocalFile(QStringLiteral("/tmp/b#.txt"))}));
        // The addresses carry the exact bytes, also those that are not UTF-8.
        QCOMPARE(mime->data(QStringLiteral("text/uri-list")),
                 QByteArray("file:///tmp/%E6%8A%A5%E5%91%8A%201.docx\r\nfile:///tmp/b%23.txt\r\n"
                            "file:///tmp/%D4%A4%CB%E3.txt\r\n"));
        // The verb comes first and line feeds only separate the entries: none follows the last,
        // whereas the list above ends every entry with CR LF.
        QCOMPARE(mime->data(QStringLiteral("x-special/gnome-copied-files")),
                 QByteArray("copy\nfile:///tmp/%E6%8A%A5%E5%91%8A%201.docx\nfile:///tmp/b%23.txt\n"
                            "file:///tmp/%D4%A4%CB%E3.txt"));
        // Plain text cannot carry raw bytes, so here the GBK name appears decoded.
        QCOMPARE(mime->text(), QStringLiteral("/tmp/报告 1.docx\n/tmp/b#.txt\n/tmp/预算.txt"));
    }

    void setClipboardFilesReplacesTheContents() {
        // Text set beforehand shows that the old contents are gone, not merely added to.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QVERIFY(qutils::setClipboardFiles({"/tmp/x.txt"}));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime);
        QCOMPARE(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))});
        QCOMPARE(mime->text(), QStringLiteral("/tmp/x.txt"));
    }

    void shellOpen() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QList<QUrl> opened;
        bool answer = true;
        // Stands in for the desktop: it records each address and returns whatever answer holds at
        // that moment.
        qutils::set_url_opener([&](const QUrl& url) {
            opened << url;
            return answer;
        });
        QString error;
        QVERIFY(qutils::shell_open(file, &error));
        QVERIFY(qutils::shell_open(dir.path(), &error));
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.path())}));

        const QString missing = dir.filePath(QStringLiteral("gone.txt"));
        // A missing path fails before the opener is called, so the count stays at 2.
        QVERIFY(!qutils::shell_open(missing, &error));
        QCOMPARE(error, QStringLiteral("无法打开文件（没有那个文件或目录）\n") + missing);
        QCOMPARE(opened.size(), 2);

        // A name that is no text reaches the opener byte for byte; an empty path names nothing.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/\xff\xfe.txt";
        // Created with fopen because the name has to reach the file system as raw bytes.
        std::FILE* created = std::fopen(raw.constData(), "w");
        QVERIFY(created != nullptr);
        std::fclose(created);
        QVERIFY(qutils::shell_open(raw, &error));
        QCOMPARE(opened.size(), 3);
        // The slash is exempt from encoding; the bytes FF FE appear as %FF%FE.
        QCOMPARE(opened[2].toEncoded(), "file://" + QUrl::toPercentEncoding(dir.path(), "/") + "/%FF%FE.txt");
        QVERIFY(!qutils::shell_open(QByteArray(), &error));
        QCOMPARE(error, QStringLiteral("无法打开文件（没有那个文件或目录）\n"));
        QCOMPARE(opened.size(), 3);

        // From here on the opener reports failure; a folder has its own message, whose reason in
        // brackets is not compared.
        answer = false;
        QVERIFY(!qutils::shell_open(dir.path(), &error));
        QVERIFY2(error.startsWith(QStringLiteral("无法打开文件夹（")), qPrintable(error));
        QVERIFY(error.endsWith(QStringLiteral("）\n") + dir.path()));
        // The opener refers to local variables of this method, so it must not outlive them.
        qutils::set_url_opener({});
    }
};

// Supplies the application object that the clipboard calls need.
QTEST_MAIN(TestClipboard)
#include "test_clipboard.moc"
