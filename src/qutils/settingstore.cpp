/*
 * Keeps the program's settings in one SQLite table of key and JSON blob rows, and gives a built-in
 * default for a key that has no row. SettingStore turns values into blobs and back with encode and
 * decode, and hands every database step as a task to its Connection, whose single thread owns the
 * SQLite handle; the caller blocks until the task's result or exception comes back. Opening checks
 * the file and decodes each row, so damage shows at construction. An existing file then gets the
 * defaults it lacks, while a new one stays empty until writeDefaults is called. Writes of several
 * rows share one transaction and so land together or not at all.
 */
#include "qutils/settingstore.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/syserror.h"

namespace qutils {

namespace {

// The kind of a failed statement, from SQLite's result code.
SettingError::Kind kindOf(int code) {
    // The low byte of an extended code is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, SQLITE_BUSY, hence Locked. A primary code passes through unchanged.
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return SettingError::Kind::Locked;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return SettingError::Kind::Damaged;
        default:
            return SettingError::Kind::Unusable;
    }
}

// SQLite's text of the last failure, with the system's reason in Chinese when a system call failed
// (a folder without rights, a full disk).
std::string failureText(sqlite3* db) {
    // SQLite leaves the handle null when it could not allocate one, so there is no connection to
    // ask for a message.
    if (!db) {
        return "out of memory";
    }
    // Copied at once, because SQLite may overwrite its message buffer at the next call on the
    // connection.
    std::string text = sqlite3_errmsg(db);
    if (const int errnum = sqlite3_system_errno(db)) {
        text += "，" + platform::error_text(errnum);
    }
    return text;
}

// Call it straight after the failing SQLite call: the message, the result code and the system
// error all belong to the connection's latest failure. They are copied into the exception before
// unwinding starts, so the finalize, close or ROLLBACK that follows cannot change what is
// reported.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    const int errnum = db != nullptr ? sqlite3_system_errno(db) : 0;
    throw SettingError(std::string(what) + "：" + failureText(db), kindOf(sqlite3_extended_errcode(db)),
                       errnum != 0 ? platform::error_text(errnum) : std::string());
}

// Owns one prepared statement for a scope, so that an exception between steps still finalizes it.
// This matters at the end of run: sqlite3_close refuses to close a connection that still has open
// statements.
struct Statement {
    Statement(sqlite3* db, const char* sql) {
        // A constructor that throws gets no destructor call, but nothing is lost here: SQLite
        // leaves stmt null when the preparation fails.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            fail(db, "设置数据库语句错误");
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    sqlite3_stmt* stmt = nullptr;
};

}  // namespace

// Runs every statement on one thread, in the order callers hand them over; callers wait for each.
class SettingStore::Connection {
  public:
    // Waits for the new thread to open the file, so that a failure is raised in the caller's
    // thread and no task can be queued on a connection that did not open.
    explicit Connection(const QString& path) {
        std::promise<std::optional<SettingError>> opened;
        auto result = opened.get_future();
        thread_ = std::thread([this, path, &opened] { run(path, opened); });
        const std::optional<SettingError> error = result.get();
        if (error) {
            // run has returned or is about to. The join must come before the throw: ~Connection
            // does not run for a constructor that throws, and destroying a thread that is still
            // joinable ends the program.
            thread_.join();
            throw *error;
        }
    }

