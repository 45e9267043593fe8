// The digest memo: what each file hashed before looked like on disk (device, inode, size, last-write and
// change times) and which MD5 digest its bytes had, so that a later run takes the digest of an unchanged
// file without reading it. It lives in the data folder (digestmemo.db, SQLite in WAL mode) and is an
// accelerator only: a memo that is missing, damaged, locked, read-only or written by another version
// makes the files be hashed as before, never a wrong digest and never an error for the user. The text
// cache does not depend on it; a .temp folder copied elsewhere works without it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

struct sqlite3;

namespace qutils {

class DigestMemo {
  public:
    // The memo's file name inside the data folder.
    static const char* const kFileName;
    // An entry is kept until it was not used for this long.
    static constexpr std::int64_t kKeepSeconds = 90LL * 24 * 3600;
    // A file whose last-write or change time is not older than the start of its hashing by more than
    // this is not remembered: a write in the same clock tick as the hashing would leave its stamp as it
    // was (file systems keep times in coarse ticks, and a network server's clock may run ahead).
    static constexpr std::int64_t kRacyNs = 2000000000LL;
    // Records are written once this many are waiting, or when the oldest waits this long, so that an
    // interrupted run keeps what it hashed.
    static constexpr std::size_t kBatchRows = 1000;
    static constexpr std::int64_t kBatchNs = 2000000000LL;

    // Opens the memo at `path`, creating it when missing, drops entries unused for kKeepSeconds and
    // loads the rest. Never raises: a memo that cannot be used gives no digest and records nothing
    // (problem() says why). `racyNs` is kRacyNs but for tests, which cannot wait for a file to age.
    explicit DigestMemo(const std::string& path, std::int64_t racyNs = kRacyNs);
    // Writes what is still waiting.
    ~DigestMemo();
    DigestMemo(const DigestMemo&) = delete;
    DigestMemo& operator=(const DigestMemo&) = delete;

    // The MD5 digest of the file's bytes (32 lowercase hexadecimal digits): the remembered one when the
    // file's stamp equals the remembered stamp on a file system whose stamps can be trusted, otherwise
    // the file is hashed and, when its stamp held still and is old enough, remembered. Raises
    // ExtractError as textcache::md5_file does. Safe to call from several threads at once.
    // `seen`, when given, is the stamp the caller has just taken of the file (the walk's look): the memo
    // takes no other look before deciding.
    std::string digest_of(const std::string& path,
                          const std::optional<platform::FileStamp>& seen = std::nullopt);

    // Writes the waiting records now. Safe from any thread; a failure loses them, nothing more.
    void flush();

    // Files whose digest came from the memo so far.
    long long reused() const { return reused_.load(); }
    // Entries loaded at the start.
    std::size_t size() const { return entries_.size(); }
    // Empty while the memo serves; else why it gives no digests (for tests and diagnostics).
    const std::string& problem() const { return problem_; }
    // Whether records can be written (false for a read-only memo or one that cannot be used).
    bool writable() const { return db_ != nullptr && writable_.load(); }

  private:
    struct Key {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const Key& o) const { return device == o.device && inode == o.inode; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>()(k.inode * 0x9e3779b97f4a7c15ULL ^ k.device);
        }
    };
    struct Entry {
        std::uint64_t size;
        std::int64_t mtime_ns;
        std::int64_t ctime_ns;
        std::int64_t seen;  // seconds since the epoch
        std::array<unsigned char, 16> digest;
    };
    struct Row {
        platform::FileStamp stamp;
        std::array<unsigned char, 16> digest;
        std::int64_t seen;
    };

    bool open(const std::string& path);
    bool load();
    void close();
    void record(const Row& row);
    // stamps_trusted for the file system of `stamp`'s device, asked once per device.
    bool trusted(const platform::FileStamp& stamp, const std::string& path);
    // Writes `rows` in one transaction; false when the memo was busy or failed.
    bool write(const std::vector<Row>& rows, int busyMs);

    sqlite3* db_ = nullptr;
    std::atomic<bool> writable_{true};
    std::string problem_;
    std::int64_t now_s_ = 0;
    std::int64_t racy_ns_ = kRacyNs;
    // Filled by the constructor and only read afterwards: lookups take no lock.
    std::unordered_map<Key, Entry, KeyHash> entries_;

    std::mutex trust_mutex_;
    std::unordered_map<std::uint64_t, bool> trust_;

    std::mutex pending_mutex_;
    std::vector<Row> pending_;
    std::int64_t last_flush_ns_ = 0;
    // Held while the connection writes; a thread that finds it taken leaves the writing to its holder.
    std::mutex db_mutex_;
    std::atomic<long long> reused_{0};
};

}  // namespace qutils
