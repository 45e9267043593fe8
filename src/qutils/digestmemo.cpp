#include "qutils/digestmemo.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <sqlite3.h>

#include "qutils/common.h"
#include "qutils/searchthread.h"
#include "qutils/sqlitestatement.h"

namespace qutils {

const char* const DigestMemo::kFileName = "digestmemo.db";

namespace {

// Raised by PRAGMA user_version whenever the layout or the meaning of a column changes; a memo of
// another version is emptied, never read.
constexpr int kVersion = 0x4c4d0001;
constexpr int kOpenBusyMs = 200;
constexpr int kBatchBusyMs = 100;
constexpr int kLastBusyMs = 1000;
// A memo that stays busy keeps its waiting records for a later try, up to this many.
constexpr std::size_t kMaxPending = 100000;
// An entry's "seen" day is only rewritten when it is older than this, so that a run over unchanged
// files writes next to nothing.
constexpr std::int64_t kSeenSlackSeconds = 24 * 3600;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A check over each row, so that a page damaged into other plausible values gives no digest: SQLite
// only notices damage to its own structures.
std::int64_t row_check(std::uint64_t device, std::uint64_t inode, std::uint64_t size, std::int64_t mtime,
                       std::int64_t ctime, const unsigned char* digest) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (i * 8)) & 0xffU;
            h *= 0x100000001b3ULL;
        }
    };
    mix(device);
    mix(inode);
    mix(size);
    mix(static_cast<std::uint64_t>(mtime));
    mix(static_cast<std::uint64_t>(ctime));
    for (int i = 0; i < 16; ++i) {
        mix(digest[i]);
    }
    return static_cast<std::int64_t>(h);
}

std::string to_hex(const std::array<unsigned char, 16>& digest) {
    return sqlite::digest_hex(digest.data());
}

using sqlite::damaged;
using sqlite::Statement;

}  // namespace

DigestMemo::DigestMemo(const std::string& path, std::int64_t racyNs) : racy_ns_(racyNs) {
    now_s_ = static_cast<std::int64_t>(std::time(nullptr));
    last_flush_ns_ = steady_ns();
    if (open(path)) {
        return;
    }
    // A file that is not a memo at all (damaged, or something else under this name) is replaced by an
    // empty memo: it could never serve, and hashing every file on every run is what the memo is for.
    if (damaged(sqlite3_errcode(db_))) {
        close();
        entries_.clear();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::remove((path + suffix).c_str());
        }
        if (open(path)) {
            return;
        }
    }
    close();
    entries_.clear();
}

DigestMemo::~DigestMemo() {
    if (db_ != nullptr && writable_) {
        std::vector<Row> rows;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            rows.swap(pending_);
        }
        if (!rows.empty()) {
            std::lock_guard<std::mutex> lock(db_mutex_);
            write(rows, kLastBusyMs);
        }
    }
    close();
}

