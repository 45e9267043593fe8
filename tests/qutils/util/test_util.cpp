// The walk with its name, suffix and size rules, the path comparisons and the size texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <atomic>

#include "qutils/util.h"

namespace {

// A folder of its own for each test, deleted with everything in it when the object goes out of
// scope. The helpers take paths relative to it and return full ones, ready to pass to the
// functions under test.
class Tree {
  public:
    // EXPECT rather than ASSERT, because the fatal form returns from its function and cannot be
    // used in a constructor.
    Tree() { EXPECT_TRUE(dir_.isValid()); }
    QString root() const { return dir_.path(); }
    QString path(const QString& rel) const { return dir_.path() + QLatin1Char('/') + rel; }
    // Creates missing parent folders first, so a test can name a deep path directly. The size is
    // set by resizing, without writing content, which is enough because the walk is tested on
    // names and sizes.
    QString file(const QString& rel, qint64 size = 3) const {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(size);
        return p;
    }
    QString folder(const QString& rel) const {
        QDir().mkpath(path(rel));
        return path(rel);
    }

  private:
    QTemporaryDir dir_;
};

// Sorted because the order in which a folder lists its entries depends on the file system. Tests
// about order read r.list themselves.
QStringList names(const qutils::CollectResult& r) {
    QStringList out;
    for (const qutils::FileRow& row : r.list) {
        out << row.name;
    }
    out.sort();
    return out;
}

}  // namespace

// Leading dots belong to the name and never start a suffix: ".docx" and "..docx" have none, while
// in "a..docx" the last dot follows the "a" and gives ".docx". A closing dot counts, so "archive."
// yields ".", and the case is kept.
TEST(FileSuffix, LastDotAfterSomeOtherCharacter) {
    struct Case {
        const char* name;
        const char* suffix;
    };
    for (const Case& c :
         {Case{"a.b.docx", ".docx"}, Case{"archive.", "."}, Case{"..a.txt", ".txt"}, Case{".docx", ""},
          Case{"README", ""}, Case{"..docx", ""}, Case{"a..docx", ".docx"}, Case{"报告.DOCX", ".DOCX"}}) {
        EXPECT_EQ(qutils::file_suffix(QString::fromUtf8(c.name)), QString::fromUtf8(c.suffix)) << c.name;
    }
}

// Of the eleven files six drop out: two contain "~$", one begins with "$", "REPORT.DOCX" differs
// in case, ".docx" has no suffix and the pdf is not asked for. A "$" inside a name is fine, and
// the name rules do not apply to folders, so "$dir/inner.docx" stays.
TEST(FileNameList, NameAndSuffixRules) {
    Tree t;
    for (const char* name :
         {"~$report.docx", "notes~$old.txt", "$data.docx", "a$b.docx", "REPORT.DOCX", ".docx", "keep.docx",
          "note.txt", "other.pdf", "$dir/inner.docx", "sub/deep/x.txt"}) {
        t.file(QString::fromUtf8(name));
    }
    const auto r = qutils::file_name_list(t.root(), {".docx", ".txt"}, {});
    EXPECT_EQ(names(r), (QStringList{"a$b.docx", "inner.docx", "keep.docx", "note.txt", "x.txt"}));
    // all counts each file met, wanted or not; selected counts those that pass the name and suffix
    // rules.
    EXPECT_EQ(r.all, 11);
    EXPECT_EQ(r.selected, 5);
}

