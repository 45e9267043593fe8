// The settings store: first-run keys and order, independent copies, one row per key, lossless values,
// an existing database without the table, damaged and locked files, and ordering across threads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "../../store_faults.h"
#include "qutils/settingstore.h"

using qutils::SettingStore;

namespace {

// Tests SettingStore on real SQLite files in temporary folders, mostly by closing a store at the
// end of a block and opening the file again, so that the values read back come from disk. The
// settings are rows of the table unnamed, one per key, with an encoded value. rowCount and the
// storefaults helpers use connections of their own to inspect, change or lock the same file.
// Opening an existing file is also where missing keys are added and where damage and locks are
// reported, so several tests do little more than construct a store.
int rowCount(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* st = nullptr;
    // Stays -1 when the query cannot be prepared or gives no row, so a missing table is not
    // mistaken for an empty one, which counts 0.
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int(st, 0);
    }
    // Has to come before the close, because sqlite3_close refuses while a statement is still open.
    // A null statement, left by a failed prepare, is accepted here.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// The order counts, since keys() is compared with this as a list. The last five are the keys that
// tests delete to imitate an earlier store; because they stand at the end, adding them after the
// remaining rows gives this same list again. The row counts of 25 below must change along with it.
const QStringList kKeys{
    "_auto_run",   "_last_dir_flag",   "_last_dir",          "_right_menu",       "_remind",
    "_show_all",   "_limit_file_size", "_limit_office_time", "_fontsize",         "_fontfamily",
    "_linewrap",   "_linenumber",      "_common_dir",        "_exclude_dir",      "_desktop",
    "_types_dict", "_text_types_dict", "_image_types_dict",  "_image_types_list", "_text_types_list",
    "_ocr",        "_multi_keyword",   "_ignore_case",       "_fold_width",       "_fold_chinese"};

}  // namespace

TEST(SettingStore, FirstRunWritesEveryKeyInOrderWithDefaults) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    {
        SettingStore store(path, "/opt/lumadex/icon");
        // The constructor writes no defaults when the file is new, so the first run has to ask for
        // them.
        store.writeDefaults("/opt/lumadex/icon");
        EXPECT_EQ(store.keys(), kKeys);
        EXPECT_TRUE(store.getBool("_auto_run"));
        // A null QString equals an empty one, so this accepts either.
        EXPECT_EQ(store.getString("_last_dir"), QString());
        EXPECT_FALSE(store.getBool("_show_all"));
        EXPECT_EQ(store.getInt("_limit_file_size"), 100);
        EXPECT_EQ(store.getInt("_limit_office_time"), 5);
        EXPECT_EQ(store.getInt("_fontsize"), 10);
        EXPECT_EQ(store.getString("_fontfamily"), QStringLiteral("宋体"));
        EXPECT_EQ(store.getList("_exclude_dir"), QStringList());
        EXPECT_EQ(store.value("_ocr"), QVariant(false));
        const qutils::TypeCatalogue types = store.getCatalogue("_types_dict");
        // Fourteen first-version kinds and six added ones. A wrong size ends the test before
        // first() is called on a list that might be empty.
        ASSERT_EQ(types.size(), 20);
        EXPECT_EQ(types.keys().first(), "all");
        EXPECT_EQ(types.value("doc").icon, "/opt/lumadex/icon/doc.png");
    }
    EXPECT_EQ(rowCount(path, "SELECT count(*) FROM unnamed"), 25);
}

TEST(SettingStore, StoreOfAnEarlierVersionGetsTheOcrKeyAfterTheOthers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    {
        SettingStore store(path, "/icons");
        store.writeDefaults("/icons");
    }
    // A store of the version before recognition has none of the keys added since.
    ASSERT_TRUE(storefaults::execute(path,
                                     "DELETE FROM unnamed WHERE key IN ('_ocr','_multi_keyword',"
                                     "'_ignore_case','_fold_width','_fold_chinese')"));
    {
        // Opening is enough to add the five deleted keys; writeDefaults is not called again.
        SettingStore store(path, "/icons");
        EXPECT_EQ(store.keys(), kKeys);
        EXPECT_EQ(store.value("_ocr"), QVariant(false));
        // Moves the value away from its default of false, so that the next opening can tell a kept
        // choice from a default written over it.
        store.setValue("_ocr", true);
    }
    SettingStore store(path, "/icons");
    EXPECT_TRUE(store.getBool("_ocr"));  // a stored choice is kept
    EXPECT_EQ(rowCount(path, "SELECT count(*) FROM unnamed"), 25);
}

