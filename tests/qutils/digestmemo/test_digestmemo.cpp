// The digest memo: an unchanged file's digest comes from it, any change on disk makes the file be hashed
// again, and a memo that is damaged, locked, read-only or of another version never gives a wrong
// digest nor an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qutils/common.h"
#include "qutils/digestmemo.h"

using qutils::DigestMemo;

namespace {

std::string md5(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

void write(const std::string& path, const std::string& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Sets both access and last-write time to `seconds` from now. The change time becomes now: no call
// can set it.
void set_mtime(const std::string& path, long seconds) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

void restore_mtime(const std::string& path, const struct timespec& mtime) {
    struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DigestMemoTest : public ::testing::Test {
  protected:
    std::string dir() const { return dir_.path().toStdString(); }
    std::string memoPath() const { return dir() + "/" + DigestMemo::kFileName; }
    std::string file(const std::string& name) const { return dir() + "/" + name; }

    // A memo that remembers files however young they are: a test cannot wait for them to age.
    std::unique_ptr<DigestMemo> eager() const { return std::make_unique<DigestMemo>(memoPath(), 0); }

    // Hashes the file through a fresh memo that is then closed, so that it is remembered on disk.
    void remember(const std::string& path) {
        auto memo = eager();
        ASSERT_EQ(memo->problem(), "");
        memo->digest_of(path);
    }

    // What a fresh memo says about `path`: its digest and whether it came from the memo.
    std::pair<std::string, bool> lookUp(const std::string& path) {
        DigestMemo memo(memoPath(), 0);
        const std::string digest = memo.digest_of(path);
        return {digest, memo.reused() == 1};
    }

    QTemporaryDir dir_;
};

TEST_F(DigestMemoTest, UnchangedFileIsServedAndEveryChangeIsSeen) {
    const std::string a = file("a.txt");
    write(a, "original text");
    remember(a);
    EXPECT_EQ(lookUp(a), std::make_pair(md5("original text"), true));

    // Same size, old last-write time put back: only the change time tells.
    const struct timespec old = mtime_of(a);
    write(a, "ORIGINAL TEXT");
    restore_mtime(a, old);
    EXPECT_EQ(lookUp(a), std::make_pair(md5("ORIGINAL TEXT"), false));

    // Replaced by a rename: another inode, same size and last-write time.
    remember(a);
    const struct timespec before = mtime_of(a);
    write(file("new.tmp"), "Original text");
    restore_mtime(file("new.tmp"), before);
    ASSERT_EQ(::rename(file("new.tmp").c_str(), a.c_str()), 0);
    EXPECT_EQ(lookUp(a), std::make_pair(md5("Original text"), false));

    // Grown, and put back to the old last-write time.
    remember(a);
    const struct timespec last = mtime_of(a);
    write(a, "Original text, longer");
    restore_mtime(a, last);
    EXPECT_EQ(lookUp(a), std::make_pair(md5("Original text, longer"), false));
}

TEST_F(DigestMemoTest, FilesChangedTooRecentlyAreNotRemembered) {
    // The window is measured against the start of hashing; times at or after it could still be shared
    // by a write that the stamp does not show.
    struct Case {
        const char* name;
        long mtimeOffset;  // seconds from now
        std::int64_t racyNs;
        bool remembered;
    };
    const Case cases[] = {
        // utimensat makes the change time now, so an old last-write time alone is not enough.
        {"old mtime, fresh ctime, default window", -3600, DigestMemo::kRacyNs, false},
        {"fresh file, default window", 0, DigestMemo::kRacyNs, false},
        {"mtime in the future, no window", 3600, 0, false},
        {"old mtime, no window", -3600, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(memoPath().c_str());
        const std::string f = file("racy.txt");
        write(f, c.name);
        set_mtime(f, c.mtimeOffset);
        {
            DigestMemo memo(memoPath(), c.racyNs);
            EXPECT_EQ(memo.digest_of(f), md5(c.name));
        }
        EXPECT_EQ(lookUp(f).second, c.remembered);
    }
}

TEST_F(DigestMemoTest, UnusableMemoMeansHashing) {
    const std::string f = file("doc.txt");
    write(f, "content");

    // Garbage where the memo should be: replaced by a working memo.
    write(memoPath(), std::string(4096, '\x5a'));
    {
        DigestMemo memo(memoPath(), 0);
        EXPECT_EQ(memo.problem(), "");
        EXPECT_EQ(memo.digest_of(f), md5("content"));
    }
    EXPECT_EQ(lookUp(f), std::make_pair(md5("content"), true));

    // A folder where the memo should be: no memo, plain hashing.
    {
        QTemporaryDir other;
        const std::string path = other.path().toStdString() + "/memo";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        DigestMemo memo(path, 0);
        EXPECT_NE(memo.problem(), "");
        EXPECT_EQ(memo.digest_of(f), md5("content"));
        EXPECT_EQ(memo.reused(), 0);
    }

    // A missing file still fails the way hashing fails.
    DigestMemo memo(memoPath(), 0);
    EXPECT_THROW(memo.digest_of(file("missing.txt")), qutils::ExtractError);
}

TEST_F(DigestMemoTest, TamperedRowsAndOtherVersionsServeNothing) {
    const std::string f = file("doc.txt");
    write(f, "content");
    remember(f);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(memoPath().c_str(), &db), SQLITE_OK);
    // A digest changed behind the memo's back (a damaged page that still parses).
    ASSERT_EQ(sqlite3_exec(db, "UPDATE memo SET digest = zeroblob(16)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(lookUp(f), std::make_pair(md5("content"), false));

    remember(f);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    {
        DigestMemo memo(memoPath(), 0);
        EXPECT_EQ(memo.size(), 0U);
        EXPECT_EQ(memo.digest_of(f), md5("content"));
        EXPECT_EQ(memo.reused(), 0);
    }
    EXPECT_EQ(lookUp(f).second, true);
}

TEST_F(DigestMemoTest, LockedMemoStillGivesTheRightDigest) {
    const std::string f = file("doc.txt");
    write(f, "content");
    remember(f);
    const std::string g = file("other.txt");
    write(g, "other");

    // Another connection holds the memo in an exclusive transaction (SQLite locks connections of one
    // process against each other as it locks processes).
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(memoPath().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; DELETE FROM memo WHERE 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
        DigestMemo memo(memoPath(), 0);
        EXPECT_EQ(memo.digest_of(f), md5("content"));
        EXPECT_EQ(memo.digest_of(g), md5("other"));
    }  // its record of `g` cannot be written: lost, nothing worse
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(lookUp(f), std::make_pair(md5("content"), true));
    EXPECT_EQ(lookUp(g).first, md5("other"));
}

TEST_F(DigestMemoTest, ReadOnlyMemoServesButWritesNothing) {
    const std::string f = file("doc.txt");
    write(f, "content");
    remember(f);
    const std::string g = file("other.txt");
    write(g, "other");
    // Root ignores permission bits; the immutable flag holds even for root.
    if (QProcess::execute(QStringLiteral("chattr"),
                          {QStringLiteral("+i"), QString::fromStdString(memoPath())}) != 0) {
        GTEST_SKIP() << "chattr +i not available here";
    }
    {
        DigestMemo memo(memoPath(), 0);
        EXPECT_FALSE(memo.writable());
        EXPECT_EQ(memo.digest_of(f), md5("content"));
        EXPECT_EQ(memo.digest_of(g), md5("other"));
        EXPECT_EQ(memo.reused(), memo.problem().empty() ? 1 : 0);
    }
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), QString::fromStdString(memoPath())});
    EXPECT_EQ(lookUp(g).second, false);
}

TEST_F(DigestMemoTest, ThreadsAndRunsSharingOneMemoAgree) {
    // Two memos on one file (a search and an index run), each hashed from several threads at once.
    constexpr int kFiles = 1500;  // past one batch, so a batch is written while others still hash
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(file("f" + std::to_string(i)));
        write(paths.back(), "file number " + std::to_string(i));
    }
    DigestMemo first(memoPath(), 0);
    DigestMemo second(memoPath(), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane) {
        lanes.emplace_back([&, lane] {
            DigestMemo& memo = lane % 2 == 0 ? first : second;
            for (int i = lane / 2; i < kFiles; i += 2) {
                if (memo.digest_of(paths[static_cast<std::size_t>(i)]) !=
                    md5("file number " + std::to_string(i))) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : lanes) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    {
        // A whole batch reached the disk while both runs were still open: an interrupted run keeps it.
        DigestMemo reader(memoPath(), 0);
        EXPECT_GE(reader.size(), DigestMemo::kBatchRows);
    }
    first.flush();
    second.flush();
    DigestMemo after(memoPath(), 0);
    EXPECT_EQ(after.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; i += 97) {
        EXPECT_EQ(after.digest_of(paths[static_cast<std::size_t>(i)]),
                  md5("file number " + std::to_string(i)));
    }
    EXPECT_EQ(after.reused(), (kFiles + 96) / 97);
}

TEST_F(DigestMemoTest, EntriesUnusedForNinetyDaysAreDropped) {
    const std::string f = file("old.txt");
    const std::string g = file("new.txt");
    write(f, "old");
    write(g, "new");
    remember(f);
    remember(g);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(memoPath().c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE memo SET seen = seen - " + std::to_string(DigestMemo::kKeepSeconds + 60) +
                            " WHERE size = 3 AND digest = x'" + md5("old") + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    DigestMemo memo(memoPath(), 0);
    EXPECT_EQ(memo.size(), 1U);
    EXPECT_EQ(memo.digest_of(g), md5("new"));
    EXPECT_EQ(memo.reused(), 1);
}

}  // namespace
