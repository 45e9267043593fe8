// The search worker with extraction processes: a misbehaving worker costs one error record and a fresh
// worker, the messages come out in walk order whatever the count of workers, stop lets the documents
// under way finish, and no process or private folder is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <fstream>
#include <vector>

#include "qutils/common.h"
#include "qutils/extractpool.h"
#include "qutils/searchthread.h"
#include "qutils/uiqueue.h"

using qutils::SearchThread;
using qutils::UiMessage;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString& path) {
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function with
    // a return value. After a failed open the caller gets an empty array.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Cache texts and error records are named by the digest of a document's bytes, so a test finds an
// entry from the content it wrote. Documents with equal bytes would share one entry.
QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// This process's children that still run the stand-in or are zombies.
QStringList leftovers() {
    QStringList out;
    const QString standin = QFileInfo(QStringLiteral(STANDIN_WORKER)).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries that are not process ids, such as "self" or "sys", convert to 0 and are passed
        // over.
        if (pid.toLongLong() <= 0) {
            continue;
        }
        // A zombie has no readable exe link, which is why the test below also accepts the state
        // 'Z'.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
        std::ifstream stat(("/proc/" + pid + "/stat").toStdString());
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or ')', so the fields
        // are counted from the last ')'. In "12 (a) b) S 34" the state is two characters after it
        // and the parent's id four.
        const std::size_t close = line.rfind(')');
        char state = 0;
        long long ppid = 0;
        // A process may end between the listing and this read. The line is then empty, `ppid`
        // stays 0 and the entry matches nothing.
        if (close != std::string::npos && close + 4 < line.size()) {
            state = line[close + 2];
            ppid = std::atoll(line.c_str() + close + 4);
        }
        // Only this process's own: other suites running at the same time start the stand-in too.
        if (ppid == ::getpid() && (exe == standin || state == 'Z')) {
            out << pid + QLatin1Char(' ') + QLatin1Char(state);
        }
    }
    return out;
}

struct RunResult {
    QList<UiMessage> messages;
    qutils::SearchCounters counters;

    // Every message as text, with the data folder's path taken out, so runs over two folders compare.
    QStringList lines(const QString& home) const {
        QStringList out;
        for (const UiMessage& m : messages) {
            QString line = m.kind;
            for (const QVariant& v : m.payload) {
                // A row is reduced to its path, so this comparison covers which documents were
                // reported and in which order, not the row's other fields.
                if (v.canConvert<qutils::FileRow>() && m.kind == QLatin1String("trigger")) {
                    // "append_text" is kept out of this branch, so its payload is compared through
                    // the map or plain text branches below.
                    line += QLatin1Char(' ') + v.value<qutils::FileRow>().path;
                } else if (v.canConvert<qutils::ListItem>() && m.kind != QLatin1String("append_text")) {
                    line += QLatin1Char(' ') + v.value<qutils::ListItem>().text;
                } else if (v.type() == QVariant::Map) {
                    const QVariantMap map = v.toMap();
                    // QVariantMap iterates in key order, so equal maps give equal text however
                    // they were filled.
                    for (auto it = map.begin(); it != map.end(); ++it) {
                        line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
                    }
                } else {
                    line += QLatin1Char(' ') + v.toString();
                }
            }
            out << line.replace(home, QStringLiteral("<home>"));
        }
        return out;
    }
    // Gives the whole text of the first failure message whose first line ends with `name`, or an
    // empty string. Only that line is matched, so a name quoted further down in the reason does
    // not count. An empty result fails the callers' contains() checks, since the texts they look
    // for are not empty.
    QString failureOf(const QString& name) const {
        for (int i = 0; i + 1 < messages.size(); ++i) {
            const QString text = messages[i].payload.value(0).toString();
            if (messages[i].kind == QLatin1String("append_text") &&
                text.startsWith(QStringLiteral("提取或缓存文本失败：")) &&
                text.section(QLatin1Char('\n'), 0, 0).endsWith(name)) {
                return text;
            }
        }
        return {};
    }
};

