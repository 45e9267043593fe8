// Reads the slide text of a PPTX package straight from its XML parts: presentation.xml gives the slide
// order, each slide's shape tree gives the shapes in order. Notes, layouts and masters are never read.
#include "qutils/pptx2txt/pptx2txt.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/xmlnode.h"
#include "qutils/zipfile.h"

namespace qutils::pptx2txt {

namespace {

// Real slides are well under a megabyte; a part past this is a decompression bomb, and pugixml's tree
// takes a few times the text's size.
constexpr std::uint64_t kPartLimit = 64ull << 20;
// All parts of one presentation together.
constexpr std::uint64_t kPackageLimit = 512ull << 20;

using xml::child;
using xml::is;
using xml::local_name;

// The relationship id attribute (r:id, whatever the prefix).
const char* relationship_id(const pugi::xml_node& node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        const char* colon = std::strrchr(name, ':');
        if (colon && std::strcmp(colon + 1, "id") == 0) {
            return a.value();
        }
    }
    return "";
}

bool white(UChar32 c) {
    return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// A run's text, a line break, or a field's text, in document order.
std::string paragraph_text(const pugi::xml_node& p) {
    std::string text;
    for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
        if (is(c, "r") || is(c, "fld")) {
            for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
                if (is(t, "t")) {
                    text += t.text().get();
                }
            }
        } else if (is(c, "br")) {
            text += '\n';
        }
    }
    return text;
}

void add_paragraphs(const pugi::xml_node& tx_body, std::vector<std::string>& out) {
    for (pugi::xml_node p = tx_body.first_child(); p; p = p.next_sibling()) {
        if (is(p, "p")) {
            std::string text = trim_white_space(paragraph_text(p));
            if (!text.empty()) {
                out.push_back(std::move(text));
            }
        }
    }
}

// graphicFrame > graphic > graphicData > tbl
pugi::xml_node table_of(const pugi::xml_node& frame) {
    return child(child(child(frame, "graphic"), "graphicData"), "tbl");
}

void add_table(const pugi::xml_node& tbl, std::vector<std::string>& out) {
    for (pugi::xml_node tr = tbl.first_child(); tr; tr = tr.next_sibling()) {
        if (!is(tr, "tr")) {
            continue;
        }
        for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
            if (!is(tc, "tc")) {
                continue;
            }
            // A cell's text: its paragraphs joined with LF.
            std::string text;
            bool first = true;
            const pugi::xml_node body = child(tc, "txBody");
            for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
                if (is(p, "p")) {
                    if (!first) {
                        text += '\n';
                    }
                    first = false;
                    text += paragraph_text(p);
                }
            }
            text = trim_white_space(text);
            if (!text.empty()) {
                out.push_back(std::move(text));
            }
        }
    }
}

// Markup-compatibility blocks wrap shapes that use newer features; the first choice holds them.
pugi::xml_node alternate_content_body(const pugi::xml_node& node) {
    pugi::xml_node choice = child(node, "Choice");
    return choice ? choice : child(node, "Fallback");
}

std::string slide_heading(std::size_t number) {
    return "\n第" + std::to_string(number) + "页";
}

class Package {
  public:
    explicit Package(const std::string& path) : zip_(path), path_(path) {}

