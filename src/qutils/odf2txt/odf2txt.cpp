// Reads OpenDocument packages from their XML parts as events (docx2txt_/xmlparts.h), so that a large
// content.xml is streamed and never held whole with a tree over it. One handler serves the three kinds
// of body; what it writes follows the readers of the Office Open XML kinds, so that a search finds the
// same words in the same shape whichever format the document was saved in.
#include "qutils/odf2txt/odf2txt.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/pptx2txt/pptx2txt.h"
#include "qutils/xlsx2txt/cellformat.h"
#include "qutils/xlsx2txt/csvtext.h"
#include "qutils/zipfile.h"

namespace qutils::odf2txt {

namespace {

using docx2txt_::XmlElement;
using docx2txt_::XmlHandler;

// The manifest is a short list; one past this is a decompression bomb.
constexpr std::uint64_t kManifestLimit = 16ull << 20;
// Spaces one <text:s text:c="N"/> may stand for.
constexpr unsigned kMaxSpaces = 1024;
// Sheet bounds of the office applications: repeats past them are ignored.
constexpr std::uint64_t kMaxRows = 1u << 20;
constexpr std::uint64_t kMaxColumns = 1u << 14;

// Reads a repeat count from an attribute. An empty value, a zero or a non-digit met before the cap
// gives 1, so the element still counts once. The cap is tested after each digit, which keeps n
// from overflowing on a long run of digits: with cap 1024, "5000" grows 5, 50, 500, 5000 and
// returns 1024.
std::uint64_t count_attribute(std::string_view value, std::uint64_t cap) {
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 1;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > cap) {
            return cap;
        }
    }
    return n == 0 ? 1 : n;
}

// The names compared here carry no namespace prefix, so one test covers body text, table cells,
// headers and shapes alike.
bool is_paragraph(std::string_view name) {
    return name == "p" || name == "h";
}

