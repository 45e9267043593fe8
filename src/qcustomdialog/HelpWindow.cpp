/*
 * Reads a help text on a worker thread and shows it as Markdown. load starts the thread, whose run
 * reads the file, turns links relative to the program folder into file addresses and emits
 * complete; the window then sets the text and afterwards sizes the pictures, because that step
 * walks the finished document. The first document and any file picked later take this same path. A
 * file that is too large or cannot be read emits nothing, so the browser keeps what it showed.
 */
#include "qcustomdialog/HelpWindow.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "qutils/paths.h"
#include "ui_help.h"

namespace qcustomdialog::help {

RelayUpdateThread::RelayUpdateThread(const QString& filepath, const QString& programDir, QObject* parent)
    : QThread(parent), filepath(filepath), programDir_(programDir) {}

QString RelayUpdateThread::rewriteLinks(const QString& text, const QString& programDir) {
    static const QString kMarkers[] = {QStringLiteral("(./"), QStringLiteral("(.\\")};
    QString out;
    out.reserve(text.size());
    int pos = 0;
    while (pos < text.size()) {
        int at = -1;
        for (const QString& marker : kMarkers) {
            const int found = text.indexOf(marker, pos);
            // Keeps the nearer of the two markers, so links in both spellings are handled in text
            // order and none is skipped.
            if (found >= 0 && (at < 0 || found < at)) {
                at = found;
            }
        }
        if (at < 0) {
            out += text.midRef(pos);
            break;
        }
        const int start = at + 3;  // after "(./"
        int end = start;
        // Stopping at a space as well as at ")" keeps a link title out of the file name: in
        // (./a.png "Title") the target is just a.png.
        while (end < text.size() && text[end] != QLatin1Char(')') && !text[end].isSpace()) {
            ++end;
        }
        QString target = text.mid(start, end - start);
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A "#part" or "?query" stays a fragment of the address, not a part of the file name.
        QString tail;
        // The cut has to come before the address is built, since fromLocalFile would treat "#" as
        // part of the file name and encode it.
        const int cut = target.indexOf(QRegularExpression(QStringLiteral("[#?]")));
        if (cut >= 0) {
            tail = target.mid(cut);
            target.truncate(cut);
        }
        const QString absolute = QDir::cleanPath(QDir(programDir).absoluteFilePath(target));
        out += text.midRef(pos, at - pos);
        out += QLatin1Char('(');
        // Encoding turns a space in the program folder's path into %20; a bare space would end the
        // Markdown link target early.
        out += QString::fromLatin1(QUrl::fromLocalFile(absolute).toEncoded(QUrl::FullyEncoded));
        out += tail;
        // Leaves the closing ")" or space for the next round to copy. It lies at least three
        // characters past the marker's start, so the loop always moves on.
        pos = end;
    }
    return out;
}

void RelayUpdateThread::run() {
    QFile file(filepath);
    // The size is tested first, so a file over the limit is never opened. A missing file reports
    // size 0 and then fails to open.
    if (file.size() > kMaxBytes || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; without this test a read that broke off would be
    // shown as if it were the whole text.
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    // Invalid UTF-8 shows as replacement characters rather than nothing at all.
    const QString text = QString::fromUtf8(bytes);
    emit complete(rewriteLinks(text, programDir_));
}

}  // namespace qcustomdialog::help

HelpWindow::HelpWindow(const QString& HelpPath, QWidget* parent, const QString& programDir)
    : QMainWindow(parent),
      child(std::make_unique<Ui_HelpWindow>()),
      file(QFileInfo(HelpPath).absoluteFilePath()),
      programDir_(programDir.isEmpty() ? qutils::paths::programDir() : programDir) {
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("使用说明"));
    child->lineEdit->setText(file);
    chooseFile = [](QWidget* owner, const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, caption, start, filter);
    };
    connect(child->pushButton, &QPushButton::clicked, this, &HelpWindow::openfile);
    // The load needs child and programDir_, so it comes last. It only starts the thread, and the
    // text arrives after the constructor has returned.
    RelayUpdate();
}

HelpWindow::~HelpWindow() = default;

// openfile does not change file, so calling this again goes back to the document the window was
// opened with.
void HelpWindow::RelayUpdate() {
    load(file);
}

void HelpWindow::openfile() {
    const QString path = chooseFile(this, QStringLiteral("打开文件"), QDir::currentPath(),
                                    QStringLiteral("文本类型 (*.txt *.md *.markdown *.html)"));
    child->lineEdit->setText(path);
    if (!path.isEmpty()) {
        load(path);
    }
}

// Links in any loaded file are resolved against programDir_, not against the folder that file lies
// in.
void HelpWindow::load(const QString& path) {
    // The loader has no parent: it outlives a window closed while it reads and deletes itself when
    // its thread has ended; the window's connection goes with the window.
    auto* loader = new qcustomdialog::help::RelayUpdateThread(path, programDir_);
    // The signal is emitted on the worker thread while the window lives in the GUI thread, so Qt
    // queues the call and the lambda may touch the widgets.
    connect(loader, &qcustomdialog::help::RelayUpdateThread::complete, this, [this](const QString& text) {
        child->textBrowser->setMarkdown(text);
        fitInlineImages(child->textBrowser);
    });
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    loader->start();
}

void HelpWindow::fitInlineImages(QTextBrowser* browser) {
    // A picture in a line of text (a folder icon in a sentence, a file-type icon in a table cell) is
    // drawn at the height of that text, whatever its file's size; its width keeps its proportions.
    QTextDocument* doc = browser->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) {
                continue;
            }
            // Starts from the fragment's own format, so the picture's name and other properties
            // survive when the format is written back.
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const int height = QFontMetrics(fragment.charFormat().font()).height();
            const QVariant resource = doc->resource(QTextDocument::ImageResource, QUrl(image.name()));
            // Stays empty when the resource is missing or cannot be decoded, which selects the
            // square fallback for the width.
            QSize natural;
            if (resource.canConvert<QImage>() && !resource.value<QImage>().isNull()) {
                natural = resource.value<QImage>().size();
            } else if (resource.canConvert<QPixmap>() && !resource.value<QPixmap>().isNull()) {
                natural = resource.value<QPixmap>().size();
            } else if (resource.type() == QVariant::ByteArray) {
                natural = QImage::fromData(resource.toByteArray()).size();
            }
            image.setHeight(height);
            // A 64 by 32 picture in text 16 high gets width 64 * 16 / 32 = 32. Multiplying first
            // keeps the integer division from losing the proportion, and the isEmpty test also
            // prevents a division by zero.
            image.setWidth(natural.isEmpty() ? height : natural.width() * height / natural.height());
            QTextCursor cursor(doc);
            cursor.setPosition(fragment.position());
            // Selects the whole fragment, as setCharFormat applies to the selected characters.
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
}