    ~Connection() {
        {
            // The flag is changed under the mutex so that the thread cannot miss it between
            // testing its wait condition and going to sleep. Tasks already queued still run before
            // the join returns.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Runs `task` on the connection thread and waits for it; its exception reaches the caller.
    template <typename T>
    T call(std::function<T(sqlite3*)> task) {
        // The promise is shared because std::function needs a copyable callable and a promise can
        // only be moved. Do not use call from inside a task: the connection thread would wait for
        // a task that only it can run.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.emplace_back([task = std::move(task), promise](sqlite3* db) {
                try {
                    if constexpr (std::is_void_v<T>) {
                        task(db);
                        promise->set_value();
                    } else {
                        promise->set_value(task(db));
                    }
                } catch (...) {
                    // An exception that left the task would end the connection thread and the
                    // whole program; stored in the promise, it is raised again by future.get() in
                    // the caller.
                    promise->set_exception(std::current_exception());
                }
            });
        }
        wake_.notify_one();
        // Blocking here is what lets a task capture the caller's locals by reference, as
        // inTransaction does with its rows.
        return future.get();
    }

  private:
    // Opens the file, sets the connection up and reads it through once. Raises SettingError.
    static void open(sqlite3* db, const QString& path) {
        // Set first, so that the setup statements below also wait for another process's lock, up
        // to kBusyWaitMs, before they fail as Locked.
        sqlite3_busy_timeout(db, kBusyWaitMs);
        const char* setup =
            "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;"
            "CREATE TABLE IF NOT EXISTS unnamed (key TEXT PRIMARY KEY, value BLOB);";
        // The statements run in order and stop at the first failure. Creating the table changes
        // nothing when it is already there.
        if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(db, ("设置数据库不可用 " + path.toStdString()).c_str());
        }
        // A damaged page is only met when it is read; read them all now.
        {
            Statement check(db, "PRAGMA quick_check");
            QStringList problems;
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(check.stmt)) == SQLITE_ROW) {
                // One row per problem ("ok" alone when there is none); the header line names the schema.
                for (const QString& line :
                     QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0)))
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    if (!line.startsWith(QLatin1String("***"))) {
                        problems << line;
                    }
                }
            }
            // The loop ends on any code but SQLITE_ROW, so a read that broke off must be told
            // apart from a finished one.
            if (rc != SQLITE_DONE) {
                fail(db, "设置数据库检查失败");
            }
            // Only a single "ok" passes. An empty list fails too, which is why the text has "?" to
            // fall back on. With three problems the message shows the first and the count 3, the
            // first included.
            if (problems != QStringList{QStringLiteral("ok")}) {
                const QString first = problems.value(0, QStringLiteral("?"));
                throw SettingError(
                    "设置数据库已损坏：" +
                        (problems.size() > 1
                             ? QStringLiteral("%1 等 %2 处问题").arg(first).arg(problems.size())
                             : first)
                            .toStdString(),
                    SettingError::Kind::Damaged);
            }
        }
        // Decodes every row and drops the result, so that a bad value is reported here with its
        // key instead of at some later read. Rows whose key has no default are held to the same
        // rule, and an empty or NULL value counts as damaged because it is not a JSON object.
        Statement rows(db, "SELECT key, value FROM unnamed");
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
            const char* key = reinterpret_cast<const char*>(sqlite3_column_text(rows.stmt, 0));
            // The pointer is fetched before the size, the order SQLite asks for, and stays valid
            // only until the next step; the QByteArray below takes a copy.
            const void* data = sqlite3_column_blob(rows.stmt, 1);
            const int size = sqlite3_column_bytes(rows.stmt, 1);
            try {
                decode(QByteArray(static_cast<const char*>(data), size));
            } catch (const SettingError& e) {
                throw SettingError(std::string("设置项 ") + (key ? key : "") + " 已损坏：" + e.what(),
                                   SettingError::Kind::Damaged);
            }
        }
        if (rc != SQLITE_DONE) {
            fail(db, "读取设置失败");
        }
    }

    void run(const QString& path, std::promise<std::optional<SettingError>>& opened) {
        sqlite3* db = nullptr;
        std::optional<SettingError> error;
        const QByteArray file = QFile::encodeName(path);
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            const int errnum = db != nullptr ? sqlite3_system_errno(db) : 0;
            // A failed open usually still gives a handle, and that handle carries the reason, so
            // it is read here before the close below.
            error.emplace("无法打开设置数据库 " + path.toStdString() + "：" + failureText(db),
                          db ? kindOf(sqlite3_extended_errcode(db)) : SettingError::Kind::Unusable,
                          errnum != 0 ? platform::error_text(errnum) : std::string());
        } else {
            try {
                open(db, path);
            } catch (const SettingError& e) {
                error = e;
            }
        }
        if (error) {
            // Closed before the result is given out, so the file is already released when the
            // constructor throws. Closing a null handle does nothing.
            sqlite3_close(db);
            opened.set_value(error);
            return;
        }
        opened.set_value(std::nullopt);
        for (;;) {
            std::function<void(sqlite3*)> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate is tested before sleeping, so a task queued before the thread got
                // here is not missed.
                wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
                // Leaves only when the queue is empty, which after the wait means quit_ is set.
                // With quit_ set and two tasks left, the loop runs both and stops on the third
                // pass.
                if (tasks_.empty()) {
                    break;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the mutex released, so other threads can queue tasks while this one works.
            task(db);
        }
        sqlite3_close(db);
    }

    // Started in the constructor's body, when the members declared below it are already built; run
    // uses them from its first wait on.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(sqlite3*)>> tasks_;
    bool quit_ = false;
};

