// The content index: which cached texts may hold a keyword, so that a search reads only those. It sits
// between the cache lookup and the keyword test of a search: a file whose text is in the cache and in
// the index, but not among the keyword's candidates, cannot hold the keyword and is not read; every
// candidate, and every text the index does not know yet, is still tested on its cached text, so the
// index narrows and never decides a match.
//
// It lives beside the cache (.index/ in the data folder), keyed like the cache by the MD5 digest of the
// file's bytes, in SQLite FTS5 with a tokenizer of its own: every character of the text (with its line
// ends folded as the keyword test folds them) and every pair of adjacent characters is a term, and a
// keyword of two characters or more is looked up as all of its pairs. Texts are added by a thread of
// its own in batches, one transaction each, so an interrupted run leaves each text whole in the index
// or absent from it. The index is an accelerator only: missing, locked or read-only it gives no
// candidates and the search reads every text; found damaged it is set aside and built again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace qutils::contentindex {

// The terms a text is indexed under: the bytes of each character (UTF-8 sequence; a byte that starts
// none is a character of its own) that is not ASCII, and of each pair of adjacent characters; a NUL byte
// is in no term. The text is taken as it is: the caller folds its line ends first.
void text_terms(std::string_view text, const std::function<void(std::string_view)>& term);

// How a keyword is looked up: nullopt when the index cannot narrow it (a keyword of one or two ASCII
// characters is in nearly every text, a CR is in none after the fold, an empty one in all, a NUL is in
// no term); else the
// terms that every text holding the keyword holds (character pairs covering it, or its one character).
std::optional<std::vector<std::string>> keyword_terms(std::string_view keyword);

class ContentIndex {
  public:
    // The index's folder inside the data folder.
    static const char* const kFolder;
    // The file the set-aside index is moved to inside the data folder.
    static const char* const kDamagedName;
    // Texts larger than this are not indexed (they are always read).
    static constexpr std::uint64_t kMaxText = 32ULL * 1024 * 1024;
    // A batch is committed once it holds this many texts or this many bytes.
    static constexpr std::size_t kBatchTexts = 256;
    static constexpr std::uint64_t kBatchBytes = 8ULL * 1024 * 1024;

    using Log = std::function<void(const std::string&)>;

    // Opens (or creates) the index of the data folder `dataDir`, whose cache folder is `cacheDir`. A
    // damaged index is moved aside with a log line and an empty one made in its place. Never raises:
    // an index that cannot be used gives no candidates (problem() says why).
    ContentIndex(const std::string& dataDir, const std::string& cacheDir, Log log);
    // Stops adding (the batch under way is committed) and closes.
    ~ContentIndex();
    ContentIndex(const ContentIndex&) = delete;
    ContentIndex& operator=(const ContentIndex&) = delete;

    // Whether the index is open (one not made yet is not: the first text added makes it).
    bool usable() const { return db_ != nullptr; }
    const std::string& problem() const { return problem_; }

    // Drops the texts whose digest is no longer in `listing` (the cache's digests) and queues those of
    // the listing the index lacks; adding starts at once, in the background.
    void reconcile(const std::unordered_set<std::string>& listing);
    // Queues a text newly written to the cache.
    void add(const std::string& digest);

    // The digests (32 hexadecimal digits) the index knows, as it was opened: a text added later is
    // not among them, so that a search's view of the index does not move under it.
    const std::unordered_set<std::string>& indexed() const { return indexed_; }
    // The indexed digests whose text may hold `keyword`; nullopt when the index cannot narrow it or
    // cannot be read (the search then reads every text). A damaged index found here is set aside.
    std::optional<std::unordered_set<std::string>> candidates(std::string_view keyword);

    // Waits until every queued text is in the index, or until `stop` reads true (checked between texts);
    // then ends the adding thread.
    void finish(const std::atomic<bool>* stop = nullptr);
    // Texts added so far by this object.
    long long added() const { return added_.load(); }

  private:
    // `retried`: the index of another version was just removed (done once).
    bool open(bool retried = false);
    void close();
    bool setUp();
    bool load();
    // Moves the damaged index aside, logs it and opens an empty one; `adding` when the adding thread
    // found it (the digests known at the start are then left as they are: searches read them).
    void setAside(bool adding = false);
    bool stopped() const {
        const std::atomic<bool>* stop = stop_.load();
        return stop != nullptr && stop->load();
    }
    void startAdding();
    void addLoop();
    // One transaction; false when the index failed (it is then unusable for this run).
    bool commit(const std::vector<std::string>& digests);

    std::string data_dir_;
    std::string cache_dir_;
    std::string folder_;
    Log log_;
    sqlite3* db_ = nullptr;
    std::string problem_;
    std::unordered_set<std::string> indexed_;
    std::int64_t dead_ = 0;
    bool create_ = false;  // no index yet: made by the first batch

    // The connection; once adding has started, `indexed_` is only read (searches read it meanwhile).
    std::mutex db_mutex_;
    std::atomic<bool> adding_open_{false};  // whether texts are still taken in
    std::mutex mutex_;                      // the queue
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    bool closing_ = false;
    std::atomic<const std::atomic<bool>*> stop_{nullptr};
    std::thread adder_;
    std::atomic<long long> added_{0};
};

}  // namespace qutils::contentindex
