// What bench_contentindex asks of a postings library: documents (an integer id and the terms of its text)
// added and removed in transactions, and the documents holding all of a set of terms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "termcutter.h"

namespace contentindex {

using DocId = std::int64_t;

class PostingsIndex {
  public:
    virtual ~PostingsIndex() = default;
    virtual void begin() = 0;
    // Adds a document with the terms of text; the number of distinct terms handed to the library.
    virtual std::size_t add(DocId id, std::string_view text) = 0;
    // Removes a document; text is what it was added with (a library may need it to find the postings).
    virtual void remove(DocId id, std::string_view text) = 0;
    virtual void commit() = 0;
    // The documents holding every term, in ascending order.
    virtual std::vector<DocId> query(const std::vector<Term>& terms) = 0;
    // Merges the index into its most compact form (what a maintenance pass would do).
    virtual void compact() = 0;
    // The library's own consistency check: empty when it passes, else what it found. docs is set to the
    // number of documents the index holds.
    virtual std::string check(std::uint64_t& docs) = 0;
};

struct OpenOptions {
    // A new, empty index in place of whatever is at the path.
    bool create = false;
    // Skip the library's fsync at commit (Xapian only; SQLite runs WAL with synchronous=NORMAL).
    bool no_sync = false;
    // FTS5 settings for a new index ("automerge=8", "pgsz=8000", ...), set with INSERT INTO idx(idx, rank).
    std::vector<std::string> fts5_settings;
};

// path is a folder; the index is made inside it. Both throw std::runtime_error on failure.
std::unique_ptr<PostingsIndex> open_fts5(const std::string& path, const OpenOptions& options);
std::unique_ptr<PostingsIndex> open_xapian(const std::string& path, const OpenOptions& options);

}  // namespace contentindex