namespace {

// decode reads these four names back, so a change here must be made there as well, and stores
// already written keep the old names.
QJsonObject entryToJson(const TypeEntry& entry) {
    return QJsonObject{{QStringLiteral("name"), entry.name},
                       {QStringLiteral("icon"), entry.icon},
                       {QStringLiteral("types"), QJsonArray::fromStringList(entry.types)},
                       {QStringLiteral("state"), entry.state}};
}

}  // namespace

SettingStore::SettingStore(const QString& path, const QString& iconDir) : path_(path), iconDir_(iconDir) {
    // A file that is not there yet is the caller's first run, which writes the defaults itself.
    const bool existed = QFileInfo::exists(path);
    // Opening creates a missing file, so its existence had to be tested before this.
    connection_ = std::make_unique<Connection>(path);
    if (!existed) {
        return;
    }
    // Comes before the catalogue step, so a store without a main catalogue has normally received
    // the default one by then.
    writeMissingDefaults();
    // The document kinds added since the store was written join its main catalogue once, after the
    // entries the user has; their ticks and order stay.
    const QString types = QStringLiteral("_types_dict");
    try {
        if (contains(types)) {
            TypeCatalogue stored = getCatalogue(types);
            // The row is written back only when the call reports a change, which spares the store
            // a write at other starts.
            if (addMissingTypes(stored, defaultIconDir())) {
                setValue(types, QVariant::fromValue(stored));
            }
        }
    } catch (const SettingError&) {
        // A read-only, busy or damaged store serves with the catalogue it has.
    }
}

keyword::Modes SettingStore::searchModes() const {
    keyword::Modes modes;
    modes.multi = getBool(QStringLiteral("_multi_keyword"));
    modes.ignore_case = getBool(QStringLiteral("_ignore_case"));
    modes.fold_width = getBool(QStringLiteral("_fold_width"));
    modes.fold_chinese = getBool(QStringLiteral("_fold_chinese"));
    return modes;
}

// Adds a row for each default whose key is not stored and leaves the stored ones alone. A store
// that has everything but _ocr gets one new row, with the value false.
void SettingStore::writeMissingDefaults() {
    const QStringList present = keys();
    QVector<QPair<QByteArray, QByteArray>> rows;
    QStringList missing;
    for (const auto& item : defaults(defaultIconDir())) {
        if (!present.contains(item.first)) {
            missing << item.first;
            rows.append({item.first.toUtf8(), encode(item.second)});
        }
    }
    if (rows.isEmpty()) {
        return;
    }
    try {
        // OR IGNORE: a key another process wrote in the meantime keeps its value.
        inTransaction(rows, "INSERT OR IGNORE INTO unnamed (key, value) VALUES (?, ?)", false);
        // Reached only after the commit, so a failed write leaves repaired_ as it was.
        repaired_ = missing;
    } catch (const SettingError&) {
        // A read-only, busy or full store still serves; value() gives the default of a missing key, and
        // the next start tries again.
    }
}

