// The search worker: messages in order, the text cache and error records, hits, stop, concurrency.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <functional>

#include "qutils/common.h"
#include "qutils/logger.h"
#include "qutils/searchthread.h"
#include "qutils/settingstore.h"
#include "qutils/uiqueue.h"

using qutils::SearchThread;
using qutils::UiMessage;

namespace {

QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Hidden files are included because the temporaries of an atomic write start with a dot; without
// that flag the checks for leftovers would pass even with some present. Folders are not listed, so
// a subfolder does not disturb an exact comparison.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// What one finished run left behind: the drained messages in posting order and the final counters.
// The helpers below reduce the messages to lists that compare in one line.
struct RunLog {
    QList<UiMessage> messages;
    qutils::SearchCounters counters;
    int stoped = 0;

    QStringList kinds() const {
        QStringList out;
        for (const auto& m : messages) {
            out << m.kind;
        }
        return out;
    }
    // First payload value of each message of one kind, as text and in posting order. It suits
    // kinds that carry a string, such as append_text and update_top_lable; trigger, all and error
    // carry structs.
    QStringList texts(const QString& kind) const {
        QStringList out;
        for (const auto& m : messages) {
            if (m.kind == kind) {
                out << m.payload.value(0).toString();
            }
        }
        return out;
    }
    QStringList matches() const {
        QStringList out;
        for (const auto& m : messages) {
            if (m.kind == QLatin1String("trigger")) {
                out << m.payload.value(0).value<qutils::FileRow>().path;
            }
        }
        // Sorted because the order in which a folder is walked is not fixed; expected lists must
        // therefore be written in sorted order too.
        out.sort();
        return out;
    }
};

// Runs one worker to its end and collects what it posted.
RunLog runWorker(const QStringList& dirs, const QString& home, const QStringList& types,
                 std::optional<QString> keyword, qutils::SettingStore* store = nullptr,
                 const std::function<void(SearchThread&)>& tweak = {}) {
    // Declared before the worker, so it is destroyed after it; the worker posts through this raw
    // pointer.
    qutils::UiQueue queue;
    SearchThread worker(dirs, home, {}, types, nullptr, &queue, store, std::move(keyword));
    RunLog run;
    // Without a context object the lambda runs directly in the thread that emits the signal, so no
    // event loop is needed here. The counter is read after wait(), when that thread has ended.
    QObject::connect(&worker, &SearchThread::stoped, [&run] { ++run.stoped; });
    // Runs after the constructor has read the settings and before the thread starts, so a setter
    // called here overrides the setting and cannot race with the run.
    if (tweak) {
        tweak(worker);
    }
    worker.start();
    EXPECT_TRUE(worker.wait(120000));
    // Draining only after wait() makes the list complete; an earlier drain could miss messages
    // still to be posted.
    run.messages = queue.drain();
    run.counters = worker.counters();
    return run;
}

// Gives each test a temporary folder of its own, with documents and data folder side by side.
// Since home is not below docs, a walk of the documents does not meet the cache entries or error
// records that the run itself writes.
class SearchThreadTest : public ::testing::Test {
  protected:
    QString docs(const QString& rel = {}) const {
        return dir_.path() + "/docs" + (rel.isEmpty() ? "" : "/" + rel);
    }
    QString home() const { return dir_.path() + "/home"; }
    QString cache() const { return home() + "/.temp"; }
    QString errors() const { return home() + "/.errortemp"; }
    QTemporaryDir dir_;
};

}  // namespace

// The count is padded with blanks to the number of digits in the total: a total of 120 has three,
// so 0 gets two blanks and 119 gets none. The label therefore keeps its width during a run.
TEST(ProgressText, RightAlignedToTheTotal) {
    EXPECT_EQ(SearchThread::progressText(0, 5), "0/5");
    EXPECT_EQ(SearchThread::progressText(4, 5), "4/5");
    EXPECT_EQ(SearchThread::progressText(0, 10), " 0/10");
    EXPECT_EQ(SearchThread::progressText(9, 10), " 9/10");
    EXPECT_EQ(SearchThread::progressText(0, 120), "  0/120");
    EXPECT_EQ(SearchThread::progressText(119, 120), "119/120");
}

