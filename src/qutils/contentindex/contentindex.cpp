#include "qutils/contentindex/contentindex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/system.h"
#include "qutils/sqlitestatement.h"
#include "qutils/textcache.h"

namespace qutils::contentindex {

const char* const ContentIndex::kFolder = ".index";
const char* const ContentIndex::kDamagedName = ".index.damaged";

namespace {

// Raised whenever the terms or the tables change meaning; an index of another version is emptied.
constexpr int kVersion = 0x4c430002;
constexpr int kBusyMs = 2000;
constexpr const char* kTokenizer = "lumadex_terms";
constexpr const char* kDbName = "index.db";

// The length of the character starting at `p`: a lead byte with all its continuation bytes, else one
// byte. The text and the keyword are cut by the same rule, and a character of a UTF-8 keyword starts
// in the text exactly where the keyword's bytes do (a cut never lands on a continuation byte that
// follows a lead byte it belongs to), so every pair of the keyword is a pair of any text holding it.
std::size_t char_length(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t n = 1;
    if (c >= 0xc0 && c < 0xe0) {
        n = 2;
    } else if (c >= 0xe0 && c < 0xf0) {
        n = 3;
    } else if (c >= 0xf0 && c < 0xf8) {
        n = 4;
    }
    if (n > left) {
        return 1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            return 1;
        }
    }
    return n;
}

// The terms of one document already handed to FTS5: each term once per document spares FTS5 most of
// its work (it would find the repeats in its own table, at a price per occurrence). A term is at most
// eight bytes and holds no NUL byte, so its bytes packed into a 64-bit word, zeros after them, name it
// exactly; 0 marks a free slot.
class SeenTerms {
  public:
    void reset() {
        for (const std::size_t slot : used_) {
            slots_[slot] = 0;
        }
        used_.clear();
    }
    // True when `term` is new in this document.
    bool insert(std::string_view term) {
        std::uint64_t key = 0;
        std::memcpy(&key, term.data(), term.size());
        if ((used_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        std::size_t at = slot_of(key);
        while (slots_[at] != 0) {
            if (slots_[at] == key) {
                return false;
            }
            at = (at + 1) & (slots_.size() - 1);
        }
        slots_[at] = key;
        used_.push_back(at);
        return true;
    }

  private:
    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 4096 : old.size() * 2, 0);
        used_.clear();
        for (const std::uint64_t key : old) {
            if (key != 0) {
                std::size_t at = slot_of(key);
                while (slots_[at] != 0) {
                    at = (at + 1) & (slots_.size() - 1);
                }
                slots_[at] = key;
                used_.push_back(at);
            }
        }
    }
    std::vector<std::uint64_t> slots_;
    std::vector<std::size_t> used_;
};

// The tokenizer FTS5 calls. A text goes in as its terms, prepared beforehand (each once, a line each:
// no term holds a line end), so that the costly part is done outside the write transaction and can be
// broken off; a query string is one term as it stands (the query is built of keyword_terms, each quoted).
struct TermsTokenizer {};

int tokenizer_create(void*, const char**, int, Fts5Tokenizer** out) {
    static TermsTokenizer one;
    *out = reinterpret_cast<Fts5Tokenizer*>(&one);
    return SQLITE_OK;
}

void tokenizer_delete(Fts5Tokenizer*) {}

int tokenizer_tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
                       int (*token)(void*, int, const char*, int, int, int)) {
    if (size <= 0) {
        return SQLITE_OK;
    }
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) {
        return token(ctx, 0, text, size, 0, size);
    }
    int rc = SQLITE_OK;
    for (int at = 0; rc == SQLITE_OK && at < size;) {
        const void* end = std::memchr(text + at, '\n', static_cast<std::size_t>(size - at));
        const int stop = end == nullptr ? size : static_cast<int>(static_cast<const char*>(end) - text);
        if (stop > at) {
            rc = token(ctx, 0, text + at, stop - at, at, stop);
        }
        at = stop + 1;
    }
    return rc;
}

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

using sqlite::damaged;
using sqlite::Statement;

std::string to_hex(const unsigned char* raw) {
    return sqlite::digest_hex(raw);
}

