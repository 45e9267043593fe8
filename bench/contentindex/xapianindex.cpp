// The postings in Xapian (glass): each document is its id and its terms as boolean terms (wdf 0), with
// no positions, values or data.
#include <xapian.h>

#include <sstream>
#include <stdexcept>

#include "postingsindex.h"

namespace contentindex {

namespace {

// Xapian's exceptions are not std::exception; the benchmark reports std::runtime_error.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    // The decltype return type lets one wrapper serve calls that give a value and calls that give
    // void. Exceptions other than Xapian::Error pass through unchanged.
    try {
        return f();
    } catch (const Xapian::Error& e) {
        throw std::runtime_error("xapian: " + e.get_description());
    }
}

class XapianIndex : public PostingsIndex {
  public:
    // Opening may throw Xapian::Error, which is not translated here: open_xapian constructs the
    // object inside guarded. Without create, DB_OPEN needs an index that already exists.
    XapianIndex(const std::string& path, const OpenOptions& options)
        : path_(path),
          db_(path, (options.create ? Xapian::DB_CREATE_OR_OVERWRITE : Xapian::DB_OPEN) |
                        (options.no_sync ? Xapian::DB_NO_SYNC : 0) | Xapian::DB_BACKEND_GLASS) {}

    // Nothing to open: Xapian queues changes on the writable database by itself until commit().
    void begin() override {}
    void commit() override {
        guarded([&] { db_.commit(); });
    }

    std::size_t add(DocId id, std::string_view text) override {
        return guarded([&] {
            const auto& terms = cutter_.cut(text);
            Xapian::Document doc;
            for (Term t : terms) {
                doc.add_boolean_term(term_bytes(t));
            }
            // Replacing under a given id, rather than adding, keeps the caller's DocId as the
            // Xapian id. An id already present is overwritten. Ids start at 1, so 0 makes Xapian
            // throw.
            db_.replace_document(static_cast<Xapian::docid>(id), doc);
            return terms.size();
        });
    }

    // The text is ignored because Xapian finds the postings from the term list it keeps for the
    // document. An id that is not there throws.
    void remove(DocId id, std::string_view) override {
        guarded([&] { db_.delete_document(static_cast<Xapian::docid>(id)); });
    }

    std::vector<DocId> query(const std::vector<Term>& terms) override {
        return guarded([&] { return query_unguarded(terms); });
    }

    void compact() override {
        // Xapian compacts into a new database; the benchmark measures the size of that copy.
        guarded([&] {
            // Pending changes must be committed first, as the copy is made from the committed
            // state. NO_RENUMBER keeps the document ids, so DocIds mean the same in the copy.
            db_.commit();
            db_.compact(compacted_, Xapian::DBCOMPACT_NO_RENUMBER);
        });
    }

    std::string check(std::uint64_t& docs) override {
        return guarded([&] {
            docs = db_.get_doccount();
            std::ostringstream out;
            // This checks the files under path_, whereas the count above comes from the open
            // handle. A failure reads like "3 errors: " followed by Xapian's report.
            const std::size_t errors = Xapian::Database::check(path_, 0, &out);
            return errors == 0 ? std::string() : std::to_string(errors) + " errors: " + out.str();
        });
    }

    void set_compact_target(const std::string& path) { compacted_ = path; }

  private:
    std::vector<DocId> query_unguarded(const std::vector<Term>& terms) {
        std::vector<std::string> names;
        names.reserve(terms.size());
        for (Term t : terms) {
            names.push_back(term_bytes(t));
        }
        std::vector<DocId> out;
        if (names.size() == 1) {
            // One term: its posting list is the answer; no matcher needed.
            for (auto it = db_.postlist_begin(names[0]); it != db_.postlist_end(names[0]); ++it) {
                out.push_back(*it);
            }
            return out;
        }
        Xapian::Enquire enquire(db_);
        enquire.set_query(Xapian::Query(Xapian::Query::OP_AND, names.begin(), names.end()));
        enquire.set_weighting_scheme(Xapian::BoolWeight());
        enquire.set_docid_order(Xapian::Enquire::ASCENDING);
        // The document count as the limit means no match is cut off. BoolWeight gives every match
        // the same weight, so the order is by id alone, as for the posting list above. An empty
        // term set makes an empty query, which matches nothing.
        const Xapian::doccount all = db_.get_doccount();
        const Xapian::MSet found = enquire.get_mset(0, all, all);
        out.reserve(found.size());
        for (auto it = found.begin(); it != found.end(); ++it) {
            out.push_back(*it);
        }
        return out;
    }

    std::string path_;
    Xapian::WritableDatabase db_;
    TermCutter cutter_;
    std::string compacted_;
};

}  // namespace

std::unique_ptr<PostingsIndex> open_xapian(const std::string& path, const OpenOptions& options) {
    return guarded([&]() -> std::unique_ptr<PostingsIndex> {
        auto index = std::make_unique<XapianIndex>(path, options);
        // compact() writes to this sibling of the index folder, so the target has to be set before
        // the index is handed out.
        index->set_compact_target(path + ".compact");
        return index;
    });
}

}  // namespace contentindex
