// lumadex-cli from the outside: output, summary line, exit codes, and the cache it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "qutils/settingstore.h"
#include "qutils/types.h"

// Runs the built command-line program as a child process and judges it by its streams, its exit
// status and the files it leaves. A test writes its input under docs(), starts the program through
// cli(), shell() or cliBytes() with home() as its --home, and reads the counts out of the returned
// Result with summary() or memoCount(). The home folder is the state that runs within a test
// share: an early run fills the cache there and a later one is expected to be answered from it, so
// the order of the runs matters. The fixture gives each test a fresh temporary folder, which keeps
// the tests independent of each other.
extern char** environ;

namespace {

// What one run produced. The code starts at -1, which cliBytes() keeps when the program could not
// be started or was ended by a signal.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
    // The summary line is expected last on stderr, after any messages. Splitting an empty array
    // still gives one empty element, so last() has something to return even when the program
    // printed nothing.
    QString lastErrLine() const {
        const QList<QByteArray> lines = err.trimmed().split('\n');
        return QString::fromUtf8(lines.last());
    }
};

// Waits up to two minutes. QProcess collects both pipes while it waits, so a child with much
// output does not block on a full pipe. The check is an EXPECT because a fatal ASSERT returns void
// and cannot be used in a function that returns a value; write() and read() follow the same rule.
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
    // With -c, bash takes the first word after the script as $0. The extra "bash" fills that
    // place, so that args begin at $1.
    p.start("/bin/bash", QStringList{"-c", script, "bash"} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Reads the state letter from the process's stat file under /proc. A process that is already gone
// has no such file and counts as not alive.
bool processAlive(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // ')' is the one that ends it. In "123 (sleep) S 1" it is at index 10 and the state letter at
    // 12.
    const int close = line.lastIndexOf(')');
    // A zombie (Z) has ended and merely waits for its parent to collect it, so it counts as gone.
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls for up to 500 × 10 ms, about 5 s, since a killed process can take a moment to disappear.
// The final call decides the result, whether the loop ended early or ran out.
bool goneSoon(qint64 pid) {
    for (int i = 0; i < 500 && processAlive(pid); ++i) {
        QThread::msleep(10);
    }
    return !processAlive(pid);
}

// QProcess hands its arguments over in the locale's encoding; names that are not text are passed here
// as the bytes they are.
Result cliBytes(const std::vector<std::string>& args, const QString& scratch) {
    // Output goes to two files in scratch instead of pipes, so waitpid() can block without anyone
    // draining the child. O_TRUNC lets a second call reuse the same folder.
    const std::string out = QFile::encodeName(scratch + "/stdout").toStdString();
    const std::string err = QFile::encodeName(scratch + "/stderr").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The array holds pointers into the caller's strings without copying them, so args must
    // outlive the spawn. posix_spawn() wants char* but does not modify the text, hence the
    // const_cast, and it needs the null pointer at the end to know where the list stops.
    std::vector<char*> argv{const_cast<char*>(LUMADEX_CLI)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result r;
    // posix_spawn() takes the path as given, without a PATH search, and hands on this process's
    // environment through environ. It returns 0 on success; otherwise there is no child to wait
    // for and the code stays -1.
    if (posix_spawn(&pid, LUMADEX_CLI, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    QFile o(QFile::decodeName(out.c_str())), e(QFile::decodeName(err.c_str()));
    if (o.open(QIODevice::ReadOnly)) {
        r.out = o.readAll();
    }
    if (e.open(QIODevice::ReadOnly)) {
        r.err = e.readAll();
    }
    return r;
}

// Creates the folders on the way and writes the file under the exact bytes of its path.
void writeBytes(const std::string& path, const QByteArray& bytes) {
    // The search starts at index 1 to step over the leading slash: for /a/b/c.txt it makes /a,
    // then /a/b. The result of mkdir is ignored because most of these folders exist already; a
    // folder that is really missing shows up when the file is opened.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These ASSERTs end this helper only, not the test that called it; the failure is still
    // recorded.
    ASSERT_GE(fd, 0) << path;
    // The :: selects the system call rather than the write() helper of this namespace. Its return
    // value is compared with the full size, so a short write fails too.
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

// Creates the missing folders on the way and returns the path, so that a call can stand directly
// in an argument list. The file is flushed and closed when f goes out of scope, before the program
// under test is started.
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

// all=N selected=N haskey=N error=N hits=N extracted=N memo=N indexed=N seconds=S -> the first six counts
// (the memo's count depends on how old the files are; memoCount gives it)
QList<int> summary(const QString& line) {
    // Anchored at both ends, so a changed field order, an extra field or seconds without exactly
    // three decimals fails the match.
    static const QRegularExpression re(
        QStringLiteral("^all=(\\d+) selected=(\\d+) haskey=(\\d+) error=(\\d+) hits=(\\d+) extracted=(\\d+) "
                       "memo=(\\d+) indexed=(\\d+) seconds=\\d+\\.\\d{3}$"));
    const auto m = re.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    QList<int> out;
    // Six values come back even when the line did not match: a group without a match is an empty
    // string, which toInt() turns into 0. Callers may therefore index the list up to 5 without
    // checking its size.
    for (int i = 1; i <= 6; ++i) {
        out << m.captured(i).toInt();
    }
    return out;
}

int memoCount(const QString& line) {
    static const QRegularExpression re(QStringLiteral(" memo=(\\d+) "));
    const auto m = re.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return m.captured(1).toInt();
}

// googletest builds a new object of this class for each test, so home() does not exist when a test
// begins, and dir_ deletes the whole tree at the end. home() and docs() are siblings, which keeps
// the cache out of the folder being searched.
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
    // The three .txt files use CR LF, LF and a lone CR as line ends, so that the checks on the
    // cached text below have something to normalise.
    write(docs("a.txt"), "第一行\r\n关键词 here\n");
    write(docs("sub/b.txt"), "关键词\rlone CR\n");
    write(docs("sub/c.txt"), "nothing\n");
    write(docs("d.xyz"), "关键词 but no converter\n");
    const QStringList args{"--home", home(),    "search",     "--keyword",
                           "关键词", "--types", ".txt;.xyz;", docs()};

    const Result first = cli(args);
    ASSERT_EQ(first.code, 0) << first.err.constData();
    // Four files found and selected, two with the keyword, one error (d.xyz), no cache hits and
    // three texts extracted.
    EXPECT_EQ(summary(first.lastErrLine()), (QList<int>{4, 4, 2, 1, 0, 3}));
    QStringList matches = QString::fromUtf8(first.out).split('\n', Qt::SkipEmptyParts);
    // Sorted because the test does not fix an order for the matches; it only demands further down
    // that both runs agree on it.
    matches.sort();
    EXPECT_EQ(matches, (QStringList{docs("a.txt"), docs("sub/b.txt")}));

    const Result second = cli(args);
    ASSERT_EQ(second.code, 0);
    // The three extracted files have moved from extracted to hits. d.xyz is still counted as an
    // error rather than as a hit.
    EXPECT_EQ(summary(second.lastErrLine()), (QList<int>{4, 4, 2, 1, 3, 0}));
    EXPECT_EQ(second.out, first.out) << "same matches in the same order";

    // One entry for each text that could be read. The failed d.xyz has no entry here but one in
    // .errortemp.
    const QStringList names = QDir(home() + "/.temp").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names.size(), 3);
    for (const QString& name : names) {
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(name).hasMatch()) << name.toStdString();
        const QByteArray text = read(home() + "/.temp/" + name);
        // fromUtf8() replaces invalid bytes with U+FFFD, so the round trip gives back the same
        // bytes only if the text was valid.
        EXPECT_EQ(QString::fromUtf8(text).toUtf8(), text) << "valid UTF-8";
        // Together the two counts rule out a lone LF and a lone CR: every LF and every CR must be
        // part of a CR LF pair.
        EXPECT_EQ(text.count('\n'), text.count("\r\n")) << "every line end is CR LF";
        EXPECT_EQ(text.count('\r'), text.count("\r\n"));
    }
    EXPECT_EQ(QDir(home() + "/.errortemp").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QFile::exists(home() + "/setting.db")) << "a missing store is created";
}

TEST_F(CliTest, SecondSearchTakesDigestsFromTheMemo) {
    write(docs("a.txt"), "关键词\n");
    write(docs("sub/b.txt"), "also 关键词\n");
    write(docs("sub/c.txt"), "nothing\n");
    write(docs("d.xyz"), "关键词 but no converter\n");
    // Files are only remembered once their times are 2 s older than the hashing.
    QThread::msleep(2100);
    const QStringList args{"--home", home(),    "search",     "--keyword",
                           "关键词", "--types", ".txt;.xyz;", docs()};
    const Result first = cli(args);
    ASSERT_EQ(first.code, 0) << first.err.constData();
    EXPECT_EQ(memoCount(first.lastErrLine()), 0);

    const Result second = cli(args);
    // All four files count, including d.xyz: a digest is remembered for a file that cannot be
    // converted as well.
    EXPECT_EQ(memoCount(second.lastErrLine()), 4);
    EXPECT_EQ(summary(second.lastErrLine()), (QList<int>{4, 4, 2, 1, 3, 0}));
    EXPECT_EQ(second.out, first.out);

    // An SQLite database in WAL mode keeps recent changes in the -wal file beside it, so the three
    // files have to go together for the memo to be really gone.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(home() + "/digestmemo.db" + suffix);
    }
    const Result bare = cli(args);
    EXPECT_EQ(memoCount(bare.lastErrLine()), 0);
    // Without the memo the digests are worked out anew, yet the texts are still found: hits stay
    // at 3 and nothing is extracted. Losing the memo costs time, not results.
    EXPECT_EQ(summary(bare.lastErrLine()), (QList<int>{4, 4, 2, 1, 3, 0}));
    EXPECT_EQ(bare.out, second.out);
}

TEST_F(CliTest, JsonLinesAndIndexRuns) {
    write(docs("a.txt"), "two words\n");
    write(docs("b.xyz"), "x");
    write(docs("skip/c.txt"), "two words\n");
    // Exactly 1 MiB, the value of the limit passed below.
    write(docs("big.txt"), QByteArray(1024 * 1024, 'w'));
    const QString types = ".txt;.xyz;";
    const Result index = cli({"--home", home(), "index", "--types", types, "--size-limit", "1", "--exclude",
                              docs("skip"), docs()});
    ASSERT_EQ(index.code, 0) << index.err.constData();
    EXPECT_TRUE(index.out.isEmpty());
    // skip/c.txt is not counted at all, which leaves three files. a.txt is extracted and b.xyz is
    // an error; big.txt is the third, still counted as selected but neither read nor reported as
    // an error.
    EXPECT_EQ(summary(index.lastErrLine()), (QList<int>{3, 3, 0, 1, 0, 1}));

    const Result search = cli({"--home", home(), "search", "--json", "--keyword", "two words", "--types",
                               types, "--size-limit", "1", "--exclude", docs("skip"), docs()});
    ASSERT_EQ(search.code, 0);
    const QList<QByteArray> lines = search.out.trimmed().split('\n');
    // One match, one error and the summary. big.txt gets no line of its own.
    ASSERT_EQ(lines.size(), 3) << search.out.constData();
    EXPECT_TRUE(lines.contains("{\"event\":\"match\",\"path\":\"" + docs("a.txt").toUtf8() + "\"}"));
    EXPECT_TRUE(lines.contains("{\"event\":\"error\",\"path\":\"" + docs("b.xyz").toUtf8() + "\"}"));
    // hits is 1 and extracted 0 because the index run has already cached a.txt. The memo and
    // indexed counts are left open here.
    EXPECT_TRUE(QRegularExpression(
                    "^\\{\"event\":\"summary\",\"all\":3,\"selected\":3,\"haskey\":1,\"error\":1,"
                    "\"hits\":1,\"extracted\":0,\"memo\":\\d+,\"indexed\":\\d+,\"seconds\":\\d+\\.\\d{3}\\}$")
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
    // Only the first pair names its type; that fixes the element type for the braced pairs after
    // it. The text has no line end, so "word " with its trailing space must find nothing: a match
    // would mean the keyword had been trimmed.
    for (const auto& [keyword, hits] :
         {std::pair<QString, int>{"word", 1}, {"word ", 0}, {"Word", 0}, {" with ", 1}}) {
        const Result r = cli({"--home", home(), "search", "--keyword", keyword, "--types", ".txt;", docs()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(summary(r.lastErrLine())[2], hits) << '"' << keyword.toStdString() << '"';
    }
}

TEST_F(CliTest, SearchModesFirstAndCachedAndTheContextOfEachMatch) {
    write(docs("tw.txt"), "電子發票\nTotal INVOICE 2024\n");
    write(docs("cn.txt"), "发票\n");
    write(docs("wide.txt"), "编号ＡＢＣ１２３\n");
    // Each row gives the option flags, the keyword and the files expected. Rows with too few flags
    // expect fewer files or none, which shows that a mode is off unless asked for.
    const struct {
        QStringList flags;
        QString keyword;
        QStringList found;
    } cases[] = {
        {{}, "发票", {"cn.txt"}},
        {{"--fold-chinese"}, "发票", {"cn.txt", "tw.txt"}},
        {{"--multi"}, "发票 invoice", {}},
        {{"--multi", "--ignore-case", "--fold-chinese"}, "发票 invoice", {"tw.txt"}},
        {{"--ignore-case", "--fold-width"}, "abc123", {"wide.txt"}},
        {{"--fold-width"}, "abc123", {}},
    };
    // Each case twice: the first search reads the files (through the workers), the second the cache.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            // In the first round &c - cases is the row's index, so the rows use home0 to home5,
            // each with an empty cache. In the second round they share home99: its first row fills
            // the cache and the rows after it search the same cached texts with other flags, so
            // the modes must not depend on how a text was stored.
            const Result r = cli(QStringList{"--home", home() + QString::number(round == 0 ? &c - cases : 99),
                                             "search", "--keyword", c.keyword, "--types", ".txt;"} +
                                 c.flags + QStringList{docs()});
            ASSERT_EQ(r.code, 0) << r.err.constData();
            QStringList found;
            for (const QByteArray& line : r.out.trimmed().split('\n')) {
                // A search without matches prints nothing, and splitting that gives one empty
                // element, which must not count as a file.
                if (!line.isEmpty()) {
                    found << QFileInfo(QString::fromUtf8(line)).fileName();
                }
            }
            found.sort();
            EXPECT_EQ(found, c.found) << c.flags.join(' ').toStdString() << " " << c.keyword.toStdString();
            EXPECT_EQ(summary(r.lastErrLine())[2], c.found.size());
        }
    }
    // Uses home99 again, already filled by the second round. The context holds the lines as they
    // stand in the file: the Traditional characters and the capitals remain although the search
    // folded both.
    const Result r =
        cli({"--home", home() + "99", "search", "--json", "--context", "--multi", "--ignore-case",
             "--fold-chinese", "--keyword", "发票 invoice", "--types", ".txt;", docs()});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("{\"event\":\"match\",\"path\":\"" + docs("tw.txt").toUtf8() +
                               "\",\"context\":[\"電子發票\",\"Total INVOICE 2024\"]}"))
        << r.out.constData();
}

TEST_F(CliTest, ExtractPrintsTheTextAndLeavesTheCacheAlone) {
    // extract prints the text with plain LF line ends, unlike the cache, where they are CR LF.
    const Result ok =
        cli({"--home", home(), "extract", QStringLiteral(LUMADEX_FIXTURES) + "/extract/crlf.txt"});
    EXPECT_EQ(ok.code, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, QByteArray("第一行\nsecond\nthird\n\nlast\n"));

    const QString log = write(docs("app.log"), "log text");
    // --text-types makes extract read .log as plain text. The output equals the input byte for
    // byte, so no line end is added.
    EXPECT_EQ(cli({"--home", home(), "extract", "--text-types", ".log;", log}).out, QByteArray("log text"));

    const Result bad = cli({"--home", home(), "extract", write(docs("x.DOCX"), "text")});
    // A failed read gives exit code 1 and leaves stdout empty, so a caller does not mistake a
    // message for text. The suffix appears in the message in the case it was typed.
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains(".DOCX")) << bad.err.constData();
    EXPECT_EQ(cli({"--home", home(), "extract", docs("missing.txt")}).code, 1);
    EXPECT_FALSE(QFile::exists(home() + "/.temp"));
}

// The CLI starts without the document readers: a search answered from the cache never loads them; a
// document read in the CLI itself loads them from the module beside it; without the module that read
// fails with a clear error and the rest of the run goes on.
TEST_F(CliTest, ReadersAreLoadedOnlyForADocumentReadHere) {
    write(docs("a.txt"), "needle one");
    write(docs("b.txt"), "hay");
    // The loader's trace names each file it maps in a line "file=<name or path> [0]; ...".
    const auto loaded = [](const QByteArray& err, const char* what) {
        for (const QByteArray& line : err.split('\n')) {
            const int at = line.indexOf("file=");
            // The name must lie between "file=" and the following " [". The rest of such a line
            // can name the file that asked for the library, and a hit there does not mean that the
            // library was loaded.
            if (at >= 0 && line.indexOf(what, at) > at && line.indexOf(what, at) < line.indexOf(" [", at)) {
                return true;
            }
        }
        return false;
    };
    QProcessEnvironment traced = QProcessEnvironment::systemEnvironment();
    // Makes the glibc loader write its trace to stderr, where it mixes with the program's own
    // messages.
    traced.insert("LD_DEBUG", "files");
    const auto run = [&](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(traced);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return Result{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    };
    const QStringList search{"--home", home(), "search", "--keyword", "needle", docs()};
    // Fills the cache without tracing. The traced run after it then has no document left to read,
    // which is the condition for the readers to stay unloaded.
    ASSERT_EQ(cli(search).code, 0);
    const Result cached = run(QStringLiteral(LUMADEX_CLI), search);
    EXPECT_EQ(cached.code, 0);
    EXPECT_TRUE(cached.out.contains("a.txt"));
    EXPECT_FALSE(loaded(cached.err, "lumadex-readers.so")) << cached.err.constData();
    for (const char* library : {"libpoppler", "libtesseract", "liblept", "libexiv2", "libgsf"}) {
        EXPECT_FALSE(loaded(cached.err, library)) << library;
    }

    const Result here = run(QStringLiteral(LUMADEX_CLI), {"--home", home(), "extract", docs("a.txt")});
    EXPECT_EQ(here.code, 0);
    EXPECT_TRUE(here.out.contains("needle one"));
    EXPECT_TRUE(loaded(here.err, "lumadex-readers.so")) << here.err.left(2000).constData();

    // The same program alone in a folder: no module, no worker.
    const QString alone = dir_.path() + "/alone/lumadex-cli";
    QDir().mkpath(QFileInfo(alone).path());
    // QFile::copy() carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMADEX_CLI), alone));
    QProcess p;
    p.start(alone, {"--home", home(), "extract", docs("b.txt")});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("无法加载文档读取组件（")));
    p.start(alone, {"--home", home(), "extract", "--ocr", write(docs("scan.png"), "not read")});
    ASSERT_TRUE(p.waitForFinished(120000));
    // The two failures take different ways: the main text fails the run with exit code 1, while
    // the failed recognition is written into the output as text.
    EXPECT_EQ(p.exitCode(), 1) << "the main text failed";
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput())
                    .contains(QStringLiteral("识别失败（无法加载文档读取组件（")));
    // Written after the earlier searches and therefore not in the cache. It is the one file here
    // that needs the missing module.
    write(docs("c.txt"), "needle three");
    p.start(alone, {"--home", home(), "search", "--keyword", "needle", docs()});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(out.contains("a.txt")) << out.constData();  // from the cache
    EXPECT_FALSE(out.contains("c.txt"));
    // The error count is 1, for c.txt; a.txt and b.txt come from the cache.
    EXPECT_EQ(summary(QString::fromUtf8(err.trimmed().split('\n').last())).value(3), 1) << err.constData();
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    // In turn: no command, an unknown command, no keyword, an empty keyword, no folder, a limit
    // that is not a number, a keyword given to index, two files for extract, --types given to
    // extract, and an option without its value.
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
        {"output cannot be written", run + " > /dev/full", big, 1, "磁盘空间不足"},
    };
    for (const Case& c : cases) {
        const Result r = shell(c.script, {LUMADEX_CLI, home(), c.file}, tmp);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.err)) << c.name << ": " << r.err.constData();
        EXPECT_TRUE(QDir(tmp).isEmpty())
            << c.name << ": "
            << QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
        // Anything left behind is removed so that one failing case does not make the later ones
        // fail too.
        QDir(tmp).removeRecursively();
        QDir().mkpath(tmp);
    }
}