void SettingStore::inTransaction(const QVector<QPair<QByteArray, QByteArray>>& rows, const char* insert,
                                 bool clearFirst) {
    // `insert` must take two parameters, the key as text and then the encoded value as a blob.
    connection_->call<void>([&rows, insert, clearFirst](sqlite3* db) {
        // IMMEDIATE takes the write lock now, so a busy store fails before any row is touched.
        // This stands outside the try block because there is nothing to roll back when the
        // transaction did not begin.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(db, "写入设置失败");
        }
        try {
            // The delete belongs to the same transaction as the inserts, so a failure further on
            // brings the old rows back. The table is created again if it has gone since the store
            // was opened.
            const char* setup = clearFirst
                                    ? "CREATE TABLE IF NOT EXISTS unnamed (key TEXT PRIMARY KEY, value BLOB);"
                                      "DELETE FROM unnamed"
                                    : "CREATE TABLE IF NOT EXISTS unnamed (key TEXT PRIMARY KEY, value BLOB)";
            if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
                fail(db, clearFirst ? "清空设置失败" : "写入设置失败");
            }
            Statement st(db, insert);
            for (const auto& row : rows) {
                // A statement that has been stepped must be reset before it takes new bindings; on
                // the first row this does nothing.
                sqlite3_reset(st.stmt);
                sqlite3_bind_text(st.stmt, 1, row.first.constData(), row.first.size(), SQLITE_TRANSIENT);
                sqlite3_bind_blob(st.stmt, 2, row.second.constData(), row.second.size(), SQLITE_TRANSIENT);
                if (sqlite3_step(st.stmt) != SQLITE_DONE) {
                    fail(db, "写入设置失败");
                }
            }
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                fail(db, "写入设置失败");
            }
        } catch (...) {
            // Nothing of it stays: the rows there before are all still there.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            // The statement was finalized while unwinding out of the try block, and the exception
            // already holds its message, so the rollback affects neither. It is needed after a
            // failed COMMIT too, since a busy one leaves the transaction open.
            throw;
        }
    });
}

QString SettingStore::defaultIconDir() const {
    return iconDir_.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/icon") : iconDir_;
}

QVariant SettingStore::defaultValue(const QString& key) const {
    // Builds the whole table of defaults for one lookup, catalogues included. A key that is not in
    // it raises, so value() fails for a name that is neither stored nor listed in defaults().
    for (const auto& item : defaults(defaultIconDir())) {
        if (item.first == key) {
            return item.second;
        }
    }
    throw SettingError("设置中没有键 " + key.toStdString());
}

// Defined here because destroying the connection needs the complete Connection type. It finishes
// the queued tasks and closes the database.
SettingStore::~SettingStore() = default;

// Values are stored as a small JSON document {"t": kind, "v": value}. Catalogues are written as an
// array of [key, entry] pairs, because a JSON object would not keep the order of its keys.
QByteArray SettingStore::encode(const QVariant& value) {
    QJsonObject doc;
    // The kind is chosen by the variant's exact type, and decode picks its branch by the same
    // word: the number 100 becomes {"t":"int","v":100}.
    const int type = value.userType();
    if (type == qMetaTypeId<TypeCatalogue>()) {
        QJsonArray items;
        for (const TypeCatalogue::Item& item : value.value<TypeCatalogue>()) {
            items.append(QJsonArray{item.first, entryToJson(item.second)});
        }
        doc[QStringLiteral("t")] = QStringLiteral("catalogue");
        doc[QStringLiteral("v")] = items;
    } else if (type == QMetaType::Bool) {
        doc[QStringLiteral("t")] = QStringLiteral("bool");
        doc[QStringLiteral("v")] = value.toBool();
    } else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
               type == QMetaType::ULongLong) {
        // Every integer type shares one kind and comes back as qlonglong. decode reads it through
        // a double, which is exact up to 2^53.
        doc[QStringLiteral("t")] = QStringLiteral("int");
        doc[QStringLiteral("v")] = value.toLongLong();
    } else if (type == QMetaType::QStringList) {
        doc[QStringLiteral("t")] = QStringLiteral("list");
        doc[QStringLiteral("v")] = QJsonArray::fromStringList(value.toStringList());
    } else {
        // Any other type is stored as its text and comes back as a QString: a double 1.5 returns
        // as "1.5".
        doc[QStringLiteral("t")] = QStringLiteral("text");
        doc[QStringLiteral("v")] = value.toString();
    }
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