// Content that is no text of the document wherever it stands: change-tracking records (deleted text),
// declarations, forms, scripts, comments, picture titles and descriptions, the templates that indexes
// are generated from, phonetic guides, note numbers.
bool never_text(std::string_view name) {
    static constexpr std::string_view kNames[] = {"tracked-changes",
                                                  "sequence-decls",
                                                  "variable-decls",
                                                  "user-field-decls",
                                                  "dde-connection-decls",
                                                  "forms",
                                                  "scripts",
                                                  "event-listeners",
                                                  "annotation",
                                                  "annotation-end",
                                                  "title",
                                                  "desc",
                                                  "table-of-content-source",
                                                  "illustration-index-source",
                                                  "table-index-source",
                                                  "object-index-source",
                                                  "user-index-source",
                                                  "alphabetical-index-source",
                                                  "bibliography-source",
                                                  "index-title-template",
                                                  "ruby-text",
                                                  "note-citation",
                                                  "notes",
                                                  "page-thumbnail",
                                                  "image",
                                                  "object",
                                                  "object-ole",
                                                  "plugin",
                                                  "applet",
                                                  "named-expressions",
                                                  "database-ranges",
                                                  "calculation-settings",
                                                  "content-validations",
                                                  "label-ranges",
                                                  "data-pilot-tables",
                                                  "consolidation",
                                                  "dde-links",
                                                  "table-source",
                                                  "scenario",
                                                  "shapes",
                                                  "par",
                                                  "seq",
                                                  "iterate",
                                                  "animate",
                                                  "set"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Turns the XML events of one part into text. Each element that start() accepts pushes exactly one
// Frame, and end() pops one and finishes whatever its role stands for. An element that start()
// refuses pushes nothing, so the handler relies on getting no end() for it. The depth of frames_
// tells where the reader is: 0 before the document element, 1 among its children, 2 directly
// inside the body or the master styles.
class ContentText : public XmlHandler {
  public:
    enum class Kind { Unknown, Text, Sheet, Slides };

    // `styles`: the events are those of styles.xml, whose headers and footers are read as text; else of
    // content.xml.
    ContentText(bool styles, const std::string& path, const Limits& limits)
        : styles_(styles), path_(path), limits_(limits), csv_(limits.text_limit, path) {}

    Kind kind() const { return kind_; }

    // The text of a content part: body and frames, then `headers` (read from styles.xml), then notes.
    std::string text(const std::string& headers) {
        switch (kind_) {
            case Kind::Text: {
                std::string out = std::move(body_);
                // The headers were measured by another handler with its own running total, so the
                // sum has to be checked again before the parts are joined.
                check_text_size(out.size() + boxes_.size() + headers.size() + notes_.size(), path_,
                                limits_.text_limit);
                out += boxes_;
                out += headers;
                out += notes_;
                return out;
            }
            case Kind::Sheet:
                return csv_.take();
            case Kind::Slides:
                return std::move(body_);
            case Kind::Unknown:
                break;
        }
        // Reached when no child of the body had a known name, or when there was no body at all.
        throw ExtractError("不是可读取的 OpenDocument 文档：content.xml 中没有文本、表格或演示文稿正文：" +
                           path_);
    }
    // The headers and footers of a styles part, as lines.
    std::string take_lines() { return std::move(body_); }

    bool start(std::string_view name, const XmlElement& element) override {
        // Tested before the element is looked at, so frames_ never grows past kMaxDepth, and an
        // element at that depth raises even if it would have been skipped.
        if (frames_.size() >= kMaxDepth) {
            throw ExtractError("文档部件嵌套过深（超过 " + std::to_string(kMaxDepth) + " 层）：" + path_);
        }
        if (frames_.size() < 2 && !in_text_) {
            return outer(name);
        }
        if (never_text(name)) {
            return false;
        }
        // A direct child of the body decides kind_, which is still Unknown at that moment. It must
        // go to text_start before the switch below, which would refuse it.
        if (frames_.size() == 2) {
            return text_start(name, element);
        }
        switch (kind_) {
            case Kind::Text:
                return text_start(name, element);
            case Kind::Sheet:
                return sheet_start(name, element);
            case Kind::Slides:
                return slide_start(name, element);
            case Kind::Unknown:
                break;
        }
        return false;
    }

    void end() override {
        // The frame is copied and popped first, so the cases below see the depth of the parent and
        // the handlers they call work on the state outside the closed element.
        const Frame frame = frames_.back();
        frames_.pop_back();
        switch (frame.role) {
            case Role::Plain:
                break;
            case Role::Outer:
                // Closing the body takes the depth from 2 to 1 and ends the reading of text; the
                // siblings that follow go through outer() again.
                if (in_text_ && frames_.size() < 2) {
                    in_text_ = false;
                }
                break;
            case Role::Paragraph:
                paragraph_end();
                break;
            case Role::Sink:
                // Text inside a box or a note was written straight to boxes_ or notes_ by
                // deliver(), so nothing is left to hand over here.
                sinks_.pop_back();
                break;
            case Role::Row:
                row_end();
                break;
            case Role::Cell:
                cell_end();
                break;
            case Role::Sheet:
                sheet_end();
                break;
            case Role::SheetRow:
                sheet_row_end();
                break;
            case Role::SheetCell:
                sheet_cell_end();
                break;
        }
    }

    void text(std::string_view data) override {
        // Characters outside an open paragraph, such as the indentation between tags, are no text
        // of the document.
        if (paragraphs_.empty() || (!frames_.empty() && frames_.back().role == Role::SheetCell)) {
            return;
        }
        // White space in a paragraph collapses to one blank; runs of blanks are written as <text:s/>.
        std::string& para = paragraphs_.back();
        // Collapsing can only shorten the data, so its full length is an upper bound and one check
        // covers the whole loop.
        check_text_size(para.size() + data.size(), path_, limits_.text_limit);
        for (const char c : data) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                // The test looks at the paragraph built so far, not at this piece of data, so a
                // run of white space split over several events or spans still gives one blank: "a
                // " followed by " b" becomes "a b". White space at the start is dropped, and a
                // blank after a tab is kept.
                if (!para.empty() && para.back() != ' ') {
                    para.push_back(' ');
                }
            } else {
                para.push_back(c);
            }
        }
    }

  private:
    enum class Role : unsigned char { Plain, Outer, Paragraph, Sink, Row, Cell, Sheet, SheetRow, SheetCell };
    struct Frame {
        Role role;
    };
    // Where finished paragraphs go: the body, frames, notes, or the cell being read.
    enum class Sink : unsigned char { Body, Boxes, Notes, Cell };

    void push(Role role) { frames_.push_back(Frame{role}); }

    // The document element and its children: the body of content.xml, the master pages of styles.xml.
    bool outer(std::string_view name) {
        if (frames_.empty()) {
            push(Role::Outer);
            return true;
        }
        if (!styles_ && name == "body") {
            push(Role::Outer);
            in_text_ = true;
            return true;
        }
        if (styles_ && name == "master-styles") {
            push(Role::Outer);
            in_text_ = true;
            // A styles part has no body element to name its kind. Setting Text here sends its
            // paragraphs and tables down the same route as those of a text document.
            kind_ = Kind::Text;
            return true;
        }
        return false;
    }

    // ---------------------------------------------------------------- text documents

    bool text_start(std::string_view name, const XmlElement& element) {
        if (frames_.size() == 2) {
            if (styles_) {
                // style:master-page: its headers and footers, on all, left and first pages.
                if (name != "master-page") {
                    return false;
                }
                push(Role::Plain);
                return true;
            }
            // office:body: the first child says what kind of document this is.
            if (kind_ != Kind::Unknown) {
                return false;
            }
            if (name == "text") {
                kind_ = Kind::Text;
            } else if (name == "spreadsheet") {
                kind_ = Kind::Sheet;
            } else if (name == "presentation" || name == "drawing") {
                kind_ = Kind::Slides;
            } else {
                return false;
            }
            push(Role::Plain);
            return true;
        }
        // In a styles part, depth 3 is directly inside a master page. From depth 4 on, the content
        // of a header or footer is read like body text.
        if (styles_ && frames_.size() == 3) {
            if (name == "header" || name == "footer" || name == "header-left" || name == "footer-left" ||
                name == "header-first" || name == "footer-first") {
                push(Role::Plain);
                return true;
            }
            return false;
        }
        (void)element;
        if (is_paragraph(name)) {
            // Paragraphs are a stack because a text box or a note can stand in the middle of one.
            // With "ab", a box holding "x", then "cd", the box's paragraph opens and closes on top
            // and the outer one goes on to "abcd".
            paragraphs_.emplace_back();
            push(Role::Paragraph);
            return true;
        }
        if (name == "s") {
            // The blanks are added to the paragraph directly, past the collapsing in text(), which
            // is how several blanks in a row survive. The element has no content to follow, so no
            // frame is pushed.
            add_spaces(element.qualified("c"));
            return false;
        }
        if (name == "tab") {
            add('\t');
            return false;
        }
        if (name == "line-break") {
            add('\n');
            return false;
        }
        if (name == "text-box") {
            // Box text is kept apart so that it does not cut the paragraph around it in two;
            // text() puts it after the body. This sink also covers an enclosing cell, so a box in
            // a table cell of a text document goes to boxes_ and not into the cell.
            sinks_.push_back({Sink::Boxes, std::string()});
            push(Role::Sink);
            return true;
        }
        if (name == "note-body") {
            sinks_.push_back({Sink::Notes, std::string()});
            push(Role::Sink);
            return true;
        }
        if (name == "table-row") {
            // A table may stand inside a cell of another table, so open rows form a stack and a
            // finished cell joins the innermost row.
            rows_.emplace_back();
            push(Role::Row);
            return true;
        }
        if (name == "table-cell") {
            // cell_end() appends to rows_.back(), so a cell outside a row must not be opened.
            if (rows_.empty()) {
                return false;
            }
            sinks_.push_back({Sink::Cell, std::string()});
            push(Role::Cell);
            return true;
        }
        // A covered cell leaves no empty field in a text document: A spanning two columns, its
        // covered cell, then B give "A", a tab and "B". Sheets treat these cells differently,
        // because there the column position matters.
        if (name == "covered-table-cell" || name == "table-column" || name == "table-columns" ||
            name == "table-column-group" || name == "table-header-columns") {
            return false;  // merged away, or column formats
        }
        // Spans, lists, sections, frames and other wrappers add nothing themselves; their content
        // is read as if it stood directly in the parent.
        push(Role::Plain);
        return true;
    }

    void add(char c) {
        if (!paragraphs_.empty()) {
            check_text_size(paragraphs_.back().size() + 1, path_, limits_.text_limit);
            paragraphs_.back().push_back(c);
        }
    }

    void add_spaces(std::string_view count) {
        if (!paragraphs_.empty()) {
            const auto n = static_cast<std::size_t>(count_attribute(count, kMaxSpaces));
            check_text_size(paragraphs_.back().size() + n, path_, limits_.text_limit);
            paragraphs_.back().append(n, ' ');
        }
    }

    std::string& sink_text(Sink sink) {
        return sink == Sink::Boxes ? boxes_ : sink == Sink::Notes ? notes_ : body_;
    }

    // A finished line of text (a paragraph, or a row of a table) to where it belongs.
    void deliver(std::string&& line) {
        if (kind_ == Kind::Slides) {
            slide_element(std::move(line));
            return;
        }
        if (!sinks_.empty() && sinks_.back().kind == Sink::Cell) {
            std::string& cell = sinks_.back().text;
            if (!line.empty()) {
                check_text_size(cell.size() + line.size() + 1, path_, limits_.text_limit);
                if (!cell.empty()) {
                    // A cell of a text document must stay on one line, because its row is written
                    // as one line with tabs between the cells. The rows of a nested table are
                    // joined by a blank for the same reason.
                    cell.push_back(kind_ == Kind::Text ? ' ' : '\n');
                }
                cell += line;
            }
            return;
        }
        std::string& out = sink_text(sinks_.empty() ? Sink::Body : sinks_.back().kind);
        // The body, boxes and notes share this one total, so the limit holds for their sum and not
        // for each alone. Cell text is counted when its row is delivered.
        written_ += line.size() + 1;
        check_text_size(written_, path_, limits_.text_limit);
        out += line;
        out.push_back('\n');
    }

    void paragraph_end() {
        // The paragraph leaves the stack before it is delivered, so that the one around it is on
        // top again for the text that follows.
        std::string para = std::move(paragraphs_.back());
        paragraphs_.pop_back();
        if (kind_ == Kind::Sheet) {
            // A sheet cell's paragraphs are its shown value, one per line.
            if (in_sheet_cell_) {
                std::string& value = cell_value_;
                check_text_size(value.size() + para.size() + 1, path_, limits_.text_limit);
                // Counting paragraphs, rather than testing whether the value is empty, keeps blank
                // lines: "a", "" and "b" give a, an empty line and b, and an empty first paragraph
                // still leaves its line break.
                if (cell_paragraphs_++ > 0) {
                    value.push_back('\n');
                }
                value += para;
            }
            return;
        }
        if (kind_ == Kind::Slides) {
            para = pptx2txt::trim_white_space(para);
            if (para.empty()) {
                return;
            }
            if (!sinks_.empty() && sinks_.back().kind == Sink::Cell) {
                std::string& cell = sinks_.back().text;
                check_text_size(cell.size() + para.size() + 1, path_, limits_.text_limit);
                if (!cell.empty()) {
                    cell.push_back('\n');
                }
                cell += para;
                return;
            }
        }
        deliver(std::move(para));
    }

    // Joins the cells with tabs and keeps empty ones, so "a", "" and "c" are written with two tabs
    // between a and c. The line goes through deliver(), so a nested table's row ends up in the
    // cell around it.
    void row_end() {
        std::vector<std::string> cells = std::move(rows_.back());
        rows_.pop_back();
        if (kind_ == Kind::Slides) {
            return;  // each cell was given out on its own
        }
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                line.push_back('\t');
            }
            line += cells[i];
        }
        deliver(std::move(line));
    }

    // The sink is popped first, so that what follows acts outside this cell. For slides the
    // trimmed cell becomes an element of its own; otherwise it waits in the open row until
    // row_end().
    void cell_end() {
        std::string cell = std::move(sinks_.back().text);
        sinks_.pop_back();
        if (kind_ == Kind::Slides) {
            cell = pptx2txt::trim_white_space(cell);
            if (!cell.empty()) {
                slide_element(std::move(cell));
            }
            return;
        }
        rows_.back().push_back(std::move(cell));
    }

    // ---------------------------------------------------------------- presentations and drawings

    bool slide_start(std::string_view name, const XmlElement& element) {
        if (frames_.size() == 2) {
            return text_start(name, element);
        }
        if (name == "page") {
            ++slides_;
            // Headings and elements bring their line break in front, so slide text starts with LF
            // and has none at its end. From the second slide on, two breaks leave an empty line
            // between slides.
            std::string heading = (slides_ > 1 ? "\n\n第" : "\n第") + std::to_string(slides_) + "页";
            written_ += heading.size();
            check_text_size(written_, path_, limits_.text_limit);
            body_ += heading;
            push(Role::Plain);
            return true;
        }
        if (name == "table-cell" && !rows_.empty()) {
            sinks_.push_back({Sink::Cell, std::string()});
            push(Role::Cell);
            return true;
        }
        return text_start(name, element);
    }

    void slide_element(std::string&& text) {
        if (slides_ == 0) {
            return;  // no page yet: nothing of a slide
        }
        written_ += text.size() + 1;
        check_text_size(written_, path_, limits_.text_limit);
        body_.push_back('\n');
        body_ += text;
    }

    // ---------------------------------------------------------------- spreadsheets

    // A value repeated over `count` columns (an empty value for a gap). Repeats stay counted until the
    // text is written, so that memory follows the markup and not the sheet it stands for.
    struct CellRun {
        std::string value;
        std::uint64_t count;
    };
    // One row, or a run of equal rows. A row without a value has no runs and width 0, which is how
    // sheet_end() recognises it.
    struct SheetRow {
        std::vector<CellRun> runs;  // up to the last run with a value
        std::uint64_t width = 0;    // columns of the runs
        std::uint64_t repeat = 1;
    };

    bool sheet_start(std::string_view name, const XmlElement& element) {
        if (frames_.size() == 2) {
            return text_start(name, element);
        }
        // Inside a cell, just its paragraphs and their blanks, tabs and breaks matter. This branch
        // comes first so that a table nested in the cell cannot start a new sheet or row and
        // overwrite the state of the open one.
        if (in_sheet_cell_) {
            if (is_paragraph(name)) {
                paragraphs_.emplace_back();
                push(Role::Paragraph);
                return true;
            }
            if (name == "s" || name == "tab" || name == "line-break") {
                return text_start(name, element);
            }
            // Drawn objects anchored in a cell are not part of its value, so their text must not
            // be mixed into it.
            if (never_text(name) || name == "frame" || name == "custom-shape") {
                return false;
            }
            push(Role::Plain);
            return true;
        }
        // The heading is written at once, while the rows wait in sheet_rows_ until sheet_end(),
        // since the padding of the first row depends on the widest one.
        if (name == "table" && !in_sheet_) {
            in_sheet_ = true;
            ++sheets_;
            const std::string heading =
                "-------- " + std::to_string(sheets_) + " - " + std::string(element.qualified("name")) + "\n";
            csv_.append(heading);
            sheet_rows_.clear();
            rows_in_sheet_ = 0;
            push(Role::Sheet);
            return true;
        }
        // Wrappers before or between the sheets are passed through, so a table deeper down is
        // still found.
        if (!in_sheet_) {
            push(Role::Plain);
            return true;
        }
        if (name == "table-row") {
            const std::uint64_t repeat = count_attribute(element.qualified("number-rows-repeated"), kMaxRows);
            row_repeat_ = repeat;
            row_runs_.clear();
            row_width_ = 0;
            row_filled_ = 0;
            push(Role::SheetRow);
            return true;
        }
        // Covered cells count here because they hold their columns; leaving them out would shift
        // the values to their right.
        if (name == "table-cell" || name == "covered-table-cell") {
            cell_repeat_ = count_attribute(element.qualified("number-columns-repeated"), kMaxColumns);
            cell_value_.clear();
            cell_paragraphs_ = 0;
            const std::string_view type = element.qualified("value-type");
            cell_kind_ = CellKind::Shown;
            // Numbers come from the stored value, not from the shown paragraphs, so a rounded
            // display does not hide digits. A percentage shown as "12.50%" with the value 0.125 is
            // written as 0.125. Types not named here, such as dates and strings, use the shown
            // text.
            if (type == "float" || type == "currency") {
                cell_kind_ = CellKind::Number;
                cell_number_ = element.qualified("value");
            } else if (type == "percentage") {
                cell_kind_ = CellKind::Stored;
                cell_number_ = element.qualified("value");
            } else if (type == "boolean") {
                cell_kind_ = CellKind::Stored;
                cell_number_ = element.qualified("boolean-value") == "true" ? "TRUE" : "FALSE";
            }
            in_sheet_cell_ = true;
            push(Role::SheetCell);
            return true;
        }
        if (name == "table") {
            return false;  // a sheet inside a sheet's shapes
        }
        // Row groups, header rows, column descriptions: rows inside are the sheet's rows.
        if (name == "table-column" || name == "table-columns" || name == "table-column-group" ||
            name == "table-header-columns") {
            return false;
        }
        push(Role::Plain);
        return true;
    }

    // Adds the cell to the row as a counted run. For "a", three empty cells and "b" repeated
    // twice, the runs are a×1, empty×3 and b×2, and row_filled_ is 6.
    void sheet_cell_end() {
        in_sheet_cell_ = false;
        std::string value;
        switch (cell_kind_) {
            case CellKind::Number:
                // A number without a stored value falls back to the text shown in the cell.
                value = cell_number_.empty() ? cell_value_
                                             : xlsx2txt::number_text(cell_number_, nullptr, true, false);
                break;
            case CellKind::Stored:
                value = cell_number_;
                break;
            case CellKind::Shown:
                value = std::move(cell_value_);
                break;
        }
        // Columns left before the sheet's bound; the inner min keeps the unsigned subtraction from
        // wrapping. With 16380 columns taken and a repeat of 1000, the room is 4, so four columns
        // are added and row_width_ stops at 16384.
        const std::uint64_t room = kMaxColumns - std::min<std::uint64_t>(row_width_, kMaxColumns);
        const std::uint64_t repeat = std::min(cell_repeat_, room);
        // Empty cells just advance row_width_. The gap they leave becomes a run when a later value
        // follows, so the empty columns that fill a row up to the sheet's edge are never stored.
        if (!value.empty() && repeat > 0) {
            if (row_width_ > row_filled_) {
                row_runs_.push_back({std::string(), row_width_ - row_filled_});
            }
            row_runs_.push_back({std::move(value), repeat});
            row_filled_ = row_width_ + repeat;
        }
        row_width_ += repeat;
    }

    void sheet_row_end() {
        const std::uint64_t room = kMaxRows - std::min(rows_in_sheet_, kMaxRows);
        const std::uint64_t repeat = std::min(row_repeat_, room);
        rows_in_sheet_ += repeat;
        if (repeat == 0) {
            return;
        }
        // Neighbouring empty rows are merged into one entry, so a long empty stretch costs one
        // SheetRow however it was split in the markup.
        if (!sheet_rows_.empty() && sheet_rows_.back().runs.empty() && row_runs_.empty()) {
            sheet_rows_.back().repeat += repeat;
            return;
        }
        // The width stored is row_filled_, not row_width_; otherwise trailing empty cells would
        // widen each record of the sheet.
        sheet_rows_.push_back(SheetRow{std::move(row_runs_), row_filled_, repeat});
        row_runs_.clear();
    }

    // The sheet's rows as CSV records, each filled with empty fields to the widest row; empty rows
    // after the last row with a value are not written.
    void sheet_end() {
        in_sheet_ = false;
        while (!sheet_rows_.empty() && sheet_rows_.back().runs.empty()) {
            sheet_rows_.pop_back();
        }
        std::uint64_t width = 0;
        for (const SheetRow& row : sheet_rows_) {
            width = std::max(width, row.width);
        }
        for (const SheetRow& row : sheet_rows_) {
            for (std::uint64_t r = 0; r < row.repeat; ++r) {
                bool first = true;
                for (const CellRun& run : row.runs) {
                    if (run.value.empty()) {
                        // A gap: its fields are empty, only their separators are written.
                        csv_.separators(static_cast<std::size_t>(first ? run.count - 1 : run.count));
                        first = false;
                        continue;
                    }
                    for (std::uint64_t i = 0; i < run.count; ++i) {
                        if (!first) {
                            csv_.push_back(',');
                        }
                        first = false;
                        csv_.field(run.value);
                    }
                }
                // An empty row between filled ones becomes a bare line end, without separators.
                if (!row.runs.empty()) {
                    csv_.separators(static_cast<std::size_t>(width - row.width));
                }
                csv_.push_back('\n');
            }
        }
        sheet_rows_.clear();
    }

    // Where the value of a sheet cell comes from: Shown takes its paragraphs, Number formats
    // cell_number_, and Stored writes cell_number_ as it is. For Shown, cell_number_ may still
    // hold an earlier cell's value and is not looked at.
    enum class CellKind : unsigned char { Shown, Number, Stored };

    bool styles_;
    // path_ and limits_ are references, so the caller's objects must outlive the handler.
    const std::string& path_;
    const Limits& limits_;
    Kind kind_ = Kind::Unknown;
    bool in_text_ = false;
    std::vector<Frame> frames_;
    std::vector<std::string> paragraphs_;  // open paragraphs, innermost last
    struct SinkFrame {
        Sink kind;
        std::string text;  // a cell's text
    };
    std::vector<SinkFrame> sinks_;
    std::vector<std::vector<std::string>> rows_;  // cells of the open table rows
    std::string body_, boxes_, notes_;
    // Bytes given to the body, boxes and notes so far, line breaks and slide headings included.
    // Sheets do not use it, as csv_ gets the text limit itself.
    std::size_t written_ = 0;
    std::size_t slides_ = 0;
    // Spreadsheets.
    xlsx2txt::CsvText csv_;
    std::size_t sheets_ = 0;
    bool in_sheet_ = false;
    bool in_sheet_cell_ = false;
    std::vector<SheetRow> sheet_rows_;
    std::uint64_t rows_in_sheet_ = 0;
    std::vector<CellRun> row_runs_;
    std::uint64_t row_width_ = 0;   // columns of the row so far
    std::uint64_t row_filled_ = 0;  // columns up to the last one with a value
    std::uint64_t row_repeat_ = 1;
    std::uint64_t cell_repeat_ = 1;
    CellKind cell_kind_ = CellKind::Shown;
    std::string cell_number_;
    std::string cell_value_;
    std::size_t cell_paragraphs_ = 0;
};

