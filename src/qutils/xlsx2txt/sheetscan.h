// A small streaming scanner for the XML of worksheets: elements, attributes, character data, the
// predefined entities, character references, CDATA sections, comments and processing instructions,
// in UTF-8. It reads its input in pieces, so memory stays bounded however large the part is.
//
// It is deliberately narrow. Anything it does not handle or cannot prove well-formed (a DTD, another
// encoding, an unknown entity, a broken tag, invalid UTF-8, mismatched end tags) makes scan() return
// false, and the caller parses the part again with a full XML parser, which either reads it or reports
// the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qutils::xlsx2txt {

struct XmlAttribute {
    std::string_view name;   // local name (prefix removed)
    std::string_view value;  // entities and references replaced, white space normalised
};

class XmlEvents {
  public:
    virtual ~XmlEvents() = default;
    // Element names are local names (prefix removed). Attributes declaring namespaces are not reported.
    virtual void start(std::string_view name, const XmlAttribute* attributes, std::size_t count) = 0;
    virtual void end(std::string_view name) = 0;
    // Character data, possibly in several pieces; line ends normalised to "\n".
    virtual void text(const char* data, std::size_t size) = 0;
    // A comment, processing instruction or CDATA section starts here (its text, if any, follows).
    virtual void markup() {}
};

class XmlScanner {
  public:
    // Reads up to `size` bytes into `buffer`; 0 at the end.
    using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;

    // Longest tag (with its attributes) accepted; a longer one makes scan() give up.
    static constexpr std::size_t kMaxTag = 1u << 20;

    // Scans the whole input. True when it was read completely; false when the input needs the full
    // parser (events may already have been delivered). Exceptions from `events` or `read` propagate.
    bool scan(const Reader& read, XmlEvents& events);

    // Bytes taken from the reader so far.
    std::uint64_t bytes_read() const { return bytes_read_; }

  private:
    bool refill();
    bool parse_tag(std::size_t& pos);
    bool parse_text(std::size_t& pos);
    bool decode_reference(const char*& p, const char* end, std::string& out);

    const Reader* read_ = nullptr;
    XmlEvents* events_ = nullptr;
    std::string buffer_;
    std::size_t end_ = 0;        // bytes held in buffer_
    std::size_t valid_end_ = 0;  // bytes of buffer_ checked as UTF-8; scanning never passes it
    bool eof_ = false;
    std::uint64_t bytes_read_ = 0;

    std::vector<std::string> open_;  // names of open elements, as written (with prefix)
    std::vector<XmlAttribute> attributes_;
    std::deque<std::string> values_;               // decoded attribute values that needed a copy
    std::set<std::string, std::less<>> prefixes_;  // namespace prefixes declared so far
    std::vector<std::string_view> pending_prefixes_, qualified_, declarations_;
    std::string scratch_;
    bool first_token_ = true;
    bool root_seen_ = false;
    bool root_closed_ = false;
};

}  // namespace qutils::xlsx2txt