TEST_F(CliTest, SearchOutputThatCannotBeWrittenIsAFailure) {
    write(docs("a.txt"), "needle\n");
    // Writes to /dev/full fail with "no space left". The escaped \; reaches bash as a literal
    // semicolon; unescaped it would end the command. The match is one short line, so even a small
    // output has to be checked for success.
    const Result r = shell("\"$1\" --home \"$2\" search --keyword needle --types .txt\\; \"$3\" > /dev/full",
                           {LUMADEX_CLI, home(), docs()}, dir_.path());
    EXPECT_EQ(r.code, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains("磁盘空间不足")) << r.err.constData();
}

TEST_F(CliTest, SignalsEndExtractWithoutLeavingItsScratchOrItsPrograms) {
    // A program folder of its own, whose antiword hangs with a helper: the run is caught in the middle.
    const QString program = dir_.path() + "/program";
    QDir().mkpath(program + "/antiword");
    ASSERT_TRUE(QFile::copy(LUMADEX_CLI, program + "/lumadex-cli"));
    // The module has to lie beside the copied program, because extract reads the document in the
    // program itself.
    const QString module = QFileInfo(QStringLiteral(LUMADEX_CLI)).path() + "/lumadex-readers.so";
    ASSERT_TRUE(QFile::copy(module, program + "/lumadex-readers.so"));
    // antiword gets HOME set to its own folder.
    write(program + "/antiword/antiword", "#!/bin/sh\nsleep 60 &\necho $! > \"$HOME/helper.pid\"\nwait\n");
    ::chmod(QFile::encodeName(program + "/antiword/antiword").constData(), 0755);
    const QString doc = write(docs("report.doc"), "not read by the real antiword anyway");
    const QString tmp = dir_.path() + "/tmp";
    // The script writes its helper's process number here, which tells the test that antiword is
    // running and which process to look for afterwards.
    const QString mark = program + "/antiword/helper.pid";
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        QDir().mkpath(tmp);
        // A number left from the previous signal would end the wait below before this run had
        // started antiword.
        QFile::remove(mark);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        p.setProcessEnvironment(env);
        p.start(program + "/lumadex-cli", {"--home", home(), "extract", doc});
        ASSERT_TRUE(p.waitForStarted());
        // Waits up to 3000 × 10 ms, 30 s. The size is tested rather than the existence, since the
        // shell creates the file before echo has written to it; a missing file has size 0 as well.
        for (int i = 0; i < 3000 && QFile(mark).size() == 0; ++i) {
            QThread::msleep(10);
        }
        ASSERT_GT(QFile(mark).size(), 0) << "antiword was never started";
        EXPECT_FALSE(QDir(tmp).isEmpty()) << "the scratch folder exists while the run goes on";
        ::kill(static_cast<pid_t>(p.processId()), sig);
        EXPECT_TRUE(p.waitForFinished(30000));
        // On Unix, QProcess reports a death by signal as CrashExit with the signal number as the
        // exit code. A program that caught the signal and then called exit() would show as
        // NormalExit.
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << sig;
        EXPECT_EQ(p.exitCode(), sig) << "ended by the signal itself, as the shell expects";
        EXPECT_TRUE(QDir(tmp).isEmpty()) << sig;
        // The helper is a child of the script, not of the program, so ending antiword alone would
        // leave it running. It sleeps for 60 s, far longer than goneSoon() waits, so it cannot
        // pass by finishing on its own.
        EXPECT_TRUE(goneSoon(read(mark).trimmed().toLongLong())) << "the helper of antiword ends too";
        QDir(tmp).removeRecursively();
    }
}

