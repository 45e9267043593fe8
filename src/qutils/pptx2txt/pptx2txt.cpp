// Reads the slide text of a PPTX package straight from its XML parts: presentation.xml gives the slide
// order, each slide's shape tree gives the shapes in order. Notes, layouts and masters are never read.
// Slides are walked as events (docx2txt_/xmlparts.h), so that a large slide is streamed, never held
// whole with a tree over it.
#include "qutils/pptx2txt/pptx2txt.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/package.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::pptx2txt {

namespace {

using docx2txt_::XmlElement;
using docx2txt_::XmlHandler;

// The presentation part and relationship parts are short lists; one past this is a decompression
// bomb. Slides are bounded only by what the whole package may inflate to.
constexpr std::uint64_t kListPartLimit = 64ull << 20;

bool white(UChar32 c) {
    return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F);
}

std::string slide_heading(std::size_t number) {
    return "\n第" + std::to_string(number) + "页";
}

// The texts of shapes, from their events: what treat_shape says, in one pass that needs no tree, so
// that a slide of any size can be streamed. A paragraph's text is its runs' and fields' text with its
// line breaks; a table cell's text is its paragraphs joined with LF.
class ShapeText : public XmlHandler {
  public:
    // Where the texts go: `sink` gets each text in order.
    using Sink = void (*)(void* context, std::string&& text);

    // `slide`: the events are those of a whole slide part, whose shapes are the children of its first
    // cSld's first spTree; otherwise they are those of one shape element.
    ShapeText(bool slide, Sink sink, void* context, std::size_t text_limit, const std::string& path)
        : slide_(slide), sink_(sink), context_(context), text_limit_(text_limit), path_(path) {}

    bool start(std::string_view name, const XmlElement&) override {
        if (frames_.empty()) {
            push(slide_ ? Context::SlideRoot : Context::Shapes);
            if (!slide_) {
                return shape(name);
            }
            return true;
        }
        Frame& top = frames_.back();
        switch (top.context) {
            case Context::SlideRoot:
                return first_child(top, name, "cSld", Context::CommonSlide);
            case Context::CommonSlide:
                return first_child(top, name, "spTree", Context::Shapes);
            case Context::Shapes:
                return shape(name);
            case Context::Alternate:
                // Markup-compatibility blocks wrap shapes that use newer features; the first choice
                // holds them.
                if ((name == "Choice" || name == "Fallback") && !top.taken) {
                    top.taken = true;
                    push(Context::Shapes);
                    return true;
                }
                return false;
            case Context::Shape:
                return first_child(top, name, "txBody", Context::TextBody);
            case Context::TextBody:
                if (name == "p") {
                    para_.clear();
                    push(Context::Paragraph, End::Paragraph);
                    return true;
                }
                return false;
            case Context::Paragraph:
                if (name == "r" || name == "fld") {
                    push(Context::Run);
                    return true;
                }
                if (name == "br") {
                    add('\n');
                }
                return false;
            case Context::Run:
                if (name == "t") {
                    push(Context::Text);
                    return true;
                }
                return false;
            case Context::Text:
                return false;
            case Context::Frame:  // graphicFrame > graphic > graphicData > tbl
                return first_child(top, name, "graphic", Context::Graphic);
            case Context::Graphic:
                return first_child(top, name, "graphicData", Context::GraphicData);
            case Context::GraphicData:
                return first_child(top, name, "tbl", Context::Table);
            case Context::Table:
                if (name == "tr") {
                    push(Context::Row);
                    return true;
                }
                return false;
            case Context::Row:
                if (name == "tc") {
                    para_.clear();
                    push(Context::Cell, End::Cell);
                    return true;
                }
                return false;
            case Context::Cell:
                return first_child(top, name, "txBody", Context::CellBody);
            case Context::CellBody:
                if (name == "p") {
                    if (!top.taken) {
                        top.taken = true;
                    } else {
                        add('\n');
                    }
                    push(Context::Paragraph);
                    return true;
                }
                return false;
        }
        return false;
    }

    void end() override {
        const End end = frames_.back().end;
        frames_.pop_back();
        if (end != End::None) {
            // A paragraph of a text frame, or a table cell: trimmed, and kept when not empty.
            std::string text = trim_white_space(para_);
            if (!text.empty()) {
                sink_(context_, std::move(text));
            }
        }
    }

    void text(std::string_view data) override {
        if (!frames_.empty() && frames_.back().context == Context::Text) {
            check_text_size(para_.size() + data.size(), path_, text_limit_);
            para_.append(data);
        }
    }

  private:
    enum class Context : unsigned char {
        SlideRoot,
        CommonSlide,
        Shapes,
        Alternate,
        Shape,
        TextBody,
        Paragraph,
        Run,
        Text,
        Frame,
        Graphic,
        GraphicData,
        Table,
        Row,
        Cell,
        CellBody
    };
    enum class End : unsigned char { None, Paragraph, Cell };
    struct Frame {
        Context context;
        End end;
        bool taken = false;  // the child sought was found (or, in a cell body, a paragraph was)
    };