TEST(SettingStore, StoreOfAnEarlierVersionGetsTheSearchModesOff) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    {
        SettingStore store(path, "/icons");
        store.writeDefaults("/icons");
        // This key is not deleted below, so the repair has to add the four mode keys without
        // putting it back to false.
        store.setValue("_ocr", true);
    }
    ASSERT_TRUE(storefaults::execute(
        path,
        "DELETE FROM unnamed WHERE key IN ('_multi_keyword','_ignore_case','_fold_width','_fold_chinese')"));
    SettingStore store(path, "/icons");
    EXPECT_EQ(store.keys(), kKeys);
    EXPECT_TRUE(store.getBool("_ocr"));
    const qutils::keyword::Modes modes = store.searchModes();
    EXPECT_FALSE(modes.any());
    // The change has to show in the next searchModes call on the same store, and switching on one
    // mode must leave the others alone, here multi.
    store.setValue("_fold_chinese", true);
    EXPECT_TRUE(store.searchModes().fold_chinese);
    EXPECT_FALSE(store.searchModes().multi);
}

// The first version's main catalogue, as it stored it: the fourteen entries, with a user's choices.
TEST(SettingStore, StoreOfAnEarlierVersionGainsTheAddedTypesOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    qutils::TypeCatalogue old;
    // Leaves out the six added kinds of the twenty, which gives the fourteen old entries in their
    // old order.
    for (const auto& item : qutils::GetTypesDict("/icons")) {
        if (!qutils::addedTypeKeys().contains(item.first)) {
            old.insert(item.first, item.second);
        }
    }
    // Two edits that differ from the built-in entries, one to a tick and one to a suffix list, so
    // that an old entry rebuilt from the defaults would be noticed.
    old["pdf"].state = false;
    old["image"].types = QStringList{".psd", ".png"};
    {
        SettingStore store(path, "/icons");
        store.writeDefaults("/icons");
        // The whole catalogue is the value of one key, so the added kinds have to go inside this
        // value and the number of keys stays the same.
        store.setValue("_types_dict", QVariant::fromValue(old));
    }
    {
        SettingStore store(path, "/icons");
        const qutils::TypeCatalogue types = store.getCatalogue("_types_dict");
        ASSERT_EQ(types.size(), 20);
        EXPECT_EQ(types.keys().mid(0, 14), old.keys());
        EXPECT_FALSE(types.value("pdf").state);
        EXPECT_EQ(types.value("image").types, (QStringList{".psd", ".png"}));
        EXPECT_EQ(types.keys().mid(14), qutils::addedTypeKeys());
        EXPECT_EQ(types.value("mht").name, QStringLiteral("网页存档"));
        EXPECT_EQ(store.keys().size(), kKeys.size());  // no key added
        qutils::TypeCatalogue ticked = types;
        // An added kind starts unticked, so a second round of adding that replaced the entry would
        // lose this tick.
        ticked["chm"].state = true;
        store.setValue("_types_dict", QVariant::fromValue(ticked));
    }
    SettingStore store(path, "/icons");
    const qutils::TypeCatalogue again = store.getCatalogue("_types_dict");
    EXPECT_EQ(again.size(), 20);
    EXPECT_TRUE(again.value("chm").state);
}

