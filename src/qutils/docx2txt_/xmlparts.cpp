#include "qutils/docx2txt_/xmlparts.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "qutils/common.h"
#include "qutils/saxguard.h"

namespace qutils::docx2txt_ {

namespace {

std::string_view local_part(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

class TreeElement final : public XmlElement {
  public:
    pugi::xml_node node;

    std::string_view plain(std::string_view local) const override {
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            if (!std::strchr(a.name(), ':') && local == a.name()) {
                return a.value();
            }
        }
        return {};
    }
    std::string_view qualified(std::string_view local) const override {
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            if (std::strchr(a.name(), ':') && local == local_part(a.name())) {
                return a.value();
            }
        }
        return {};
    }
};

const char* text_of(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

[[noreturn]] void refuse_dtd(const std::string& name, const std::string& path) {
    throw ExtractError("XML 部件含有 DTD，拒绝处理 " + name + "：" + path);
}

// Streams a part through libxml2's SAX parser, fed from the zip stream in pieces, and turns its
// callbacks into handler events. Failures inside callbacks (the handler's, a DTD) are kept, the parser
// stopped, and raised once control is back in C++.
class SaxStream final : public XmlElement {
  public:
    SaxStream(XmlHandler& handler, const std::string& name, const std::string& path)
        : handler_(handler), name_(name), path_(path) {}

    void run(ZipFile::Stream& stream) {
        // Called on "<!DOCTYPE", before the declarations inside it are read: a part of a package has no
        // DTD, and refusing it here keeps entity expansion out altogether. No limit on nesting: shapes
        // nest in groups to any depth, and each walker sets its own bound. Without a DTD there is no
        // entity to expand, so lifting libxml2's size limits costs no protection; every part is bounded
        // by the package's inflated total.
        PushParser owner =
            make_push_parser({&on_start, &on_end, &on_characters, &on_dtd, &on_error}, this, XML_PARSE_HUGE);
        if (!owner) {
            throw ExtractError("无法创建 XML 解析器：" + path_);
        }
        ctxt_ = owner.get();
        guard_.attach(ctxt_);
        char buffer[64 * 1024];
        for (;;) {
            const std::size_t n = stream.read(buffer, sizeof buffer);
            const int rc = xmlParseChunk(ctxt_, buffer, static_cast<int>(n), n == 0 ? 1 : 0);
            guard_.rethrow();
            if (rc != 0 || !ctxt_->wellFormed) {
                throw ExtractError("XML 部件格式错误 " + name_ + "（" +
                                   (message_.empty() ? "未知错误" : message_) + "）：" + path_);
            }
            if (n == 0) {
                return;
            }
        }
    }

    std::string_view plain(std::string_view local) const override { return find(local, false); }
    std::string_view qualified(std::string_view local) const override { return find(local, true); }

  private:
    static SaxStream& self(void* context) { return *static_cast<SaxStream*>(context); }

    template <typename F>
    void guarded(F&& f) {
        guard_.run(std::forward<F>(f));
    }

    static void on_start(void* context, const xmlChar* local, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int count, int, const xmlChar** attributes) {
        SaxStream& s = self(context);
        if (s.skipping_ > 0) {
            ++s.skipping_;
            return;
        }
        s.guarded([&] {
            s.attributes_ = attributes;
            s.attribute_count_ = count;
            if (!s.handler_.start(local_part(text_of(local)), s)) {
                s.skipping_ = 1;
            }
        });
    }
    static void on_end(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        SaxStream& s = self(context);
        if (s.skipping_ > 0) {
            --s.skipping_;
            return;
        }
        s.guarded([&] { s.handler_.end(); });
    }
    static void on_characters(void* context, const xmlChar* data, int size) {
        SaxStream& s = self(context);
        if (s.skipping_ == 0) {
            s.guarded(
                [&] { s.handler_.text(std::string_view(text_of(data), static_cast<std::size_t>(size))); });
        }
    }
    static void on_dtd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        SaxStream& s = self(context);
        s.guarded([&] { refuse_dtd(s.name_, s.path_); });
    }
    static void on_error(void* context, xmlErrorPtr error) {
        SaxStream& s = self(context);
        // Namespace errors are not fatal; the message worth showing is the one that stopped the parser.
        if (!error || !error->message || error->level != XML_ERR_FATAL || !s.message_.empty()) {
            return;
        }
        s.message_ = error->message;
        while (!s.message_.empty() && (s.message_.back() == '\n' || s.message_.back() == ' ')) {
            s.message_.pop_back();
        }
        if (error->line > 0) {
            s.message_ += "，第 " + std::to_string(error->line) + " 行";
        }
    }

    // Attribute values come without entity replacement, in which libxml2 writes a "&" as "&#38;".
    std::string_view find(std::string_view local, bool prefixed) const {
        for (int i = 0; i < attribute_count_; ++i) {
            const xmlChar* const* a = attributes_ + 5 * i;
            if ((a[1] != nullptr) != prefixed || local != text_of(a[0])) {
                continue;
            }
            const std::string_view raw(text_of(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            if (raw.find("&#38;") == std::string_view::npos) {
                return raw;
            }
            value_.clear();
            for (std::size_t at = 0; at < raw.size();) {
                if (raw.compare(at, 5, "&#38;") == 0) {
                    value_ += '&';
                    at += 5;
                } else {
                    value_ += raw[at++];
                }
            }
            return value_;
        }
        return {};
    }

    XmlHandler& handler_;
    const std::string& name_;
    const std::string& path_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    SaxGuard guard_;
    std::string message_;
    std::size_t skipping_ = 0;  // elements open inside one whose content is skipped
    const xmlChar** attributes_ = nullptr;
    int attribute_count_ = 0;
    mutable std::string value_;
};

}  // namespace

void walk_tree(const pugi::xml_node& root, XmlHandler& handler) {
    const bool whole = root.type() == pugi::node_document;
    pugi::xml_node node = whole ? root.first_child() : root;
    TreeElement element;
    // Depth first without recursion, so that no nesting depth can exhaust the thread's stack.
    while (node) {
        const pugi::xml_node_type type = node.type();
        if (type == pugi::node_element) {
            element.node = node;
            if (handler.start(local_part(node.name()), element)) {
                if (pugi::xml_node first = node.first_child()) {
                    node = first;
                    continue;
                }
                handler.end();
            }
        } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            handler.text(node.value());
        }
        // On to the next sibling, closing the elements left on the way up.
        for (;;) {
            if (node == root) {
                return;
            }
            if (pugi::xml_node next = node.next_sibling()) {
                node = next;
                break;
            }
            node = node.parent();
            if (whole && node == root) {
                return;
            }
            handler.end();
        }
    }
}

std::uint64_t parse_part(const ZipFile& zip, const std::string& name, XmlHandler& handler,
                         std::uint64_t whole_limit, std::uint64_t limit, bool blank_text) {
    std::string xml;
    if (zip.read_small(name, std::min(whole_limit, limit), xml)) {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
            xml.data(), xml.size(),
            pugi::parse_default | (blank_text ? pugi::parse_ws_pcdata : pugi::parse_ws_pcdata_single) |
                pugi::parse_doctype,
            pugi::encoding_auto);
        if (!parsed) {
            throw ExtractError("XML 部件格式错误 " + name + "（" + parsed.description() + "，位置 " +
                               std::to_string(parsed.offset) + "）：" + zip.path());
        }
        for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_doctype) {
                refuse_dtd(name, zip.path());
            }
        }
        handler.whole_part(xml.size());
        walk_tree(doc, handler);
        return xml.size();
    }
    auto stream = zip.open(name, limit);
    SaxStream(handler, name, zip.path()).run(*stream);
    return stream->inflated();
}

}  // namespace qutils::docx2txt_