TEST_F(SearchThreadTest, SearchPostsEveryMessageInOrder) {
    write(docs("hit.txt"), "has KEY inside\n");
    write(docs("miss.txt"), "nothing here\n");
    write(docs("bad.xyz"), "no converter\n");
    write(docs("skipped.pdf"), "not a wanted type\n");
    const RunLog run = runWorker({docs()}, home(), {".txt", ".xyz"}, QStringLiteral("KEY"), nullptr,
                                 [](SearchThread& w) { w.setShowAll(true); });

    ASSERT_GE(run.messages.size(), 2);
    EXPECT_EQ(run.messages[0].kind, "update_search_info");
    const QVariantMap counts = run.messages[0].payload.value(0).toMap();
    EXPECT_EQ(counts.value("all").toInt(), 4);
    EXPECT_EQ(counts.value("selected").toInt(), 3);
    EXPECT_EQ(run.messages[1].kind, "append_text");
    // The order is taken from the run itself, since the walk may return the files in any order.
    // Each file announces itself with this prefix, and cutting it off leaves the path.
    const QStringList order =
        run.texts("append_text").filter("当前正搜索文件:").replaceInStrings("当前正搜索文件:", "");
    ASSERT_EQ(order.size(), 3);
    for (const QString& path : order) {
        EXPECT_TRUE(run.messages[1].payload.value(0).toString().contains(path))
            << "listing names every candidate";
    }

    // The messages of each file, in the order the files were taken.
    QStringList expected{"update_search_info", "append_text"};
    int index = 0;
    for (const QString& path : order) {
        // Each file opens with the same three messages: the announcement, the progress label and,
        // because show-all is on, its row for the list of all files.
        expected << "append_text"
                 << "update_top_lable"
                 << "all";
        // A failed file posts two texts and an error row where a converted one posts the single
        // text about its written cache entry, followed by a trigger if the keyword was found.
        if (path.endsWith("bad.xyz")) {
            expected << "append_text"
                     << "append_text"
                     << "error";
        } else {
            expected << "append_text";
            if (path.endsWith("hit.txt")) {
                expected << "trigger";
            }
        }
        // In a search every file closes with fresh counts, failed ones included; the stop test
        // relies on this to tell that a file was finished.
        expected << "update_search_info";
        ++index;
    }
    EXPECT_EQ(run.kinds(), expected);
    // The label counts the files already done, so it starts at 0/3 and the last file shows 2/3.
    EXPECT_EQ(run.texts("update_top_lable"), (QStringList{"0/3", "1/3", "2/3"}));
    EXPECT_EQ(run.matches(), QStringList{docs("hit.txt")});
    EXPECT_TRUE(run.texts("append_text").contains("处理文件时发生错误"));
    const QVariantMap last = run.messages.last().payload.value(0).toMap();
    EXPECT_EQ(last.value("haskey").toInt(), 1);
    EXPECT_EQ(last.value("error").toInt(), 1);
    for (const auto& m : run.messages) {
        if (m.kind == "all" || m.kind == "error") {
            const QString text = m.payload.value(0).value<qutils::ListItem>().text;
            EXPECT_TRUE(text.contains("  -> (" + docs())) << text.toStdString();
        }
    }
    const qutils::SearchCounters c = run.counters;
    // The failed file counts as selected and as an error but not as extracted, hence 2 extracted
    // out of 3 selected.
    EXPECT_EQ(std::make_tuple(c.all, c.selected, c.haskey, c.error, c.hits, c.extracted),
              std::make_tuple(4LL, 3LL, 1LL, 1LL, 0LL, 2LL));
}

// The entry is named by the MD5 of the source bytes, not of the text stored in it. The source
// mixes CR LF, a lone CR and a lone LF, and each of them becomes one CR LF in the entry.
TEST_F(SearchThreadTest, CacheEntriesAreDigestNamedUtf8WithCrLf) {
    const QByteArray source = "第一行\r\nsecond\rthird\n";
    write(docs("a.txt"), source);
    const RunLog run = runWorker({docs()}, home(), {".txt"}, QStringLiteral("second"));
    EXPECT_EQ(run.matches().size(), 1);
    EXPECT_EQ(entries(cache()), QStringList{md5(source)}) << "no temporary file is left";
    EXPECT_EQ(read(cache() + "/" + md5(source)), QByteArray("第一行\r\nsecond\r\nthird\r\n"));
    EXPECT_TRUE(run.texts("append_text").contains("写入完成:" + cache() + "/" + md5(source) + "\n"));
}

TEST_F(SearchThreadTest, FailedFileGetsAnErrorRecordAndIsTriedAgain) {
    const QByteArray bytes = "text under an unknown suffix\n";
    const QString bad = write(docs("data.xyz"), bytes);
    // Both attempts share one data folder, so the second starts with the first one's error record
    // in place. It must convert and fail again rather than take the record for a cached text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const RunLog run = runWorker({docs()}, home(), {".xyz"}, QStringLiteral("text"));
        EXPECT_EQ(run.counters.error, 1);
        EXPECT_EQ(run.counters.hits, 0) << "an error record is no cache entry";
        EXPECT_TRUE(run.texts("append_text").contains("处理文件时发生错误")) << "attempt " << attempt;
        EXPECT_EQ(run.kinds().count("error"), 1);
    }
    EXPECT_TRUE(entries(cache()).isEmpty());
    EXPECT_EQ(entries(errors()), QStringList{md5(bytes)});
    // Splitting at LF leaves the CR on each line: the shown path comes first, then an empty line,
    // then the reason, which names the suffix.
    const QList<QByteArray> lines = read(errors() + "/" + md5(bytes)).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], bad.toUtf8() + "\r");
    EXPECT_EQ(lines[1], "\r");
    EXPECT_TRUE(lines[2].contains(".xyz"));
}