TEST_F(CliTest, NamesThatAreNotUtf8AreFoundAndNamedExactly) {
    const std::string root = QFile::encodeName(docs()).toStdString();
    // Folder and file names in GBK and Latin-1 bytes, which are not valid UTF-8. plain.txt is the
    // control whose name needs no special treatment.
    const std::string gbkFolder = root + "/\xd7\xca\xc1\xcf";                     // 资料
    const std::string gbk = gbkFolder + "/\xd4\xa4\xcb\xe3\xb1\xa8\xb8\xe6.txt";  // 预算报告.txt
    const std::string latinFolder = root + "/caf\xe9";                            // café
    const std::string latin = latinFolder + "/r\xe9sum\xe9.txt";                  // résumé.txt
    writeBytes(gbk, "预算\n");
    writeBytes(latin, "预算\n");
    writeBytes(root + "/plain.txt", "预算\n");

    const Result json =
        cli({"--home", home(), "search", "--json", "--keyword", "预算", "--types", ".txt;", docs()});
    ASSERT_EQ(json.code, 0) << json.err.constData();
    QMap<QByteArray, QJsonObject> byBytes;
    for (const QByteArray& line : json.out.trimmed().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // Invalid JSON gives an empty object, so this catches a line that is broken by the bytes
        // of a name.
        ASSERT_FALSE(event.isEmpty()) << "each line is one JSON object: " << line.constData();
        if (event.value("event") == "match") {
            const QString path = event.value("path").toString();
            // path_bytes, where present, is the Base64 of the real name and takes precedence;
            // otherwise the path text is exact and its UTF-8 form is the name.
            const QByteArray bytes =
                event.contains("path_bytes")
                    ? QByteArray::fromBase64(event.value("path_bytes").toString().toLatin1())
                    : path.toUtf8();
            byBytes.insert(bytes, event);
        }
    }
    QList<QByteArray> expected{QByteArray::fromStdString(root + "/plain.txt"),
                               QByteArray::fromStdString(latin), QByteArray::fromStdString(gbk)};
    std::sort(expected.begin(), expected.end());
    // QMap returns its keys in ascending order, so the expected list is sorted before the two are
    // compared.
    ASSERT_EQ(byBytes.keys(), expected) << "each path_bytes names its file exactly";
    const QJsonObject plain = byBytes.value(QByteArray::fromStdString(root + "/plain.txt"));
    EXPECT_FALSE(plain.contains("path_bytes")) << "a UTF-8 path needs no bytes";
    EXPECT_EQ(plain.value("path").toString(), docs("plain.txt"));
    const QJsonObject chinese = byBytes.value(QByteArray::fromStdString(gbk));
    const QString chineseText = chinese.value("path").toString();
    EXPECT_TRUE(chineseText.startsWith(docs() + "/") && chineseText.endsWith(".txt") &&
                chineseText.contains(QChar(0xFFFD)))
        << "the text form shows U+FFFD for the bytes that are not UTF-8: " << chineseText.toStdString();

    // Plain output names each file by its bytes; folders given as bytes, searched and excluded.
    const Result bytes = cliBytes({"--home", home().toStdString(), "search", "--keyword", "预算", "--types",
                                   ".txt;", "--exclude", latinFolder, gbkFolder, latinFolder, root},
                                  dir_.path());
    ASSERT_EQ(bytes.code, 0) << bytes.err.constData();
    QList<QByteArray> lines = bytes.out.trimmed().split('\n');
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QByteArray>{QByteArray::fromStdString(root + "/plain.txt"),
                                        QByteArray::fromStdString(gbk)}));
}

