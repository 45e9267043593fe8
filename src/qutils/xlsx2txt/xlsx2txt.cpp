/*
 * Turns an .xlsx package into text: a heading line per sheet, then its rows that are not hidden,
 * as CSV records. read_package() first fills a Workbook with the date system, styles and shared
 * strings, because SheetWriter looks cells up in it while it streams the sheets. A sheet goes
 * through XmlScanner and, if that returns false, its output is rewound and the part is parsed
 * again by libxml2; both feed the same start(), end() and text() methods. The other parts are read
 * as pugixml trees, except that shared strings are streamed first. Worksheets and the remaining
 * parts draw on separate byte budgets.
 */
#include "qutils/xlsx2txt/xlsx2txt.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/package.h"
#include "qutils/saxguard.h"
#include "qutils/xlsx2txt/cellformat.h"
#include "qutils/xlsx2txt/csvtext.h"
#include "qutils/xlsx2txt/sheetscan.h"
#include "qutils/xmlnode.h"
#include "qutils/zipfile.h"

namespace qutils::xlsx2txt {

using docx2txt_::ends_with;
using docx2txt_::read_part;
using docx2txt_::Relationship;

namespace {

// The three letters give 24*26*26 + 6*26 + 4 = 16384. column_of() returns one more than this for a
// column beyond it, so callers can tell "too large" from 0, "no column".
constexpr unsigned kMaxColumns = 16384;  // XFD
constexpr unsigned kMaxRows = 1048576;

using xml::is;
using xml::local_name;

// Builds the whole tree in memory. The budget is passed on by reference, so one value runs through
// the main part, the styles and the shared strings. load_buffer() works on its own copy, so the
// tree outlives `xml`. parse_ws_pcdata_single keeps white space that is the sole content of an
// element; without it a string made of one space would come out empty.
pugi::xml_document parse_small(const ZipFile& zip, const std::string& name, std::uint64_t& budget) {
    const std::string xml = read_part(zip, name, budget);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        throw ExtractError("工作簿部件 XML 格式错误 " + name + "（" + parsed.description() + "，位置 " +
                           std::to_string(parsed.offset) + "）：" + zip.path());
    }
    return doc;
}

// All character data directly inside `node`.
void append_text(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += c.value();
        }
    }
}

// A shared string: its text runs, without the phonetic guide (rPh).
std::string string_item(const pugi::xml_node& si) {
    std::string text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (is(c, "t")) {
            append_text(c, text);
        } else if (is(c, "r")) {
            // A rich string is split into runs whose own t children hold the text: runs "ab" and
            // "c" give "abc".
            for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
                if (is(t, "t")) {
                    append_text(t, text);
                }
            }
        }
    }
    return text;
}

// 1-based column of a cell reference ("AB12" -> 28), 0 when it has no letters.
unsigned column_of(const char* ref, std::size_t n) {
    // Letters count as base 26 digits from A = 1 to Z = 26, and the first other character ends the
    // loop. For "AB12", A gives 1, B gives 1 * 26 + 2 = 28, and the digit stops it.
    unsigned col = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c < 'A' || c > 'Z') {
            break;
        }
        col = col * 26 + static_cast<unsigned>(c - 'A' + 1);
        // Checked after each letter, so col is at most 16384 before the next multiplication and a
        // long run of letters cannot overflow it.
        if (col > kMaxColumns) {
            return kMaxColumns + 1;
        }
    }
    return col;
}

// Reads the leading digits and ignores what follows, so "12x" gives 12. Text that does not start
// with a digit gives 0, and so does a number too large for 64 bits; one that fits 64 bits but not
// 32 gives 0xFFFFFFFF. The result alone does not tell a real 0 from a failure.
unsigned parse_unsigned(const char* s, std::size_t n) {
    unsigned long long v = 0;
    const auto r = std::from_chars(s, s + n, v);
    if (r.ec != std::errc()) {
        return 0;
    }
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v);
}

// Columns of a dimension reference "A1:E10" (5), or of a single cell (1).
unsigned dimension_width(const std::string& ref) {
    const auto colon = ref.find(':');
    const unsigned first = column_of(ref.data(), ref.size());
    if (colon == std::string::npos) {
        return first ? 1 : 0;
    }
    const unsigned last = column_of(ref.data() + colon + 1, ref.size() - colon - 1);
    // A side without letters or a reversed range gives 0, meaning no known width: finish_row()
    // takes a maximum, where 0 has no effect.
    if (!first || !last || last < first) {
        return 0;
    }
    // column_of() may return 16385, so "A1:XFE1" would come out one column too wide without this
    // limit.
    return std::min(last - first + 1, kMaxColumns);
}

