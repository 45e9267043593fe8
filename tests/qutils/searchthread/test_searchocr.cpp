// The search with text recognition: pictures and scans are found by the words recognised in them only
// when recognition is on, each document is recognised once (turning it on works through the cached
// documents on the next run), a failure is written into the entry and never makes the document an
// error, and a worker lost during recognition costs that document's entry and nothing else.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include "qutils/common.h"
#include "qutils/filerow.h"
#include "qutils/ocr/ocr.h"
#include "qutils/searchthread.h"
#include "qutils/uiqueue.h"

using qutils::SearchThread;
using qutils::UiMessage;

namespace {

QString fixture(const QString& name) {
    return QStringLiteral(LUMADEX_FIXTURES "/ocr/") + name;
}

QByteArray read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QString md5(const QString& path) {
    return QString::fromLatin1(QCryptographicHash::hash(read(path), QCryptographicHash::Md5).toHex());
}

struct Outcome {
    QList<UiMessage> messages;
    qutils::SearchCounters counters;

    // The progress texts that name a document under recognition.
    QStringList recognising() const {
        QStringList out;
        for (const UiMessage& m : messages) {
            const QString text = m.payload.value(0).toString();
            if (m.kind == QLatin1String("update_top_lable") &&
                text.startsWith(QStringLiteral("正在识别："))) {
                out << text;
            }
        }
        return out;
    }

    // The names of the documents found, sorted (the walk's order is the file system's).
    QStringList found() const {
        QStringList out;
        for (const UiMessage& m : messages) {
            if (m.kind == QLatin1String("trigger")) {
                out << QFileInfo(m.payload.value(0).value<qutils::FileRow>().path).fileName();
            }
        }
        out.sort();
        return out;
    }
};

class SearchOcrTest : public ::testing::Test {
  protected:
    QString docs(const QString& name = {}) const {
        return dir_.path() + "/docs" + (name.isEmpty() ? "" : "/" + name);
    }
    QString home() const { return dir_.path() + "/home"; }
    QString entry(const QString& name) const { return home() + "/.ocrtemp/" + md5(docs(name)); }

    void copy(const QString& fixtureName, const QString& as = {}) {
        QDir().mkpath(docs());
        ASSERT_TRUE(QFile::copy(fixture(fixtureName), docs(as.isEmpty() ? fixtureName : as)));
    }

    Outcome run(std::optional<QString> keyword, bool ocr, const QString& program, int jobs = 2,
                std::chrono::milliseconds quiet = std::chrono::milliseconds(120000)) {
        qutils::UiQueue queue;
        SearchThread worker({docs()}, home(), {}, {".png", ".jpg", ".pdf", ".txt"}, nullptr, &queue, nullptr,
                            std::move(keyword));
        worker.setJobs(jobs);
        worker.setWorkerProgram(program);
        worker.setOcr(ocr);
        worker.setRecogniseQuiet(quiet);
        worker.start();
        EXPECT_TRUE(worker.wait(500000));
        Outcome out;
        out.messages = queue.drain();
        out.counters = worker.counters();
        return out;
    }

    // Starts `worker` with recognition on, one lane of the stand-in worker, and waits until the main
    // text of the document `name` is cached: its recognition begins right after that.
    void startUntilMainText(SearchThread& worker, const QString& name) {
        worker.setJobs(1);
        worker.setWorkerProgram(QStringLiteral(STANDIN_WORKER));
        worker.setOcr(true);
        worker.start();
        const QString text = home() + "/.temp/" + md5(docs(name));
        for (int i = 0; i < 600 && !QFileInfo::exists(text); ++i) {
            QThread::msleep(50);
        }
        ASSERT_TRUE(QFileInfo::exists(text));
    }

    // Each entry's modification time, by document name.
    QMap<QString, QDateTime> entryTimes(const QStringList& names) const {
        QMap<QString, QDateTime> out;
        for (const QString& name : names) {
            out[name] = QFileInfo(entry(name)).lastModified();
        }
        return out;
    }

    QTemporaryDir dir_;
};

QString realWorker() {
    return qEnvironmentVariable("LUMADEX_PROGRAM_DIR") + QStringLiteral("/lumadex-extract");
}

}  // namespace

