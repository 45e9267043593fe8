// lumadex-cli from the outside: output, summary line, exit codes, and the cache it leaves behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "qutils/settingstore.h"

namespace {

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QString lastErrLine() const {
        const QList<QByteArray> lines = err.trimmed().split('\n');
        return QString::fromUtf8(lines.last());
    }
};

Result cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(LUMADEX_CLI), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// A bash script with the arguments $1..., TMPDIR pointed at `tmp` so that what is left there shows.
Result shell(const QString& script, const QStringList& args, const QString& tmp) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    p.setProcessEnvironment(env);
    p.start("/bin/bash", QStringList{"-c", script, "bash"} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

bool processAlive(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool goneSoon(qint64 pid) {
    for (int i = 0; i < 500 && processAlive(pid); ++i) {
        QThread::msleep(10);
    }
    return !processAlive(pid);
}

QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// all=N selected=N haskey=N error=N hits=N extracted=N seconds=S -> the six counts
QList<int> summary(const QString& line) {
    static const QRegularExpression re(
        QStringLiteral("^all=(\\d+) selected=(\\d+) haskey=(\\d+) error=(\\d+) hits=(\\d+) extracted=(\\d+) "
                       "seconds=\\d+\\.\\d{3}$"));
    const auto m = re.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    QList<int> out;
    for (int i = 1; i <= 6; ++i) {
        out << m.captured(i).toInt();
    }
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    QString home() const { return dir_.path() + "/home"; }
    QString docs(const QString& rel = {}) const {
        return dir_.path() + "/docs" + (rel.isEmpty() ? "" : "/" + rel);
    }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(CliTest, SecondSearchReadsEverythingFromTheCache) {
    write(docs("a.txt"), "第一行\r\n关键词 here\n");
    write(docs("sub/b.txt"), "关键词\rlone CR\n");
    write(docs("sub/c.txt"), "nothing\n");
    write(docs("d.xyz"), "关键词 but no converter\n");
    const QStringList args{"--home", home(),    "search",     "--keyword",
                           "关键词", "--types", ".txt;.xyz;", docs()};

    const Result first = cli(args);
    ASSERT_EQ(first.code, 0) << first.err.constData();
    EXPECT_EQ(summary(first.lastErrLine()), (QList<int>{4, 4, 2, 1, 0, 3}));
    QStringList matches = QString::fromUtf8(first.out).split('\n', Qt::SkipEmptyParts);
    matches.sort();
    EXPECT_EQ(matches, (QStringList{docs("a.txt"), docs("sub/b.txt")}));

    const Result second = cli(args);
    ASSERT_EQ(second.code, 0);
    EXPECT_EQ(summary(second.lastErrLine()), (QList<int>{4, 4, 2, 1, 3, 0}));
    EXPECT_EQ(second.out, first.out) << "same matches in the same order";

    const QStringList names = QDir(home() + "/.temp").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names.size(), 3);
    for (const QString& name : names) {
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(name).hasMatch()) << name.toStdString();
        const QByteArray text = read(home() + "/.temp/" + name);
        EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text) << "valid UTF-8";
        EXPECT_EQ(text.count('\n'), text.count("\r\n")) << "every line end is CR LF";
        EXPECT_EQ(text.count('\r'), text.count("\r\n"));
    }
    EXPECT_EQ(QDir(home() + "/.errortemp").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QFile::exists(home() + "/setting.db")) << "a missing store is created";
}

TEST_F(CliTest, JsonLinesAndIndexRuns) {
    write(docs("a.txt"), "two words\n");
    write(docs("b.xyz"), "x");
    write(docs("skip/c.txt"), "two words\n");
    write(docs("big.txt"), QByteArray(1024 * 1024, 'w'));
    const QString types = ".txt;.xyz;";
    const Result index = cli({"--home", home(), "index", "--types", types, "--size-limit", "1", "--exclude",
                              docs("skip"), docs()});
    ASSERT_EQ(index.code, 0) << index.err.constData();
    EXPECT_TRUE(index.out.isEmpty());
    EXPECT_EQ(summary(index.lastErrLine()), (QList<int>{3, 3, 0, 1, 0, 1}));

    const Result search = cli({"--home", home(), "search", "--json", "--keyword", "two words", "--types",
                               types, "--size-limit", "1", "--exclude", docs("skip"), docs()});
    ASSERT_EQ(search.code, 0);
    const QList<QByteArray> lines = search.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << search.out.constData();
    EXPECT_TRUE(lines.contains("{\"event\":\"match\",\"path\":\"" + docs("a.txt").toUtf8() + "\"}"));
    EXPECT_TRUE(lines.contains("{\"event\":\"error\",\"path\":\"" + docs("b.xyz").toUtf8() + "\"}"));
    EXPECT_TRUE(
        QRegularExpression("^\\{\"event\":\"summary\",\"all\":3,\"selected\":3,\"haskey\":1,\"error\":1,"
                           "\"hits\":1,\"extracted\":0,\"seconds\":\\d+\\.\\d{3}\\}$")
            .match(QString::fromUtf8(lines.last()))
            .hasMatch())
        << lines.last().constData();

    // The options held for those runs only: the store keeps its values.
    qutils::SettingStore store(home() + "/setting.db");
    EXPECT_EQ(store.getInt("_limit_file_size"), 100);
    EXPECT_TRUE(store.getList("_exclude_dir").isEmpty());
}

