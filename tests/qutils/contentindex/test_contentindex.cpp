// The content index: its candidates always include every cached text that holds the keyword (compared
// with a full scan over thousands of generated texts), texts dropped from the cache leave it, and an
// index that is damaged or was killed while adding is never trusted for more than it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "qutils/contentindex/contentindex.h"
#include "qutils/textcache.h"

using qutils::contentindex::ContentIndex;
using qutils::contentindex::keyword_terms;

namespace {

// Characters the generated texts and keywords are made of: few, so that random keywords often match.
const std::vector<std::string> kChars = {"中",
                                         "文",
                                         "检",
                                         "索",
                                         "的",
                                         "一",
                                         "a",
                                         "b",
                                         "c",
                                         "e",
                                         "A",
                                         "1",
                                         " ",
                                         "\t",
                                         "\n",
                                         "\r\n",
                                         "\r",
                                         "é",
                                         "\xF0\x9F\x98\x80"};

// 32 lowercase hex digits, the name under which a text lies in the cache folder.
std::string md5(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A cache folder together with what the index is measured against: listing_ holds the digests that
// are in the folder now, texts_ the texts in the order they were put. The folder is deleted with
// this object, so a ContentIndex on it has to be destroyed first; the tests declare it later for
// that.
class Cache {
  public:
    Cache() : data_(dir_.path().toStdString()), cache_(data_ + "/.temp") {
        std::filesystem::create_directories(cache_);
    }
    const std::string& data() const { return data_; }
    const std::string& cache() const { return cache_; }
    std::string put(const std::string& text) {
        const std::string digest = md5(text);
        // Binary mode keeps the bytes exactly as they were hashed, line ends included. The
        // temporary stream closes at the end of the statement, so the file is complete when the
        // digest is returned.
        std::ofstream(cache_ + "/" + digest, std::ios::binary) << text;
        listing_.insert(digest);
        // A text put twice is listed here twice but has one file and one entry in listing_, so
        // texts_ can be longer than the listing.
        texts_.push_back(text);
        return digest;
    }
    void remove(const std::string& digest) {
        std::filesystem::remove(cache_ + "/" + digest);
        // texts_ keeps the text, so after a removal it is no longer a picture of the folder.
        listing_.erase(digest);
    }
    const std::unordered_set<std::string>& listing() const { return listing_; }
    const std::vector<std::string>& texts() const { return texts_; }
    // The digests whose cached text holds `keyword`, by the search's own test.
    std::unordered_set<std::string> scan(const std::string& keyword) const {
        std::unordered_set<std::string> out;
        for (const std::string& digest : listing_) {
            if (qutils::textcache::file_contains(cache_ + "/" + digest, keyword)) {
                out.insert(digest);
            }
        }
        return out;
    }

  private:
    // Members are initialised in the order of declaration: data_ is made from dir_ and cache_ from
    // data_, so these three have to stay in this order.
    QTemporaryDir dir_;
    std::string data_;
    std::string cache_;
    std::unordered_set<std::string> listing_;
    std::vector<std::string> texts_;
};

// Fills the index on disk and closes it again, so a test that opens its own ContentIndex
// afterwards reads what was stored and not what was still in memory.
void build(const Cache& cache, std::vector<std::string>* log = nullptr) {
    ContentIndex index(cache.data(), cache.cache(), [log](const std::string& line) {
        if (log != nullptr) {
            log->push_back(line);
        }
    });
    index.reconcile(cache.listing());
    // Has to follow reconcile(): the callers expect the texts of the listing to be in the index
    // once this function returns.
    index.finish();
    EXPECT_TRUE(index.usable()) << index.problem();
}

// `units` counts entries of kChars, not bytes: "\r\n" is one unit of two bytes and the last entry
// one unit of four. Zero units give an empty text.
std::string random_text(std::mt19937& rng, int units) {
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string text;
    for (int i = 0; i < units; ++i) {
        text += kChars[pick(rng)];
    }
    return text;
}

// A keyword of 1-8 characters cut from a text (with its line ends folded, as a keyword can hold them).
std::string cut_keyword(std::mt19937& rng, std::string text) {
    qutils::textcache::fold_line_ends(text);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the bytes that continue a character have 10 as their top bits, so any other
        // byte begins one. Of the three bytes of 中 only the first is noted, and a cut never splits
        // a character.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            starts.push_back(i);
        }
    }
    // The end of the text closes the list, so the last character can be cut like the others: "a中b"
    // gives 0, 1, 4, 5.
    starts.push_back(text.size());
    // Only the end is in the list, so the text is empty and there is nothing to cut; a fixed
    // keyword takes its place.
    if (starts.size() < 2) {
        return "中";
    }
    const int length = std::uniform_int_distribution<int>(1, 8)(rng);
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, starts.size() - 2)(rng);
    // `first` never reaches the closing entry and `last` lies at least one after it, so the
    // keyword is not empty. For "a中b" with first = 1 and length = 8, last is min(3, 9) = 3 and the
    // result is "中b".
    const std::size_t last = std::min(starts.size() - 1, first + static_cast<std::size_t>(length));
    return text.substr(starts[first], starts[last] - starts[first]);
}

}  // namespace

