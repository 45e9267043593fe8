// The type catalogues: order, pictures joined to the icon folder, the index catalogue's composition,
// and the type text of a fresh main catalogue.
#include <gtest/gtest.h>

#include "qutils/types.h"

using namespace qutils;

TEST(TypeCatalogue, BuildersKeepTheirOrderAndJoinPictures) {
    const TypeCatalogue main = GetTypesDict("/p/icon");
    EXPECT_EQ(main.keys(), (QStringList{"all", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "wps", "et",
                                        "pdf", "epub", "mobi", "image", "txt"}));
    EXPECT_EQ(main.value("all").name, QStringLiteral("全部文件类型"));
    EXPECT_EQ(main.value("all").icon, "/p/icon/sysfile.png");
    EXPECT_TRUE(main.value("all").types.isEmpty());
    EXPECT_FALSE(main.value("all").state);
    EXPECT_EQ(main.value("image").types, QStringList{".psd"});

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
    EXPECT_EQ(index.keys(), (QStringList{"all", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "wps", "et",
                                         "pdf", "epub", "mobi", "psd", "png", "jpg", "raw", "tiff", "bmp"}));
    const TypeCatalogue main = GetTypesDict("/p/icon");
    const TypeCatalogue image = GetImageTypesDict("/p/icon");
    EXPECT_EQ(index.value("all"), main.value("all"));
    EXPECT_EQ(index.value("mobi"), main.value("mobi"));
    EXPECT_EQ(index.value("psd"), image.value("psd"));
    EXPECT_EQ(index.value("bmp"), image.value("bmp"));
    EXPECT_EQ(typeText(index), ".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;");
}

TEST(TypeCatalogue, FreshMainTypeTextAndInsertInPlace) {
    TypeCatalogue main = GetTypesDict("/p/icon");
    EXPECT_EQ(typeText(main), ".doc;.docx;.xls;.xlsx;.ppt;.pptx;.wps;.et;.pdf;.epub;.mobi;.psd;.txt;");
    TypeEntry txt = main.value("txt");
    txt.types = QStringList{".txt", ".md", ".log"};
    main.insert("txt", txt);
    EXPECT_EQ(main.keys().last(), "txt");
    EXPECT_EQ(main.size(), 14);
    EXPECT_TRUE(typeText(main).endsWith(".txt;.md;.log;"));
}