TEST_F(CliTest, KeywordIsUsedExactlyAsGiven) {
    write(docs("a.txt"), "ends with word");
    for (const auto& [keyword, hits] :
         {std::pair<QString, int>{"word", 1}, {"word ", 0}, {"Word", 0}, {" with ", 1}}) {
        const Result r = cli({"--home", home(), "search", "--keyword", keyword, "--types", ".txt;", docs()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(summary(r.lastErrLine())[2], hits) << '"' << keyword.toStdString() << '"';
    }
}

TEST_F(CliTest, ExtractPrintsTheTextAndLeavesTheCacheAlone) {
    const Result ok =
        cli({"--home", home(), "extract", QStringLiteral(LUMADEX_FIXTURES) + "/extract/crlf.txt"});
    EXPECT_EQ(ok.code, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, QByteArray("第一行\nsecond\nthird\n\nlast\n"));

    const QString log = write(docs("app.log"), "log text");
    EXPECT_EQ(cli({"--home", home(), "extract", "--text-types", ".log;", log}).out, QByteArray("log text"));

    const Result bad = cli({"--home", home(), "extract", write(docs("x.DOCX"), "text")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains(".DOCX")) << bad.err.constData();
    EXPECT_EQ(cli({"--home", home(), "extract", docs("missing.txt")}).code, 1);
    EXPECT_FALSE(QFile::exists(home() + "/.temp"));
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const QList<QStringList> cases{{},
                                   {"frobnicate", "x"},
                                   {"search", docs()},
                                   {"search", "--keyword", "", docs()},
                                   {"search", "--keyword", "k"},
                                   {"index", "--size-limit", "lots", docs()},
                                   {"index", "--keyword", "k", docs()},
                                   {"extract", "a", "b"},
                                   {"extract", "--types", ".txt;", "a"},
                                   {"search", "--keyword"}};
    for (const QStringList& args : cases) {
        const Result r = cli(QStringList{"--home", home()} + args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage:"));
    }
}

TEST_F(CliTest, ExtractLeavesNoScratchFolderHoweverItEnds) {
    const QString tmp = dir_.path() + "/tmp";
    QDir().mkpath(tmp);
    const QString small = write(docs("small.txt"), "small text\n");
    // Far beyond a pipe's buffer, so that a reader that went away is noticed by the writer.
    const QString big = write(docs("big.txt"), QByteArray(4 << 20, 'x'));
    struct Case {
        const char* name;
        QString script;
        QString file;
        int code;
        const char* err;
    };
    const QString run = "\"$1\" --home \"$2\" extract \"$3\"";
    const QList<Case> cases{
        {"read", run + " > /dev/null", small, 0, ""},
        {"missing file", run, docs("missing.txt"), 1, "missing.txt"},
        {"reader closes early", run + " | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", big, 1,
         "Broken pipe"},
        {"output cannot be written", run + " > /dev/full", big, 1, "No space left on device"},
    };
    for (const Case& c : cases) {
        const Result r = shell(c.script, {LUMADEX_CLI, home(), c.file}, tmp);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.err)) << c.name << ": " << r.err.constData();
        EXPECT_TRUE(QDir(tmp).isEmpty())
            << c.name << ": "
            << QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
        QDir(tmp).removeRecursively();
        QDir().mkpath(tmp);
    }
}

TEST_F(CliTest, SearchOutputThatCannotBeWrittenIsAFailure) {
    write(docs("a.txt"), "needle\n");
    const Result r = shell("\"$1\" --home \"$2\" search --keyword needle --types .txt\\; \"$3\" > /dev/full",
                           {LUMADEX_CLI, home(), docs()}, dir_.path());
    EXPECT_EQ(r.code, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.constData();
}

TEST_F(CliTest, SignalsEndExtractWithoutLeavingItsScratchOrItsPrograms) {
    // A program folder of its own, whose antiword hangs with a helper: the run is caught in the middle.
    const QString program = dir_.path() + "/program";
    QDir().mkpath(program + "/antiword");
    ASSERT_TRUE(QFile::copy(LUMADEX_CLI, program + "/lumadex-cli"));
    // antiword gets HOME set to its own folder.
    write(program + "/antiword/antiword", "#!/bin/sh\nsleep 60 &\necho $! > \"$HOME/helper.pid\"\nwait\n");
    ::chmod(QFile::encodeName(program + "/antiword/antiword").constData(), 0755);
    const QString doc = write(docs("report.doc"), "not read by the real antiword anyway");
    const QString tmp = dir_.path() + "/tmp";
    const QString mark = program + "/antiword/helper.pid";
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        QDir().mkpath(tmp);
        QFile::remove(mark);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        p.setProcessEnvironment(env);
        p.start(program + "/lumadex-cli", {"--home", home(), "extract", doc});
        ASSERT_TRUE(p.waitForStarted());
        for (int i = 0; i < 3000 && QFile(mark).size() == 0; ++i) {
            QThread::msleep(10);
        }
        ASSERT_GT(QFile(mark).size(), 0) << "antiword was never started";
        EXPECT_FALSE(QDir(tmp).isEmpty()) << "the scratch folder exists while the run goes on";
        ::kill(static_cast<pid_t>(p.processId()), sig);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << sig;
        EXPECT_EQ(p.exitCode(), sig) << "ended by the signal itself, as the shell expects";
        EXPECT_TRUE(QDir(tmp).isEmpty()) << sig;
        EXPECT_TRUE(goneSoon(read(mark).trimmed().toLongLong())) << "the helper of antiword ends too";
        QDir(tmp).removeRecursively();
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