void DigestMemo::close() {
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool DigestMemo::open(const std::string& path) {
    close();
    writable_ = true;
    problem_.clear();
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        close();
        rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        writable_ = false;
    }
    if (rc != SQLITE_OK) {
        problem_ = "cannot open " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
        writable_ = false;
    }
    sqlite3_busy_timeout(db_, kOpenBusyMs);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

    int version = -1;
    {
        Statement st(db_, "PRAGMA user_version");
        if (st.rc != SQLITE_OK || sqlite3_step(st.stmt) != SQLITE_ROW) {
            problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
            return false;
        }
        version = sqlite3_column_int(st.stmt, 0);
    }
    if (writable_) {
        // WAL lets a search and an index run (or two processes) read while one of them writes a batch.
        // A memo another connection holds busy stays in the mode it has; reading it still works.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    if (version != kVersion) {
        if (!writable_) {
            problem_ = "read-only memo of another version";
            return false;
        }
        // Empty or another version's: start over, unless another run has just done so (it made the
        // memo between our look and our write lock, and its entries are good).
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            problem_ = std::string("cannot set up: ") + sqlite3_errmsg(db_);
            return false;
        }
        {
            Statement st(db_, "PRAGMA user_version");
            version = st.rc == SQLITE_OK && sqlite3_step(st.stmt) == SQLITE_ROW
                          ? sqlite3_column_int(st.stmt, 0)
                          : -1;
        }
        const std::string setup =
            version == kVersion ? std::string("COMMIT;")
                                : "DROP TABLE IF EXISTS memo;"
                                  "CREATE TABLE memo (dev INTEGER NOT NULL, ino INTEGER NOT NULL,"
                                  " size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
                                  " digest BLOB NOT NULL, seen INTEGER NOT NULL, tag INTEGER NOT NULL,"
                                  " PRIMARY KEY (dev, ino)) WITHOUT ROWID;"
                                  "PRAGMA user_version=" +
                                      std::to_string(kVersion) + "; COMMIT;";
        if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            problem_ = std::string("cannot set up: ") + sqlite3_errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (version != kVersion) {
            return true;
        }
    }
    if (writable_) {
        // Forget files not met for kKeepSeconds; a busy memo is pruned by a later run.
        Statement prune(db_, "DELETE FROM memo WHERE seen < ?");
        if (prune.rc == SQLITE_OK) {
            sqlite3_bind_int64(prune.stmt, 1, now_s_ - kKeepSeconds);
            sqlite3_step(prune.stmt);
        }
    }
    return load();
}

bool DigestMemo::load() {
    Statement st(db_, "SELECT dev, ino, size, mtime, ctime, digest, seen, tag FROM memo");
    if (st.rc != SQLITE_OK) {
        problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(st.stmt, 5);
        if (blob == nullptr || sqlite3_column_bytes(st.stmt, 5) != 16) {
            continue;
        }
        const Key key{static_cast<std::uint64_t>(sqlite3_column_int64(st.stmt, 0)),
                      static_cast<std::uint64_t>(sqlite3_column_int64(st.stmt, 1))};
        Entry entry{};
        entry.size = static_cast<std::uint64_t>(sqlite3_column_int64(st.stmt, 2));
        entry.mtime_ns = sqlite3_column_int64(st.stmt, 3);
        entry.ctime_ns = sqlite3_column_int64(st.stmt, 4);
        std::memcpy(entry.digest.data(), blob, 16);
        entry.seen = sqlite3_column_int64(st.stmt, 6);
        if (sqlite3_column_int64(st.stmt, 7) != row_check(key.device, key.inode, entry.size, entry.mtime_ns,
                                                          entry.ctime_ns, entry.digest.data())) {
            continue;
        }
        entries_[key] = entry;
    }
    if (rc != SQLITE_DONE) {
        problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
        return false;
    }
    // The rows now live in entries_; the pages read to get them are not needed again this run.
    sqlite3_db_release_memory(db_);
    return true;
}

bool DigestMemo::trusted(const platform::FileStamp& stamp, const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(trust_mutex_);
        const auto known = trust_.find(stamp.device);
        if (known != trust_.end()) {
            return known->second;
        }
    }
    const bool trusted = platform::stamps_trusted(path);
    std::lock_guard<std::mutex> lock(trust_mutex_);
    trust_.emplace(stamp.device, trusted);
    return trusted;
}