TEST_F(CliTest, JsonErrorEventsCarryTheRowsOwnPath) {
    // The names contain " -> (", and one has two spaces in a row. The event must give the path
    // back whole, so it must not be cut at such a mark or have its spaces merged.
    write(docs("x -> (y).xyz"), "no converter");
    write(docs("a  -> (b)/c.xyz"), "no converter");
    const Result r =
        cli({"--home", home(), "search", "--json", "--keyword", "k", "--types", ".xyz;", docs()});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QStringList paths;
    for (const QByteArray& line : r.out.trimmed().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event") == "error") {
            paths << event.value("path").toString();
        }
    }
    paths.sort();
    EXPECT_EQ(paths, (QStringList{docs("a  -> (b)/c.xyz"), docs("x -> (y).xyz")}));
}

TEST_F(CliTest, MissingFoldersAreReportedAndTheOthersSearched) {
    write(docs("a.txt"), "key");
    const QString missing = docs("missing");
    const QString file = docs("a.txt");
    const Result r =
        cli({"--home", home(), "search", "--keyword", "key", "--types", ".txt;", missing, docs(), file});
    // Exit code 1 although the search ran and found a match: a folder that cannot be searched
    // makes the whole run count as failed, while the results are still printed.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, docs("a.txt").toUtf8() + "\n") << "the folder that exists is searched";
    EXPECT_TRUE(r.err.contains(("目录不存在（没有那个文件或目录）：" + missing).toUtf8()))
        << r.err.constData();
    EXPECT_TRUE(r.err.contains(("不是目录：" + file).toUtf8())) << r.err.constData();
    EXPECT_EQ(summary(r.lastErrLine())[2], 1);

    const Result index = cli({"--home", home(), "index", "--types", ".txt;", missing});
    EXPECT_EQ(index.code, 1);
}