TEST(ContentIndexTerms, KeywordsTheIndexNarrowsAndThoseItLeavesToTheScan) {
    // No terms means that the index cannot narrow this keyword and the search has to read the
    // texts; that is different from an answer with no candidates.
    struct Case {
        std::string keyword;
        std::optional<std::vector<std::string>> terms;
    };
    using Terms = std::vector<std::string>;
    // Latin runs are lowercased and cut into threes, Chinese ones into pairs, with the last piece
    // set back to end with the run: "quasarVolt" is cut at 0, 3, 6 and 7, 检索中文字 at 0, 2 and 3. A
    // line end separates runs, so "a\nbc" leaves two pieces that are too short and gives nothing,
    // while a single 中 is a term by itself.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"a", std::nullopt},
        {"ab", std::nullopt},
        {"a\rb", std::nullopt},
        {"a\nbc", std::nullopt},
        {"abc", Terms{"abc"}},
        {"ABC", Terms{"abc"}},
        {"abab", Terms{"aba", "bab"}},
        {"quasarVolt", Terms{"qua", "sar", "vol", "olt"}},
        {"\"x\"", Terms{"\"x\""}},
        {"中", Terms{"中"}},
        {"中文", Terms{"中文"}},
        {"a中", Terms{"a中"}},
        {"中 \n", Terms{"中 "}},
        {"中\n文", Terms{"中", "文"}},
        {"季度预算", Terms{"季度", "预算"}},
        {"检索中文字", Terms{"检索", "中文", "文字"}},
        {"PDF文件", Terms{"pdf", "文件"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyword_terms(c.keyword), c.terms) << c.keyword;
    }
}

// The candidates of every keyword hold every text the full scan finds, so that a search verifying the
// candidates gives what the full scan gives; and they narrow (the index would be worthless otherwise).
TEST(ContentIndex, CandidatesHoldEveryMatchOfAFullScan) {
    Cache cache;
    // A fixed seed, so a missed match turns up again on the next run.
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int> length(0, 120);
    for (int i = 0; i < 2000; ++i) {
        std::string text = random_text(rng, length(rng));
        // Forty of the 2000 texts end in such bytes; the index has to take them without losing the
        // valid part in front.
        if (i % 50 == 0) {
            text += "\xd6\xd0\xce\xc4\xff";  // bytes that are no UTF-8 (GBK text, a stray byte)
        }
        cache.put(text);
    }
    build(cache);
    ContentIndex index(cache.data(), cache.cache(), nullptr);
    // A text the index does not know could not be a candidate either, so this has to hold before a
    // missed match says anything about the terms. The comparison is with the listing and not with
    // 2000, since short random texts can be equal.
    ASSERT_EQ(index.indexed(), cache.listing());

    std::vector<std::string> keywords = {
        "中",  "文中",    " 中", "中 ", "\n中", "中\n", "a\nb", "中\n文", "\n", "é", "\xF0\x9F\x98\x80",
        "abc", "检索的一"};
    for (int i = 0; i < 200; ++i) {
        // put() ran 2000 times and texts_ keeps repeated texts too, so the index is in range. Cut
        // keywords are sure to have a match before the search's own rules apply; random ones often
        // have none.
        keywords.push_back(cut_keyword(rng, cache.texts()[static_cast<std::size_t>(rng() % 2000)]));
        keywords.push_back(random_text(rng, std::uniform_int_distribution<int>(1, 8)(rng)));
    }
    int narrowed = 0;
    std::size_t candidates = 0;
    for (const std::string& keyword : keywords) {
        const std::unordered_set<std::string> expected = cache.scan(keyword);
        const auto found = index.candidates(keyword);
        // The index may decline a keyword only when it has no terms for it; declining one that has
        // terms would turn the search into a full scan unnoticed.
        if (!found) {
            EXPECT_FALSE(keyword_terms(keyword).has_value()) << keyword;
            continue;
        }
        ++narrowed;
        candidates += found->size();
        // Checked in one direction only: candidates too many cost time, because the search reads
        // them again, but a missing one is a lost result.
        for (const std::string& digest : expected) {
            ASSERT_EQ(found->count(digest), 1U) << "missed a match of \"" << keyword << "\"";
        }
    }
    // Out of 413 keywords, 13 written out and 400 generated. If nearly all were declined, the
    // check for missed matches would pass without testing anything.
    EXPECT_GT(narrowed, 250);
    // On average a narrowed keyword may leave fewer than 1000 of the 2000 texts; 300 such
    // keywords, for example, fewer than 300000 candidates together.
    EXPECT_LT(candidates, static_cast<std::size_t>(narrowed) * 2000 / 2);
}