TEST(SettingStore, StoreWithoutTheOcrKeyOpensWhileAnotherWriterHoldsIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    {
        SettingStore store(path, "/icons");
        // Leaves a store with this single key, so the next opening has missing keys that it would
        // want to write.
        store.setValue("_fontsize", qlonglong(12));
    }
    // Another process in the middle of a write: reading goes on, writing waits and then fails.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once instead of at the first write, while other
    // connections can still read.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        SettingStore store(path, "/icons");
        // The store opens even though the missing rows cannot be written: the getter falls back to
        // the default, contains() shows that no row was made, and the stored 12 is still read.
        EXPECT_FALSE(store.getBool("_ocr"));
        EXPECT_FALSE(store.contains("_ocr"));
        EXPECT_EQ(store.getInt("_fontsize"), 12);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock gone, the same opening can now write the missing keys.
    SettingStore store(path, "/icons");
    EXPECT_TRUE(store.contains("_ocr"));
}

TEST(SettingStore, ReadsAreIndependentCopiesAndWritesReplaceOneRow) {
    QTemporaryDir dir;
    SettingStore store(dir.filePath("setting.db"));
    store.setValue("_exclude_dir", QStringList{"/a"});
    QStringList copy = store.getList("_exclude_dir");
    copy << "/b";
    EXPECT_EQ(store.getList("_exclude_dir"), QStringList{"/a"});

    store.setValue("_exclude_dir", copy);
    // The same value goes in twice on purpose: the count of 1 below shows that a write replaces
    // the key's row instead of adding another.
    store.setValue("_exclude_dir", copy);
    EXPECT_EQ(store.getList("_exclude_dir"), (QStringList{"/a", "/b"}));
    EXPECT_EQ(rowCount(dir.filePath("setting.db"), "SELECT count(*) FROM unnamed WHERE key='_exclude_dir'"),
              1);
}

TEST(SettingStore, ValuesSurviveReopeningLosslessly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    qutils::TypeCatalogue catalogue;
    catalogue.insert("all", {"全部文件类型", "/i/sysfile.png", {}, false});
    // The keys are put in as all, zeta, alpha; a container that sorts would give back all, alpha,
    // zeta.
    catalogue.insert("zeta", {"Z", "/i/z.png", {".z", ".zz"}, true});
    catalogue.insert("alpha", {"A", "/i/a.png", {".a"}, false});
    {
        SettingStore store(path);
        store.setValue("_types_dict", QVariant::fromValue(catalogue));
        // Backslashes, quotes, a bar and Chinese text, so that a slip in escaping or in the text
        // encoding changes the result.
        store.setValue("_last_dir", QStringLiteral("D:\\文档|/home/用户/\"quoted\""));
        store.setValue("_limit_file_size", qlonglong(199));
        store.setValue("_remind", false);
        store.setValue("_text_types_list", QStringList{".log", ".ini"});
    }
    SettingStore store(path);
    const qutils::TypeCatalogue back = store.getCatalogue("_types_dict");
    EXPECT_EQ(back, catalogue);
    EXPECT_EQ(back.keys(), (QStringList{"all", "zeta", "alpha"}));  // order kept, not sorted
    EXPECT_EQ(store.getString("_last_dir"), QStringLiteral("D:\\文档|/home/用户/\"quoted\""));
    EXPECT_EQ(store.getInt("_limit_file_size"), 199);
    EXPECT_FALSE(store.getBool("_remind"));
    EXPECT_EQ(store.getList("_text_types_list"), (QStringList{".log", ".ini"}));
}

TEST(SettingStore, ExistingDatabaseWithoutTableGetsTheTableAndEveryDefault) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    // Makes a valid database that lacks the settings table. Unlike a path with no file, this one
    // gets its defaults from the constructor alone.
    ASSERT_TRUE(storefaults::execute(path, "CREATE TABLE other (x)"));

    SettingStore store(path, "/icons");
    EXPECT_EQ(store.keys(), kKeys);
    EXPECT_EQ(store.repairedKeys(), kKeys);
    // 0 means that the table is there and empty; had it been dropped, rowCount would give -1.
    EXPECT_EQ(rowCount(path, "SELECT count(*) FROM other"), 0) << "the other table stays";
}

