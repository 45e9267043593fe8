#include "qutils/docx2txt_/docx2txt_.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/package.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::docx2txt_ {

namespace {

const char* const kRelOfficeDocument = "/officeDocument";

// Wrappers that hold block or row content without meaning of their own.
bool transparent_wrapper(std::string_view name) {
    return name == "sdt" || name == "sdtContent" || name == "customXml" || name == "ins" || name == "moveTo";
}

// The text of one part, built from its events. Paragraphs end in a line; a table row is its cells
// separated by tabs, and a cell's own paragraphs and nested rows stay on the row's line; text boxes are
// collected on the way and follow the part's text, each as its own block text, in the order they end.
// Deleted revisions, field instructions, properties and phonetic guides (ruby text) are left out.
class PartText : public XmlHandler {
  public:
    enum class Kind { Document, Blocks, Notes };

    PartText(Kind kind, const std::string& part, const std::string& path, std::string& text,
             std::size_t& written, std::size_t text_limit)
        : kind_(kind), part_(part), path_(path), text_(text), written_(written), text_limit_(text_limit) {}

    // Appends the collected text boxes; raises ExtractError when a document part had no body.
    void finish() {
        if (kind_ == Kind::Document && !body_seen_) {
            throw ExtractError("文档正文部件没有 body 元素：" + path_);
        }
        text_ += boxes_;
    }

    void whole_part(std::size_t bytes) override {
        // The text is shorter than its markup: one allocation instead of a doubling series of copies.
        if (kind_ == Kind::Document) {
            text_.reserve(text_.size() + bytes);
        }
    }

    bool start(std::string_view name, const XmlElement& element) override {
        if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            throw ExtractError("文档部件嵌套过深（超过 " + std::to_string(kMaxDepth) + " 层）：" + part_ +
                               "：" + path_);
        }
        if (frames_.empty()) {
            return root(name);
        }
        Frame& top = frames_.back();
        switch (top.context) {
            case Context::DocumentRoot:
                if (name == "body") {
                    body_seen_ = true;
                    push(Context::Blocks);
                    return true;
                }
                return false;
            case Context::Notes: {
                const std::string_view type = element.qualified("type");
                if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") {
                    return false;  // the separators Word keeps among the notes
                }
                push(Context::Blocks);
                return true;
            }
            case Context::Blocks:
                return block(name);
            case Context::Table:
                if (name == "tr") {
                    push(Context::Row, End::Line);
                    frames_.back().owner = frames_.size() - 1;
                    return true;
                }
                if (transparent_wrapper(name)) {
                    push(Context::Table);
                    return true;
                }
                return false;
            case Context::Row:
                if (name == "tc") {
                    Frame& row = frames_[top.owner];
                    if (!row.first) {
                        put('\t');
                    }
                    row.first = false;
                    push(Context::Blocks, End::Cell);
                    frames_.back().mark = out().size();
                    return true;
                }
                if (transparent_wrapper(name)) {
                    const std::size_t owner = top.owner;
                    push(Context::Row);
                    frames_.back().owner = owner;
                    return true;
                }
                return false;
            case Context::Inline:
                return inline_content(name);
            case Context::Text:
                return false;
            case Context::Alternate:
                // The first choice; the fallback repeats the same content for older readers.
                if ((name == "Choice" || name == "Fallback") && !top.taken) {
                    top.taken = true;
                    const Context inner = top.inner;
                    push(inner);
                    return true;
                }
                return false;
        }
        return false;
    }

    void end() override {
        const Frame frame = frames_.back();
        frames_.pop_back();
        switch (frame.end) {
            case End::None:
                break;
            case End::Line:
                put('\n');
                break;
            case End::Cell: {
                // A cell's paragraphs and nested rows stay on the row's line.
                std::string& o = out();
                while (o.size() > frame.mark && o.back() == '\n') {
                    o.pop_back();
                    --written_;
                }
                for (std::size_t i = frame.mark; i < o.size(); ++i) {
                    if (o[i] == '\n') {
                        o[i] = ' ';
                    }
                }
                break;
            }
            case End::Box:
                boxes_ += box_stack_.back();
                box_stack_.pop_back();
                break;
        }
    }

    void text(std::string_view data) override {
        if (!frames_.empty() && frames_.back().context == Context::Text) {
            put(data);
        }
    }

  private:
    enum class Context : unsigned char { DocumentRoot, Notes, Blocks, Table, Row, Inline, Text, Alternate };
    enum class End : unsigned char { None, Line, Cell, Box };

    struct Frame {
        Context context;
        End end;
        Context inner = Context::Blocks;  // Alternate: the context of the chosen branch
        bool first = true;                // Row: no cell yet
        bool taken = false;               // Alternate: a branch chosen
        std::size_t owner = 0;            // Row: the frame of the row
        std::size_t mark = 0;             // Cell: where its text starts
    };

    bool root(std::string_view name) {
        switch (kind_) {
            case Kind::Document:
                if (name != "document") {
                    throw ExtractError("文档正文部件没有 body 元素：" + path_);
                }
                push(Context::DocumentRoot);
                return true;
            case Kind::Blocks:
                push(Context::Blocks);
                return true;
            case Kind::Notes:
                push(Context::Notes);
                return true;
        }
        return false;
    }

    // Paragraphs and tables of a block container (body, cell, text box, header, note).
    bool block(std::string_view name) {
        if (name == "p") {
            push(Context::Inline, End::Line);
        } else if (name == "tbl") {
            push(Context::Table);
        } else if (name == "AlternateContent") {
            push(Context::Alternate);
            frames_.back().inner = Context::Blocks;
        } else if (name == "sectPr" || name == "del" || name == "moveFrom" || name == "tblPr" ||
                   name == "tcPr" || name == "trPr") {
            return false;
        } else {
            push(Context::Blocks);  // sdt, sdtContent, customXml, ins, moveTo and the like
        }
        return true;
    }

    // Inline content of a paragraph.
    bool inline_content(std::string_view name) {
        if (name == "t") {
            push(Context::Text);
        } else if (name == "tab" || name == "ptab") {
            put('\t');
            return false;
        } else if (name == "br" || name == "cr") {
            put('\n');
            return false;
        } else if (name == "noBreakHyphen") {
            put('-');
            return false;
        } else if (name == "txbxContent") {
            box_stack_.emplace_back();
            push(Context::Blocks, End::Box);
        } else if (name == "AlternateContent") {
            push(Context::Alternate);
            frames_.back().inner = Context::Inline;
        } else if (name == "del" || name == "moveFrom" || name == "delText" || name == "instrText" ||
                   name == "delInstrText" || name == "pPr" || name == "rPr" || name == "sectPr" ||
                   name == "rt" || name == "rubyPr") {
            // rt is the phonetic guide of a ruby; its base text (rubyBase) is the sentence's own.
            return false;
        } else {
            // r, ins, moveTo, hyperlink, fldSimple, smartTag, sdt, drawing, pict, oMath, ruby, rubyBase.
            push(Context::Inline);
        }
        return true;
    }

    void push(Context context, End end = End::None) { frames_.push_back(Frame{context, end}); }

    std::string& out() { return box_stack_.empty() ? text_ : box_stack_.back(); }

    void put(char c) {
        count(1);
        out().push_back(c);
    }
    void put(std::string_view data) {
        count(data.size());
        out().append(data);
    }
    void count(std::size_t bytes) {
        written_ += bytes;
        if (written_ > text_limit_) {
            check_text_size(written_, path_, text_limit_);
        }
    }

    Kind kind_;
    const std::string& part_;
    const std::string& path_;
    std::string& text_;
    std::size_t& written_;  // the document's text so far, boxes not yet appended included
    std::size_t text_limit_;
    std::vector<Frame> frames_;
    std::vector<std::string> box_stack_;  // text boxes being read, the innermost last
    std::string boxes_;                   // text boxes read, in the order they ended
    bool body_seen_ = false;
};