TEST_F(SearchOcrTest, RecognisedWordsAreFoundOnlyWithRecognitionOnAndEachDocumentIsRecognisedOnce) {
    const QStringList names = {"exif-rotated.jpg", "damaged-pixels.png", "scan.pdf", "text.png",
                               "typed-then-scanned.pdf"};
    for (const QString& name : names) {
        copy(name);
    }
    QFile note(docs("note.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("预算 in plain text");
    note.close();
    // Older than the digest memo's two seconds of doubt, so that the next run takes their digests
    // from it.
    QThread::msleep(2100);

    // Off: only the plain text holds the words; nothing of recognition is made.
    const Outcome off = run(QStringLiteral("预算"), false, realWorker());
    EXPECT_EQ(off.found(), QStringList{"note.txt"});
    EXPECT_FALSE(QFileInfo::exists(home() + "/.ocrtemp"));

    // On after that: the cached documents are recognised within the run, every one of them.
    const Outcome on = run(QStringLiteral("预算"), true, realWorker());
    EXPECT_EQ(on.found(), (QStringList{"note.txt", "text.png"}));
    EXPECT_EQ(on.recognising().size(), names.size()) << "from the lanes too";
    EXPECT_EQ(on.counters.recognised, names.size());
    EXPECT_EQ(on.counters.error, 0);
    EXPECT_EQ(on.counters.hits, 6) << "the main texts came from the cache";
    EXPECT_EQ(on.counters.memo, 6) << "each unchanged file's digest is taken from the memo once";
    for (const QString& name : names) {
        EXPECT_TRUE(
            qutils::ocr::entry_file_has_version(qutils::encodePath(entry(name)), qutils::ocr::version_line()))
            << name.toStdString();
    }
    const QMap<QString, QDateTime> times = entryTimes(names);

    // The mixed PDF's entry holds only its scanned page.
    const QString mixed = QString::fromUtf8(read(entry("typed-then-scanned.pdf")));
    EXPECT_TRUE(mixed.contains(QStringLiteral("Scanned appendix"))) << mixed.toStdString();
    EXPECT_FALSE(mixed.contains(QStringLiteral("Typed"))) << mixed.toStdString();

    // A picture that cannot be decoded: its metadata text stays, its entry says why, no error record.
    const QString damaged = QString::fromUtf8(read(entry("damaged-pixels.png")));
    EXPECT_TRUE(damaged.section(QStringLiteral("\r\n"), 1).startsWith(QStringLiteral("识别失败（")))
        << damaged.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home() + "/.temp/" + md5(docs("damaged-pixels.png"))));
    EXPECT_TRUE(QDir(home() + "/.errortemp").entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Later searches recognise nothing and find the other documents by their recognised words; the
    // words the recogniser writes itself ("识别失败", page headings) match nothing.
    const struct {
        const char* keyword;
        QStringList found;
    } searches[] = {
        {"会议", {"exif-rotated.jpg"}},
        {"Scanned", {"scan.pdf", "typed-then-scanned.pdf"}},
        {"识别失败", {}},
        {"第2页", {}},
    };
    for (const auto& s : searches) {
        const Outcome again = run(QString::fromUtf8(s.keyword), true, realWorker(), 1);
        EXPECT_EQ(again.found(), s.found) << s.keyword;
        EXPECT_EQ(again.counters.recognised, 0) << s.keyword;
        EXPECT_EQ(again.counters.error, 0) << s.keyword;
    }
    EXPECT_EQ(entryTimes(names), times) << "no entry was written again";
    EXPECT_EQ(QDir(home() + "/.ocrtemp").entryList(QDir::Files | QDir::Hidden).size(), names.size())
        << "no temporary left";
}

TEST_F(SearchOcrTest, WithoutAWorkerRecognitionRunsHereWithTheSameEntry) {
    copy("text.png");
    const Outcome index = run(std::nullopt, true, QStringLiteral("/nonexistent/lumadex-extract"));
    EXPECT_EQ(index.counters.recognised, 1);
    // The progress text says what is being recognised while it is.
    EXPECT_EQ(index.recognising(), QStringList{QStringLiteral("正在识别：text.png")});
    const QString body =
        QString::fromStdString(qutils::ocr::entry_body(read(entry("text.png")).toStdString()));
    EXPECT_TRUE(body.contains(QStringLiteral("预算"))) << body.toStdString();
    const Outcome search =
        run(QStringLiteral("Quarterly"), true, QStringLiteral("/nonexistent/lumadex-extract"));
    EXPECT_EQ(search.found(), QStringList{"text.png"});
    EXPECT_EQ(search.counters.recognised, 0);
    EXPECT_TRUE(search.recognising().isEmpty()) << "nothing left to recognise";
}

TEST_F(SearchOcrTest, AWorkerLostDuringRecognitionCostsAFailureEntryAndTheRunGoesOn) {
    copy("upside-down.png", "a@ocrcrash.png");
    copy("tiny.png", "b@ocrhang.png");  // other bytes than the first: an entry of its own
    copy("exif-rotated.jpg", "c.jpg");
    // Longer than the quiet time in all, but never quiet for long: not a hang.
    copy("text.png", "d@ocrslow.png");
    const Outcome r =
        run(QStringLiteral("会议"), true, QStringLiteral(STANDIN_WORKER), 1, std::chrono::milliseconds(3000));
    EXPECT_EQ(r.found(), QStringList{"c.jpg"}) << "the document after the lost workers is recognised";
    EXPECT_EQ(r.counters.error, 0);
    EXPECT_EQ(r.counters.recognised, 4);
    const std::string slow = qutils::ocr::entry_body(read(entry("d@ocrslow.png")).toStdString());
    EXPECT_NE(slow.find("预算"), std::string::npos) << slow;
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"a@ocrcrash.png", "识别失败（读取进程异常退出（信号 11））"},
        {"b@ocrhang.png", "识别失败（识别进程无响应（3 秒））"},
    };
    for (const auto& c : cases) {
        const std::string body = qutils::ocr::entry_body(read(entry(c.name)).toStdString());
        EXPECT_EQ(body, c.body) << c.name;
    }
    for (const QString& record : QDir(home() + "/.errortemp").entryList(QDir::Files | QDir::Hidden)) {
        ADD_FAILURE() << read(home() + "/.errortemp/" + record).constData();
    }
    EXPECT_EQ(run(QStringLiteral("会议"), true, QStringLiteral(STANDIN_WORKER), 1).counters.recognised, 0)
        << "a failure is not retried";
}