// What a first run on a full disk leaves: the table made, the defaults not (or only some of them).
// The next start writes what is missing after the rows there and never changes those.
TEST(SettingStore, StoreLeftEmptyOrHalfWrittenByAFullDiskGetsTheMissingDefaults) {
    const struct {
        const char* name;
        QStringList present;  // written before, with values other than the defaults
    } cases[] = {{"empty", {}},
                 {"half", {"_auto_run", "_last_dir", "_limit_file_size", "_exclude_dir", "_types_dict"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("setting.db");
        ASSERT_TRUE(storefaults::execute(path, "CREATE TABLE unnamed (key TEXT PRIMARY KEY, value BLOB)"));
        qutils::TypeCatalogue mine;
        // A catalogue with only "all" has none of the first-version kinds, so the added kinds are
        // not joined to it and it has to come back unchanged.
        mine.insert("all", qutils::TypeEntry{"mine", "", {".x"}, false});
        // Keep this in the order of the present list: the rows are inserted in this order, and
        // keys() is expected to return them so.
        const QVector<QPair<QString, QVariant>> values{{"_auto_run", false},
                                                       {"_last_dir", QStringLiteral("/数据")},
                                                       {"_limit_file_size", qlonglong(7)},
                                                       {"_exclude_dir", QStringList{"/a"}},
                                                       {"_types_dict", QVariant::fromValue(mine)}};
        for (const auto& v : values) {
            if (c.present.contains(v.first)) {
                // Written as a hex blob literal, so quotes or Chinese text in the encoded value
                // cannot break the SQL.
                const QByteArray sql = "INSERT INTO unnamed VALUES ('" + v.first.toUtf8() + "', X'" +
                                       SettingStore::encode(v.second).toHex() + "')";
                ASSERT_TRUE(storefaults::execute(path, sql.constData()));
            }
        }
        // Rows already there come first and the missing keys follow in kKeys order. The half case
        // has 5 rows and expects 20 repaired keys; the empty case expects all 25.
        QStringList expected = c.present;
        for (const QString& key : kKeys) {
            if (!c.present.contains(key)) {
                expected << key;
            }
        }
        {
            SettingStore store(path, "/icons");
            EXPECT_EQ(store.keys(), expected);
            EXPECT_EQ(store.repairedKeys(), expected.mid(c.present.size()));
            for (const auto& v : values) {
                if (c.present.contains(v.first)) {
                    // Comparing the encoded bytes works alike for plain values and for the
                    // catalogue.
                    EXPECT_EQ(SettingStore::encode(store.value(v.first)), SettingStore::encode(v.second))
                        << v.first.toStdString();
                }
            }
            EXPECT_EQ(store.getInt("_fontsize"), 10);
            EXPECT_EQ(store.getCatalogue("_image_types_dict").value("psd").icon, "/icons/psd.png");
        }
        SettingStore again(path, "/icons");
        EXPECT_TRUE(again.repairedKeys().isEmpty()) << "a whole store is left as it is";
    }
}

// A write that fails half-way (a full disk; here a trigger that refuses one key) takes back the whole
// first-run write: the rows there before stay, and the next start can still repair what is missing.
TEST(SettingStore, DefaultsAreWrittenInOneTransaction) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    SettingStore store(path, "/icons");
    store.setValue("_fontsize", qlonglong(12));
    // RAISE(FAIL) stops the insert but leaves the transaction open with its earlier changes, so
    // the store itself has to roll back. _desktop is fifteenth in kKeys, which puts fourteen keys
    // ahead of the refused one.
    ASSERT_TRUE(storefaults::execute(path,
                                     "CREATE TRIGGER full BEFORE INSERT ON unnamed WHEN NEW.key = '_desktop' "
                                     "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"));
    EXPECT_THROW(store.writeDefaults("/icons"), qutils::SettingError);
    EXPECT_EQ(store.keys(), QStringList{"_fontsize"});
    EXPECT_EQ(store.getInt("_fontsize"), 12);
}

TEST(SettingStore, MissingKeysFallBackToDefaultsAndUnknownKeysFail) {
    QTemporaryDir dir;
    SettingStore store(dir.filePath("setting.db"), "/icons");
    EXPECT_EQ(store.getInt("_limit_office_time"), 5);  // a store of another version may lack a key
    EXPECT_EQ(store.getCatalogue("_image_types_dict").value("psd").icon, "/icons/psd.png");
    EXPECT_FALSE(store.contains("_limit_office_time"));  // the fallback writes nothing
    // A key without a built-in default has nothing to fall back on, so the read throws instead of
    // returning an empty value.
    EXPECT_THROW(store.value("no_such_key"), qutils::SettingError);
}

TEST(SettingStore, DamagedFilesAreFoundWhenOpened) {
    // Each case damages a store that was written with the first-run values.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> cases{
        {"not a database",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(QByteArray(4096, 'x'));
         }},
        {"damaged page of the table",
         [](const QString& path) {
             ASSERT_TRUE(storefaults::damagePage(path, storefaults::tableRootPage(path)));
         }},
        {"last page",
         [](const QString& path) {
             // SQLite numbers pages from 1, so the page count is also the number of the last page.
             ASSERT_TRUE(storefaults::damagePage(path, storefaults::number(path, "PRAGMA page_count")));
         }},
        {"value that is not a value",
         [](const QString& path) {
             // The file stays a sound database, so a check of its pages alone would pass; the
             // value has to be decoded to find this.
             ASSERT_TRUE(
                 storefaults::execute(path, "UPDATE unnamed SET value = x'00ff' WHERE key='_fontsize'"));
         }},
        {"value of an unknown kind",
         [](const QString& path) {
             // This value parses, but its kind is not one the store knows.
             ASSERT_TRUE(storefaults::execute(
                 path, "UPDATE unnamed SET value = '{\"t\":\"?\",\"v\":1}' WHERE key='_remind'"));
         }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath("setting.db");
        {
            SettingStore store(path, "/icons");
            store.writeDefaults("/icons");
        }
        damage(path);
        try {
            // Nothing is read after this, so the constructor itself has to find the damage.
            SettingStore store(path);
            ADD_FAILURE() << "opened";
        } catch (const qutils::SettingError& e) {
            EXPECT_EQ(e.kind(), qutils::SettingError::Kind::Damaged) << e.what();
        }
    }

    // Damage that comes after the open is met by the read.
    QTemporaryDir dir;
    // This store stays open while another connection spoils the row. A read answered from a kept
    // copy would return 12 and not throw.
    SettingStore good(dir.filePath("ok.db"));
    good.setValue("_fontsize", qlonglong(12));
    ASSERT_TRUE(storefaults::execute(dir.filePath("ok.db"),
                                     "UPDATE unnamed SET value = x'00ff' WHERE key='_fontsize'"));
    EXPECT_THROW(good.value("_fontsize"), qutils::SettingError);
}