// The largest end of a row's spans ("1:5" or "1:3 7:9").
unsigned spans_end(const char* spans) {
    unsigned end = 0;
    const char* p = spans;
    // Each pass finds the next colon and reads the digits after it; the start of a span is not
    // needed. "1:3 7:9" yields 3, then 9. `stop` lies past the colon even when no digit follows,
    // so p moves forward on each pass and the loop ends.
    while (*p) {
        const char* colon = std::strchr(p, ':');
        if (!colon) {
            break;
        }
        const char* stop = colon + 1;
        while (*stop >= '0' && *stop <= '9') {
            ++stop;
        }
        end = std::max(end, parse_unsigned(colon + 1, static_cast<std::size_t>(stop - colon - 1)));
        p = stop;
        while (*p == ' ') {
            ++p;
        }
    }
    // finish_row() pads a row to this number, so an oversized span is cut here before it becomes
    // separators.
    return std::min(end, kMaxColumns);
}

// What cells refer to by number. Both vectors are indexed by the position of the item in its part,
// so the loaders must append one entry per item, even an empty one. SheetWriter keeps pointers
// into them: they must be complete, and stay unchanged, from the first sheet on.
struct Workbook {
    std::vector<std::string> shared;
    std::vector<NumberFormat> xf_formats;  // by cell style index
    NumberFormat general;
    bool date1904 = false;
};

// Streams one worksheet into CSV records. The worksheet is fed in pieces to libxml2's SAX parser, so
// memory stays flat however large the sheet is; no tree of it is ever built.
class SheetWriter : public XmlEvents {
  public:
    // Keeps references, not copies, so the four arguments must outlive the writer. Row numbers,
    // width and cell flags start from their initial values here, so a sheet, or a second attempt
    // at one, needs a new writer.
    SheetWriter(const Workbook& book, const std::string& part, const std::string& path, CsvText& out)
        : book_(book), part_(part), path_(path), out_(out) {}

    // Parses the whole stream; returns the inflated bytes read.
    std::uint64_t run(ZipFile::Stream& stream) {
        // A worksheet has no DTD; entity tricks are refused with it (on_dtd).
        PushParser ctxt = make_push_parser({&on_start, &on_end, &on_characters, &on_dtd, &on_error}, this);
        if (!ctxt) {
            throw ExtractError("无法创建 XML 解析器：" + path_);
        }
        // Borrowed from the local `ctxt`, which owns the parser, so the pointer is valid during
        // run() alone.
        ctxt_ = ctxt.get();
        guard_.attach(ctxt_);
        std::uint64_t total = 0;
        char buffer[64 * 1024];
        for (;;) {
            const std::size_t n = stream.read(buffer, sizeof buffer);
            total += n;
            // A read of 0 bytes marks the end of the part and still goes to the parser, with the
            // terminate flag set: that is how libxml2 learns that no more input follows and can
            // report elements left open.
            const int rc = xmlParseChunk(ctxt_, buffer, static_cast<int>(n), n == 0 ? 1 : 0);
            // Must come before the check of rc. A callback that failed has also stopped the
            // parser, and its own exception would otherwise be replaced by a message about
            // malformed XML.
            guard_.rethrow();
            if (rc != 0 || !ctxt_->wellFormed) {
                std::string detail = message_.empty() ? "未知错误" : message_;
                throw ExtractError("工作表 XML 格式错误 " + part_ + "（" + detail + "）：" + path_);
            }
            if (n == 0) {
                break;
            }
        }
        return total;
    }

  private:
    // The cast is valid because run() registers `this` as a SheetWriter pointer. Registering it as
    // a pointer to the XmlEvents base would make this cast from void* wrong.
    static SheetWriter& self(void* ctx) { return *static_cast<SheetWriter*>(ctx); }

    // Callbacks run inside C code: a failure is kept and the parser stopped, then raised by run().
    template <typename F>
    void guarded(F&& f) {
        guard_.run(std::forward<F>(f));
    }