std::string DigestMemo::digest_of(const std::string& path, const std::optional<platform::FileStamp>& given) {
    // A remembered file is looked up by its path alone: no open, no read.
    if (db_ != nullptr && !entries_.empty()) {
        const std::optional<platform::FileStamp> seen = given ? given : platform::file_stamp(path);
        if (seen) {
            const auto found = entries_.find(Key{seen->device, seen->inode});
            if (found != entries_.end()) {
                const Entry& e = found->second;
                if (e.size == seen->size && e.mtime_ns == seen->mtime_ns && e.ctime_ns == seen->ctime_ns &&
                    trusted(*seen, path)) {
                    ++reused_;
                    if (e.seen < now_s_ - kSeenSlackSeconds) {
                        record(Row{*seen, e.digest, now_s_});
                    }
                    return to_hex(e.digest);
                }
            }
        }
    }

    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法打开文件（" + error + "）：" + path);
    }
    const std::optional<platform::FileStamp> before = db_ != nullptr ? file.stamp() : std::nullopt;
    const bool trusted = before && file.stamps_trusted();

    // Taken before the first byte is read: a write after it moves the times past it.
    const std::int64_t start = platform::stamp_clock_now();
    std::uint64_t total = 0;
    const QByteArray raw = textcache::md5_open_file(file, path, &total);
    std::array<unsigned char, 16> digest{};
    std::memcpy(digest.data(), raw.constData(), 16);

    if (trusted && writable_) {
        const std::optional<platform::FileStamp> after = file.stamp();
        const bool still = after && *after == *before && total == before->size;
        const bool settled = before->mtime_ns < start - racy_ns_ && before->ctime_ns < start - racy_ns_;
        if (still && settled) {
            record(Row{*before, digest, now_s_});
        }
    }
    return to_hex(digest);
}

void DigestMemo::record(const Row& row) {
    std::vector<Row> rows;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        if (pending_.size() < kMaxPending) {
            pending_.push_back(row);
        }
        const std::int64_t now = steady_ns();
        if (pending_.size() < kBatchRows && now - last_flush_ns_ < kBatchNs) {
            return;
        }
        // Whoever crosses the threshold writes; the others go on hashing meanwhile.
        last_flush_ns_ = now;
        rows.swap(pending_);
    }
    std::unique_lock<std::mutex> lock(db_mutex_);
    if (!write(rows, kBatchBusyMs)) {
        lock.unlock();
        std::lock_guard<std::mutex> back(pending_mutex_);
        if (pending_.size() + rows.size() <= kMaxPending) {
            pending_.insert(pending_.end(), rows.begin(), rows.end());
        }
    }
}

void DigestMemo::flush() {
    std::vector<Row> rows;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        last_flush_ns_ = steady_ns();
        rows.swap(pending_);
    }
    if (rows.empty() || db_ == nullptr || !writable_) {
        return;
    }
    std::lock_guard<std::mutex> lock(db_mutex_);
    write(rows, kLastBusyMs);
}

bool DigestMemo::write(const std::vector<Row>& rows, int busyMs) {
    if (db_ == nullptr || !writable_ || rows.empty()) {
        return true;
    }
    sqlite3_busy_timeout(db_, busyMs);
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_READONLY) {
            writable_ = false;
        }
        return false;
    }
    {
        Statement st(db_,
                     "INSERT INTO memo (dev, ino, size, mtime, ctime, digest, seen, tag)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (dev, ino) DO UPDATE SET"
                     " size = excluded.size, mtime = excluded.mtime, ctime = excluded.ctime,"
                     " digest = excluded.digest, seen = excluded.seen, tag = excluded.tag");
        rc = st.rc;
        for (const Row& row : rows) {
            if (rc != SQLITE_OK) {
                break;
            }
            const platform::FileStamp& s = row.stamp;
            sqlite3_bind_int64(st.stmt, 1, static_cast<sqlite3_int64>(s.device));
            sqlite3_bind_int64(st.stmt, 2, static_cast<sqlite3_int64>(s.inode));
            sqlite3_bind_int64(st.stmt, 3, static_cast<sqlite3_int64>(s.size));
            sqlite3_bind_int64(st.stmt, 4, s.mtime_ns);
            sqlite3_bind_int64(st.stmt, 5, s.ctime_ns);
            sqlite3_bind_blob(st.stmt, 6, row.digest.data(), 16, SQLITE_STATIC);
            sqlite3_bind_int64(st.stmt, 7, row.seen);
            sqlite3_bind_int64(
                st.stmt, 8, row_check(s.device, s.inode, s.size, s.mtime_ns, s.ctime_ns, row.digest.data()));
            rc = sqlite3_step(st.stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
            sqlite3_reset(st.stmt);
        }
    }
    if (rc == SQLITE_OK && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

}  // namespace qutils