TEST(SettingStore, StoreLockedByAnotherProcessFailsAsLockedUntilReleased) {
    QTemporaryDir dir;
    const QString path = dir.filePath("setting.db");
    {
        SettingStore store(path);
        store.setValue("_fontsize", qlonglong(14));
    }
    storefaults::LockHolder holder;
    ASSERT_TRUE(holder.lock(path));
    try {
        SettingStore store(path);
        ADD_FAILURE() << "opened while locked";
    } catch (const qutils::SettingError& e) {
        // The kind has to differ from Damaged, so that a caller can tell a file that is only busy
        // from one that is broken.
        EXPECT_EQ(e.kind(), qutils::SettingError::Kind::Locked) << e.what();
    }
    holder.release();
    // Opening works again once the lock is released, and the value written before is still there.
    SettingStore store(path);
    EXPECT_EQ(store.getInt("_fontsize"), 14);
}

TEST(SettingStore, WritesFromManyThreadsAreAllCommitted) {
    QTemporaryDir dir;
    SettingStore store(dir.filePath("setting.db"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop variable changes while threads run; the
        // store is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                store.setValue(QStringLiteral("k%1_%2").arg(t).arg(i), qlonglong(i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Four threads with 50 different keys each, k0_0 to k3_49, make 200. A new file holds no
    // defaults, so nothing else is counted and a lost write would lower the number.
    EXPECT_EQ(store.keys().size(), 200);
    EXPECT_EQ(store.getInt("k3_49"), 49);
}