    static void on_start(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                         int nb_attributes, int, const xmlChar** attributes) {
        SheetWriter& w = self(ctx);
        w.guarded([&] {
            w.attributes_.clear();
            for (int i = 0; i < nb_attributes; ++i) {
                // libxml2 passes five pointers per attribute: local name, prefix, namespace URI,
                // start of the value and its end. The value is not null-terminated, hence a[4] -
                // a[3] as its length. The views point into parser memory and hold for this
                // callback, so start() must copy what it wants to keep.
                const xmlChar** a = attributes + 5 * i;
                w.attributes_.push_back({reinterpret_cast<const char*>(a[0]),
                                         std::string_view(reinterpret_cast<const char*>(a[3]),
                                                          static_cast<std::size_t>(a[4] - a[3]))});
            }
            w.start(reinterpret_cast<const char*>(name), w.attributes_.data(), w.attributes_.size());
        });
    }
    static void on_end(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*) {
        SheetWriter& w = self(ctx);
        w.guarded([&] { w.end(reinterpret_cast<const char*>(name)); });
    }
    static void on_characters(void* ctx, const xmlChar* ch, int len) {
        SheetWriter& w = self(ctx);
        w.guarded([&] { w.text(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len)); });
    }
    static void on_dtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        SheetWriter& w = self(ctx);
        w.guarded([&] { throw ExtractError("工作表含有 DTD，拒绝处理 " + w.part_ + "：" + w.path_); });
    }
    static void on_error(void* ctx, xmlErrorPtr error) {
        SheetWriter& w = self(ctx);
        // Keeps the first error, since later ones are often consequences of it. The trailing line
        // break of libxml2 messages is trimmed so that the text fits inside the one-line exception
        // built by run().
        if (w.message_.empty() && error && error->message) {
            w.message_ = error->message;
            while (!w.message_.empty() && (w.message_.back() == '\n' || w.message_.back() == ' ')) {
                w.message_.pop_back();
            }
            if (error->line > 0) {
                w.message_ += "，第 " + std::to_string(error->line) + " 行";
            }
        }
    }

    static bool equals(const XmlAttribute& a, const char* text) { return a.value == text; }

  public:
    // Collects text of a cell's v and of the t elements that start() accepted. Other text, such as
    // a formula or the white space between elements, is dropped. A value may arrive in several
    // pieces, so it is appended; begin_cell() empties both strings.
    void text(const char* data, std::size_t size) override {
        if (in_v_) {
            value_.append(data, size);
        } else if (in_t_) {
            inline_.append(data, size);
        } else {
            return;
        }
        // A value is held whole until its cell ends: one longer than the room left for the text
        // is refused as it grows, not once it is complete.
        out_.ensure_room(row_bytes_ + value_.size() + inline_.size());
    }

    // A small state machine shared by both parsers. Outside a cell it reacts to c, row and
    // dimension; inside one, to the elements that carry a value. An inline string's t counts when
    // it lies in `is` and outside rPh, which keeps phonetic text out of inline_.
    void start(std::string_view name, const XmlAttribute* attributes, std::size_t count) override {
        if (in_cell_) {
            if (name == "v") {
                in_v_ = true;
                has_value_ = true;
            } else if (name == "is") {
                in_is_ = true;
                has_value_ = true;
            } else if (in_is_ && name == "rPh") {
                in_rph_ = true;
            } else if (in_is_ && !in_rph_ && name == "t") {
                in_t_ = true;
            }
            return;
        }
        if (name == "c") {
            begin_cell(attributes, count);
        } else if (name == "row") {
            begin_row(attributes, count);
        } else if (name == "dimension") {
            for (std::size_t i = 0; i < count; ++i) {
                const XmlAttribute& a = attributes[i];
                if (a.name == "ref") {
                    // Used by finish_row() as a minimum number of fields, so it affects the rows
                    // that end after this element.
                    width_ = dimension_width(std::string(a.value));
                }
            }
        }
    }

    // Inside a cell just the flags change until c itself closes, so finish_cell() sees the
    // complete value. A row is written at its end tag, when its cells are known and sorted.
    void end(std::string_view name) override {
        if (!in_cell_) {
            if (name == "row") {
                finish_row();
            }
            return;
        }
        if (name == "v") {
            in_v_ = false;
        } else if (name == "t") {
            in_t_ = false;
        } else if (name == "rPh") {
            in_rph_ = false;
        } else if (name == "is") {
            in_is_ = false;
        } else if (name == "c") {
            finish_cell();
        }
    }

  private:
    void begin_row(const XmlAttribute* attributes, std::size_t count) {
        // A row without a number follows the previous one: after row 7 it is row 8.
        unsigned number = row_number_ + 1;
        hidden_ = false;
        row_span_ = 0;
        cells_.clear();
        row_bytes_ = 0;
        last_col_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const XmlAttribute& a = attributes[i];
            if (a.name == "r") {
                number = parse_unsigned(a.value.data(), a.value.size());
            } else if (a.name == "spans") {
                row_span_ = spans_end(std::string(a.value).c_str());
            } else if (a.name == "hidden") {
                hidden_ = equals(a, "1") || equals(a, "true");
            }
        }
        // parse_unsigned() gives 0 for an unreadable number, so that case is refused here too. The
        // upper limit also bounds the blank lines finish_row() may add for a gap.
        if (number == 0 || number > kMaxRows) {
            throw ExtractError("工作表行号无效 " + part_ + "：" + path_);
        }
        row_number_ = number;
    }

    void begin_cell(const XmlAttribute* attributes, std::size_t count) {
        in_cell_ = true;
        has_value_ = false;
        value_.clear();
        inline_.clear();
        type_ = CellType::None;
        style_ = -1;
        // A cell without a reference goes to the right of the previous one: after C (3) it lands
        // in column 4. last_col_ is reset by begin_row(), so the first such cell is in column 1.
        unsigned col = last_col_ + 1;
        for (std::size_t i = 0; i < count; ++i) {
            const XmlAttribute& a = attributes[i];
            if (a.name == "r") {
                const unsigned c = column_of(a.value.data(), a.value.size());
                if (c > kMaxColumns) {
                    throw ExtractError("工作表单元格地址无效 " + std::string(a.value.data(), a.value.size()) +
                                       "，" + part_ + "：" + path_);
                }
                // 0 means the reference had no letters; the cell then keeps its position after the
                // previous one.
                if (c) {
                    col = c;
                }
            } else if (a.name == "t") {
                // Without this attribute the type stays None, which is converted like Number,
                // except that number_text() is told which of the two it was.
                type_ = a.value == "s"           ? CellType::Shared
                        : a.value == "inlineStr" ? CellType::Inline
                        : a.value == "b"         ? CellType::Boolean
                        : a.value == "n"         ? CellType::Number
                                                 : CellType::Other;
            } else if (a.name == "s") {
                style_ = static_cast<long>(parse_unsigned(a.value.data(), a.value.size()));
            }
        }
        // A reference beyond the limit was refused above, so this catches a cell without a usable
        // reference that follows one in column 16384.
        if (col > kMaxColumns) {
            throw ExtractError("工作表列数超过上限 " + part_ + "：" + path_);
        }
        col_ = col;
    }

    // Turns the collected value into text according to the cell type and hands it to keep_cell().
    // A shared string is passed as a pointer into the Workbook, which avoids copying a string that
    // many cells may use. A cell without a value still yields an empty field and still moves
    // last_col_.
    void finish_cell() {
        in_cell_ = in_v_ = in_is_ = in_t_ = in_rph_ = false;
        std::string text;
        const std::string* shared = nullptr;
        if (type_ == CellType::Shared) {
            if (has_value_ && !value_.empty()) {
                const unsigned index = parse_unsigned(value_.data(), value_.size());
                // The index alone is not enough: parse_unsigned() reads "12x" as 12 and "x" as 0,
                // which could pick an existing but unrelated string.
                if (index >= book_.shared.size() ||
                    value_.find_first_not_of("0123456789 ") != std::string::npos) {
                    throw ExtractError("共享字符串编号无效（" + value_ + "）：" + part_ + "：" + path_);
                }
                shared = &book_.shared[index];
            }
        } else if (type_ == CellType::Inline) {
            text = std::move(inline_);
        } else if (type_ == CellType::Boolean) {
            if (has_value_) {
                text = value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
            }
        } else if (type_ == CellType::None || type_ == CellType::Number) {
            if (has_value_) {
                const NumberFormat* format = nullptr;
                // style_ is -1 when the cell names no style, and format then stays null. An index
                // beyond the loaded styles falls back to the general format, so a workbook without
                // a styles part can still be read.
                if (style_ >= 0) {
                    format = static_cast<std::size_t>(style_) < book_.xf_formats.size()
                                 ? &book_.xf_formats[static_cast<std::size_t>(style_)]
                                 : &book_.general;
                }
                // Formats outside these three kinds go through the dates_ cache. Its key joins the
                // address of the format, a flag for the cell type and the raw value, because
                // number_text() takes all of these. The date system is not in the key since it is
                // the same for the whole workbook. The address can serve as an identity because
                // xf_formats no longer changes.
                if (format && format->kind != FormatKind::General && format->kind != FormatKind::Decimals &&
                    format->kind != FormatKind::Percent) {
                    // Dates and times repeat within a column; rendering a pattern is costly.
                    date_key_.assign(reinterpret_cast<const char*>(&format), sizeof format);
                    date_key_.push_back(type_ == CellType::None ? '0' : '1');
                    date_key_ += value_;
                    auto found = dates_.find(date_key_);
                    if (found == dates_.end()) {
                        // Dropping the whole cache at 4096 entries bounds its memory on a sheet
                        // with many distinct values.
                        if (dates_.size() >= 4096) {
                            dates_.clear();
                        }
                        found = dates_
                                    .emplace(date_key_, number_text(value_, format, type_ != CellType::None,
                                                                    book_.date1904))
                                    .first;
                    }
                    text = found->second;
                } else {
                    text = number_text(value_, format, type_ != CellType::None, book_.date1904);
                }
            }
        } else {
            text = std::move(value_);  // str (formula text), e (error), d (ISO date) and the like
        }
        // Updated for hidden rows too, so positions and the column check work the same there,
        // although the text is discarded.
        last_col_ = col_;
        if (!hidden_) {
            keep_cell(col_, shared, std::move(text));
        }
    }

    // Keeps a cell of the row, one per column in column order: a cell named again replaces the earlier
    // one, so a row holds at most one cell a column however often its cells repeat. The text of the
    // kept cells already counts against the cap, before any of it is written.
    void keep_cell(unsigned col, const std::string* shared, std::string&& text) {
        // Taken before `text` is moved from, after which its size would no longer be reliable.
        const std::size_t size = shared ? shared->size() : text.size();
        auto at = cells_.end();
        // Cells usually come in column order, and then the new one goes at the end without a
        // search. Otherwise lower_bound finds its place: with columns 1 and 3 kept, column 2 is
        // inserted between them and a second column 3 replaces the first.
        if (!cells_.empty() && col <= cells_.back().col) {
            at = std::lower_bound(cells_.begin(), cells_.end(), col,
                                  [](const Cell& c, unsigned n) { return c.col < n; });
        }
        if (at != cells_.end() && at->col == col) {
            // The old size must be subtracted before the cell is overwritten, or row_bytes_ would
            // drift away from the text really held.
            row_bytes_ -= at->size();
            at->shared = shared;
            at->text = std::move(text);
        } else {
            cells_.insert(at, Cell{col, shared, std::move(text)});
        }
        row_bytes_ += size;
        out_.ensure_room(row_bytes_);
    }

    void finish_row() {
        if (hidden_ || cells_.empty()) {
            return;  // an empty line if a later row is written
        }
        // Blank lines keep line positions in step with row numbers. If row 2 was the last one
        // written and this is row 5, 5 - 2 - 1 = 2 line breaks stand for rows 3 and 4. Skipped
        // rows at the end of a sheet leave no lines.
        if (row_number_ > written_row_ + 1) {
            out_.append(row_number_ - written_row_ - 1, '\n');
        }
        written_row_ = row_number_;
        // Filled to the row's spans and the sheet's dimension: up to 16 384 fields, whose empty ones
        // the text only counts.
        const unsigned fields = std::max({row_span_, width_, cells_.back().col});
        // With cells in B and D and 5 fields: B needs 2 - 1 = 1 comma before it, D needs 4 - 2 =
        // 2, and 5 - 4 = 1 follows the loop, giving ",b,,d,". Before the first cell `at` is 0 but
        // counts as 1, since column 1 has no comma in front.
        unsigned at = 0;  // fields written
        for (const Cell& cell : cells_) {
            if (cell.col > at + 1 || at == 0) {
                out_.separators(cell.col - std::max(at, 1u));
            } else {
                out_.push_back(',');
            }
            out_.field(cell.shared ? *cell.shared : cell.text);
            at = cell.col;
        }
        // Cannot go below zero: `fields` is at least the column of the last cell, which is what
        // `at` holds now.
        out_.separators(fields - at);
        out_.push_back('\n');
        cells_.clear();
        row_bytes_ = 0;
    }

    const Workbook& book_;
    const std::string& part_;
    const std::string& path_;
    CsvText& out_;

    unsigned width_ = 0;
    // Number of the row being read and, below, of the last one written, counted from 1; 0 means
    // none yet.
    unsigned row_number_ = 0;
    unsigned written_row_ = 0;
    unsigned row_span_ = 0;
    bool hidden_ = false;
    struct Cell {
        unsigned col;
        const std::string* shared;  // a shared string, or null for `text`
        std::string text;
        std::size_t size() const { return shared ? shared->size() : text.size(); }
    };
    std::vector<Cell> cells_;    // of the current row
    std::size_t row_bytes_ = 0;  // their text
    std::unordered_map<std::string, std::string> dates_;
    std::string date_key_;
    unsigned last_col_ = 0;

    bool in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false, in_rph_ = false;
    bool has_value_ = false;
    unsigned col_ = 0;
    xmlParserCtxtPtr ctxt_ = nullptr;
    SaxGuard guard_;
    std::string message_;
    long style_ = -1;
    enum class CellType { None, Shared, Inline, Boolean, Number, Other } type_ = CellType::None;
    std::string value_, inline_;
    std::vector<XmlAttribute> attributes_;
};

