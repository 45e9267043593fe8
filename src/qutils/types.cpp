/*
 * Turns static tables of rows into ordered catalogues of file types, and supplies the ordered map
 * that holds them. The Get functions pick rows and hand them to build(), which resolves the
 * pictures against the icon folder and inserts the entries in row order. Keys stay unique because
 * insert() and operator[] look a key up before they append. addMissingTypes() adds the later kinds
 * to a stored main catalogue, and typeText() reduces a catalogue to the suffixes of its ticked
 * entries.
 */
#include "qutils/types.h"

#include <QDir>

namespace qutils {

// A linear scan, since the position in the vector is what carries the order. -1 stands for an
// absent key, and contains(), value(), insert() and operator[] rest on that.
int TypeCatalogue::indexOf(const QString& key) const {
    for (int i = 0; i < items_.size(); ++i) {
        if (items_[i].first == key) {
            return i;
        }
    }
    return -1;
}

QStringList TypeCatalogue::keys() const {
    QStringList result;
    result.reserve(items_.size());
    for (const Item& item : items_) {
        result << item.first;
    }
    return result;
}

TypeEntry TypeCatalogue::value(const QString& key) const {
    const int i = indexOf(key);
    return i >= 0 ? items_[i].second : TypeEntry{};
}

void TypeCatalogue::insert(const QString& key, const TypeEntry& entry) {
    const int i = indexOf(key);
    if (i >= 0) {
        items_[i].second = entry;
    } else {
        items_.append(Item(key, entry));
    }
}

// The reference points into the vector, so it holds only until a new key is added, which may move
// the entries. Merely reading a missing key this way adds it; value() does not.
TypeEntry& TypeCatalogue::operator[](const QString& key) {
    int i = indexOf(key);
    if (i < 0) {
        items_.append(Item(key, TypeEntry{}));
        i = items_.size() - 1;
    }
    return items_[i].second;
}

namespace {

struct Row {
    const char* key;
    const char* name;
    const char* picture;
    QStringList types;
    bool state;
};

// Rows with the same key would collapse into one entry: insert() keeps the place of the first and
// the fields of the last.
TypeCatalogue build(const QString& iconDir, const QVector<Row>& rows) {
    TypeCatalogue catalogue;
    // A relative icon folder is resolved against the current directory, and cleanPath folds the
    // dots: "/opt/app/../icons" with "doc.png" gives "/opt/icons/doc.png".
    const QDir dir(iconDir);
    for (const Row& row : rows) {
        catalogue.insert(QString::fromUtf8(row.key),
                         TypeEntry{QString::fromUtf8(row.name),
                                   QDir::cleanPath(dir.absoluteFilePath(QString::fromUtf8(row.picture))),
                                   row.types, row.state});
    }
    return catalogue;
}

QStringList s(std::initializer_list<const char*> suffixes) {
    QStringList list;
    for (const char* suffix : suffixes) {
        list << QString::fromUtf8(suffix);
    }
    return list;
}

// Built on the first call and shared by reference from then on. Each key of addedTypeKeys() needs
// a row here: without one, addMissingTypes() would store a default entry, with no name and no
// suffixes.
const QVector<Row>& mainRows() {
    static const QVector<Row> rows{
        {"all", "全部文件类型", "sysfile.png", {}, false},
        {"doc", "Microsoft Word 97-2003 文件", "doc.png", s({".doc"}), true},
        {"docx", "Microsoft Word 文件", "docx.png", s({".docx"}), true},
        {"xls", "Microsoft Excel 97-2003 文件", "xls.png", s({".xls"}), true},
        {"xlsx", "Microsoft Excel 文件", "xlsx.png", s({".xlsx"}), true},
        {"ppt", "Microsoft PowerPoint 97-2003 文件", "ppt.png", s({".ppt"}), true},
        {"pptx", "Microsoft PowerPoint 文件", "pptx.png", s({".pptx"}), true},
        {"wps", "WPS 文字", "wps.png", s({".wps"}), true},
        {"et", "WPS 表格", "et.png", s({".et"}), true},
        {"pdf", "Adobe PDF 文件", "pdf.png", s({".pdf"}), true},
        {"epub", "EPUB 文件", "epub.png", s({".epub"}), true},
        {"mobi", "MOBI 文件", "mobi.png", s({".mobi"}), true},
        {"image", "EXIF、XMP、IPTC 图像元数据", "image.png", s({".psd"}), true},
        {"txt", "文本文档", "txt.png", s({".txt"}), true},
        // Added after the first version (addedTypeKeys): not ticked at first, so that the search a
        // user has chosen stays the one it was until they tick them.
        {"archive", "压缩包", "archive.png", s({".zip", ".rar", ".7z", ".tar", ".gz", ".tgz"}), false},
        {"ofd", "OFD 版式文档", "ofd.png", s({".ofd"}), false},
        {"odf", "OpenDocument", "odf.png", s({".odt", ".ods", ".odp"}), false},
        {"rtf", "RTF 文档", "rtf.png", s({".rtf"}), false},
        {"mht", "网页存档", "mht.png", s({".mht", ".mhtml"}), false},
        {"chm", "CHM 帮助", "chm.png", s({".chm"}), false},
    };
    return rows;
}

const QVector<Row>& imageRows() {
    static const QVector<Row> rows{
        {"all", "全部文件类型", "image.png", {}, false},
        {"psd", "Adobe Photoshop 专用格式", "psd.png", s({".psd"}), true},
        {"png", "PNG 格式", "png.png", s({".png"}), false},
        {"jpg", "JPEG 格式", "jpg.png", s({".jpg", ".jpeg"}), false},
        {"raw", "RAW 格式", "raw.png", s({".raw"}), false},
        {"tiff", "TIFF 标签图像格式", "tiff.png", s({".tiff"}), false},
        {"bmp", "Bitmap 格式", "bmp.png", s({".bmp"}), false},
    };
    return rows;
}

}  // namespace

TypeCatalogue GetTypesDict(const QString& iconDir) {
    return build(iconDir, mainRows());
}

TypeCatalogue GetTextTypesDict(const QString& iconDir) {
    static const QVector<Row> rows{
        {"all", "全部文件类型", "sysfile.png", {}, false},
        {"txt", "文本文档", "txt.png", s({".txt"}), true},
        {"srt", "视频字幕文件", "srt.png", s({".srt"}), false},
        {"json", "JSON 文件", "json.png", s({".json"}), false},
        {"yaml", "YAML 配置文件", "yaml.png", s({".yaml"}), false},
        {"conf", "CONF 配置文件", "conf.png", s({".conf"}), false},
        {"md", "Markdown 文件", "md.png", s({".md", ".markdown"}), false},
        {"html", "HTML 文件", "sysfile.png", s({".html", ".htm"}), false},
    };
    return build(iconDir, rows);
}

TypeCatalogue GetImageTypesDict(const QString& iconDir) {
    return build(iconDir, imageRows());
}

// With the present tables this gives 12 main rows, 6 image formats and 6 added kinds, 24 entries
// with no key twice.
TypeCatalogue GetIndexTypesDict(const QString& iconDir) {
    // The first version's entries in their order, then the kinds added since.
    const QStringList added = addedTypeKeys();
    QVector<Row> rows;
    for (const Row& row : mainRows()) {
        const QString key = QString::fromUtf8(row.key);
        // The "image" row would repeat the suffix .psd, which the image formats bring under "psd".
        if (key != QLatin1String("image") && key != QLatin1String("txt") && !added.contains(key)) {
            rows << row;
        }
    }
    for (const Row& row : imageRows()) {
        // QByteArray compares the characters, where two bare char pointers would compare
        // addresses. The "all" entry has already come from mainRows(), at the front.
        if (QByteArray(row.key) != "all") {
            rows << row;
        }
    }
    for (const Row& row : mainRows()) {
        if (added.contains(QString::fromUtf8(row.key))) {
            rows << row;
        }
    }
    return build(iconDir, rows);
}

// A new row in mainRows() needs its key here too; otherwise addMissingTypes() takes it for a
// first-version entry and turns away stored catalogues that lack it.
QStringList addedTypeKeys() {
    return {QStringLiteral("archive"), QStringLiteral("ofd"), QStringLiteral("odf"),
            QStringLiteral("rtf"),     QStringLiteral("mht"), QStringLiteral("chm")};
}

bool addMissingTypes(TypeCatalogue& stored, const QString& iconDir) {
    const TypeCatalogue fresh = GetTypesDict(iconDir);
    const QStringList added = addedTypeKeys();
    // Only a main catalogue that some version of the program wrote: one with every first-version entry.
    for (const QString& key : fresh.keys()) {
        // An index catalogue stops here because it has no "image" entry, the text and image
        // catalogues because they have no "doc".
        if (!added.contains(key) && !stored.contains(key)) {
            return false;
        }
    }
    bool changed = false;
    // A stored catalogue that has only "archive" and "rtf" of these gets ofd, odf, mht and chm at
    // its end, in that order and unticked.
    for (const QString& key : addedTypeKeys()) {
        if (!stored.contains(key)) {
            stored.insert(key, fresh.value(key));
            changed = true;
        }
    }
    return changed;
}

QString typeText(const TypeCatalogue& catalogue) {
    QString text;
    for (const TypeCatalogue::Item& item : catalogue) {
        // "all" ticked alone therefore gives an empty text. The image catalogue with "jpg" ticked
        // beside its default "psd" gives ".psd;.jpg;.jpeg;".
        if (item.first == QLatin1String("all") || !item.second.state) {
            continue;
        }
        for (const QString& suffix : item.second.types) {
            text += suffix + QLatin1Char(';');
        }
    }
    return text;
}

}  // namespace qutils