TEST(ContentIndex, TextsDroppedFromTheCacheLeaveIt) {
    Cache cache;
    const std::string kept = cache.put("检索中文");
    const std::string gone = cache.put("检索中文也在这里");
    build(cache);
    cache.remove(gone);
    {
        ContentIndex index(cache.data(), cache.cache(), nullptr);
        // Deleting the file alone changes nothing in the index; the text leaves when reconcile()
        // gets a listing without it.
        EXPECT_EQ(index.indexed().size(), 2U);
        index.reconcile(cache.listing());
        EXPECT_EQ(index.indexed(), cache.listing());
        index.finish();
    }
    // Opened again to show that the removal was stored and not only made in memory.
    ContentIndex index(cache.data(), cache.cache(), nullptr);
    EXPECT_EQ(index.indexed(), cache.listing());
    // Both texts hold the keyword, so the dropped one would appear here if its terms had stayed
    // behind.
    EXPECT_EQ(index.candidates("检索"), (std::unordered_set<std::string>{kept}));
}

// A damaged index is set aside with a log line and built again; meanwhile it knows no text, so a
// search reads them all.
TEST(ContentIndex, ADamagedIndexIsSetAsideAndBuiltAgain) {
    struct Damage {
        const char* what;
        std::uint64_t offset;
    };
    // Junk at offset 0 wipes out the SQLite header, and the file is no database any more. At 8192
    // the header stays whole and the damage lies in pages that are met only when they are read.
    for (const Damage damage : {Damage{"header", 0}, Damage{"pages", 8192}}) {
        SCOPED_TRACE(damage.what);
        Cache cache;
        std::mt19937 rng(7);
        for (int i = 0; i < 300; ++i) {
            cache.put(random_text(rng, 2000));
        }
        build(cache);
        const std::string db = cache.data() + "/.index/index.db";
        // The junk has to fall inside the file. In a shorter one it would partly be appended and
        // might damage nothing the index reads.
        ASSERT_GT(std::filesystem::file_size(db), damage.offset + 65536);
        {
            // Opened for reading and writing so that the content stays; out alone would empty the
            // file first.
            std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(damage.offset));
            const std::string junk(65536, '\x5a');
            f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        std::vector<std::string> log;
        {
            ContentIndex index(cache.data(), cache.cache(),
                               [&log](const std::string& line) { log.push_back(line); });
            // The query comes first, so the checks after it hold whether the damage is noticed on
            // opening or only by reading the pages.
            auto found = index.candidates("检索");
            EXPECT_TRUE(index.indexed().empty());
            EXPECT_TRUE(!found || found->empty());
            index.reconcile(cache.listing());
            index.finish();
        }
        // One line, even if several calls run into the damage.
        ASSERT_EQ(log.size(), 1U);
        EXPECT_EQ(log[0], "内容索引已损坏，已移到" + cache.data() + "/.index.damaged，将在后台重建");
        EXPECT_TRUE(std::filesystem::exists(cache.data() + "/.index.damaged/index.db"));
        ContentIndex index(cache.data(), cache.cache(), nullptr);
        EXPECT_EQ(index.indexed(), cache.listing());
        // The keyword is a single pair and so a term by itself, which is why the candidates equal
        // the matches here instead of merely including them.
        EXPECT_EQ(*index.candidates("检索"), cache.scan("检索"));
    }
}