std::string from_hex(const std::string& hex) {
    std::string out(16, '\0');
    for (std::size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

// The cached text, whole (its line ends need no folding: no term spans one); nullopt when it cannot be
// read or is too large to index.
std::optional<std::string> read_text(const std::string& path) {
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error) || file.size() > ContentIndex::kMaxText) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            text.resize(text.size() + 4096);  // the entry grew since it was opened
        }
        const long long n = file.read(text.data() + used, text.size() - used, error);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
        if (used > ContentIndex::kMaxText) {
            return std::nullopt;
        }
    }
    text.resize(used);
    return text;
}

}  // namespace

namespace {

// The terms of `text` with where each starts and ends in it (bytes); see text_terms.
template <typename Term>
void terms_with_spans(std::string_view text, const Term& term) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // The two characters before the current one (start and length; length 0: none, as at the start
    // and after a line end or a NUL, which no term spans).
    std::size_t start1 = 0, length1 = 0, start2 = 0, length2 = 0;
    char buffer[8];
    const auto emit = [&](std::size_t from, std::size_t length) {
        // At most two characters of four bytes, or three ASCII ones; ASCII letters lower-cased.
        for (std::size_t k = 0; k < length; ++k) {
            const unsigned char c = p[from + k];
            buffer[k] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        term(std::string_view(buffer, length), from, from + length);
    };
    for (std::size_t at = 0; at < size;) {
        const unsigned char c = p[at];
        if (c == 0 || c == '\n' || c == '\r') {
            length1 = length2 = 0;
            ++at;
            continue;
        }
        const std::size_t n = char_length(p + at, size - at);
        const bool wide = c >= 0x80;
        if (wide) {
            emit(at, n);
        }
        if (length1 != 0 && (wide || p[start1] >= 0x80)) {
            emit(start1, length1 + n);
        } else if (length1 != 0 && length2 != 0 && p[start2] < 0x80) {
            emit(start2, 3);  // three ASCII characters
        }
        start2 = start1;
        length2 = length1;
        start1 = at;
        length1 = n;
        at += n;
    }
}

// A text's terms as the tokenizer takes them: each once, one per line.
std::string prepared_terms(std::string_view text) {
    thread_local SeenTerms seen;
    seen.reset();
    std::string out;
    out.reserve(text.size() / 2);
    terms_with_spans(text, [&](std::string_view term, std::size_t, std::size_t) {
        if (seen.insert(term)) {
            out.append(term.data(), term.size());
            out += '\n';
        }
    });
    return out;
}

}  // namespace

void text_terms(std::string_view text, const std::function<void(std::string_view)>& term) {
    terms_with_spans(text, [&term](std::string_view t, std::size_t, std::size_t) { term(t); });
}

