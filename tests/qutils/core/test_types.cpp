// The type catalogues: order, pictures joined to the icon folder, the index catalogue's composition,
// and the type text of a fresh main catalogue.
#include <gtest/gtest.h>

#include "qutils/types.h"

using namespace qutils;

namespace {
TypeEntry main_all() {
    return GetTypesDict("/p/icon").value("all");
}
}  // namespace

TEST(TypeCatalogue, BuildersKeepTheirOrderAndJoinPictures) {
    const TypeCatalogue main = GetTypesDict("/p/icon");
    EXPECT_EQ(main.keys(),
              (QStringList{"all",  "doc",  "docx",  "xls", "xlsx",    "ppt", "pptx", "wps", "et",  "pdf",
                           "epub", "mobi", "image", "txt", "archive", "ofd", "odf",  "rtf", "mht", "chm"}));
    EXPECT_EQ(main.value("all").name, QStringLiteral("全部文件类型"));
    EXPECT_EQ(main.value("all").icon, "/p/icon/sysfile.png");
    EXPECT_TRUE(main.value("all").types.isEmpty());
    EXPECT_FALSE(main.value("all").state);
    EXPECT_EQ(main.value("image").types, QStringList{".psd"});
    // The kinds added after the first version: labels, suffixes and pictures, not ticked at first.
    const struct {
        const char* key;
        const char* name;
        QStringList types;
    } added[] = {
        {"archive", "压缩包", {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz"}},
        {"ofd", "OFD 版式文档", {".ofd"}},
        {"odf", "OpenDocument", {".odt", ".ods", ".odp"}},
        {"rtf", "RTF 文档", {".rtf"}},
        {"mht", "网页存档", {".mht", ".mhtml"}},
        {"chm", "CHM 帮助", {".chm"}},
    };
    for (const auto& a : added) {
        SCOPED_TRACE(a.key);
        const TypeEntry e = main.value(a.key);
        EXPECT_EQ(e.name, QString::fromUtf8(a.name));
        EXPECT_EQ(e.types, a.types);
        EXPECT_EQ(e.icon, "/p/icon/" + QString::fromUtf8(a.key) + ".png");
        EXPECT_FALSE(e.state);
    }

    const TypeCatalogue text = GetTextTypesDict("/p/icon");
    EXPECT_EQ(text.keys(), (QStringList{"all", "txt", "srt", "json", "yaml", "conf", "md", "html"}));
    EXPECT_EQ(text.value("md").types, (QStringList{".md", ".markdown"}));
    EXPECT_EQ(text.value("html").icon, "/p/icon/sysfile.png");

    const TypeCatalogue image = GetImageTypesDict("/p/icon");
    EXPECT_EQ(image.value("all").icon, "/p/icon/image.png");
    EXPECT_EQ(image.value("jpg").types, (QStringList{".jpg", ".jpeg"}));
}

TEST(TypeCatalogue, IndexCatalogueTakesMainAndImageEntriesFieldForField) {
    const TypeCatalogue index = GetIndexTypesDict("/p/icon");
    EXPECT_EQ(index.keys(), (QStringList{"all",  "doc", "docx",    "xls",  "xlsx", "ppt", "pptx", "wps",
                                         "et",   "pdf", "epub",    "mobi", "psd",  "png", "jpg",  "raw",
                                         "tiff", "bmp", "archive", "ofd",  "odf",  "rtf", "mht",  "chm"}));
    const TypeCatalogue main = GetTypesDict("/p/icon");
    const TypeCatalogue image = GetImageTypesDict("/p/icon");
    EXPECT_EQ(index.value("all"), main.value("all"));
    EXPECT_EQ(index.value("mobi"), main.value("mobi"));
    EXPECT_EQ(index.value("psd"), image.value("psd"));
    EXPECT_EQ(index.value("bmp"), image.value("bmp"));
    EXPECT_EQ(index.value("archive"), main.value("archive"));
    EXPECT_EQ(index.value("chm"), main.value("chm"));
    EXPECT_EQ(typeText(index), ".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;");
}

TEST(TypeCatalogue, FreshMainTypeTextAndInsertInPlace) {
    TypeCatalogue main = GetTypesDict("/p/icon");
    EXPECT_EQ(typeText(main), ".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;.txt;");
    TypeEntry txt = main.value("txt");
    txt.types = QStringList{".txt", ".md", ".log"};
    main.insert("txt", txt);
    EXPECT_EQ(main.keys().indexOf("txt"), 13);
    EXPECT_EQ(main.size(), 20);
    EXPECT_TRUE(typeText(main).endsWith(".txt;.md;.log;"));
}

// A catalogue stored by the first version (a user's ticks, types and order) gains the added kinds after
// its own entries, once; an entry of its own is never touched.
TEST(TypeCatalogue, StoredCatalogueGainsTheAddedKindsOnceAfterItsOwn) {
    TypeCatalogue stored = GetTypesDict("/old/icon");
    for (const QString& key : addedTypeKeys()) {
        stored = [&] {
            TypeCatalogue without;
            for (const TypeCatalogue::Item& item : stored) {
                if (item.first != key) {
                    without.insert(item.first, item.second);
                }
            }
            return without;
        }();
    }
    stored["doc"].state = false;
    stored["txt"].types = QStringList{".txt", ".log"};
    const TypeCatalogue before = stored;

    ASSERT_TRUE(addMissingTypes(stored, "/new/icon"));
    ASSERT_EQ(stored.size(), before.size() + 6);
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_EQ(stored.items()[i], before.items()[i]);
    }
    EXPECT_EQ(stored.keys().mid(before.size()), addedTypeKeys());
    EXPECT_EQ(stored.value("archive").icon, "/new/icon/archive.png");

    // A user's tick on an added kind survives the next start.
    stored["archive"].state = true;
    const TypeCatalogue ticked = stored;
    EXPECT_FALSE(addMissingTypes(stored, "/new/icon"));
    EXPECT_EQ(stored, ticked);

    // A catalogue that is no main catalogue of ours (no first-version entries) is left alone.
    TypeCatalogue other;
    other.insert("all", main_all());
    EXPECT_FALSE(addMissingTypes(other, "/new/icon"));
    EXPECT_EQ(other.size(), 1);
}