    pugi::xml_document parse(const std::string& part) {
        std::string data;
        try {
            data = zip_.read(part, kPartLimit);
        } catch (const ExtractError& e) {
            const std::string what = e.what();
            if (what.find(path_) != std::string::npos) {
                throw;
            }
            throw ExtractError(what + "：" + path_);
        }
        total_ += data.size();
        if (total_ > kPackageLimit) {
            throw ExtractError("演示文稿解压后超过 " + std::to_string(kPackageLimit >> 20) +
                               " MB，疑似压缩炸弹：" + path_);
        }
        pugi::xml_document doc;
        const pugi::xml_parse_result result =
            doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result) {
            throw ExtractError("演示文稿部件 " + part + " 不是有效的 XML（" + result.description() +
                               "，偏移 " + std::to_string(result.offset) + "）：" + path_);
        }
        return doc;
    }

    bool has(const std::string& part) const { return zip_.has(part); }

    // Relationship id -> part name, for the part `source` (e.g. "ppt/presentation.xml").
    std::map<std::string, std::string> relationships(const std::string& source) {
        const std::size_t slash = source.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
        const std::string rels = folder + "_rels/" + source.substr(slash + 1) + ".rels";
        std::map<std::string, std::string> map;
        if (!zip_.has(rels)) {
            return map;
        }
        const pugi::xml_document doc = parse(rels);
        for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
            if (is(r, "Relationship") && std::strcmp(r.attribute("TargetMode").value(), "External") != 0) {
                map[r.attribute("Id").value()] = resolve_member(folder, r.attribute("Target").value());
            }
        }
        return map;
    }

  private:
    ZipFile zip_;
    std::string path_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::string trim_white_space(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !white(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !white(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string> treat_shape(const pugi::xml_node& shape) {
    std::vector<std::string> out;
    // Groups nest to any depth; a stack of sibling cursors walks them without recursion, so that a
    // hostile nesting depth cannot exhaust the thread's stack.
    std::vector<pugi::xml_node> cursors{shape};
    bool top = true;
    while (!cursors.empty()) {
        const pugi::xml_node node = cursors.back();
        if (!node) {
            cursors.pop_back();
            continue;
        }
        cursors.back() = top ? pugi::xml_node() : node.next_sibling();
        top = false;
        if (is(node, "sp")) {
            add_paragraphs(child(node, "txBody"), out);
        } else if (is(node, "graphicFrame")) {
            add_table(table_of(node), out);
        } else if (is(node, "grpSp")) {
            cursors.push_back(node.first_child());
        } else if (is(node, "AlternateContent")) {
            cursors.push_back(alternate_content_body(node).first_child());
        }
        // Pictures, connectors, charts, media: no text.
    }
    return out;
}

std::string pptx2txt(const std::string& pptx_path) {
    Package package(pptx_path);

    // The main part is named by the package relationships; every producer calls it presentation.xml.
    std::string main_part = "ppt/presentation.xml";
    for (const auto& [id, target] : package.relationships("")) {
        (void)id;
        if (target.size() >= 16 && target.compare(target.size() - 16, 16, "presentation.xml") == 0) {
            main_part = target;
        }
    }
    if (!package.has(main_part)) {
        throw ExtractError("不是演示文稿：缺少 " + main_part + "：" + pptx_path);
    }
    const pugi::xml_document presentation = package.parse(main_part);
    const auto rels = package.relationships(main_part);

    std::string text;
    std::size_t number = 0;
    const pugi::xml_node list = child(presentation.document_element(), "sldIdLst");
    for (pugi::xml_node id = list.first_child(); id; id = id.next_sibling()) {
        if (!is(id, "sldId")) {
            continue;
        }
        const auto found = rels.find(relationship_id(id));
        if (found == rels.end()) {
            throw ExtractError("演示文稿的幻灯片列表引用了不存在的部件：" + pptx_path);
        }
        const pugi::xml_document slide = package.parse(found->second);
        if (++number > 1) {
            text += '\n';
        }
        text += slide_heading(number);
        const pugi::xml_node tree = child(child(slide.document_element(), "cSld"), "spTree");
        for (pugi::xml_node shape = tree.first_child(); shape; shape = shape.next_sibling()) {
            for (const std::string& element : treat_shape(shape)) {
                text += '\n';
                text += element;
            }
        }
    }
    return text;
}

std::string pptx2txt_win32(const std::string& pptx_path, const std::string& temp_pptx_path,
                           int limit_office_time) {
    return com::watchdog_convert(com::Getter::PowerPoint, pptx_path, temp_pptx_path, limit_office_time,
                                 &pptx2txt);
}

std::string process(const std::string& pptx_path, const std::string& temp_pptx_path, int limit_office_time) {
    return com::read_else_convert(
        pptx_path, [&] { return pptx2txt(pptx_path); },
        [&] { return pptx2txt_win32(pptx_path, temp_pptx_path, limit_office_time); });
}

}  // namespace qutils::pptx2txt
