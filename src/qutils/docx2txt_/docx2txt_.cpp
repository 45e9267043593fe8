#include "qutils/docx2txt_/docx2txt_.h"

#include <pugixml.hpp>

#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <vector>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/package.h"
#include "qutils/xmlnode.h"
#include "qutils/zipfile.h"

namespace qutils::docx2txt_ {

namespace {

const char* const kRelOfficeDocument = "/officeDocument";

using xml::is;
using xml::local_name;

class Walker {
  public:
    explicit Walker(const std::string& part) : part_(part) {}

    // Paragraphs and tables of a block container (body, cell, text box, header, note).
    void blocks(const pugi::xml_node& parent, std::string& out, int depth) {
        guard(depth);
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (is(child, "p")) {
                paragraph(child, out, depth + 1);
                out.push_back('\n');
            } else if (is(child, "tbl")) {
                table(child, out, depth + 1);
            } else if (is(child, "AlternateContent")) {
                blocks(choice(child), out, depth + 1);
            } else if (is(child, "sectPr") || is(child, "del") || is(child, "moveFrom") ||
                       is(child, "tblPr") || is(child, "tcPr") || is(child, "trPr")) {
                continue;
            } else {
                blocks(child, out, depth + 1);  // sdt, sdtContent, customXml, ins, moveTo and the like
            }
        }
    }

    // Text boxes met on the way, each as its own block text, in the order they were found.
    std::vector<std::string> boxes;

  private:
    void guard(int depth) const {
        if (depth > kMaxDepth) {
            throw ExtractError("文档部件嵌套过深（超过 " + std::to_string(kMaxDepth) + " 层）：" + part_);
        }
    }

    // The first mc:Choice of an alternate-content block; the fallback repeats the same content.
    static pugi::xml_node choice(const pugi::xml_node& alternate) {
        for (pugi::xml_node child = alternate.first_child(); child; child = child.next_sibling()) {
            if (is(child, "Choice")) {
                return child;
            }
        }
        for (pugi::xml_node child = alternate.first_child(); child; child = child.next_sibling()) {
            if (is(child, "Fallback")) {
                return child;
            }
        }
        return {};
    }

    void table(const pugi::xml_node& tbl, std::string& out, int depth) {
        guard(depth);
        for (pugi::xml_node child = tbl.first_child(); child; child = child.next_sibling()) {
            if (is(child, "tr")) {
                std::string row;
                bool first = true;
                cells(child, row, first, depth + 1);
                out += row;
                out.push_back('\n');
            } else if (is(child, "sdt") || is(child, "sdtContent") || is(child, "customXml") ||
                       is(child, "ins") || is(child, "moveTo")) {
                table(child, out, depth + 1);
            }
        }
    }

    void cells(const pugi::xml_node& tr, std::string& row, bool& first, int depth) {
        guard(depth);
        for (pugi::xml_node child = tr.first_child(); child; child = child.next_sibling()) {
            if (is(child, "tc")) {
                if (!first) {
                    row.push_back('\t');
                }
                first = false;
                std::string cell;
                blocks(child, cell, depth + 1);
                // A cell's paragraphs and nested rows stay on the row's line.
                while (!cell.empty() && cell.back() == '\n') {
                    cell.pop_back();
                }
                for (char& c : cell) {
                    if (c == '\n') {
                        c = ' ';
                    }
                }
                row += cell;
            } else if (is(child, "sdt") || is(child, "sdtContent") || is(child, "customXml") ||
                       is(child, "ins") || is(child, "moveTo")) {
                cells(child, row, first, depth + 1);
            }
        }
    }