class SearchPoolTest : public ::testing::Test {
  protected:
    QString docs(const QString& rel = {}) const {
        return dir_.path() + "/docs" + (rel.isEmpty() ? "" : "/" + rel);
    }
    // Each name is a separate data folder with its own cache, so runs within one test can start
    // without each other's entries.
    QString home(const QString& name = QStringLiteral("home")) const { return dir_.path() + "/" + name; }

    // Runs one search to its end. The queue is declared before the worker and so outlives it;
    // messages and counters are taken only after wait(), when the thread no longer changes them.
    RunResult run(const QStringList& dirs, const QString& homeDir, std::optional<QString> keyword, int jobs,
                  const QString& program = QStringLiteral(STANDIN_WORKER)) {
        qutils::UiQueue queue;
        SearchThread worker(dirs, homeDir, {}, {".txt", ".pdf"}, nullptr, &queue, nullptr,
                            std::move(keyword));
        worker.setJobs(jobs);
        worker.setWorkerProgram(program);
        worker.setDocumentTimeBase(std::chrono::milliseconds(3000));
        worker.start();
        EXPECT_TRUE(worker.wait(120000));
        RunResult out;
        out.messages = queue.drain();
        out.counters = worker.counters();
        return out;
    }

    // GoogleTest builds a new fixture for each test, so documents and data folders start empty and
    // are removed with this object.
    QTemporaryDir dir_;
};

}  // namespace

TEST(DocumentTimeout, ThirtySecondsAndOnePerStartedMegabyteAtMostTenMinutes) {
    using std::chrono::milliseconds;
    // The rows sit on the edges of the rule. One byte past 1 MB starts a second megabyte, 30 + 2 =
    // 32 s; 570 MB gives 30 + 570 = 600 s, exactly the cap, and 1 TB stays there. The 64-bit casts
    // keep the large shifts from overflowing an int.
    const struct {
        std::uint64_t bytes;
        long long ms;
    } cases[] = {{0, 30000},
                 {1, 31000},
                 {1u << 20, 31000},
                 {(1u << 20) + 1, 32000},
                 {std::uint64_t{5} << 20, 35000},
                 {std::uint64_t{570} << 20, 600000},
                 {std::uint64_t{1} << 40, 600000}};
    for (const auto& c : cases) {
        EXPECT_EQ(qutils::extractpool::document_timeout(c.bytes).count(), c.ms) << c.bytes;
    }
}

