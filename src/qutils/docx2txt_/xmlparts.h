// Office Open XML parts as a stream of events (element start, character data, element end), so that the
// .docx and .pptx readers (and the relationship parts of every package) walk a part the same way
// whatever its size. A small part is inflated and parsed whole by pugixml, which is fast; a large one (a
// 200 MB document.xml) is parsed by libxml2's SAX parser while it is being inflated, as worksheets are,
// so that neither the part nor a tree over it is ever held in memory. The events are the same either
// way, so the size of a part never changes its text. A DTD is refused either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qutils/zipfile.h"

namespace pugi {
class xml_node;
}

namespace qutils::docx2txt_ {

// Parts that inflate to at most this are parsed whole: pugixml's tree costs a few times the part's size,
// which at this size stays within a few tens of MB. Larger parts are streamed.
inline constexpr std::uint64_t kWholePartLimit = 8ull << 20;

// The element being started, for looking up its attributes. Names are local names (prefix removed),
// since producers choose their own prefixes.
class XmlElement {
  public:
    // The value of the attribute without a prefix named `local` ("" when there is none).
    virtual std::string_view plain(std::string_view local) const = 0;
    // The value of the first attribute with a prefix whose local name is `local` (r:id, w:type).
    virtual std::string_view qualified(std::string_view local) const = 0;

  protected:
    ~XmlElement() = default;
};

class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    // An element, by its local name. Returning false skips its content: no events for anything inside
    // it, and no end() for it.
    virtual bool start(std::string_view name, const XmlElement& element) = 0;
    virtual void end() = 0;
    // Character data (CDATA sections included) inside an element that was entered, possibly in several
    // pieces. White space alone between elements is not reported.
    virtual void text(std::string_view data) = 0;
    // Before the events of a part parsed whole: its inflated size.
    virtual void whole_part(std::size_t /*bytes*/) {}
};

// Delivers the events of member `name` of `zip`: parsed whole when it inflates to at most
// `whole_limit` bytes, else streamed. Returns the bytes inflated. Raises ExtractError naming the part
// and the package when the part is missing or damaged, inflates past `limit` (or past what is left of
// the archive's total), is not well-formed XML or holds a DTD; exceptions of `handler` pass through.
// Nesting is not bounded here: each handler bounds what it follows. `blank_text`: white space alone
// between elements is reported too, parsed whole or streamed (OpenDocument keeps the blank between two
// spans as such a node; Office Open XML has none that matter).
std::uint64_t parse_part(const ZipFile& zip, const std::string& name, XmlHandler& handler,
                         std::uint64_t whole_limit = kWholePartLimit,
                         std::uint64_t limit = ZipFile::kDefaultStreamLimit, bool blank_text = false);

// The events of `node` and everything inside it; of its children when it is a document node.
void walk_tree(const pugi::xml_node& node, XmlHandler& handler);

}  // namespace qutils::docx2txt_