std::optional<std::vector<std::string>> keyword_terms(std::string_view keyword) {
    if (keyword.empty() || keyword.find('\r') != std::string_view::npos ||
        keyword.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    struct Span {
        std::string term;
        std::size_t from;
        std::size_t to;
    };
    std::vector<Span> spans;
    terms_with_spans(keyword, [&spans](std::string_view term, std::size_t from, std::size_t to) {
        spans.push_back(Span{std::string(term), from, to});
    });
    if (spans.empty()) {
        return std::nullopt;
    }
    // Every term of the keyword is a term of any text holding it (a term is a window of at most three
    // characters, cut by the same rule in both). A few that cover the keyword narrow nearly as well as
    // all of them, at a fraction of the postings to merge: from the first byte not yet covered, the term
    // reaching furthest among those that start by it (or at the next place a term starts).
    std::vector<std::string> out;
    std::size_t covered = 0;
    for (;;) {
        const Span* best = nullptr;
        const Span* next = nullptr;
        for (const Span& span : spans) {
            if (span.to <= covered) {
                continue;
            }
            // The longer of two that end together: a pair says more than its last character.
            if (span.from <= covered &&
                (best == nullptr || span.to > best->to || (span.to == best->to && span.from < best->from))) {
                best = &span;
            } else if (span.from > covered && (next == nullptr || span.from < next->from)) {
                next = &span;
            }
        }
        if (best == nullptr && next == nullptr) {
            break;
        }
        if (best == nullptr) {
            covered = next->from;
            continue;
        }
        if (std::find(out.begin(), out.end(), best->term) == out.end()) {
            out.push_back(best->term);
        }
        covered = best->to;
    }
    return out;
}

ContentIndex::ContentIndex(const std::string& dataDir, const std::string& cacheDir, Log log)
    : data_dir_(dataDir), cache_dir_(cacheDir), folder_(dataDir + "/" + kFolder), log_(std::move(log)) {
    // Made when the first text goes in: a run that adds nothing (a full disk, say) leaves no index
    // behind to take the room of what it does write.
    std::error_code ec;
    if (!std::filesystem::exists(folder_ + "/" + kDbName, ec)) {
        create_ = !ec;
        problem_ = "not made yet";
        return;
    }
    if (!open() && damaged(db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_OK)) {
        setAside();
    } else if (db_ != nullptr && !problem_.empty()) {
        close();
    }
}

ContentIndex::~ContentIndex() {
    static const std::atomic<bool> stopped{true};
    finish(&stopped);
    close();
}

void ContentIndex::close() {
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool ContentIndex::open(bool retried) {
    close();
    problem_.clear();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string path = folder_ + "/" + kDbName;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        problem_ = "cannot open " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    fts5_api* api = fts5_of(db_);
    if (api == nullptr || api->iVersion < 2) {
        problem_ = "no full-text search in this SQLite";
        return false;
    }
    fts5_tokenizer tokenizer{tokenizer_create, tokenizer_delete, tokenizer_tokenize};
    if (api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        problem_ = "cannot register the tokenizer";
        return false;
    }
    int version = 0;
    {
        Statement st(db_, "PRAGMA user_version");
        if (st.rc == SQLITE_OK && sqlite3_step(st.stmt) == SQLITE_ROW) {
            version = sqlite3_column_int(st.stmt, 0);
        }
    }
    if (version != 0 && version != kVersion && !retried) {
        // Made by another version, whose terms (and tokenizer) this one does not know: its tables may
        // not even be droppable. It is only an accelerator: removed and made again.
        close();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path + suffix, ec);
        }
        return open(true);
    }
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return setUp() && load();
}

bool ContentIndex::setUp() {
    int version = -1;
    {
        Statement st(db_, "PRAGMA user_version");
        if (st.rc != SQLITE_OK || sqlite3_step(st.stmt) != SQLITE_ROW) {
            problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
            return false;
        }
        version = sqlite3_column_int(st.stmt, 0);
    }
    if (version == kVersion) {
        return true;
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        problem_ = std::string("cannot set up: ") + sqlite3_errmsg(db_);
        return false;
    }
    {
        Statement st(db_, "PRAGMA user_version");
        version =
            st.rc == SQLITE_OK && sqlite3_step(st.stmt) == SQLITE_ROW ? sqlite3_column_int(st.stmt, 0) : -1;
    }
    // The pair terms make a text's postings without positions or sizes: the index only says which
    // texts hold all of a keyword's pairs. A text dropped from the cache leaves its postings behind
    // (a table without content cannot remove them); its row in `texts` goes, and with it every hit on it.
    const std::string setup =
        version == kVersion
            ? std::string("COMMIT;")
            : std::string(
                  "DROP TABLE IF EXISTS terms; DROP TABLE IF EXISTS texts; DROP TABLE IF EXISTS state;"
                  "CREATE VIRTUAL TABLE terms USING fts5(body, content='', detail=none, columnsize=0,"
                  " tokenize='") +
                  kTokenizer +
                  "');"
                  "CREATE TABLE texts (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE);"
                  "CREATE TABLE state (dead INTEGER NOT NULL);"
                  "INSERT INTO state VALUES (0);"
                  "PRAGMA user_version=" +
                  std::to_string(kVersion) + "; COMMIT;";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        problem_ = std::string("cannot set up: ") + sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // FTS5 keeps the terms of the texts not yet written in a hash of 1 MB by default and writes a segment
    // each time it fills: 16 MB takes about 40 % off building (bench/contentindex). Kept in the index's own
    // configuration; an SQLite without the setting builds as before.
    sqlite3_exec(db_, "INSERT INTO terms(terms, rank) VALUES('hashsize', 16777216)", nullptr, nullptr,
                 nullptr);
    return true;
}