QVariant SettingStore::decode(const QByteArray& blob) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(blob, &error);
    // Damaged means text that is not JSON, a top level that is not an object, or, at the end, an
    // unknown kind. A missing or mistyped "v" does not raise; it gives the kind's empty value:
    // false, 0, an empty text or an empty list.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw SettingError("设置值无法解析：" + error.errorString().toStdString(),
                           SettingError::Kind::Damaged);
    }
    const QJsonObject object = doc.object();
    const QString kind = object.value(QStringLiteral("t")).toString();
    const QJsonValue v = object.value(QStringLiteral("v"));
    if (kind == QLatin1String("bool")) {
        return v.toBool();
    }
    if (kind == QLatin1String("int")) {
        return static_cast<qlonglong>(v.toDouble());
    }
    if (kind == QLatin1String("text")) {
        return v.toString();
    }
    if (kind == QLatin1String("list")) {
        QStringList list;
        for (const QJsonValue& item : v.toArray()) {
            list << item.toString();
        }
        return list;
    }
    if (kind == QLatin1String("catalogue")) {
        TypeCatalogue catalogue;
        for (const QJsonValue& item : v.toArray()) {
            const QJsonArray pair = item.toArray();
            // A pair that is too short gives an empty object here, and so an entry with empty
            // texts, no types and state false.
            const QJsonObject e = pair.at(1).toObject();
            QStringList types;
            for (const QJsonValue& t : e.value(QStringLiteral("types")).toArray()) {
                types << t.toString();
            }
            // Inserted in the order of the array, which is how the catalogue's order survives
            // storage.
            catalogue.insert(pair.at(0).toString(),
                             TypeEntry{e.value(QStringLiteral("name")).toString(),
                                       e.value(QStringLiteral("icon")).toString(), types,
                                       e.value(QStringLiteral("state")).toBool()});
        }
        return QVariant::fromValue(catalogue);
    }
    throw SettingError("未知的设置值类型：" + kind.toStdString(), SettingError::Kind::Damaged);
}

QVector<QPair<QString, QVariant>> SettingStore::defaults(const QString& iconDir) {
    // A new setting needs only a line here: value() falls back on it and writeMissingDefaults adds
    // it to existing stores. Numbers are qlonglong so that a default has the same type as a value
    // read back through decode. A fresh store gets its rows in this order.
    return {
        {QStringLiteral("_auto_run"), true},
        {QStringLiteral("_last_dir_flag"), true},
        {QStringLiteral("_last_dir"), QString()},
        {QStringLiteral("_right_menu"), true},
        {QStringLiteral("_remind"), true},
        {QStringLiteral("_show_all"), false},
        {QStringLiteral("_limit_file_size"), qlonglong(100)},
        {QStringLiteral("_limit_office_time"), qlonglong(5)},
        {QStringLiteral("_fontsize"), qlonglong(10)},
        {QStringLiteral("_fontfamily"), QStringLiteral("宋体")},
        {QStringLiteral("_linewrap"), true},
        {QStringLiteral("_linenumber"), true},
        {QStringLiteral("_common_dir"), QStringList()},
        {QStringLiteral("_exclude_dir"), QStringList()},
        {QStringLiteral("_desktop"), true},
        {QStringLiteral("_types_dict"), QVariant::fromValue(GetTypesDict(iconDir))},
        {QStringLiteral("_text_types_dict"), QVariant::fromValue(GetTextTypesDict(iconDir))},
        {QStringLiteral("_image_types_dict"), QVariant::fromValue(GetImageTypesDict(iconDir))},
        {QStringLiteral("_image_types_list"), QStringList()},
        {QStringLiteral("_text_types_list"), QStringList()},
        // Added after the first version: recognise text in pictures and scanned PDFs.
        {QStringLiteral("_ocr"), false},
        // Search modes, all off: several keywords, English without case, full-width and half-width
        // forms, traditional and simplified characters.
        {QStringLiteral("_multi_keyword"), false},
        {QStringLiteral("_ignore_case"), false},
        {QStringLiteral("_fold_width"), false},
        {QStringLiteral("_fold_chinese"), false},
    };
}