// Fills xf_formats with one number format per xf of cellXfs. Custom codes are collected first and
// cellXfs is merely remembered, so the result does not depend on which section comes first in the
// part.
void load_styles(const ZipFile& zip, const std::string& name, std::uint64_t& budget, Workbook& book) {
    const pugi::xml_document doc = parse_small(zip, name, budget);
    std::map<long, std::string> custom;
    pugi::xml_node cell_xfs;
    for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) {
        if (is(c, "numFmts")) {
            for (pugi::xml_node f = c.first_child(); f; f = f.next_sibling()) {
                if (is(f, "numFmt")) {
                    custom[f.attribute("numFmtId").as_int(-1)] = f.attribute("formatCode").value();
                }
            }
        } else if (is(c, "cellXfs")) {
            cell_xfs = c;
        }
    }
    std::map<long, NumberFormat> by_id;
    for (pugi::xml_node xf = cell_xfs.first_child(); xf; xf = xf.next_sibling()) {
        if (!is(xf, "xf")) {
            continue;
        }
        const long id = xf.attribute("numFmtId").as_int(0);
        auto found = by_id.find(id);
        // Many styles may share a format id, so its code is classified once and the result copied.
        // A code defined in the workbook wins over the built-in one with the same id; an id known
        // to neither gets a default NumberFormat.
        if (found == by_id.end()) {
            const auto own = custom.find(id);
            const char* builtin = builtin_format_code(static_cast<int>(id));
            found = by_id
                        .emplace(id, own != custom.end() ? classify_format(own->second)
                                     : builtin           ? classify_format(builtin)
                                                         : NumberFormat{})
                        .first;
        }
        // The position in this vector is the number a cell's s attribute gives, so entries must be
        // added in document order without skipping an xf.
        book.xf_formats.push_back(found->second);
    }
}