// A stop does not wait for a recognition under way: the worker is ended and no entry is written, so
// that the document is recognised on the next run.
TEST_F(SearchOcrTest, StopCancelsRecognitionUnderWayWithoutAnEntry) {
    copy("text.png", "a@ocrhang.png");
    qutils::UiQueue queue;
    SearchThread worker({docs()}, home(), {}, {".png"}, nullptr, &queue, nullptr, QStringLiteral("预算"));
    startUntilMainText(worker, "a@ocrhang.png");
    if (HasFatalFailure())
        return;
    QThread::msleep(500);
    QElapsedTimer clock;
    clock.start();
    worker.stop();
    EXPECT_TRUE(worker.wait(10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(worker.counters().recognised, 0);
    EXPECT_FALSE(QFileInfo::exists(entry("a@ocrhang.png")));
    EXPECT_TRUE(QDir(home() + "/.ocrtemp").entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no temporary";
    EXPECT_TRUE(QDir(home() + "/.errortemp").entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A picture rewritten while it is recognised: its text is not kept under the digest of the bytes it no
// longer holds, and the next search recognises what it holds now.
TEST_F(SearchOcrTest, APictureRewrittenDuringRecognitionKeepsNoEntryForItsOldContent) {
    copy("text.png", "a@ocrslow.png");
    const QString before = md5(docs("a@ocrslow.png"));
    qutils::UiQueue queue;
    SearchThread worker({docs()}, home(), {}, {".png"}, nullptr, &queue, nullptr, QStringLiteral("预算"));
    startUntilMainText(worker, "a@ocrslow.png");
    if (HasFatalFailure())
        return;
    {
        QFile f(docs("a@ocrslow.png"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("rewritten");
    }
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_EQ(worker.counters().recognised, 0);
    EXPECT_FALSE(QFileInfo::exists(home() + "/.ocrtemp/" + before));
    EXPECT_TRUE(QDir(home() + "/.ocrtemp").entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no temporary";

    EXPECT_EQ(run(QStringLiteral("预算"), true, QStringLiteral(STANDIN_WORKER), 1).counters.recognised, 1);
    EXPECT_TRUE(QFileInfo::exists(entry("a@ocrslow.png")));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qutils::set_console_log_enabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