void SettingStore::writeDefaults(const QString& iconDir) {
    QVector<QPair<QByteArray, QByteArray>> rows;
    for (const auto& item : defaults(iconDir)) {
        rows.append({item.first.toUtf8(), encode(item.second)});
    }
    // Clears the table first, so rows whose keys are not among the defaults go as well. If the
    // write fails, the former settings all remain.
    inTransaction(rows, "INSERT OR REPLACE INTO unnamed (key, value) VALUES (?, ?)", true);
}

QVariant SettingStore::value(const QString& key) const {
    const QByteArray k = key.toUtf8();
    // Three outcomes are kept apart: a row gives its blob, no row gives an empty optional and so
    // the default, and a failed read raises instead of passing for a missing key.
    std::optional<QByteArray> blob = connection_->call<std::optional<QByteArray>>([k](sqlite3* db) {
        Statement st(db, "SELECT value FROM unnamed WHERE key = ?");
        sqlite3_bind_text(st.stmt, 1, k.constData(), k.size(), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_ROW) {
            const void* data = sqlite3_column_blob(st.stmt, 0);
            const int size = sqlite3_column_bytes(st.stmt, 0);
            return std::optional<QByteArray>(QByteArray(static_cast<const char*>(data), size));
        }
        if (rc != SQLITE_DONE) {
            fail(db, "读取设置失败");
        }
        return std::optional<QByteArray>();
    });
    if (blob) {
        // Decoding runs in the caller's thread, so the connection thread is free for other tasks
        // meanwhile.
        return decode(*blob);
    }
    return defaultValue(key);
}

bool SettingStore::contains(const QString& key) const {
    const QByteArray k = key.toUtf8();
    // Asks about stored rows alone: a key without a row gives false here even though value() would
    // return its default.
    return connection_->call<bool>([k](sqlite3* db) {
        Statement st(db, "SELECT 1 FROM unnamed WHERE key = ?");
        sqlite3_bind_text(st.stmt, 1, k.constData(), k.size(), SQLITE_TRANSIENT);
        return sqlite3_step(st.stmt) == SQLITE_ROW;
    });
}

void SettingStore::setValue(const QString& key, const QVariant& value) {
    const QByteArray k = key.toUtf8();
    // Encoded before the task is queued, so the connection thread only binds and writes. The
    // single statement is its own transaction, and a key without a row is added.
    const QByteArray blob = encode(value);
    connection_->call<void>([k, blob](sqlite3* db) {
        Statement st(db, "INSERT OR REPLACE INTO unnamed (key, value) VALUES (?, ?)");
        sqlite3_bind_text(st.stmt, 1, k.constData(), k.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st.stmt, 2, blob.constData(), blob.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(st.stmt) != SQLITE_DONE) {
            fail(db, "写入设置失败");
        }
    });
}

void SettingStore::clear() {
    connection_->call<void>([](sqlite3* db) {
        // The table itself stays. Until something is written again, keys() is empty and value()
        // answers with the defaults.
        if (sqlite3_exec(db, "DELETE FROM unnamed", nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(db, "清空设置失败");
        }
    });
}

QStringList SettingStore::keys() const {
    return connection_->call<QStringList>([](sqlite3* db) {
        // rowid follows the order of insertion. Setting a stored key replaces its row with a new
        // one, so that key moves to the end of the list.
        Statement st(db, "SELECT key FROM unnamed ORDER BY rowid");
        QStringList result;
        while (sqlite3_step(st.stmt) == SQLITE_ROW) {
            result << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0)));
        }
        return result;
    });
}

}  // namespace qutils