// Collects the shared strings as string_item() does, streamed: the text of each <si>'s own <t> and of
// the <t> of its runs. Gives up (and the tree-based reader takes over) on what could read differently
// there: comments, instructions or CDATA inside an item, elements inside a <t>.
class SharedStrings : public XmlEvents {
  public:
    explicit SharedStrings(std::vector<std::string>& out) : out_(out) {}
    struct GiveUp {};

    void start(std::string_view name, const XmlAttribute*, std::size_t) override {
        // The root has depth 1, an si depth 2, its t or r depth 3, and the t of a run depth 4. A t
        // inside rPh is also at depth 4, but in_r_ is false there, so phonetic text is left out.
        ++depth_;
        if (in_t_) {
            throw GiveUp{};
        }
        if (depth_ == 2 && name == "si") {
            in_si_ = true;
            // Added as soon as the item starts, so an empty si still takes an index and later
            // strings keep their numbers.
            out_.emplace_back();
        } else if (in_si_ && name == "t" && (depth_ == 3 || (depth_ == 4 && in_r_))) {
            in_t_ = true;
        } else if (in_si_ && depth_ == 3 && name == "r") {
            in_r_ = true;
        }
    }
    void end(std::string_view) override {
        // Tested first because start() gives up on elements inside a t, so the next end tag after
        // it opens is its own. depth_ still includes the closing element here and is lowered
        // afterwards.
        if (in_t_) {
            in_t_ = false;
        } else if (depth_ == 3) {
            in_r_ = false;
        } else if (depth_ == 2) {
            in_si_ = false;
        }
        --depth_;
    }
    void text(const char* data, std::size_t size) override {
        if (in_t_) {
            out_.back().append(data, size);
        }
    }
    void markup() override {
        if (in_si_) {
            throw GiveUp{};
        }
    }