// Entries depend on content alone. Two equal files leave one entry, and a file renamed between the
// runs is still a hit, because its bytes and so its digest are unchanged.
TEST_F(SearchThreadTest, IdenticalDocumentsShareOneEntryAndRenamedOnesAreHits) {
    const QByteArray same = "shared words\n";
    write(docs("a/x.txt"), same);
    write(docs("b/y.txt"), same);
    const QStringList dirs{docs("a"), docs("b")};
    const RunLog first = runWorker(dirs, home(), {".txt"}, QStringLiteral("words"));
    // The second copy does not become a hit through the entry of the first; both are counted as
    // extracted although one file remains in the cache.
    EXPECT_EQ(first.counters.extracted, 2) << "both are misses in the same run";
    EXPECT_EQ(first.matches(), (QStringList{docs("a/x.txt"), docs("b/y.txt")}));
    EXPECT_EQ(entries(cache()), QStringList{md5(same)});

    ASSERT_TRUE(QFile::rename(docs("a/x.txt"), docs("a/renamed.txt")));
    const RunLog second = runWorker(dirs, home(), {".txt"}, QStringLiteral("words"));
    EXPECT_EQ(second.counters.hits, 2);
    EXPECT_EQ(second.counters.extracted, 0);
    EXPECT_TRUE(second.texts("append_text").filter("写入完成:").isEmpty());
    EXPECT_EQ(second.matches(), (QStringList{docs("a/renamed.txt"), docs("b/y.txt")}));
}

// A worker without a keyword only fills the cache. Once everything is cached, each file posts just
// its announcement and its label: two collection messages plus two for each of two files make the
// six expected here, with no closing counts as in a search.
TEST_F(SearchThreadTest, IndexRunOverCachedFilesPostsOnlyProgress) {
    write(docs("1.txt"), "one\n");
    write(docs("2.txt"), "two\n");
    const RunLog fill = runWorker({docs()}, home(), {".txt"}, std::nullopt);
    EXPECT_EQ(fill.counters.extracted, 2);
    const RunLog run = runWorker({docs()}, home(), {".txt"}, std::nullopt);
    EXPECT_EQ(run.kinds(), (QStringList{"update_search_info", "append_text", "append_text",
                                        "update_top_lable", "append_text", "update_top_lable"}));
    EXPECT_EQ(run.counters.hits, 2);
}

TEST_F(SearchThreadTest, NoCandidatePostsTheCollectionMessagesOnly) {
    // The folder has to exist but be empty, so that the run gets as far as collecting and finds no
    // candidate.
    QDir().mkpath(docs());
    const RunLog run = runWorker({docs()}, home(), {".txt"}, QStringLiteral("k"));
    EXPECT_EQ(run.kinds(), (QStringList{"update_search_info", "append_text"}));
    EXPECT_EQ(run.messages[0].payload.value(0).toMap().value("selected").toInt(), 0);
    EXPECT_TRUE(QFileInfo(cache()).isDir());
    EXPECT_TRUE(QFileInfo(errors()).isDir());
}

// Matching respects case and blanks, and sees each line end as a single LF. The file holds CR LF
// between beta and gamma, so "beta\ngamma" is found while "beta\r\ngamma" and a blank in that
// place are not.
TEST_F(SearchThreadTest, KeywordIsExactOnExtractedAndCachedTexts) {
    const QString file = write(docs("k.txt"), "Alpha beta\r\ngamma end");
    struct Case {
        const char* keyword;
        int code;
    };
    const Case cases[] = {{"alpha", SearchThread::NotFound},    {"Alpha", SearchThread::Found},
                          {"end ", SearchThread::NotFound},     {" beta", SearchThread::Found},
                          {"beta\ngamma", SearchThread::Found}, {"beta\r\ngamma", SearchThread::NotFound},
                          {"gamma end", SearchThread::Found},   {"Alpha beta gamma", SearchThread::NotFound}};
    for (const Case& c : cases) {
        // A new data folder for each keyword makes the first call a real extraction; with a shared
        // one, later cases would hit the entry of the first.
        QTemporaryDir fresh;
        // write_temp is called here on the test's own thread without start(), so the folders a run
        // would create are made by hand.
        QDir().mkpath(fresh.path() + "/.temp");
        QDir().mkpath(fresh.path() + "/.errortemp");
        SearchThread extracting({}, fresh.path(), {}, {}, nullptr, nullptr, nullptr,
                                QString::fromUtf8(c.keyword));
        extracting.listCache();
        EXPECT_EQ(extracting.write_temp(file, ".txt"), c.code) << "extracted: " << c.keyword;
        // The second worker answers from the stored entry, whose line ends are CR LF, and must
        // give the same code as the extraction. The hit count of 1 proves that the cached path was
        // taken.
        SearchThread cached({}, fresh.path(), {}, {}, nullptr, nullptr, nullptr,
                            QString::fromUtf8(c.keyword));
        cached.listCache();
        EXPECT_EQ(cached.write_temp(file, ".txt"), c.code) << "cached: " << c.keyword;
        EXPECT_EQ(cached.counters().hits, 1);
    }
}

