// lumadex-cli with its extraction workers: a first search over a small folder of mixed documents gives
// the same rows in the same order and byte-identical cache entries with one worker and with the default.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Output stays as raw bytes, so two runs are compared exactly, with no decoding in between.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the process ends, for at most 240 seconds. A timeout is recorded as a failure but
// does not stop the test, so callers still check the exit code.
Result cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(LUMADEX_CLI), args);
    EXPECT_TRUE(p.waitForFinished(240000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Maps each file name directly under the home's .temp folder to its full contents, so comparing
// two maps catches a missing, extra or differing entry.
QMap<QString, QByteArray> cacheOf(const QString& home) {
    QMap<QString, QByteArray> out;
    const QDir dir(home + "/.temp");
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        out.insert(name, f.readAll());
    }
    return out;
}

}  // namespace

TEST(CliJobs, OneWorkerAndTheDefaultGiveTheSameRowsAndCache) {
    const QString program = QFileInfo(QStringLiteral(LUMADEX_CLI)).path() + "/lumadex-extract";
    if (!QFileInfo(program).isExecutable()) {
        GTEST_SKIP() << "no worker beside lumadex-cli: " << program.toStdString();
    }
    QTemporaryDir dir;
    const QString docs = dir.path() + "/docs";
    const QString fixtures = QStringLiteral(LUMADEX_FIXTURES);
    const QStringList copies = {"office/structure.docx",   "office/libreoffice.docx", "office/cells.xlsx",
                                "office/libreoffice.xlsx", "office/sheets.xls",       "media/chinese.pdf",
                                "media/broken-xref.pdf",   "extract/gbk_long.txt",    "extract/crlf.txt",
                                "extract/empty.txt"};
    for (const QString& rel : copies) {
        // Flattens the relative path, so "office/cells.xlsx" becomes "office_cells.xlsx" and no
        // subfolders are needed under docs.
        const QString target = docs + "/" + QString(rel).replace('/', '_');
        QDir().mkpath(docs);
        ASSERT_TRUE(QFile::copy(fixtures + "/" + rel, target)) << rel.toStdString();
    }
    for (int i = 0; i < 20; ++i) {
        QFile f(docs + QStringLiteral("/n%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Multiples of 3 (0, 3, ... 18) get no keyword: 7 notes must not match and 13 contain it.
        f.write("serial " + QByteArray::number(i) + (i % 3 ? " 的 and" : " none"));
    }
    const QStringList search = {"search", "--keyword", "的", "--types", ".txt;.docx;.xlsx;.xls;.pdf;", docs};
    // Splits the list after "search" so that --jobs 1 follows the subcommand, while --home stays
    // before it.
    const Result one = cli(QStringList{"--home", dir.path() + "/one"} + search.mid(0, 1) +
                           QStringList{"--jobs", "1"} + search.mid(1));
    // A separate home keeps this run from reusing the cache entries of the first.
    const Result many = cli(QStringList{"--home", dir.path() + "/many"} + search);
    ASSERT_EQ(one.code, 0) << one.err.constData();
    ASSERT_EQ(many.code, 0) << many.err.constData();
    // Without a minimum, two empty outputs would pass as equal.
    EXPECT_GT(one.out.count('\n'), 10);
    EXPECT_EQ(one.out, many.out);
    const auto cache = cacheOf(dir.path() + "/one");
    // The folder holds 30 files, 10 copies and 20 notes; this floor stops two nearly empty caches
    // from passing the comparison.
    EXPECT_GE(cache.size(), 25);
    EXPECT_EQ(cache, cacheOf(dir.path() + "/many"));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