TEST(FileNameList, RowFieldsAndIconFallback) {
    Tree t;
    const QString p = t.file(QStringLiteral("sub/报告.docx"), 1536);
    t.file(QStringLiteral("sub/a.md"));
    QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    // There is no icon for .md, so that row must fall back to icon_txt. Copies of a QIcon share
    // their cache key, so the comparisons below tell which entry was taken without looking at
    // pixels.
    const qutils::IconDict icons{{QStringLiteral("icon_docx"), QIcon(QPixmap::fromImage(red))},
                                 {QStringLiteral("icon_txt"), QIcon(QPixmap::fromImage(blue))}};
    // The start folder is given with ".." and a trailing separator: rows carry a clean absolute path.
    const auto r = qutils::file_name_list(t.path(QStringLiteral("sub/../sub/")), {".docx", ".md"}, icons);
    ASSERT_EQ(r.list.size(), 2);
    for (const qutils::FileRow& row : r.list) {
        if (row.suffix == QLatin1String(".docx")) {
            EXPECT_EQ(row.name, QStringLiteral("报告.docx"));
            EXPECT_EQ(row.path, p);
            EXPECT_EQ(row.size, QStringLiteral("1.50kb"));
            EXPECT_EQ(row.icon.cacheKey(), icons[QStringLiteral("icon_docx")].cacheKey());
        } else {
            EXPECT_EQ(row.suffix, QStringLiteral(".md"));
            EXPECT_EQ(row.icon.cacheKey(), icons[QStringLiteral("icon_txt")].cacheKey());
        }
    }
}

// The limit of 1 means 1024 * 1024 bytes, and a file must be smaller than that: 1048576 bytes is
// left out, 1048575 is listed. Both count as selected, so that number can exceed the length of the
// list.
TEST(FileNameList, SizeLimitIsStrict) {
    Tree t;
    t.file(QStringLiteral("exact.txt"), 1024 * 1024);
    t.file(QStringLiteral("below.txt"), 1024 * 1024 - 1);
    const auto r = qutils::file_name_list(t.root(), {".txt"}, {}, {}, 1);
    EXPECT_EQ(names(r), QStringList{"below.txt"});
    EXPECT_EQ(r.selected, 2);
}

TEST(FileNameList, OrderIsTopDownDepthFirst) {
    Tree t;
    t.file(QStringLiteral("a/1.txt"));
    t.file(QStringLiteral("a/b/2.txt"));
    t.file(QStringLiteral("a/b/c/3.txt"));
    t.file(QStringLiteral("a/0.txt"));
    t.file(QStringLiteral("z/4.txt"));
    const auto r = qutils::file_name_list(t.root(), {".txt"}, {});
    QStringList rels;
    for (const auto& row : r.list) {
        // Cuts off the root and the separator after it, leaving paths such as "a/b/2.txt".
        rels << row.path.mid(t.root().size() + 1);
    }
    ASSERT_EQ(rels.size(), 5);
    // A folder's files come before its subfolders, and each subtree is finished before the next.
    const int b2 = rels.indexOf("a/b/2.txt"), c3 = rels.indexOf("a/b/c/3.txt");
    // The two files directly in "a" may come in either order, so only the later of them is
    // compared with the first file of the subfolder.
    EXPECT_LT(std::max(rels.indexOf("a/1.txt"), rels.indexOf("a/0.txt")), b2);
    EXPECT_EQ(c3, b2 + 1);
    const int z = rels.indexOf("z/4.txt");
    // Which of "a" and "z" is walked first is left open. The subtree of "a" gives four rows, so
    // the row of "z" is at 0 or at 4; any other index would mean that the subtrees were mixed.
    EXPECT_TRUE(z == 0 || z == 4) << rels.join(",").toStdString();
}

// Folders are pruned through two separate arguments, the excluded list and the list at the end,
// here holding "own". Of the four files only keep/a.txt remains.
TEST(FileNameList, ExcludedAndSkippedFoldersAreNeverEntered) {
    Tree t;
    t.file(QStringLiteral("keep/a.txt"));
    t.file(QStringLiteral("drop/b.txt"));
    t.file(QStringLiteral("drop/deeper/c.txt"));
    t.file(QStringLiteral("own/d.txt"));
    // Excluded by another spelling of the same folder: a link to it, with a trailing separator.
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("drop")), t.path(QStringLiteral("alias"))));
    const auto r = qutils::file_name_list(t.root(), {".txt"}, {}, {t.path(QStringLiteral("alias/"))}, 100,
                                          nullptr, {t.path(QStringLiteral("own"))});
    EXPECT_EQ(names(r), QStringList{"a.txt"});
    EXPECT_EQ(r.all, 1) << "files of pruned folders are not counted, and the link itself is not entered";

    // Walking an excluded folder, or one inside it, gives nothing at all.
    for (const QString& start : {t.path(QStringLiteral("drop")), t.path(QStringLiteral("drop/deeper"))}) {
        // The start folder itself is checked against the excluded ones, including those above it;
        // otherwise starting in drop/deeper would slip past the exclusion of drop.
        const auto e = qutils::file_name_list(start, {".txt"}, {}, {t.path(QStringLiteral("drop"))});
        EXPECT_TRUE(e.list.isEmpty());
        EXPECT_EQ(e.all, 0);
        EXPECT_EQ(e.selected, 0);
    }
    // Every path lies inside "/", so excluding it leaves nothing to walk.
    const auto rootExcluded = qutils::file_name_list(t.path(QStringLiteral("keep")), {".txt"}, {}, {"/"});
    EXPECT_EQ(rootExcluded.all, 0);
    // A missing excluded folder excludes nothing.
    EXPECT_EQ(
        qutils::file_name_list(t.path(QStringLiteral("keep")), {".txt"}, {}, {t.path("gone")}).list.size(),
        1);
}

