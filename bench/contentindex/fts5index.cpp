// The postings in SQLite FTS5: a contentless table (content='', detail=none, columnsize=0) whose tokenizer
// hands FTS5 the benchmark's terms, so only document ids are stored per term.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "postingsindex.h"

namespace contentindex {

namespace {

// The tokenizer: a document's text is cut into its distinct terms. A query phrase is one term in
// hexadecimal, made by keyword_terms, so that FTS5's query parser never sees the raw bytes.
struct Tokenizer {
    // Each tokenizer instance that FTS5 asks for has its own cutter.
    TermCutter cutter;
    std::size_t* handed = nullptr;  // terms handed to FTS5, for the caller's figures
};

// Fts5Tokenizer is an opaque type, so the struct travels through FTS5 under a cast pointer and
// tok_delete casts it back to free it. handed is the context given at registration, the address of
// Fts5Index::handed_.
int tok_create(void* handed, const char**, int, Fts5Tokenizer** out) {
    auto* t = new Tokenizer;
    t->handed = static_cast<std::size_t*>(handed);
    *out = reinterpret_cast<Fts5Tokenizer*>(t);
    return SQLITE_OK;
}

void tok_delete(Fts5Tokenizer* t) {
    delete reinterpret_cast<Tokenizer*>(t);
}

// Accepts lower case only, which is what hex_of writes; -1 marks any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Serves both sides of the index: with the query flag it turns one hexadecimal term back into
// bytes, otherwise it cuts a document. Both must give the same bytes for the same term, or queries
// would find nothing.
int tok_tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int)) {
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) {
        char bytes[8];
        // Tested before anything is written: 16 digits are 8 bytes, all that the buffer holds.
        // "616263" has 6 digits and becomes the three bytes "abc".
        if (size % 2 != 0 || size > 16 || size == 0) {
            return SQLITE_ERROR;
        }
        for (int i = 0; i < size / 2; ++i) {
            const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                return SQLITE_ERROR;
            }
            bytes[i] = static_cast<char>(hi * 16 + lo);
        }
        // The whole phrase is handed over as one token, because a table with detail=none keeps no
        // positions and cannot answer phrases of several tokens.
        return token(ctx, 0, bytes, size / 2, 0, size);
    }
    auto* self = reinterpret_cast<Tokenizer*>(t);
    const auto& terms = self->cutter.cut(std::string_view(text, static_cast<std::size_t>(size)));
    *self->handed += terms.size();
    for (Term term : terms) {
        char bytes[8];
        const std::size_t n = term_size(term);
        for (std::size_t k = 0; k < n; ++k) {
            // The first byte of a term sits in its lowest eight bits: 0x636261 is written as a, b,
            // c.
            bytes[k] = static_cast<char>((term >> (8 * k)) & 0xFF);
        }
        // Offsets mean nothing with detail=none; FTS5 only wants them within the text.
        const int rc = token(ctx, 0, bytes, static_cast<int>(n), 0, 0);
        // FTS5 stops a tokenizer by returning an error from the callback, and that code has to be
        // passed back to it.
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// The inverse of the query branch of tok_tokenize: "abc" becomes "616263".
std::string hex_of(Term term) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char b : term_bytes(term)) {
        // char may be signed; without the cast a byte such as 0xE4 would be negative and index
        // outside digits.
        const auto u = static_cast<unsigned char>(b);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 15]);
    }
    return out;
}