TEST_F(CliTest, HelpSizeLimitAndTheStoredCatalogue) {
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"search", "--help"}, QStringList{"-h"}}) {
        const Result help = cli(args);
        EXPECT_EQ(help.code, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(help.out.startsWith("usage:")) << help.out.constData();
        EXPECT_TRUE(help.out.contains("--exclude"));
        EXPECT_TRUE(help.err.isEmpty());
    }

    write(docs("a.txt"), "key");
    write(docs("b.log"), "key");
    // The setting allows 0 to 199 MB; 0 leaves every file over the limit.
    const Result zero = cli(
        {"--home", home(), "search", "--keyword", "key", "--types", ".txt;", "--size-limit", "0", docs()});
    EXPECT_EQ(zero.code, 0) << zero.err.constData();
    // Two files found, one selected by its type, none with the keyword: the limit keeps a.txt from
    // being searched but does not take it out of the selected count.
    EXPECT_EQ(summary(zero.lastErrLine()).mid(0, 3), (QList<int>{2, 1, 0}));
    // The two ends of the range: 199 is accepted, while 200 and -1 are usage errors with exit code
    // 2.
    EXPECT_EQ(cli({"--home", home(), "search", "--keyword", "key", "--size-limit", "199", docs()}).code, 0);
    EXPECT_EQ(cli({"--home", home(), "search", "--keyword", "key", "--size-limit", "200", docs()}).code, 2);
    EXPECT_EQ(cli({"--home", home(), "search", "--keyword", "key", "--size-limit", "-1", docs()}).code, 2);

    // Without --types: the stored catalogue, with the text types the user added.
    {
        // The runs above have already created setting.db. The inner block ends the life of this
        // store before the next run opens the same file.
        qutils::SettingStore store(home() + "/setting.db");
        qutils::TypeCatalogue catalogue = store.getCatalogue("_types_dict");
        ASSERT_TRUE(catalogue.contains("txt"));
        catalogue["txt"].types << ".log";
        store.setValue("_types_dict", QVariant::fromValue(catalogue));
    }
    const Result stored = cli({"--home", home(), "search", "--keyword", "key", docs()});
    EXPECT_EQ(stored.code, 0) << stored.err.constData();
    QList<QByteArray> found = stored.out.trimmed().split('\n');
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<QByteArray>{docs("a.txt").toUtf8(), docs("b.log").toUtf8()}));
}

