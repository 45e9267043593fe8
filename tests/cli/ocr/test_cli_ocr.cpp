// lumadex-cli and text recognition: --ocr and --no-ocr against the stored `_ocr`, and what extract
// prints with recognition on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "qutils/settingstore.h"

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

Result cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(LUMADEX_CLI), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString fixture(const QString& name) {
    return QStringLiteral(LUMADEX_FIXTURES "/ocr/") + name;
}

const QString kSeparator = QStringLiteral("—— 图片文字识别 ——");

}  // namespace

TEST(CliOcr, ExtractPrintsTheTextThenTheSeparatorThenWhatWasRecognised) {
    QTemporaryDir home;
    const Result r = cli({"--home", home.path(), "extract", "--ocr", fixture("typed-then-scanned.pdf")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const int separator = r.out.indexOf(QStringLiteral("\n") + kSeparator + QStringLiteral("\n"));
    ASSERT_GT(separator, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.left(separator).contains(QStringLiteral("Typed cover page")));
    const QString recognised = r.out.mid(separator + kSeparator.size() + 2);
    EXPECT_TRUE(recognised.startsWith(QStringLiteral("第2页\n"))) << r.out.toStdString();
    EXPECT_TRUE(recognised.contains(QStringLiteral("Scanned appendix"))) << r.out.toStdString();
    EXPECT_FALSE(recognised.contains(QStringLiteral("#lumadex-ocr")));  // the version line is the cache's
}

TEST(CliOcr, TheFlagsOverrideTheStoredSettingAndTheLastFlagWins) {
    QTemporaryDir home;
    const QString file = fixture("scan.pdf");
    struct Case {
        bool stored;
        QStringList flags;
        bool recognised;
    };
    const Case cases[] = {
        {false, {}, false},
        {true, {}, true},
        {true, {"--no-ocr"}, false},
        {false, {"--ocr"}, true},
        {false, {"--ocr", "--no-ocr"}, false},
    };
    for (const Case& c : cases) {
        {
            qutils::SettingStore store(home.filePath("setting.db"));
            store.setValue("_ocr", c.stored);
        }
        const Result r = cli(QStringList{"--home", home.path(), "extract"} + c.flags + QStringList{file});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.contains(kSeparator), c.recognised)
            << c.stored << " " << c.flags.join(' ').toStdString();
        EXPECT_EQ(r.out.contains(QStringLiteral("4711")), c.recognised) << r.out.toStdString();
    }
}

TEST(CliOcr, OtherKindsAndFailedTextStillBehave) {
    QTemporaryDir home;
    // A file that is not recognised gets its text alone.
    const QString text = home.filePath("note.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plain words");
    }
    Result r = cli({"--home", home.path(), "extract", "--ocr", text});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QStringLiteral("plain words"));

    // A picture whose metadata cannot be read: the failure is told and the status is 1, and the
    // recognition part still comes, with its own failure line.
    r = cli({"--home", home.path(), "extract", "--ocr", fixture("truncated.png")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kSeparator + QStringLiteral("\n识别失败（图片无法读取）\n"));
    EXPECT_FALSE(r.err.contains(QStringLiteral("pixRead"))) << r.err.toStdString();

    // search and index take the flags too.
    for (const QString& flag : {QStringLiteral("--ocr"), QStringLiteral("--no-ocr")}) {
        r = cli({"--home", home.path(), "index", flag, home.path()});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        r = cli({"--home", home.path(), "search", "--keyword", "x", flag, home.path()});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
}

// search and index take recognition from the flags or the stored setting: a scan is found by its
// recognised words only with it on, the summary counts the entries made only then, and once the index
// run has recognised the folder a search recognises nothing.
TEST(CliOcr, SearchAndIndexRecogniseWhenAskedAndOnlyOnce) {
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QString docs = dir.filePath("docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    ASSERT_TRUE(QFile::copy(fixture("scan.pdf"), docs + "/scan.pdf"));
    ASSERT_TRUE(QFile::copy(fixture("text.png"), docs + "/text.png"));
    const QStringList search = {"--home", home, "search", "--keyword", "4711", "--types", ".pdf;.png;"};

    const Result off = cli(search + QStringList{"--no-ocr", docs});
    EXPECT_EQ(off.code, 0) << off.err.toStdString();
    EXPECT_EQ(off.out, QString());
    EXPECT_FALSE(off.err.contains(QStringLiteral("recognised="))) << off.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/.ocrtemp"));

    const Result index = cli({"--home", home, "index", "--types", ".pdf;.png;", "--ocr", docs});
    EXPECT_EQ(index.code, 0) << index.err.toStdString();
    EXPECT_TRUE(index.err.contains(QStringLiteral(" recognised=2\n"))) << index.err.toStdString();

    {
        qutils::SettingStore store(home + "/setting.db");
        store.setValue("_ocr", true);
    }
    const Result on = cli(search + QStringList{"--json", docs});
    EXPECT_EQ(on.code, 0) << on.err.toStdString();
    EXPECT_TRUE(on.out.contains(docs + "/scan.pdf")) << on.out.toStdString();
    EXPECT_FALSE(on.out.contains(docs + "/text.png")) << on.out.toStdString();
    EXPECT_TRUE(on.out.contains(QStringLiteral("\"recognised\":0}"))) << on.out.toStdString();
}
