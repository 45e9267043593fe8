// Build tool: renders the program's SVG drawings into the PNG pictures and the multi-size logo.ico
// that the program loads at run time.
//
//   iconrender OUT_DIR JOB...
//   JOB = SOURCE.svg=NAME.png@SIZE   one square PNG of SIZE pixels
//       | SOURCE.svg=NAME.ico        an icon file holding 16, 24, 32, 48, 64, 128 and 256 pixel images
//
// Exits with status 1 and a message on stderr when a drawing cannot be read or a file not written, so
// that a broken drawing fails the build instead of shipping an empty picture.
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

namespace {

QImage render(QSvgRenderer& renderer, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void put16(QByteArray& out, quint16 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 2);
}

void put32(QByteArray& out, quint32 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// One icon image as a 32-bit device-independent bitmap: header, colour rows bottom-up (BGRA), then
// the one-bit transparency mask, also bottom-up, with its rows padded to whole 32-bit words.
QByteArray dibEntry(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<quint32>(w));
    put32(out, static_cast<quint32>(h * 2));  // colour rows and mask rows together
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // no compression
    put32(out, static_cast<quint32>(w * h * 4 + maskStride * h));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            const char bgra[4] = {static_cast<char>(qBlue(p)), static_cast<char>(qGreen(p)),
                                  static_cast<char>(qRed(p)), static_cast<char>(qAlpha(p))};
            out.append(bgra, 4);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(row);
    }
    return out;
}

QByteArray icoFile(QSvgRenderer& renderer) {
    static const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    const int count = static_cast<int>(sizeof(sizes) / sizeof(sizes[0]));
    QVector<QByteArray> entries;
    for (int size : sizes) {
        entries.append(dibEntry(render(renderer, size)));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<quint16>(count));
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));  // 0 means 256
        out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append('\0');  // no palette
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<quint32>(entries[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    for (const QByteArray& entry : entries) {
        out.append(entry);
    }
    return out;
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return false;
    }
    return file.commit();
}

bool fail(const QString& message) {
    std::fprintf(stderr, "iconrender: %s\n", message.toLocal8Bit().constData());
    return false;
}

bool runJob(const QDir& outDir, const QString& job) {
    const int eq = job.indexOf(QLatin1Char('='));
    if (eq <= 0) {
        return fail(QStringLiteral("bad job \"%1\"").arg(job));
    }
    const QString source = job.left(eq);
    QString target = job.mid(eq + 1);
    int size = 0;
    const int at = target.lastIndexOf(QLatin1Char('@'));
    if (at > 0) {
        bool ok = false;
        size = target.mid(at + 1).toInt(&ok);
        if (!ok || size <= 0 || size > 4096) {
            return fail(QStringLiteral("bad size in \"%1\"").arg(job));
        }
        target = target.left(at);
    }
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        return fail(QStringLiteral("cannot read the drawing %1").arg(source));
    }
    const QString path = outDir.filePath(target);
    if (target.endsWith(QLatin1String(".ico"))) {
        if (!writeWhole(path, icoFile(renderer))) {
            return fail(QStringLiteral("cannot write %1").arg(path));
        }
        return true;
    }
    if (size == 0) {
        return fail(QStringLiteral("no size for %1").arg(target));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!render(renderer, size).save(&buffer, "PNG") || !writeWhole(path, png)) {
        return fail(QStringLiteral("cannot write %1").arg(path));
    }
    return true;
}

// Only real problems reach the build log (no notes about the missing runtime folder and the like).
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "iconrender: %s\n", message.toLocal8Bit().constData());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Rendering needs a GUI application but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: iconrender OUT_DIR SOURCE.svg=NAME.png@SIZE|SOURCE.svg=NAME.ico ...\n");
        return 2;
    }
    QDir outDir(args.at(1));
    if (!outDir.mkpath(QStringLiteral("."))) {
        fail(QStringLiteral("cannot create %1").arg(args.at(1)));
        return 1;
    }
    for (int i = 2; i < args.size(); ++i) {
        if (!runJob(outDir, args.at(i))) {
            return 1;
        }
    }
    return 0;
}