bool ContentIndex::load() {
    indexed_.clear();
    {
        Statement st(db_, "SELECT dead FROM state");
        if (st.rc != SQLITE_OK || sqlite3_step(st.stmt) != SQLITE_ROW) {
            problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
            return false;
        }
        dead_ = sqlite3_column_int64(st.stmt, 0);
    }
    Statement st(db_, "SELECT digest FROM texts");
    if (st.rc != SQLITE_OK) {
        problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        if (sqlite3_column_bytes(st.stmt, 0) == 16) {
            indexed_.insert(to_hex(static_cast<const unsigned char*>(sqlite3_column_blob(st.stmt, 0))));
        }
    }
    if (rc != SQLITE_DONE) {
        problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
        indexed_.clear();
        return false;
    }
    // A look at the postings' structure record (one page): a damaged one shows here, before any search
    // relies on it. Damage further in shows when a query or an insertion meets it.
    Statement probe(db_, "SELECT count(*) FROM terms_data WHERE id = 10");
    if (probe.rc != SQLITE_OK || sqlite3_step(probe.stmt) != SQLITE_ROW) {
        problem_ = std::string("unreadable: ") + sqlite3_errmsg(db_);
        indexed_.clear();
        return false;
    }
    return true;
}

void ContentIndex::setAside(bool adding) {
    close();
    if (!adding) {
        indexed_.clear();
    }
    const std::string aside = data_dir_ + "/" + kDamagedName;
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    std::filesystem::rename(folder_, aside, ec);
    if (ec) {
        std::filesystem::remove_all(folder_, ec);
    }
    if (log_) {
        log_("内容索引已损坏，已移到" + aside + "，将在后台重建");
    }
    if (!open()) {
        close();
    }
}

std::optional<std::unordered_set<std::string>> ContentIndex::candidates(std::string_view keyword) {
    const std::optional<std::vector<std::string>> terms = keyword_terms(keyword);
    std::lock_guard<std::mutex> lock(db_mutex_);
    if (!terms || db_ == nullptr) {
        return std::nullopt;
    }
    std::string query;
    for (const std::string& term : *terms) {
        if (!query.empty()) {
            query += " AND ";
        }
        query += '"';
        for (const char c : term) {
            query += c;
            if (c == '"') {
                query += '"';
            }
        }
        query += '"';
    }
    std::unordered_set<std::string> out;
    int rc = SQLITE_OK;
    {
        Statement st(db_,
                     "SELECT digest FROM texts WHERE id IN (SELECT rowid FROM terms WHERE terms MATCH ?)");
        rc = st.rc;
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st.stmt, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
                if (sqlite3_column_bytes(st.stmt, 0) == 16) {
                    out.insert(to_hex(static_cast<const unsigned char*>(sqlite3_column_blob(st.stmt, 0))));
                }
            }
        }
    }
    if (rc == SQLITE_DONE) {
        return out;
    }
    if (damaged(rc) || damaged(sqlite3_extended_errcode(db_))) {
        setAside();
    }
    return std::nullopt;
}

void ContentIndex::reconcile(const std::unordered_set<std::string>& listing) {
    std::vector<std::string> gone;
    for (const std::string& digest : indexed_) {
        if (listing.count(digest) == 0) {
            gone.push_back(digest);
        }
    }
    std::unique_lock<std::mutex> db_lock(db_mutex_);
    if (db_ == nullptr && !create_) {
        return;
    }
    if (db_ != nullptr && !gone.empty() &&
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        bool ok = true;
        {
            Statement st(db_, "DELETE FROM texts WHERE digest = ?");
            ok = st.rc == SQLITE_OK;
            for (std::size_t i = 0; ok && i < gone.size(); ++i) {
                const std::string raw = from_hex(gone[i]);
                sqlite3_bind_blob(st.stmt, 1, raw.data(), 16, SQLITE_TRANSIENT);
                ok = sqlite3_step(st.stmt) == SQLITE_DONE;
                sqlite3_reset(st.stmt);
            }
        }
        const std::string update = "UPDATE state SET dead = dead + " + std::to_string(gone.size());
        ok = ok && sqlite3_exec(db_, update.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            for (const std::string& digest : gone) {
                indexed_.erase(digest);
            }
            dead_ += static_cast<std::int64_t>(gone.size());
        } else {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // The postings of dropped texts only cost room: once they outweigh the live ones the index is
    // built again from the cache.
    if (db_ != nullptr && dead_ > 1000 && dead_ > static_cast<std::int64_t>(indexed_.size())) {
        if (sqlite3_exec(db_, "PRAGMA user_version=0", nullptr, nullptr, nullptr) != SQLITE_OK || !setUp() ||
            !load()) {
            close();
            return;
        }
        sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    }
    db_lock.unlock();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& digest : listing) {
        if (indexed_.count(digest) == 0 && queued_.insert(digest).second) {
            queue_.push_back(digest);
        }
    }
    adding_open_ = true;
    startAdding();
}

void ContentIndex::add(const std::string& digest) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!adding_open_ || indexed_.count(digest) != 0 || !queued_.insert(digest).second) {
            return;
        }
        queue_.push_back(digest);
        startAdding();
    }
    wake_.notify_one();
}