// An encrypted package keeps its parts' names but not their XML; the manifest says so.
void check_not_encrypted(const ZipFile& zip) {
    const std::string manifest = "META-INF/manifest.xml";
    if (!zip.has(manifest)) {
        return;
    }
    std::string data;
    if (zip.read_small(manifest, kManifestLimit, data) && data.find("encryption-data") != std::string::npos) {
        throw ExtractError("文档已加密（需要密码），无法读取：" + zip.path());
    }
}

std::string read_package(const ZipFile& zip, const Limits& limits) {
    const std::string& odf_path = zip.path();
    // Has to come before the parts are parsed, so that a locked document is reported as needing a
    // password and not as broken XML.
    check_not_encrypted(zip);
    if (!zip.has("content.xml")) {
        throw ExtractError("不是 OpenDocument 文档：缺少 content.xml：" + odf_path);
    }
    ContentText content(false, odf_path, limits);
    docx2txt_::parse_part(zip, "content.xml", content, limits.whole_part_limit, ZipFile::kDefaultStreamLimit,
                          true);
    std::string headers;
    // The kind is known once content.xml has been parsed, so this part must come second. Headers
    // and footers are read for text documents alone, by a second handler, because the depth, kind
    // and totals of the first belong to its own part.
    if (content.kind() == ContentText::Kind::Text && zip.has("styles.xml")) {
        ContentText styles(true, odf_path, limits);
        docx2txt_::parse_part(zip, "styles.xml", styles, limits.whole_part_limit,
                              ZipFile::kDefaultStreamLimit, true);
        headers = styles.take_lines();
    }
    return content.text(headers);
}

}  // namespace

// The package limit applies when the archive is opened; the limits on parts and text apply while
// it is read.
std::string odf2txt_with_limits(const std::string& odf_path, const Limits& limits) {
    const ZipFile zip(odf_path, limits.package_limit);
    return read_package(zip, limits);
}

// Reads a package held in memory, with default limits. `name` takes the place of the path in error
// messages. Reading is finished on return and the result owns its text, so `bytes` need last no
// longer than the call.
std::string from_bytes(std::string_view bytes, const std::string& name) {
    const Limits limits;
    const ZipFile zip(name, bytes, limits.package_limit);
    return read_package(zip, limits);
}

std::string process(const std::string& odf_path) {
    return odf2txt_with_limits(odf_path, Limits{});
}

}  // namespace qutils::odf2txt
