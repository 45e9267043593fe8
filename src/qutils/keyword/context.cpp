/*
 * Finds the lines of a document's cached text that hold a match and formats them for display. The
 * document is hashed, the hash leads to its cache entries, and context_lines_in_file does the
 * reading and matching; the two formatters turn the resulting lines into plain or rich text.
 * Positions in marks count UTF-16 units of the cut line, so they index a QString directly.
 */
#include "qutils/keyword/context.h"

#include <QDir>

#include "qutils/ocr/ocr.h"
#include "qutils/searchthread.h"

namespace qutils::keyword {

std::vector<ContextLine> document_context(const QString& dataDir, const std::string& native,
                                          const Query& query, std::size_t most) {
    // Declared outside the try, so lines already taken from the main text survive a failure on the
    // recognised text.
    std::vector<ContextLine> lines;
    try {
        const std::string digest = textcache::md5_file(native);
        const std::string data = QFile::encodeName(QDir(dataDir).absolutePath()).toStdString();
        lines = context_lines_in_file(data + "/.temp/" + digest, query, most);
        const std::string recognised = ocr::entry_path(data, digest);
        if (lines.size() < most && QFile::exists(QFile::decodeName(recognised.c_str()))) {
            // The first line of a recognition entry is its version, never the document's text.
            for (ContextLine& line : context_lines_in_file(recognised, query, most - lines.size())) {
                lines.push_back(std::move(line));
            }
        }
    } catch (const std::exception&) {
        // Context is a courtesy: a file that changed or went away has none.
    }
    return lines;
}

QString context_text(const ContextLine& line) {
    QString text = QString::fromUtf16(line.text.data(), int(line.text.size()));
    if (line.cut_before) {
        text.prepend(QChar(0x2026));
    }
    if (line.cut_after) {
        text.append(QChar(0x2026));
    }
    return text;
}

QString context_html(const std::vector<ContextLine>& lines) {
    QStringList out;
    for (const ContextLine& line : lines) {
        const QString text = QString::fromUtf16(line.text.data(), int(line.text.size()));
        QString html = line.cut_before ? QString(QChar(0x2026)) : QString();
        int at = 0;
        // The marks must ascend without overlap, as match_line yields them. Each stretch is
        // escaped by itself, since escaping the whole text first would shift the positions.
        for (const auto& mark : line.marks) {
            html += text.mid(at, mark.first - at).toHtmlEscaped();
            html += QStringLiteral("<b>") + text.mid(mark.first, mark.second).toHtmlEscaped() +
                    QStringLiteral("</b>");
            at = mark.first + mark.second;
        }
        html += text.mid(at).toHtmlEscaped();
        if (line.cut_after) {
            html += QChar(0x2026);
        }
        out << html;
    }
    return out.join(QStringLiteral("<br>"));
}

}  // namespace qutils::keyword