void ContentIndex::startAdding() {
    if (!adder_.joinable() && !closing_ && !queue_.empty()) {
        adder_ = std::thread([this] { addLoop(); });
    }
}

void ContentIndex::finish(const std::atomic<bool>* stop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        adding_open_ = false;
        stop_ = stop;
    }
    wake_.notify_all();
    if (adder_.joinable()) {
        adder_.join();
    }
}

void ContentIndex::addLoop() {
    // Adding must never hold up a search: it takes only the processor time the search leaves.
    platform::lower_thread_priority();
    for (;;) {
        std::vector<std::string> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty() || stopped()) {
                return;
            }
            while (!queue_.empty() && batch.size() < kBatchTexts) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (!commit(batch)) {
            return;
        }
    }
}

bool ContentIndex::commit(const std::vector<std::string>& digests) {
    // Read first, written in one transaction: the write lock is held only while the terms go in.
    std::vector<std::pair<const std::string*, std::string>> texts;
    std::uint64_t bytes = 0;
    const auto write = [&]() -> bool {
        if (texts.empty()) {
            return true;
        }
        std::lock_guard<std::mutex> lock(db_mutex_);
        if (db_ == nullptr && create_) {
            create_ = false;
            if (!open()) {
                close();
            }
        }
        if (db_ == nullptr) {
            return false;
        }
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        long long added = 0;
        if (rc == SQLITE_OK) {
            Statement text(db_, "INSERT OR IGNORE INTO texts (digest) VALUES (?)");
            Statement terms(db_, "INSERT INTO terms (rowid, body) VALUES (?, ?)");
            rc = text.rc != SQLITE_OK ? text.rc : terms.rc;
            // Stopped, what is in so far is committed and the rest left for the next run: the end of
            // a search waits for one text at most.
            for (std::size_t i = 0; rc == SQLITE_OK && i < texts.size() && !stopped(); ++i) {
                const std::string raw = from_hex(*texts[i].first);
                sqlite3_bind_blob(text.stmt, 1, raw.data(), 16, SQLITE_TRANSIENT);
                rc = sqlite3_step(text.stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db_);
                sqlite3_reset(text.stmt);
                if (rc != SQLITE_OK || sqlite3_changes(db_) == 0) {
                    continue;  // another run has just added it
                }
                const std::string& body = texts[i].second;
                sqlite3_bind_int64(terms.stmt, 1, sqlite3_last_insert_rowid(db_));
                sqlite3_bind_text(terms.stmt, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
                rc = sqlite3_step(terms.stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db_);
                sqlite3_reset(terms.stmt);
                ++added;
            }
        }
        if (rc == SQLITE_OK && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            added_ += added;
            texts.clear();
            bytes = 0;
            return true;
        }
        const int code = sqlite3_extended_errcode(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (damaged(rc) || damaged(code)) {
            setAside(true);
        } else {
            problem_ = std::string("cannot add: ") + sqlite3_errmsg(db_);
        }
        return false;
    };
    for (const std::string& digest : digests) {
        if (stopped()) {
            break;
        }
        std::optional<std::string> text = read_text(cache_dir_ + "/" + digest);
        if (!text) {
            continue;
        }
        bytes += text->size();
        texts.emplace_back(&digest, prepared_terms(*text));
        if (bytes >= kBatchBytes && !write()) {
            return false;
        }
    }
    return write() && !stopped();
}

}  // namespace qutils::contentindex