// The real folder lies outside the walked one, so a.txt could turn up only by following dirlink.
// The two file links both count in all and selected, but the broken one gives no row.
TEST(FileNameList, LinksToFoldersAreNotEnteredButFileLinksCount) {
    Tree t;
    t.file(QStringLiteral("real/a.txt"));
    t.folder(QStringLiteral("walk"));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("real")), t.path(QStringLiteral("walk/dirlink"))));
    ASSERT_TRUE(
        QFile::link(t.path(QStringLiteral("real/a.txt")), t.path(QStringLiteral("walk/filelink.txt"))));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("nowhere")), t.path(QStringLiteral("walk/broken.txt"))));
    const auto r = qutils::file_name_list(t.path(QStringLiteral("walk")), {".txt"}, {});
    EXPECT_EQ(names(r), QStringList{"filelink.txt"}) << "a broken link has no size and is skipped";
    EXPECT_EQ(r.all, 2);
    EXPECT_EQ(r.selected, 2);
}

TEST(FileNameList, StopFlagEndsTheWalkAtAFolderVisit) {
    Tree t;
    t.file(QStringLiteral("a.txt"));
    std::atomic<bool> running{false};
    // The flag is already false at the start, so even the first folder is not counted: it is read
    // before the files of a folder are looked at.
    const auto r = qutils::file_name_list(t.root(), {".txt"}, {}, {}, 100, &running);
    EXPECT_TRUE(r.list.isEmpty());
    EXPECT_EQ(r.all, 0);
    // A start folder that does not exist gives an empty result, not an error.
    EXPECT_TRUE(qutils::file_name_list(t.path(QStringLiteral("missing")), {".txt"}, {}).list.isEmpty());
}

TEST(PathRules, SameFolderAndContainment) {
    Tree t;
    const QString docs = t.folder(QStringLiteral("Docs"));
    const QString doc = t.folder(QStringLiteral("Doc"));
    const QString inner = t.folder(QStringLiteral("Docs/inner"));
    ASSERT_TRUE(QFile::link(docs, t.path(QStringLiteral("link"))));

    // The comparison goes by the folder behind the path: a trailing separator and a link still
    // lead to the same one.
    EXPECT_TRUE(qutils::contains_same_path(docs + "/", {doc, t.path(QStringLiteral("link"))}));
    // None of these is the same folder: one shares only the beginning of the name, one lies inside
    // it and one does not exist.
    EXPECT_FALSE(qutils::contains_same_path(docs, {doc, inner, t.path(QStringLiteral("missing"))}));
    // A missing folder matches nothing, not even its own identical path.
    EXPECT_FALSE(
        qutils::contains_same_path(t.path(QStringLiteral("missing")), {t.path(QStringLiteral("missing"))}));

    EXPECT_TRUE(qutils::getparentlist(docs, {doc}).isEmpty()) << "Docs does not lie inside Doc";
    EXPECT_TRUE(qutils::getparentlist(docs, {docs}).isEmpty()) << "equal paths do not contain each other";
    // The answers keep the spelling and order of the input, link and trailing separator included,
    // although the comparison itself looks through both.
    EXPECT_EQ(qutils::getparentlist(inner, {doc, "/", t.path(QStringLiteral("link")), docs + "/"}),
              (QStringList{"/", t.path(QStringLiteral("link")), docs + "/"}));
    // The last path does not exist yet, but it lies under a link to Docs and so still counts as
    // inside it.
    EXPECT_EQ(qutils::getsublist(docs, {inner, doc, t.path(QStringLiteral("link/inner/new"))}),
              (QStringList{inner, t.path(QStringLiteral("link/inner/new"))}));
}