// Owns the connection and three statements prepared once and reused for every call. begin and
// commit are left to the caller, who thereby decides the batch size.
class Fts5Index : public PostingsIndex {
  public:
    Fts5Index(const std::string& path, const OpenOptions& options) {
        ::mkdir(path.c_str(), 0755);
        const std::string file = path + "/index.db";
        if (options.create) {
            // The log and shared-memory files go together with the database, so that no log of an
            // earlier index is left beside the new file.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                ::unlink((file + suffix).c_str());
            }
        }
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            fail("open");
        }
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Tokenizers belong to a connection and are not stored in the file, so this is needed on
        // every open and must come before the table is created or a statement on it is prepared.
        register_tokenizer();
        if (options.create) {
            exec(
                "CREATE VIRTUAL TABLE idx USING fts5(body, tokenize='lumadex', content='', detail=none, "
                "columnsize=0)");
            // Applied while the table is still empty, so that they hold from the first document
            // on. FTS5 keeps them in the table, so later opens need not repeat them.
            for (const std::string& setting : options.fts5_settings) {
                apply_setting(setting);
            }
        }
        insert_ = prepare("INSERT INTO idx(rowid, body) VALUES(?1, ?2)");
        // FTS5's delete command works out from the text which postings to take away, so it needs
        // the id and text of the insert. Its parameters are numbered as in insert_, which lets run
        // serve both.
        delete_ = prepare("INSERT INTO idx(idx, rowid, body) VALUES('delete', ?1, ?2)");
        query_ = prepare("SELECT rowid FROM idx WHERE idx MATCH ?1 ORDER BY rowid");
    }

    ~Fts5Index() override {
        // Statements go first, since sqlite3_close refuses to close a connection that still has
        // any.
        sqlite3_finalize(insert_);
        sqlite3_finalize(delete_);
        sqlite3_finalize(query_);
        // Moves the log into index.db and cuts it to zero length, so that the folder's size
        // afterwards is that of the index.
        sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

    void begin() override { exec("BEGIN"); }
    void commit() override { exec("COMMIT"); }

    // The tokenizer raises handed_ while the insert runs, so the difference is this text's number
    // of distinct terms: from 1000 to 1040 gives 40.
    std::size_t add(DocId id, std::string_view text) override {
        const std::size_t before = handed_;
        run(insert_, id, text);
        return handed_ - before;
    }

    void remove(DocId id, std::string_view text) override { run(delete_, id, text); }

    std::vector<DocId> query(const std::vector<Term>& terms) override {
        std::string expr;
        for (Term t : terms) {
            if (!expr.empty()) {
                expr += " AND ";
            }
            // The quotes make each term an FTS5 string; two terms give "616263" AND "626364".
            expr += '"' + hex_of(t) + '"';
        }
        std::vector<DocId> out;
        sqlite3_bind_text(query_, 1, expr.data(), static_cast<int>(expr.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(query_)) == SQLITE_ROW) {
            out.push_back(sqlite3_column_int64(query_, 0));
        }
        // Reset before rc is looked at, so that the statement can be used again after an error
        // too. SQLITE_DONE is the normal end of the rows; any other code is a failure.
        sqlite3_reset(query_);
        if (rc != SQLITE_DONE) {
            fail("query");
        }
        return out;
    }

    void compact() override {
        // 'optimize' merges every segment into one; the pages it frees stay in the file until VACUUM.
        exec("INSERT INTO idx(idx) VALUES('optimize')");
        // SQLite refuses VACUUM inside a transaction, so compact must not be called between begin
        // and commit.
        exec("VACUUM");
    }

    // Collects problems as text instead of throwing, so both checks run and the number of
    // documents is still read.
    std::string check(std::uint64_t& docs) override {
        std::string problems;
        sqlite3_stmt* st = prepare("PRAGMA quick_check");
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (line != nullptr && std::strcmp(line, "ok") != 0) {
                problems += std::string(line) + "; ";
            }
        }
        sqlite3_finalize(st);
        // FTS5's own check of its segments (for a contentless table it cannot compare with the text).
        if (sqlite3_exec(db_, "INSERT INTO idx(idx) VALUES('integrity-check')", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            problems += std::string("fts5 integrity-check: ") + sqlite3_errmsg(db_);
        }
        // A contentless table cannot be counted with count(*); FTS5 keeps the number of rows as the first
        // varint of its averages record (id 1 of the data table).
        docs = 0;
        st = prepare("SELECT block FROM idx_data WHERE id = 1");
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
            const int n = sqlite3_column_bytes(st, 0);
            // A varint holds seven bits per byte, highest first, and a set top bit means more
            // follow; a ninth byte counts with all eight bits. 0x82 0x2C gives 2 * 128 + 44 = 300.
            for (int i = 0; i < n && i < 9; ++i) {
                if (i == 8) {
                    docs = (docs << 8) | p[i];
                    break;
                }
                docs = (docs << 7) | (p[i] & 0x7F);
                if ((p[i] & 0x80) == 0) {
                    break;
                }
            }
        }
        sqlite3_finalize(st);
        return problems;
    }

  private:
    // "name=value": one of FTS5's settings (automerge, crisismerge, pgsz, usermerge, hashsize ...).
    void apply_setting(const std::string& setting) {
        const auto eq = setting.find('=');
        // Refuses "automerge" and "=8", which lack a value sign or a name.
        if (eq == std::string::npos || eq == 0) {
            throw std::runtime_error("an FTS5 setting is NAME=VALUE: " + setting);
        }
        sqlite3_stmt* st = prepare("INSERT INTO idx(idx, rank) VALUES(?1, ?2)");
        // Binding only eq bytes leaves the name: "automerge=8" binds automerge here and 8 as the
        // value below.
        sqlite3_bind_text(st, 1, setting.data(), static_cast<int>(eq), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, std::atoll(setting.c_str() + eq + 1));
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            fail(setting.c_str());
        }
    }

    // Must be called before any further call on db_, as sqlite3_errmsg describes the latest one.
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql);
        }
    }

    // The caller owns the result and has to finalize it.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            fail(sql);
        }
        return st;
    }

    void run(sqlite3_stmt* st, DocId id, std::string_view text) {
        sqlite3_bind_int64(st, 1, id);
        // SQLITE_STATIC avoids a copy of the text, so it has to stay valid until the step is over;
        // clearing the bindings afterwards drops the pointer.
        sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) {
            fail("write");
        }
    }

    // FTS5 gives out its interface through this SQL function, which stores the address through the
    // bound pointer. The type name has to match exactly, or FTS5 ignores the pointer and api stays
    // null.
    void register_tokenizer() {
        fts5_api* api = nullptr;
        sqlite3_stmt* st = prepare("SELECT fts5(?1)");
        sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
        if (api == nullptr || api->iVersion < 2) {
            throw std::runtime_error("sqlite has no FTS5");
        }
        fts5_tokenizer tok = {tok_create, tok_delete, tok_tokenize};
        // FTS5 keeps the address of handed_, so the object must stay where it is while the
        // connection is open; open_fts5 creates it on the heap.
        if (api->xCreateTokenizer(api, "lumadex", &handed_, &tok, nullptr) != SQLITE_OK) {
            fail("fts5 tokenizer");
        }
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    // Running total over the connection's life, raised by removals as well as additions; only
    // differences are used.
    std::size_t handed_ = 0;
};

}  // namespace

std::unique_ptr<PostingsIndex> open_fts5(const std::string& path, const OpenOptions& options) {
    return std::make_unique<Fts5Index>(path, options);
}

}  // namespace contentindex