TEST(TextCache, StreamedKeywordTestSeesMatchesAcrossPieces) {
    QTemporaryDir dir;
    const qint64 piece = 256 * 1024;
    // A CR LF pair split by the piece boundary, a keyword across it, and one at the very end.
    QByteArray bytes(piece - 1, 'a');
    bytes += "\r\nXYZ";
    bytes += QByteArray(piece * 3, 'b');
    bytes += "lone\rCR\r\r\n";
    bytes += "终点";
    const QString path = write(dir.path() + "/entry", bytes);
    struct Case {
        const char* keyword;
        bool found;
    };
    for (const Case& c :
         {Case{"a\nXYZ", true}, Case{"aa\nX", true}, Case{"a\r\nX", false}, Case{"blone", true},
          Case{"终点b", false}, Case{"lone\nCR\n\n终点", true}, Case{"ab", false}, Case{"a", true}}) {
        EXPECT_EQ(qutils::textcache::file_contains(path.toStdString(), c.keyword), c.found) << c.keyword;
    }
    // An entry that cannot be read raises an error instead of counting as "not found", so a caller
    // can tell the two apart.
    EXPECT_THROW(qutils::textcache::file_contains((dir.path() + "/missing").toStdString(), "a"),
                 qutils::ExtractError);
}

TEST(TextCache, KeywordScanFindsChineseAndFrequentBytesAnywhere) {
    QTemporaryDir dir;
    const int piece = 256 * 1024;
    // Chinese text up to a piece boundary that a keyword straddles; a long run of the byte that a Latin
    // keyword would be scanned for, so that the scan gives up on it and searches another way.
    QByteArray bytes = "开头";
    // After the 6 bytes of 开头 each round adds 15, so the loop ends at 262146 bytes. Truncating to
    // 262140 cuts exactly the two characters 本，and leaves 中文文 in front of the keyword, which the
    // case "中文文关键词b" depends on.
    while (bytes.size() < piece - 4) {
        bytes += "中文文本，";
    }
    bytes.truncate(piece - 4);
    // Nine bytes starting 4 before the boundary: 关 fits into the first piece, while 键 is split
    // after its first byte. A match must therefore be joined inside a character.
    bytes += "关键词";
    bytes += QByteArray(10 * 1024, 'b');
    bytes += "ab";
    bytes += "结尾";
    const QString path = write(dir.path() + "/entry", bytes);
    struct Case {
        const char* keyword;
        bool found;
    };
    // The false cases fail late: 关键字 differs in its last character, "abc" matches up to the final
    // "ab", and "结尾。" would need bytes beyond the end of the text.
    for (const Case& c : {Case{"开头", true}, Case{"开头中文", true}, Case{"关键词", true},
                          Case{"中文文关键词b", true}, Case{"关键字", false}, Case{"bab结尾", true},
                          Case{"bba", true}, Case{"abc", false}, Case{"结尾", true}, Case{"结尾。", false}}) {
        EXPECT_EQ(qutils::textcache::file_contains(path.toStdString(), c.keyword), c.found) << c.keyword;
    }
}