TEST_F(SearchPoolTest, EachMisbehaviourCostsOneErrorRecordAndTheRunGoesOn) {
    const struct {
        const char* name;
        const char* failure;
    } cases[] = {
        {"b@crash.txt", "读取进程异常退出（信号 11）"},
        {"c@hang.txt", "读取超时（4 秒）"},
        {"d@alloc.txt", "内存超过上限（2048 MB）"},
        {"e@garbage.txt", "读取进程异常退出（应答无效）"},
        {"f@wrongid.txt", "读取进程异常退出（应答无效）"},
        {"g@close.txt", "读取进程异常退出（输出已关闭）"},
        {"h@exit.txt", "读取进程异常退出（退出码 3）"},
        {"i@escape.txt", "读取进程异常退出（应答无效）"},
        {"l@symlink.txt", "读取进程异常退出（应答的文件无效：符号链接）"},
        {"m@hardlink.txt", "读取进程异常退出（应答的文件无效：另有 1 个名字）"},
        {"n@dir.txt", "读取进程异常退出（应答的文件无效：不是普通文件）"},
        {"o@fifo.txt", "读取进程异常退出（应答的文件无效：不是普通文件）"},
        {"p@bigmsg.txt", "mmmm"},
        {"j@office.txt",
         "没有可处理 .txt 文件的转换器"},  // handed to the office way, which has no reader for it
        {"k.pdf", "pdf"},                  // the worker's own failure, passed on
    };
    write(docs("a.txt"), "key a");
    for (const auto& c : cases) {
        // The name in the content gives each document its own digest, hence its own error record.
        // Each also holds the keyword, so a failed document wrongly counted as a match would raise
        // `haskey` above the 2 of a.txt and z.txt.
        write(docs(c.name), QByteArray("key ") + c.name);
    }
    write(docs("z.txt"), "key z");
    const RunResult r = run({docs()}, home(), QStringLiteral("key"), 2);

    EXPECT_EQ(r.counters.error, static_cast<int>(std::size(cases)));
    EXPECT_EQ(r.counters.haskey, 2) << "the documents after the failures are still read";
    for (const auto& c : cases) {
        const QString description = r.failureOf(QString::fromUtf8(c.name));
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.failure), Qt::CaseInsensitive))
            << c.name << ": " << description.toStdString();
        // The record is found by the digest of the content and must open with the document's path
        // and an empty line.
        const QByteArray record = read(home() + "/.errortemp/" + md5(QByteArray("key ") + c.name));
        EXPECT_TRUE(record.startsWith((docs(c.name) + "\r\n\r\n").toUtf8())) << record.constData();
    }
    EXPECT_EQ(read(docs("i@escape.txt")), "key i@escape.txt") << "a file the worker merely named stays put";
    // The answered name was a second name of this very file, so anything written through it would
    // have changed the document.
    EXPECT_EQ(read(docs("m@hardlink.txt")), "key m@hardlink.txt");
    const QByteArray big = read(home() + "/.errortemp/" + md5("key p@bigmsg.txt"));
    // The worker sent 15 MB. The bounds leave room around 64 KB because the record holds the
    // document's path besides the failure text.
    EXPECT_GT(big.size(), 60 << 10);
    EXPECT_LT(big.size(), 66 << 10) << "a failure text is cut at 64 KB";
    // The two entries are the texts of a.txt and z.txt. Hidden and System are needed for a
    // leftover to show at all if it has a dot name or is a FIFO.
    EXPECT_EQ(QDir(home() + "/.temp")
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
              2)
        << "no temporary left, of whatever kind";
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SearchPoolTest, AFreshWorkerTakesTheDocumentAfterACrashAndPrivateFoldersGo) {
    // The folders are processed in the order given: both documents of 1 before the crash, those of 3 after.
    for (const char* name :
         {"1/a@pid.txt", "1/b@pid.txt", "2/c@crash.txt", "3/d@pid.txt", "3/e@tmpdir.txt"}) {
        // Drops the folder part "1/", so the content is the bare file name and text() below can
        // find the cached answer by its digest.
        write(docs(name), QByteArray(name).mid(2));
    }
    // One lane makes the process ids comparable: with more, two documents could differ merely
    // because different workers read them.
    const RunResult r = run({docs("1"), docs("2"), docs("3")}, home(), std::nullopt, 1);
    EXPECT_EQ(r.counters.error, 1);
    const auto text = [&](const char* name) { return read(home() + "/.temp/" + md5(name)); };
    EXPECT_EQ(text("a@pid.txt"), text("b@pid.txt")) << "one worker serves document after document";
    EXPECT_NE(text("b@pid.txt"), text("d@pid.txt")) << "the crashed worker was replaced";
    const QString tmpdir = QString::fromUtf8(text("e@tmpdir.txt"));
    // The folder's name carries the id of the process that owns the pool, here this test; the
    // removal of stale folders goes by that number.
    const QString prefix = QString::fromStdString(qutils::extractpool::temp_root()) +
                           QStringLiteral("/lumadex-extract-%1-").arg(::getpid());
    EXPECT_TRUE(tmpdir.startsWith(prefix)) << tmpdir.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmpdir)) << "removed when its worker ended";
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SearchPoolTest, MessagesAreTheSameInWalkOrderWithOneOrFourWorkersOrNone) {
    // Old documents are cached by a first run, new ones are not; some take long, one fails, two are alike.
    for (int i = 0; i < 12; ++i) {
        write(docs(QStringLiteral("old/o%1.txt").arg(i)),
              "old " + QByteArray::number(i) + (i % 3 ? " key" : ""));
    }
    for (int i = 0; i < 30; ++i) {
        const QString name = i % 7 == 0 ? QStringLiteral("new/n%1@slow.txt") : QStringLiteral("new/n%1.txt");
        write(docs(name.arg(i)), "new " + QByteArray::number(i % 25) + (i % 2 ? "\nkey\n" : "\n"));
    }
    write(docs("new/broken.pdf"), "%PDF-1.4 not really");
    struct Config {
        const char* home;
        int jobs;
        QString program;
    };
    // The first entry has no worker program to start and sets the expected lines; the others are
    // compared with it, so its place matters.
    std::vector<Config> configs = {{"none", 1, QStringLiteral("/nonexistent/lumadex-extract")},
                                   {"one", 1, QStringLiteral(STANDIN_WORKER)},
                                   {"four", 4, QStringLiteral(STANDIN_WORKER)}};
    // The real worker too, when it was built beside the programs.
    const QString real = qEnvironmentVariable("LUMADEX_PROGRAM_DIR") + QStringLiteral("/lumadex-extract");
    if (QFileInfo(real).isExecutable()) {
        configs.push_back({"real", 4, real});
    }
    QStringList expected;
    for (const auto& c : configs) {
        const QString h = home(QString::fromLatin1(c.home));
        // Caches only the old folder, in this configuration's own data folder. That is why the
        // second run has exactly 12 hits each time.
        run({docs("old")}, h, std::nullopt, c.jobs, c.program);
        const RunResult r = run({docs()}, h, QStringLiteral("key"), c.jobs, c.program);
        const QStringList lines = r.lines(h);
        EXPECT_EQ(r.counters.hits, 12);
        EXPECT_EQ(r.counters.error, 1);
        if (expected.isEmpty()) {
            expected = lines;
            continue;
        }
        EXPECT_EQ(lines, expected) << c.home;
    }
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(SearchPoolTest, StopLetsTheDocumentsUnderWayFinish) {
    for (int i = 0; i < 12; ++i) {
        // Two digits with a leading zero, s00 to s11, make the order of names the order of
        // numbers.
        write(docs(QStringLiteral("s%1@slow.txt").arg(i, 2, 10, QLatin1Char('0'))),
              "slow " + QByteArray::number(i));
    }
    qutils::UiQueue queue;
    // Set up by hand because run() waits for the end, while this test must call stop() in between.
    SearchThread worker({docs()}, home(), {}, {".txt"}, nullptr, &queue, nullptr, QStringLiteral("slow"));
    worker.setJobs(2);
    worker.setWorkerProgram(QStringLiteral(STANDIN_WORKER));
    worker.start();
    QThread::msleep(300);  // both workers are inside their first document (700 ms each)
    worker.stop();
    ASSERT_TRUE(worker.wait(60000));
    int shown = 0;
    for (const UiMessage& m : queue.drain()) {
        // Adds 1 for each document shown. Every text here holds the keyword "slow", so each
        // document that was read must be shown and the count can be compared with the cache.
        shown += m.kind == QLatin1String("trigger");
    }
    const int cached = QDir(home() + "/.temp").entryList(QDir::Files | QDir::Hidden).size();
    EXPECT_GE(cached, 2) << "the documents under way landed in the cache";
    EXPECT_LT(cached, 12) << "the queued ones were dropped";
    EXPECT_EQ(shown, cached) << "and exactly those were reported";
    EXPECT_EQ(leftovers(), QStringList());
}

// A search through the content index gives exactly the messages of a search that reads every text, and
// says how many files the index answered; a keyword it cannot narrow reads every text as before.
TEST_F(SearchPoolTest, TheContentIndexAnswersAsReadingEveryTextDoes) {
    const QStringList words = {QStringLiteral("中文"), QStringLiteral("检索"), QStringLiteral("key"),
                               QStringLiteral("文字\n"), QStringLiteral("英")};
    for (int i = 0; i < 120; ++i) {
        QString text = QStringLiteral("文档 %1\n").arg(i);
        for (int w = 0; w < words.size(); ++w) {
            // Bit w of i decides whether word w is in the text: i = 5, binary 101, takes words 0
            // and 2. The 120 numbers go through all 32 combinations at least three times, and the
            // number in the first line keeps the texts distinct.
            if ((i >> w) & 1) {
                text += words[w] + QLatin1Char(' ');
            }
        }
        write(docs(QStringLiteral("d%1/t%2.txt").arg(i % 3).arg(i)), text.toUtf8());
    }
    run({docs()}, home(), std::nullopt, 2);  // an index run caches the texts and waits for the index
    ASSERT_TRUE(QFileInfo(home() + "/.index/index.db").isFile());
    struct Case {
        QString keyword;
        bool narrowed;
    };
    // The second keyword runs across a line break, as found where bits 3 and 4 are both set. The
    // last occurs in no text, yet the index must still answer for all 120 files.
    for (const Case& c : {Case{QStringLiteral("中文"), true}, Case{QStringLiteral("字\n 英"), true},
                          Case{QStringLiteral("英"), true}, Case{QStringLiteral("ey "), true},
                          Case{QStringLiteral("ke"), false}, Case{QStringLiteral("没有"), true}}) {
        SCOPED_TRACE(c.keyword.toStdString());
        // Needed in every round, because the round before removed the index folder.
        run({docs()}, home(), std::nullopt, 2);  // a search adds nothing it has not time for
        const RunResult indexed = run({docs()}, home(), c.keyword, 2);
        EXPECT_EQ(indexed.counters.hits, 120);
        EXPECT_EQ(indexed.counters.indexed, c.narrowed ? 120 : 0);
        // Only the index goes; the cached texts stay, so the next run searches the same texts by
        // reading them.
        QDir(home() + "/.index").removeRecursively();
        const RunResult scanned = run({docs()}, home(), c.keyword, 2);
        EXPECT_EQ(scanned.counters.indexed, 0);
        EXPECT_EQ(indexed.lines(home()), scanned.lines(home()));
        EXPECT_EQ(indexed.counters.haskey, scanned.counters.haskey);
    }
}

TEST(PrivateFolders, OnlyThoseOfDeadParentsAreRemoved) {
    QTemporaryDir root;
    // The child ends at once through _exit, which skips the exit handlers and buffers it shares
    // with the test. It must be reaped before its id counts as dead, as a zombie still holds its
    // id.
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ::waitpid(dead, nullptr, 0);
    // Only the first may go. The second belongs to this living process, the third has no number
    // where the id belongs, and the fourth has another prefix though its id is dead.
    const QStringList names = {QStringLiteral("lumadex-extract-%1-abcdef").arg(dead),
                               QStringLiteral("lumadex-extract-%1-ghijkl").arg(::getpid()),
                               QStringLiteral("lumadex-extract-x-abcdef"),
                               QStringLiteral("other-%1").arg(dead)};
    for (const QString& name : names) {
        // The file inside makes each folder non-empty, so a removal that is not recursive would
        // leave it standing.
        write(root.path() + "/" + name + "/left.txt", "x");
    }
    qutils::extractpool::remove_stale_private_dirs(root.path().toStdString());
    QStringList left = QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    left.sort();
    QStringList expected = names.mid(1);
    expected.sort();
    EXPECT_EQ(left, expected);
}

int main(int argc, char** argv) {
    // Holds a reference to `argc`, so both must live until the tests have run.
    QCoreApplication app(argc, argv);
    qutils::set_console_log_enabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