TEST(DisplayPath, EachNameAsUtf8ElseStrictGbkElseReplacement) {
    struct Case {
        // The raw bytes of the path as the file system holds them, in no promised encoding.
        std::string native;
        QString shown;
        // Holds for the path as a whole: one name that is not UTF-8 makes it false, even when the
        // folder beside it is fine.
        bool utf8;
    };
    const Case cases[] = {
        {"/home/文档/报告.docx", QStringLiteral("/home/文档/报告.docx"), true},
        {"/d/\xd4\xa4\xcb\xe3\xb1\xa8\xb8\xe6.txt", QStringLiteral("/d/预算报告.txt"), false},
        // Name by name: the UTF-8 folder stays UTF-8 beside a GBK name.
        {"/数据/\xd7\xca\xc1\xcf/a.txt", QStringLiteral("/数据/资料/a.txt"), false},
        // Neither UTF-8 nor GBK: a lead byte before a dot or at the end, a byte GBK has no character for.
        {"/d/caf\xe9.txt", QStringLiteral("/d/caf\uFFFD.txt"), false},
        {"/d/\xd4", QStringLiteral("/d/\uFFFD"), false},
        {"/d/x\xff.txt", QStringLiteral("/d/x\uFFFD.txt"), false},
        {"/d/\xaa\xa1.txt", QStringLiteral("/d/\uFFFD\uFFFD.txt"), false},  // GBK's user-defined area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qutils::display_path(c.native), c.shown) << c.native;
        EXPECT_EQ(qutils::is_utf8(c.native), c.utf8) << c.native;
    }

    // Failure texts name the file as the rows show it and stay valid UTF-8.
    const std::string gbk = "/d/\xd4\xa4\xcb\xe3.txt";
    // Two repairs in one text: the path given as the second argument is replaced by its display
    // form, and the stray byte outside it becomes U+FFFD, whose three UTF-8 bytes end the expected
    // text.
    EXPECT_EQ(qutils::readable_message("无法打开文件（权限不够）：" + gbk + " and \xff", gbk),
              "无法打开文件（权限不够）：/d/预算.txt and \xef\xbf\xbd");
}

TEST(SizeTexts, FormatAndFailures) {
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // The unit is chosen from the bytes before rounding: 1048575 is still below 1024 * 1024, so it
    // stays in kb and 1023.999 rounds to "1024.00kb". G is the largest unit, so 5 * 1024 G is
    // written "5120.00G". The LL makes that product 64 bits wide; it would overflow an int.
    for (const Case& c : {Case{0, "0.00kb"}, Case{1536, "1.50kb"}, Case{1024 * 1024 - 1, "1024.00kb"},
                          Case{1024 * 1024, "1.00M"}, Case{1024LL * 1024 * 1024, "1.00G"},
                          Case{5LL * 1024 * 1024 * 1024 * 1024, "5120.00G"}}) {
        EXPECT_EQ(qutils::formatSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    }
    // A value that is not a number gives a fixed text, and a file that cannot be read gives a
    // different one, so callers always have something to show.
    EXPECT_EQ(qutils::formatSize(QVariant(QStringLiteral("abc"))), QStringLiteral("Error"));
    EXPECT_EQ(qutils::formatSize(QVariant(2048)), QStringLiteral("2.00kb"));
    EXPECT_EQ(qutils::getDocSize(QStringLiteral("/no/such/file")), QStringLiteral("获取失败"));
    Tree t;
    EXPECT_EQ(qutils::getDocSize(t.file(QStringLiteral("f"), 2048)), QStringLiteral("2.00kb"));
}

// A main of its own, because the pixmaps and icons above need the application object to exist
// before the first test and until the last one has ended.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // icons need a GUI application
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