TEST(TextCache, AtomicWritesLeaveNoTemporaryAndStaleOnesAreCleared) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    qutils::textcache::write_atomically(folder + "/entry", "a\nb");
    EXPECT_EQ(read(dir.path() + "/entry"), QByteArray("a\r\nb"));
    // A target that cannot be replaced: the write fails and its temporary is removed.
    QDir().mkpath(dir.path() + "/busy/child");
    EXPECT_THROW(qutils::textcache::write_atomically(folder + "/busy", "x"), qutils::ExtractError);
    // Missing parent folders are not created by the writer; the caller has to provide them.
    EXPECT_THROW(qutils::textcache::write_atomically(folder + "/no/such/folder/entry", "x"),
                 qutils::ExtractError);
    EXPECT_EQ(entries(dir.path()), QStringList{"entry"});

    // Temporaries of a writer that is gone are removed when a run lists the cache; a live one's stay.
    QDir().mkpath(dir.path() + "/.temp");
    // The first number in the name is the writer's process id. 999999999 is above the highest id
    // Linux hands out, so no such process can exist, while getpid() below names one that surely
    // does.
    const QString dead = dir.path() + "/.temp/.lumadex-tmp-999999999-1-0";
    const QString live = dir.path() + "/.temp/.lumadex-tmp-" + QString::number(getpid()) + "-1-0";
    const QString deadRecord = dir.path() + "/.errortemp/.lumadex-tmp-999999999-1-1";
    write(dead, "partial");
    write(live, "partial");
    write(deadRecord, "partial");
    SearchThread worker({}, dir.path(), {}, {}, nullptr, nullptr, nullptr, QStringLiteral("k"));
    worker.listCache();
    EXPECT_FALSE(QFile::exists(dead));
    EXPECT_FALSE(QFile::exists(deadRecord)) << "error records are written the same way";
    EXPECT_TRUE(QFile::exists(live));
    // A temporary's name is no digest, so it cannot pass for a cache entry. Digests are 32
    // lowercase hex digits; the same value with capitals is refused.
    EXPECT_FALSE(qutils::textcache::is_digest(".lumadex-tmp-1-2-3"));
    EXPECT_TRUE(qutils::textcache::is_digest("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(qutils::textcache::is_digest("0123456789ABCDEF0123456789abcdef"));
}

// The settings are changed once more between construction and start, and the run must still follow
// the first values.
TEST_F(SearchThreadTest, SettingsAreReadOnceInTheConstructor) {
    qutils::SettingStore store(dir_.path() + "/setting.db");
    store.writeDefaults(QString());
    store.setValue("_limit_file_size", qlonglong(1));
    store.setValue("_exclude_dir", QStringList{docs("skip")});
    store.setValue("_text_types_list", QStringList{".log"});
    store.setValue("_show_all", true);
    // Filled with the keyword itself, so reading this file would raise haskey to 2. It still
    // counts as selected, which shows that the size limit acts after the selection.
    write(docs("big.txt"), QByteArray(1024 * 1024, 'k'));
    write(docs("skip/a.txt"), "k");
    write(docs("x.log"), "k in a log");

    qutils::UiQueue queue;
    SearchThread worker({docs()}, home(), {}, {".txt", ".log"}, nullptr, &queue, &store, QStringLiteral("k"));
    // If these late values were used, the walk would also find skip/a.txt and big.txt would be
    // read, giving 3 for both all and haskey.
    store.setValue("_limit_file_size", qlonglong(100));  // too late for this worker
    store.setValue("_exclude_dir", QStringList());
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    const qutils::SearchCounters c = worker.counters();
    EXPECT_EQ(c.all, 2) << "the excluded folder is not walked";
    EXPECT_EQ(c.selected, 2);
    EXPECT_EQ(c.haskey, 1) << "the log file is read as text; the big one is over the limit";
    int all = 0;
    for (const auto& m : queue.drain()) {
        all += m.kind == "all";
    }
    EXPECT_EQ(all, 1);
}

TEST_F(SearchThreadTest, OddAndVanishedFilesFailWithoutHanging) {
    write(docs("ok.txt"), "k");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A worker that did so would hang, and the time limit in runWorker would report it.
    ASSERT_EQ(mkfifo(docs("pipe.txt").toLocal8Bit().constData(), 0644), 0);
    const RunLog run = runWorker({docs()}, home(), {".txt"}, QStringLiteral("k"));
    EXPECT_EQ(run.counters.error, 1);
    EXPECT_EQ(run.counters.haskey, 1);
    // Records are named by the digest of the content. The pipe yields none, so its failure shows
    // only in the counters and messages.
    EXPECT_TRUE(entries(errors()).isEmpty()) << "no digest, no error record";

    SearchThread worker({}, home(), {}, {}, nullptr, nullptr, nullptr, QStringLiteral("k"));
    worker.listCache();
    // A file that is gone by the time it is processed gives the Failed code; no exception reaches
    // the caller.
    EXPECT_EQ(worker.write_temp(docs("vanished.txt"), ".txt"), SearchThread::Failed);
}

TEST_F(SearchThreadTest, StopBeforeAnyFolderProcessesNothing) {
    write(docs("a.txt"), "k");
    qutils::UiQueue queue;
    SearchThread worker({docs(), docs()}, home(), {}, {".txt"}, nullptr, &queue, nullptr,
                        QStringLiteral("k"));
    int stoped = 0;
    QObject::connect(&worker, &SearchThread::stoped, [&stoped] { ++stoped; });
    // The request must survive start(): a run that reset it on entry would process a.txt. The two
    // collection messages and one stoped signal are still due, so a listener learns of the end in
    // this case too.
    worker.stop();
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_EQ(stoped, 1);
    QStringList kinds;
    for (const auto& m : queue.drain()) {
        kinds << m.kind;
    }
    EXPECT_EQ(kinds, (QStringList{"update_search_info", "append_text"}));
    EXPECT_EQ(worker.counters().selected, 0);
}

TEST_F(SearchThreadTest, StopDuringProcessingEndsBeforeTheNextFile) {
    // Enough files that the worker should still be busy when the first label has been seen and
    // stop() is called.
    const int total = 3000;
    for (int i = 0; i < total; ++i) {
        write(docs(QStringLiteral("f%1.txt").arg(i)), QByteArray::number(i));
    }
    qutils::UiQueue queue;
    SearchThread worker({docs()}, home(), {}, {".txt"}, nullptr, &queue, nullptr, QStringLiteral("k"));
    worker.start();
    QList<UiMessage> seen;
    bool processing = false;
    QElapsedTimer clock;
    clock.start();
    // Polls until a progress label shows that files are being processed, so that the stop does not
    // fall into the collection phase. The clock and isFinished() keep the loop from running on if
    // no label comes.
    while (!processing && clock.elapsed() < 60000 && !worker.isFinished()) {
        for (const auto& m : queue.drain()) {
            processing = processing || m.kind == "update_top_lable";
            seen << m;
        }
    }
    worker.stop();
    ASSERT_TRUE(worker.wait(60000));
    // Fetches what was posted between the last poll and the end of the thread; without it the
    // count and the last message would be wrong.
    seen << queue.drain();
    int files = 0;
    for (const auto& m : seen) {
        files += m.kind == "update_top_lable";
    }
    EXPECT_GT(files, 0);
    EXPECT_LT(files, total);
    EXPECT_EQ(seen.last().kind, "update_search_info") << "the file in hand is finished";
}

// The folder is given as itself, through a subfolder and with a trailing slash. Walking each
// request separately would count 2 + 1 + 2 = 5 files instead of 2.
TEST_F(SearchThreadTest, NestedAndRepeatedFoldersAreWalkedOnce) {
    write(docs("top.txt"), "k");
    write(docs("inner/deep.txt"), "k");
    const RunLog run =
        runWorker({docs(), docs("inner"), docs() + "/"}, home(), {".txt"}, QStringLiteral("k"));
    EXPECT_EQ(run.matches(), (QStringList{docs("inner/deep.txt"), docs("top.txt")}));
    EXPECT_EQ(run.counters.all, 2);
}

TEST_F(SearchThreadTest, ConcurrentRunsShareTheCacheSafely) {
    const int total = 300;
    for (int i = 0; i < total; ++i) {
        // The contents repeat every 50 files, so six files share each digest. Both workers start
        // on an empty cache and compete for the same entries.
        write(docs(QStringLiteral("f%1.txt").arg(i)), "line " + QByteArray::number(i % 50) + "\nkey\n");
    }
    qutils::UiQueue q1, q2;
    SearchThread search({docs()}, home(), {}, {".txt"}, nullptr, &q1, nullptr, QStringLiteral("key"));
    SearchThread index({docs()}, home(), {}, {".txt"}, nullptr, &q2, nullptr, std::nullopt);
    search.start();
    index.start();
    ASSERT_TRUE(search.wait(120000));
    ASSERT_TRUE(index.wait(120000));
    EXPECT_EQ(search.counters().haskey, total);
    EXPECT_EQ(search.counters().error + index.counters().error, 0);
    const QStringList names = entries(cache());
    // Hidden files are listed as well, so a temporary left by either worker would push the number
    // above 50.
    EXPECT_EQ(names.size(), 50);
    for (const QString& name : names) {
        EXPECT_TRUE(qutils::textcache::is_digest(name.toStdString())) << name.toStdString();
        // An entry must hold the whole text from "line " to the last CR LF; one seen half written
        // would lack its end.
        const QByteArray text = read(cache() + "/" + name);
        EXPECT_TRUE(text.startsWith("line ") && text.endsWith("\r\nkey\r\n")) << text.constData();
    }
}

// Names as the file system holds them: GBK bytes from an archive made on Windows, and Latin-1 bytes.
namespace bytesnames {

const std::string kGbkFolder = "\xd7\xca\xc1\xcf";                    // 资料
const std::string kGbkName = "\xd4\xa4\xcb\xe3\xb1\xa8\xb8\xe6.txt";  // 预算报告.txt
const std::string kLatinFolder = "caf\xe9";                           // café
const std::string kLatinName = "r\xe9sum\xe9 caf\xe9.txt";            // résumé café.txt

// Uses the system calls directly, because a path passed through QString would be encoded again and
// lose bytes such as 0xE9. Only the last folder level is created, and the result of mkdir is
// ignored since the folder may exist from an earlier call.
void writeBytes(const std::string& path, const QByteArray& bytes) {
    const std::size_t slash = path.find_last_of('/');
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

}  // namespace bytesnames

TEST_F(SearchThreadTest, NamesThatAreNotUtf8AreSearchedCachedAndShown) {
    using namespace bytesnames;
    const std::string root = QFile::encodeName(docs()).toStdString();
    QDir().mkpath(docs());
    const std::string gbk = root + "/" + kGbkFolder + "/" + kGbkName;
    const std::string latin = root + "/" + kLatinFolder + "/" + kLatinName;
    const std::string failing = root + "/" + kGbkFolder + "/\xb1\xa8.xyz";  // 报.xyz, no converter
    writeBytes(gbk, "预算 in GBK-named file\n");
    writeBytes(latin, "预算 in Latin-1-named file\n");
    writeBytes(failing, "预算 but no converter\n");

    const RunLog run = runWorker({docs()}, home(), {".txt", ".xyz"}, QStringLiteral("预算"));
    EXPECT_EQ(run.counters.haskey, 2);
    EXPECT_EQ(run.counters.extracted, 2);
    EXPECT_EQ(run.counters.error, 1);
    // Keyed by the native bytes, which stay exact and distinct where the shown path may hold
    // replacement characters and could not be turned back into the file's name.
    QMap<std::string, qutils::FileRow> rows;
    for (const auto& m : run.messages) {
        if (m.kind == QLatin1String("trigger")) {
            const auto row = m.payload.value(0).value<qutils::FileRow>();
            rows.insert(row.native, row);
        }
    }
    // Keys come sorted by unsigned byte: "caf" starts with 0x63 and the GBK folder with 0xD7, so
    // the Latin-1 path is first.
    ASSERT_EQ(rows.keys(), (QList<std::string>{latin, gbk}));
    EXPECT_EQ(rows[gbk].name, QStringLiteral("预算报告.txt"));
    EXPECT_EQ(rows[gbk].path, docs() + QStringLiteral("/资料/预算报告.txt"));
    EXPECT_EQ(rows[gbk].suffix, ".txt");
    // Names that are no GBK either (é before a blank or a dot) show U+FFFD for the bad bytes.
    EXPECT_EQ(rows[latin].path, docs() + QStringLiteral("/caf\uFFFD/r\uFFFDsum\uFFFD caf\uFFFD.txt"))
        << rows[latin].path.toStdString();
    EXPECT_EQ(entries(cache()).size(), 2);
    EXPECT_TRUE(entries(cache()).contains(md5("预算 in GBK-named file\n")));

    // The failed file has its record, named by its digest, opening with the shown path.
    const QByteArray record = read(errors() + "/" + md5("预算 but no converter\n"));
    EXPECT_TRUE(record.startsWith((docs() + QStringLiteral("/资料/报.xyz\r\n\r\n")).toUtf8()))
        << record.constData();
    ASSERT_EQ(run.kinds().count("error"), 1);
    for (const auto& m : run.messages) {
        if (m.kind == QLatin1String("error")) {
            const auto item = m.payload.value(0).value<qutils::ListItem>();
            // The row carries both forms: the untouched bytes to reach the file and the decoded
            // text to show it.
            EXPECT_EQ(item.native, failing);
            EXPECT_EQ(item.text, QStringLiteral("报.xyz  -> (") + docs() + QStringLiteral("/资料/报.xyz)"));
        }
    }

    // A second run finds both in the cache.
    const RunLog again = runWorker({docs()}, home(), {".txt"}, QStringLiteral("预算"));
    EXPECT_EQ(again.counters.hits, 2);
    EXPECT_EQ(again.counters.haskey, 2);

    // A requested folder and an excluded one given as bytes.
    const RunLog inside =
        runWorker({}, home(), {".txt"}, QStringLiteral("预算"), nullptr, [&](SearchThread& w) {
            w.setDirPaths({root + "/" + kGbkFolder, root + "/" + kLatinFolder});
            // The Latin-1 folder is both requested and excluded. Exclusion wins, which leaves one
            // match instead of two.
            w.setExcludeDirs(std::vector<std::string>{root + "/" + kLatinFolder});
        });
    EXPECT_EQ(inside.counters.haskey, 1);
    EXPECT_EQ(inside.matches(), QStringList{docs() + QStringLiteral("/资料/预算报告.txt")});
}

// A full disk, for real: the data folder on a 64 KiB tmpfs in a private user and mount namespace. The
// test runs itself again inside `unshare -rm`; where namespaces are not allowed it is skipped.
TEST_F(SearchThreadTest, FullDiskReportsTheSystemsReason) {
    // Set only in the child process, so it decides which half of the test runs: the parent starts
    // the child and judges its output, the child does the real checks.
    const QString smallHome = qEnvironmentVariable("LUMADEX_SMALL_HOME");
    if (smallHome.isEmpty()) {
        QDir().mkpath(home());
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // In the script $1 is the data folder, which must exist to serve as mount point, and $2 is
        // this test program. The filter restricts the child to this one test.
        child.start(QStringLiteral("unshare"),
                    {"-rm", "sh", "-c",
                     "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77\n"
                     "LUMADEX_SMALL_HOME=\"$1\" exec \"$2\" --gtest_filter=SearchThreadTest.FullDisk*",
                     "sh", home(), QCoreApplication::applicationFilePath()});
        if (!child.waitForStarted()) {
            GTEST_SKIP() << "unshare cannot be started: no private mount namespace for a small tmpfs";
        }
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        // Without a RUN line the child never reached the test, so namespaces or the mount are not
        // available and the test is skipped. Once it did run, any failure counts.
        if (!output.contains("[ RUN      ]")) {
            GTEST_SKIP() << "no private mount namespace for a small tmpfs here (exit " << child.exitCode()
                         << "): " << output.constData();
        }
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        // The exit code alone is not enough: it is also 0 when the child skips the test or the
        // filter matches none, but then no passed test is reported.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }

    // Inside: a direct write larger than the disk.
    try {
        qutils::textcache::write_atomically(QFile::encodeName(smallHome + "/big").toStdString(),
                                            std::string(1024 * 1024, 'x'));
        ADD_FAILURE() << "a write larger than the disk succeeded";
    } catch (const qutils::ExtractError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("写入文件失败（磁盘空间不足）")) << e.what();
    }
    EXPECT_TRUE(entries(smallHome).isEmpty()) << "the temporary is removed";

    // A search whose extracted text does not fit: the error names the reason, and the record (small
    // enough to fit once the temporary is gone) keeps it.
    const QByteArray text = "预算\n" + QByteArray(200 * 1024, 'y');
    write(docs("big.txt"), text);
    const RunLog run = runWorker({docs()}, smallHome, {".txt"}, QStringLiteral("预算"));
    EXPECT_EQ(run.counters.error, 1);
    EXPECT_EQ(run.counters.extracted, 0);
    const QString description = run.texts("append_text").filter("提取或缓存文本失败").value(0);
    EXPECT_TRUE(description.contains("写入文件失败（磁盘空间不足）")) << description.toStdString();
    EXPECT_FALSE(description.contains("Unknown error"));
    EXPECT_TRUE(entries(smallHome + "/.temp").isEmpty());
    EXPECT_TRUE(read(smallHome + "/.errortemp/" + md5(text)).contains("磁盘空间不足"));
}

int main(int argc, char** argv) {
    // Must exist before the tests run; the full-disk test asks it for the path of this program.
    // Tests register during static initialisation, so the one defined below main is run as well.
    QCoreApplication app(argc, argv);
    qutils::set_console_log_enabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST_F(SearchThreadTest, DigestsOfUnchangedFilesComeFromTheMemo) {
    write(docs("a.txt"), "memo keyword\n");
    write(docs("b.txt"), "nothing here\n");
    write(docs("c.xyz"), "no converter for this\n");
    // Files are only remembered once their times are 2 s older than the hashing.
    QThread::msleep(2100);
    const QStringList types{".txt", ".xyz"};
    // The first run has nothing to reuse, so its memo count is 0. It fills the cache and the memo
    // for the search that follows.
    const RunLog index = runWorker({docs()}, home(), types, std::nullopt);
    EXPECT_EQ(index.counters.memo, 0);

    const QString logDir = dir_.path() + "/logs";
    RunLog search;
    {
        // The inner block destroys the worker first and the logger last, so the log is read only
        // after its writer is gone.
        qutils::Logger logger(logDir);
        qutils::UiQueue queue;
        SearchThread worker({docs()}, home(), {}, types, &logger, &queue, nullptr, QStringLiteral("keyword"));
        worker.start();
        ASSERT_TRUE(worker.wait(120000));
        search.messages = queue.drain();
        search.counters = worker.counters();
    }
    // All three digests are reused, but only the two .txt files are cache hits; c.xyz has a known
    // digest and no entry, so it is tried and fails again.
    EXPECT_EQ(search.counters.memo, 3) << "the failed file's digest is remembered too";
    EXPECT_EQ(search.counters.hits, 2);
    EXPECT_EQ(search.matches(), QStringList{docs("a.txt")});
    const QStringList logs = QDir(logDir).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QList<QByteArray> lines = read(logDir + "/" + logs[0]).trimmed().split('\n');
    EXPECT_TRUE(lines.last().endsWith("INFO:摘要复用：3 个文件")) << lines.last().constData();

    // The same answer without the memo.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // SQLite may keep recent changes in the -wal file beside the database, with -shm as its
        // index, so all three are removed together. The cached texts stay, and the last run has to
        // hash the files again to find them.
        QFile::remove(home() + "/digestmemo.db" + suffix);
    }
    const RunLog bare = runWorker({docs()}, home(), types, QStringLiteral("keyword"));
    EXPECT_EQ(bare.counters.memo, 0);
    EXPECT_EQ(bare.matches(), search.matches());
    EXPECT_EQ(bare.counters.error, search.counters.error);
}