    void push(Context context, End end = End::None) { frames_.push_back(Frame{context, end}); }

    // Enters the first child named `wanted` of the element of `top`, and nothing else.
    bool first_child(Frame& top, std::string_view name, std::string_view wanted, Context context) {
        if (top.taken || name != wanted) {
            return false;
        }
        top.taken = true;
        push(context);
        return true;
    }

    // One shape of a shape tree or group: a text frame, a table, a group, or nothing with text.
    bool shape(std::string_view name) {
        if (name == "sp") {
            push(Context::Shape);
        } else if (name == "graphicFrame") {
            push(Context::Frame);
        } else if (name == "grpSp") {
            push(Context::Shapes);
        } else if (name == "AlternateContent") {
            push(Context::Alternate);
        } else {
            return false;  // pictures, connectors, charts, media: no text
        }
        return true;
    }

    void add(char c) {
        check_text_size(para_.size() + 1, path_, text_limit_);
        para_.push_back(c);
    }

    bool slide_;
    Sink sink_;
    void* context_;
    std::size_t text_limit_;
    const std::string& path_;
    std::vector<Frame> frames_;
    std::string para_;  // the paragraph or cell being read
};

// The r:id of every sldId of the first sldIdLst, in order.
class SlideList : public XmlHandler {
  public:
    std::vector<std::string> ids;

    bool start(std::string_view name, const XmlElement& element) override {
        switch (depth_) {
            case 0:
                break;
            case 1:
                if (name != "sldIdLst" || seen_) {
                    return false;
                }
                seen_ = true;
                break;
            default:
                if (name == "sldId") {
                    ids.emplace_back(element.qualified("id"));
                }
                return false;
        }
        ++depth_;
        return true;
    }
    void end() override { --depth_; }
    void text(std::string_view) override {}

  private:
    int depth_ = 0;
    bool seen_ = false;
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
    const std::string no_path;
    ShapeText walker(
        false,
        [](void* list, std::string&& text) {
            static_cast<std::vector<std::string>*>(list)->push_back(std::move(text));
        },
        &out, kTextLimit, no_path);
    docx2txt_::walk_tree(shape, walker);
    return out;
}

std::string pptx2txt(const std::string& pptx_path) {
    return pptx2txt_with_limits(pptx_path, Limits{});
}

namespace {

std::string read_package(const ZipFile& zip, const Limits& limits) {
    const std::string& pptx_path = zip.path();

    // The main part is named by the package relationships; every producer calls it presentation.xml.
    std::string main_part = "ppt/presentation.xml";
    std::uint64_t budget = kListPartLimit;
    for (const docx2txt_::Relationship& rel : docx2txt_::relationships(zip, "", budget)) {
        if (!rel.external && docx2txt_::ends_with(rel.target, "presentation.xml")) {
            main_part = rel.target;
        }
    }
    if (!zip.has(main_part)) {
        throw ExtractError("不是演示文稿：缺少 " + main_part + "：" + pptx_path);
    }
    SlideList slides;
    docx2txt_::parse_part(zip, main_part, slides, limits.whole_part_limit, kListPartLimit);
    std::map<std::string, std::string> targets;
    budget = kListPartLimit;
    for (const docx2txt_::Relationship& rel : docx2txt_::relationships(zip, main_part, budget)) {
        if (!rel.external) {
            targets[rel.id] = rel.target;
        }
    }

    struct Output {
        std::string text;
        std::size_t limit;
        const std::string& path;
    } output{std::string(), limits.text_limit, pptx_path};
    auto append = [](void* context, std::string&& element) {
        auto* o = static_cast<Output*>(context);
        check_text_size(o->text.size() + element.size() + 1, o->path, o->limit);
        o->text += '\n';
        o->text += element;
    };
    std::vector<std::string> parts;
    for (const std::string& id : slides.ids) {
        const auto found = targets.find(id);
        if (found == targets.end()) {
            throw ExtractError("演示文稿的幻灯片列表引用了不存在的部件：" + pptx_path);
        }
        parts.push_back(found->second);
    }
    zip.check_claimed_total(parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            output.text += '\n';
        }
        output.text += slide_heading(i + 1);
        ShapeText walker(true, append, &output, limits.text_limit, pptx_path);
        docx2txt_::parse_part(zip, parts[i], walker, limits.whole_part_limit);
    }
    return std::move(output.text);
}

}  // namespace

std::string pptx2txt_with_limits(const std::string& pptx_path, const Limits& limits) {
    const ZipFile zip(pptx_path, limits.package_limit);
    return read_package(zip, limits);
}

std::string pptx2txt_from_bytes(std::string_view bytes, const std::string& name) {
    const Limits limits;
    const ZipFile zip(name, bytes, limits.package_limit);
    return read_package(zip, limits);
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