// Killed while adding, the index holds each text whole or not at all: every text it knows is found by
// pieces of its own, and the next run adds the rest.
TEST(ContentIndex, KilledWhileAddingEachTextIsWholeOrAbsent) {
    Cache cache;
    std::mt19937 rng(99);
    // Long texts in this number keep the child busy long enough to be killed halfway.
    for (int i = 0; i < 3000; ++i) {
        cache.put(random_text(rng, 6000));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ContentIndex index(cache.data(), cache.cache(), nullptr);
        index.reconcile(cache.listing());
        index.finish();
        // _exit runs no destructors. A normal exit from the child could delete the folder that the
        // parent still works with.
        _exit(0);
    }
    // Killed once the first batches are in.
    const std::string db = cache.data() + "/.index/index.db";
    long long seen = 0;
    // Waits for 300 texts, with at most 20000 rounds of 2 ms, about 40 s plus the queries, should
    // the child never get that far. The second connection sees only what has been committed, so
    // the count stands for stored batches.
    for (int tries = 0; tries < 20000 && seen < 300; ++tries) {
        sqlite3* conn = nullptr;
        if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM texts", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                seen = sqlite3_column_int64(st, 0);
            }
            // Has to come before the close, which refuses to work while a statement is open. A
            // null statement, left when the query could not be prepared, is fine here.
            sqlite3_finalize(st);
        }
        // Called after a failed open too, as SQLite usually hands out a connection even then;
        // early rounds can find no database yet.
        sqlite3_close(conn);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIGKILL cannot be caught, so the child gets no chance to finish a batch or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
    ASSERT_GT(seen, 0);

    {
        ContentIndex index(cache.data(), cache.cache(), nullptr);
        // An interrupted run is no damage: the index has to open as it is, with what it holds.
        ASSERT_TRUE(index.usable()) << index.problem();
        const std::unordered_set<std::string> known = index.indexed();
        EXPECT_GT(known.size(), 0U);
        // If everything were in already, the kill would have come too late to test anything.
        EXPECT_LT(known.size(), cache.listing().size());
        std::size_t checked = 0;
        for (const std::string& text : cache.texts()) {
            const std::string digest = md5(text);
            // The counter moves only for texts the index knows, because || stops at the first true
            // part. So 40 known texts are checked, with ten keywords each.
            if (known.count(digest) == 0 || ++checked > 40) {
                continue;
            }
            for (int i = 0; i < 10; ++i) {
                const std::string keyword = cut_keyword(rng, text);
                const auto found = index.candidates(keyword);
                // The keyword was cut from this very text, so a missing candidate means that only
                // part of its terms was stored. Keywords the index declines prove nothing and
                // pass.
                ASSERT_TRUE(!found || found->count(digest) == 1) << keyword;
            }
        }
        index.reconcile(cache.listing());
        index.finish();
    }
    ContentIndex index(cache.data(), cache.cache(), nullptr);
    EXPECT_EQ(index.indexed(), cache.listing());
}

// An index made by another version (other terms, a tokenizer this one does not register, so that its
// tables cannot even be dropped) is replaced, never trusted and never left unusable.
TEST(ContentIndex, AnIndexOfAnotherVersionIsMadeAgain) {
    Cache cache;
    const std::string digest = cache.put("检索中文 quasarvolt");
    std::filesystem::create_directories(cache.data() + "/.index");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((cache.data() + "/.index/index.db").c_str(), &db), SQLITE_OK);
        // Written with plain SQLite under the table names the index uses. The table is created
        // with a tokenizer SQLite has, since naming an unknown one would already fail here; its
        // definition is changed afterwards.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE VIRTUAL TABLE terms USING fts5(body, content='', detail=none);"
                               "CREATE TABLE texts (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE);"
                               "PRAGMA user_version=1279459329;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The old tokenizer's name, which this version does not register.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql, "
                               "'detail=none', 'detail=none, tokenize=''lumadex_pairs''') "
                               "WHERE name='terms'; PRAGMA writable_schema=OFF;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closes the only connection, so build() opens the file anew and reads the altered
        // definition.
        sqlite3_close(db);
    }
    build(cache);
    ContentIndex index(cache.data(), cache.cache(), nullptr);
    EXPECT_TRUE(index.usable()) << index.problem();
    EXPECT_EQ(index.indexed(), cache.listing());
    EXPECT_EQ(index.candidates("quasarvolt"), (std::unordered_set<std::string>{digest}));
    // The keyword lies in the middle of a word: the new index holds pieces of words, which the
    // table made above did not.
    EXPECT_EQ(index.candidates("vol"), (std::unordered_set<std::string>{digest}));
    // An empty set and not nullopt: the text has 检索 but no x behind it, and the index can rule it
    // out without reading it.
    EXPECT_EQ(index.candidates("检索x"), (std::unordered_set<std::string>{}));
}