std::string read_package(const ZipFile& zip, const Limits& limits);

}  // namespace

std::string docx2txt(const std::string& docx_path) {
    return docx2txt_with_limits(docx_path, Limits{});
}

std::string docx2txt_with_limits(const std::string& docx_path, const Limits& limits) {
    check_not_ole(docx_path);
    const ZipFile zip(docx_path, limits.package_limit);
    return read_package(zip, limits);
}

std::string docx2txt_from_bytes(std::string_view bytes, const std::string& name) {
    check_not_ole(bytes, name);
    const Limits limits;
    const ZipFile zip(name, bytes, limits.package_limit);
    return read_package(zip, limits);
}

namespace {

std::string read_package(const ZipFile& zip, const Limits& limits) {
    const std::string& docx_path = zip.path();
    std::uint64_t budget = kRelationshipBudget;

    const std::string main = main_part(zip, kRelOfficeDocument, "word/document.xml", budget);
    if (!zip.has(main)) {
        throw ExtractError("文档缺少正文部件 " + main + "：" + docx_path);
    }
    const std::vector<Relationship> rels = relationships(zip, main, budget);

    // The body, then headers, footers, footnotes and endnotes, in that order; each kind in the order of
    // the document's relationships.
    std::vector<std::pair<std::string, PartText::Kind>> parts{{main, PartText::Kind::Document}};
    std::vector<std::string> names{main};
    for (const char* kind : {"/header", "/footer", "/footnotes", "/endnotes"}) {
        const bool notes = std::string_view(kind) == "/footnotes" || std::string_view(kind) == "/endnotes";
        for (const Relationship& rel : rels) {
            if (ends_with(rel.type, kind) && !rel.external && zip.has(rel.target)) {
                parts.emplace_back(rel.target, notes ? PartText::Kind::Notes : PartText::Kind::Blocks);
                names.push_back(rel.target);
            }
        }
    }
    zip.check_claimed_total(names);

    std::string text;
    std::size_t written = 0;
    for (const auto& [part, kind] : parts) {
        PartText walker(kind, part, docx_path, text, written, limits.text_limit);
        parse_part(zip, part, walker, limits.whole_part_limit);
        walker.finish();
    }
    return text;
}

}  // namespace

std::string process(const std::string& docx_path, const std::string& temp_docx_path, int limit_office_time) {
    return com::read_else_convert(
        docx_path, [&] { return docx2txt(docx_path); },
        [&] { return docx2txt_win32(docx_path, temp_docx_path, limit_office_time); });
}

std::string docx2txt_win32(const std::string& docx_path, const std::string& temp_docx_path,
                           int limit_office_time) {
    return com::watchdog_convert(com::Getter::Word, docx_path, temp_docx_path, limit_office_time, &docx2txt);
}

}  // namespace qutils::docx2txt_