// QProcess relies on a QCoreApplication, so one exists before any test runs. The tests defined
// below this function take part as well, because TEST_F registers them during static
// initialisation, before main() starts.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A word that lives only in a .docx inside a .zip inside a .7z is found by a search, read by the
// extraction workers; the text names the way down.
TEST_F(CliTest, WordInsideADocxInsideAZipInsideA7zIsFound) {
    // QFile::copy() does not create folders, so docs() has to exist before the first copy.
    QDir().mkpath(docs());
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMADEX_FIXTURES "/archive/outer.7z"), docs("outer.7z")));
    write(docs("plain.txt"), "no such word here\n");
    const Result r =
        cli({"--home", home(), "search", "--keyword", "zanthoxylum", "--types", ".7z;.txt;", docs()});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts), QStringList{docs("outer.7z")});
    // The archive counts as one file however many members it has: two files, one with the keyword,
    // both extracted.
    EXPECT_EQ(summary(r.lastErrLine()), (QList<int>{2, 2, 1, 0, 0, 2}));

    const Result shown = cli({"--home", home(), "extract", docs("outer.7z")});
    ASSERT_EQ(shown.code, 0) << shown.err.constData();
    EXPECT_TRUE(QString::fromUtf8(shown.out).contains(
        QStringLiteral("【成员】内层.zip/深处.docx\n嵌套文档\nthe hidden word is zanthoxylum")))
        << shown.out.constData();
}

// A CHM file that would make libchm divide by zero (tests/fixtures/fuzz/library/README) is one error
// record; the search goes on and finds the other file.
TEST_F(CliTest, ChmThatWouldCrashTheLibraryIsOneErrorRecord) {
    QDir().mkpath(docs());
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMADEX_FIXTURES "/fuzz/library/libchm-window-size.chm"),
                            docs("bad.chm")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMADEX_FIXTURES "/chm/help.chm"), docs("help.chm")));
    const Result r = cli({"--home", home(), "search", "--keyword", "pellucid", "--types", ".chm;", docs()});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts), QStringList{docs("help.chm")});
    // bad.chm is the one error and help.chm the one extracted text and match. A file that fails
    // does not change the exit code, which is still 0.
    EXPECT_EQ(summary(r.lastErrLine()), (QList<int>{2, 2, 1, 1, 0, 1}));
}