  private:
    std::vector<std::string>& out_;
    int depth_ = 0;
    bool in_si_ = false, in_r_ = false, in_t_ = false;
};

// Tries the streaming scanner first and builds a tree if the scanner returns false or
// SharedStrings throws GiveUp. Other exceptions, such as a read failure, pass through to the
// caller.
void load_shared(const ZipFile& zip, const std::string& name, std::uint64_t& budget, Workbook& book) {
    {
        auto stream = zip.open(name, budget);
        SharedStrings strings(book.shared);
        XmlScanner scanner;
        bool scanned = false;
        try {
            scanned = scanner.scan([&](char* buffer, std::size_t size) { return stream->read(buffer, size); },
                                   strings);
        } catch (const SharedStrings::GiveUp&) {
        }
        if (scanned) {
            // The scanner path does not go through read_part(), so the bytes are charged here.
            // min() keeps the unsigned budget from wrapping around below zero.
            budget -= std::min(budget, scanner.bytes_read());
            return;
        }
        // Strings gathered before the scan stopped must go: the loop below appends from the first
        // item again, and leftovers would shift the indexes that cells use.
        book.shared.clear();
    }
    const pugi::xml_document doc = parse_small(zip, name, budget);
    for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling()) {
        if (is(si, "si")) {
            book.shared.push_back(string_item(si));
        }
    }
}