    // Inline content of a paragraph.
    void paragraph(const pugi::xml_node& parent, std::string& out, int depth) {
        guard(depth);
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            const char* name = local_name(child);
            if (!std::strcmp(name, "t")) {
                out += child.text().get();
            } else if (!std::strcmp(name, "tab") || !std::strcmp(name, "ptab")) {
                out.push_back('\t');
            } else if (!std::strcmp(name, "br") || !std::strcmp(name, "cr")) {
                out.push_back('\n');
            } else if (!std::strcmp(name, "noBreakHyphen")) {
                out.push_back('-');
            } else if (!std::strcmp(name, "txbxContent")) {
                std::string box;
                blocks(child, box, depth + 1);
                boxes.push_back(std::move(box));
            } else if (!std::strcmp(name, "AlternateContent")) {
                paragraph(choice(child), out, depth + 1);
            } else if (!std::strcmp(name, "del") || !std::strcmp(name, "moveFrom") ||
                       !std::strcmp(name, "delText") || !std::strcmp(name, "instrText") ||
                       !std::strcmp(name, "delInstrText") || !std::strcmp(name, "pPr") ||
                       !std::strcmp(name, "rPr") || !std::strcmp(name, "sectPr")) {
                continue;
            } else {
                // r, ins, moveTo, hyperlink, fldSimple, smartTag, sdt, drawing, pict, oMath and the like.
                paragraph(child, out, depth + 1);
            }
        }
    }

    std::string part_;
};

// A part's XML and the tree parsed in place over it.
struct Part {
    std::string xml;
    pugi::xml_document doc;
};

std::unique_ptr<Part> parse_part(const ZipFile& zip, const std::string& name, std::uint64_t& budget) {
    auto part = std::make_unique<Part>();
    part->xml = read_part(zip, name, budget);
    const pugi::xml_parse_result parsed = part->doc.load_buffer_inplace(
        &part->xml[0], part->xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
        pugi::encoding_auto);
    if (!parsed) {
        throw ExtractError("文档部件 XML 格式错误 " + name + "（" + parsed.description() + "，位置 " +
                           std::to_string(parsed.offset) + "）：" + zip.path());
    }
    return part;
}

// A note part: every note except the separators that Word keeps there.
void notes(Walker& walker, const pugi::xml_node& root, std::string& out) {
    for (pugi::xml_node note = root.first_child(); note; note = note.next_sibling()) {
        const std::string type = note.attribute("w:type").value();
        if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") {
            continue;
        }
        walker.blocks(note, out, 1);
    }
}

}  // namespace

std::string docx2txt(const std::string& docx_path) {
    check_not_ole(docx_path);
    ZipFile zip(docx_path);
    std::uint64_t budget = kPartBudget;

    const std::string main = main_part(zip, kRelOfficeDocument, "word/document.xml", budget);
    if (!zip.has(main)) {
        throw ExtractError("文档缺少正文部件 " + main + "：" + docx_path);
    }
    const std::vector<Relationship> rels = relationships(zip, main, budget);

    std::string text;
    {
        const auto part = parse_part(zip, main, budget);
        const pugi::xml_node root = part->doc.document_element();
        pugi::xml_node body;
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (is(child, "body")) {
                body = child;
            }
        }
        if (!is(root, "document") || !body) {
            throw ExtractError("文档正文部件没有 body 元素：" + docx_path);
        }
        // The text is shorter than its markup: one allocation instead of a doubling series of copies;
        // the pages never written are never touched.
        text.reserve(part->xml.size());
        Walker walker(main);
        walker.blocks(body, text, 1);
        for (const std::string& box : walker.boxes) {
            text += box;
        }
    }

    // Headers, footers, footnotes and endnotes, in that order; each kind in the order of the
    // document's relationships.
    for (const char* kind : {"/header", "/footer", "/footnotes", "/endnotes"}) {
        for (const Relationship& rel : rels) {
            if (!ends_with(rel.type, kind) || rel.external || !zip.has(rel.target)) {
                continue;
            }
            const auto part = parse_part(zip, rel.target, budget);
            const pugi::xml_document& doc = part->doc;
            Walker walker(rel.target);
            if (std::strcmp(kind, "/footnotes") == 0 || std::strcmp(kind, "/endnotes") == 0) {
                notes(walker, doc.document_element(), text);
            } else {
                walker.blocks(doc.document_element(), text, 1);
            }
            for (const std::string& box : walker.boxes) {
                text += box;
            }
        }
    }
    return text;
}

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