// Declared ahead because the public functions below call it, while its body follows in the
// reopened unnamed namespace.
std::string read_package(const ZipFile& zip, const Limits& limits);

}  // namespace

std::string xlsx2txt(const std::string& xlsx_path) {
    return xlsx2txt_with_limits(xlsx_path, Limits{});
}

// check_not_ole() runs before the package is opened, so input it refuses does not reach ZipFile.
std::string xlsx2txt_with_limits(const std::string& xlsx_path, const Limits& limits) {
    docx2txt_::check_not_ole(xlsx_path);
    const ZipFile zip(xlsx_path);
    return read_package(zip, limits);
}

std::string xlsx2txt_from_bytes(std::string_view bytes, const std::string& name) {
    docx2txt_::check_not_ole(bytes, name);
    const ZipFile zip(name, bytes);
    return read_package(zip, Limits{});
}

namespace {

// Loads in a fixed order: relationships, workbook, styles, shared strings, then the sheets in the
// order the workbook lists them. Errors are thrown, so a caller gets the complete text or an
// exception, not a partial result.
std::string read_package(const ZipFile& zip, const Limits& limits) {
    const std::string& xlsx_path = zip.path();
    std::uint64_t budget = limits.part_budget;
    std::uint64_t sheet_budget = limits.sheet_budget;

    const std::string main = docx2txt_::main_part(zip, "/officeDocument", "xl/workbook.xml", budget);
    if (!zip.has(main)) {
        throw ExtractError("工作簿缺少部件 " + main + "：" + xlsx_path);
    }
    const std::vector<Relationship> rels = docx2txt_::relationships(zip, main, budget);
    // Takes the first internal relationship whose type ends with the given suffix, so the part may
    // have an unusual name; without one the customary path is tried. The styles and shared strings
    // may be absent altogether, which the has() checks allow for.
    auto target_of_type = [&](const char* type, const std::string& fallback) {
        for (const Relationship& r : rels) {
            if (!r.external && ends_with(r.type, type)) {
                return r.target;
            }
        }
        return fallback;
    };

    Workbook book;
    struct SheetRef {
        std::string name;
        std::string part;
    };
    std::vector<SheetRef> sheets;
    {
        const pugi::xml_document doc = parse_small(zip, main, budget);
        for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) {
            if (is(c, "workbookPr")) {
                const std::string v = c.attribute("date1904").value();
                book.date1904 = v == "1" || v == "true";
            } else if (is(c, "sheets")) {
                for (pugi::xml_node s = c.first_child(); s; s = s.next_sibling()) {
                    if (!is(s, "sheet")) {
                        continue;
                    }
                    std::string id;
                    for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                        // The relationship id is the attribute with a namespace prefix, usually
                        // r:id. Requiring the colon avoids mistaking a plain id attribute for it,
                        // while the prefix itself may be any.
                        if (std::strchr(a.name(), ':') && !std::strcmp(local_name(a.name()), "id")) {
                            id = a.value();
                        }
                    }
                    std::string part;
                    for (const Relationship& r : rels) {
                        if (r.id == id && !r.external) {
                            part = r.target;
                        }
                    }
                    // A listed sheet that cannot be resolved is an error, so no sheet is dropped
                    // from the text without notice.
                    if (part.empty()) {
                        throw ExtractError("工作表 " + std::string(s.attribute("name").value()) +
                                           " 没有对应的部件：" + xlsx_path);
                    }
                    sheets.push_back({s.attribute("name").value(), part});
                }
            }
        }
    }

    const std::string styles = target_of_type("/styles", "xl/styles.xml");
    if (zip.has(styles)) {
        load_styles(zip, styles, budget, book);
    }
    const std::string shared = target_of_type("/sharedStrings", "xl/sharedStrings.xml");
    if (zip.has(shared)) {
        load_shared(zip, shared, budget, book);
    }

    CsvText out(limits.output_limit, xlsx_path);
    // The text is usually somewhat larger than the compressed package; reserving that much up front
    // saves copying it over and over as it grows (pages are only touched when written).
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(zip.size() * 2, limits.output_limit)));
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Written before the mark is taken, so rewinding after a failed scan removes the rows but
        // keeps the heading.
        out.append("-------- " + std::to_string(i + 1) + " - " + sheets[i].name + "\n");
        if (!zip.has(sheets[i].part)) {
            throw ExtractError("工作簿缺少工作表部件 " + sheets[i].part + "：" + xlsx_path);
        }
        // The narrow scanner reads ordinary worksheets; whatever it does not handle is read again by
        // libxml2, which also names the error of a malformed part.
        const CsvText::Mark mark = out.mark();
        std::uint64_t read = 0;
        {
            auto stream = zip.open(sheets[i].part, sheet_budget);
            SheetWriter writer(book, sheets[i].part, xlsx_path, out);
            XmlScanner scanner;
            const bool scanned = scanner.scan(
                [&](char* buffer, std::size_t size) { return stream->read(buffer, size); }, writer);
            read = scanner.bytes_read();
            if (!scanned) {
                // The scanner may have delivered rows before it gave up; without the rewind they
                // would appear twice.
                out.rewind(mark);
            } else {
                sheet_budget -= std::min(sheet_budget, read);
                continue;
            }
        }
        // The second attempt starts from the beginning of the part with a new stream and a new
        // writer, since the first writer stopped with its row and cell state half advanced.
        auto stream = zip.open(sheets[i].part, sheet_budget);
        SheetWriter writer(book, sheets[i].part, xlsx_path, out);
        // A part read twice is charged once, by the larger of the two counts.
        read = std::max(read, writer.run(*stream));
        sheet_budget -= std::min(sheet_budget, read);
    }
    return out.take();
}

}  // namespace

// Passes both ways of reading as callables, so neither one starts until read_else_convert() calls
// it.
std::string process(const std::string& xlsx_path, const std::string& temp_xlsx_path, int limit_office_time) {
    return com::read_else_convert(
        xlsx_path, [&] { return xlsx2txt(xlsx_path); },
        [&] { return xlsx2txt_win32(xlsx_path, temp_xlsx_path, limit_office_time); });
}

// Hands xlsx2txt over as the reading function, so text obtained through it is subject to the
// default Limits.
std::string xlsx2txt_win32(const std::string& xlsx_path, const std::string& temp_xlsx_path,
                           int limit_office_time) {
    return com::watchdog_convert(com::Getter::Excel, xlsx_path, temp_xlsx_path, limit_office_time, &xlsx2txt);
}

}  // namespace qutils::xlsx2txt
