/*
 * Reads XML from a callback in chunks and reports it as start, end, text and markup events,
 * without building a tree. scan() owns the loop: it keeps the unread bytes in one buffer and hands
 * the position to parse_tag or parse_text. Markup cut off at the end of the checked bytes throws
 * Step::NeedMore; scan() then reads more and parses it again from its '<'. Input outside the
 * accepted subset throws Step::Unsupported and makes scan() return false, with the events sent so
 * far not taken back. Names and texts given to events may point into the buffer, so they hold only
 * during the call.
 */
#include "qutils/xlsx2txt/sheetscan.h"

#include <algorithm>
#include <cstring>

namespace qutils::xlsx2txt {

namespace {

// First size of the buffer and the least room added when it grows; refill() offers the reader at
// least half of this.
constexpr std::size_t kChunk = 256 * 1024;

// Thrown rather than returned. NeedMore leaves the position where it was, so the same markup can
// be tried again; Unsupported ends the scan.
enum class Step { Done, NeedMore, Unsupported };

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Characters that end a name.
struct NameEnds {
    bool table[256] = {};
    constexpr NameEnds() {
        for (const char c : {' ', '\n', '\t', '\r', '/', '>', '=', '<', '"', '\'', '&', '?'}) {
            table[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr NameEnds kNameEnds;

// The cast keeps bytes from 0x80 up inside the table where char is signed. Their entries are
// false, so non-ASCII names are read through.
inline bool ends_name(char c) {
    return kNameEnds.table[static_cast<unsigned char>(c)];
}

// A name read at p, with the place of its colon, so that its parts need no second look.
struct QName {
    std::string_view full;
    std::size_t colon = std::string_view::npos;
    bool valid = false;
    std::string_view local() const { return colon == std::string_view::npos ? full : full.substr(colon + 1); }
    std::string_view prefix() const {
        return colon == std::string_view::npos ? std::string_view() : full.substr(0, colon);
    }
};

// Leaves p at the ending character or at `end`. A name that reaches `end` may be cut off, so
// callers make sure another byte follows before they rely on it. x:row has prefix x and local name
// row; a:b:c, :row and row: are not valid.
QName read_name(const char*& p, const char* end) {
    const char* const start = p;
    QName q;
    unsigned colons = 0;
    while (p < end && !ends_name(*p)) {
        if (*p == ':') {
            if (colons++ == 0) {
                q.colon = static_cast<std::size_t>(p - start);
            }
        }
        ++p;
    }
    q.full = std::string_view(start, static_cast<std::size_t>(p - start));
    if (!q.full.empty()) {
        const unsigned char first = static_cast<unsigned char>(q.full[0]);
        q.valid = !((first >= '0' && first <= '9') || first == '-' || first == '.' || first == ':') &&
                  colons <= 1 && q.full.back() != ':';
    }
    return q;
}

// The characters XML 1.0 allows: surrogates, 0xFFFE, 0xFFFF and the control characters other than
// tab, line feed and carriage return are out.
bool valid_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a value that valid_char() accepted; nothing is checked here. 0x20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Checks [from, to) as UTF-8 of XML characters. Returns the end of the checked bytes (before a
// sequence cut off at `to`), or nullptr when the bytes are not acceptable.
const unsigned char* check_utf8(const unsigned char* p, const unsigned char* to) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kControl = 0x2020202020202020ull;
    while (p < to) {
        // Eight plain ASCII characters at a time (no byte of 0x80 or above, none below 0x20).
        while (to - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // Subtracting 0x20 from each byte sets the high bit of one below 0x20: 0x0A becomes
            // 0xEA. A borrow can also flag the byte above it, which only costs a pass through the
            // single-byte path. Tabs and line ends stop the fast loop too and are accepted below.
            if (((w | (w - kControl)) & kHigh) != 0) {
                break;
            }
            p += 8;
        }
        if (p == to) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
                return nullptr;
            }
            ++p;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 could only start overlong two-byte forms, and bytes above F4 would lead past
        // 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return nullptr;
        }
        if (static_cast<std::size_t>(to - p) < n) {
            // A read may end inside a character, such as after E2 82. The bytes present must still
            // be continuation bytes; p is returned at the lead byte so that the next read
            // completes the sequence.
            for (const unsigned char* q = p + 1; q < to; ++q) {
                if ((*q & 0xC0) != 0x80) {
                    return nullptr;
                }
            }
            return p;
        }
        for (std::size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return nullptr;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses longer encodings of small values, such as E0 80 80 for 0, and encoded
        // surrogates, such as ED A0 80 for 0xD800.
        if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || !valid_char(cp)) {
            return nullptr;
        }
        p += n;
    }
    return p;
}

}  // namespace

// Appends input after end_ and moves valid_end_ over the bytes that pass the check; the parsers
// read only up to valid_end_. Growing the buffer can move it, which would leave the parsers'
// pointers dangling, so they throw NeedMore instead of calling this.
bool XmlScanner::refill() {
    if (eof_) {
        return false;
    }
    if (buffer_.size() - end_ < kChunk / 2) {
        buffer_.resize(std::max(buffer_.size() * 2, end_ + kChunk));
    }
    const std::size_t n = (*read_)(&buffer_[end_], buffer_.size() - end_);
    bytes_read_ += n;
    // A read of zero bytes is taken as the end for good, so the reader must not return 0 while
    // more data is to come.
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
    // Starts at valid_end_, not at the new bytes, so that a character split between two reads is
    // checked whole.
    const unsigned char* checked = check_utf8(base + valid_end_, base + end_);
    if (!checked) {
        throw Step::Unsupported;
    }
    valid_end_ = static_cast<std::size_t>(checked - base);
    return true;
}

// On success appends the decoded character to `out` and moves p past the ';'. When it throws, p is
// unchanged.
bool XmlScanner::decode_reference(const char*& p, const char* end, std::string& out) {
    // p is at '&'.
    const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
    if (!semi) {
        // An accepted reference has at most 14 bytes, '&' and ';' included, so more than 16
        // without a ';' cannot become one by reading on.
        if (end - p > 16) {
            throw Step::Unsupported;
        }
        throw Step::NeedMore;
    }
    const std::string_view name(p + 1, static_cast<std::size_t>(semi - p - 1));
    if (!name.empty() && name[0] == '#') {
        std::uint32_t cp = 0;
        std::size_t i = 1;
        const bool hex = name.size() > 1 && name[1] == 'x';
        if (hex) {
            ++i;
        }
        // Refuses references without digits, such as &#; and &#x;. The length bound still leaves
        // room for some leading zeros.
        if (i >= name.size() || name.size() > 12) {
            throw Step::Unsupported;
        }
        for (; i < name.size(); ++i) {
            const char c = name[i];
            std::uint32_t d;
            if (c >= '0' && c <= '9') {
                d = static_cast<std::uint32_t>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                throw Step::Unsupported;
            }
            cp = cp * (hex ? 16 : 10) + d;
            // Checked after every digit, so cp is at most 0x10FFFF before the next multiplication
            // and cannot overflow 32 bits. &#65; goes through 6 to 65, the letter A.
            if (cp > 0x10FFFF) {
                throw Step::Unsupported;
            }
        }
        if (!valid_char(cp)) {
            throw Step::Unsupported;
        }
        append_utf8(out, cp);
    } else if (name == "lt") {
        out.push_back('<');
    } else if (name == "gt") {
        out.push_back('>');
    } else if (name == "amp") {
        out.push_back('&');
    } else if (name == "quot") {
        out.push_back('"');
    } else if (name == "apos") {
        out.push_back('\'');
    } else {
        throw Step::Unsupported;  // entities from a DTD, or a stray '&'
    }
    p = semi + 1;
    return true;
}

// Sends text up to the next '<' and moves pos behind what was consumed. One run of text can arrive
// in several pieces, split at references, carriage returns and the ends of reads, so the receiver
// has to join them.
bool XmlScanner::parse_text(std::size_t& pos) {
    const char* p = buffer_.data() + pos;
    const char* end = buffer_.data() + valid_end_;
    const bool outside = open_.empty();
    while (p < end && *p != '<') {
        const char* stop = p;
        while (stop < end && *stop != '<' && *stop != '&' && *stop != '\r') {
            ++stop;
        }
        if (stop > p) {
            if (outside) {
                // Before and after the root element only white space may stand, and it is not
                // reported.
                if (!std::all_of(p, stop, is_space)) {
                    throw Step::Unsupported;
                }
            } else {
                events_->text(p, static_cast<std::size_t>(stop - p));
            }
            p = stop;
        }
        if (p == end || *p == '<') {
            break;
        }
        if (*p == '\r') {
            // Line ends are reported as one line feed, so a\r\nb gives a, line feed, b. Deciding
            // on a '\r' that is the last checked byte would turn a "\r\n" split between reads into
            // two.
            if (p + 1 == end && !eof_) {
                break;  // is a '\n' next?
            }
            if (!outside) {
                events_->text("\n", 1);
            }
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        // Only '&' is left here, and a reference is not allowed outside the root, even one that
        // stands for a space.
        if (outside) {
            throw Step::Unsupported;
        }
        scratch_.clear();
        try {
            decode_reference(p, end, scratch_);
        } catch (Step s) {
            // A reference cut off by the end of a read stays in the buffer; the text before it has
            // been sent and pos moves past that, so nothing is sent twice.
            if (s != Step::NeedMore || eof_) {
                throw Step::Unsupported;
            }
            break;
        }
        events_->text(scratch_.data(), scratch_.size());
    }
    pos = static_cast<std::size_t>(p - buffer_.data());
    return true;
}

// Parses the markup at pos ('<'); throws Step::NeedMore when it runs past the checked bytes.
bool XmlScanner::parse_tag(std::size_t& pos) {
    const char* const begin = buffer_.data() + pos;
    const char* const end = buffer_.data() + valid_end_;
    const char* p = begin + 1;
    // Counts from the current p, which the lambda sees by reference, so each call asks for bytes
    // beyond what was already read.
    auto need = [&](std::size_t n) {
        if (static_cast<std::size_t>(end - p) < n) {
            throw Step::NeedMore;
        }
    };
    auto find = [&](const char* what, std::size_t size) -> const char* {
        const std::string_view hay(p, static_cast<std::size_t>(end - p));
        const auto at = hay.find(std::string_view(what, size));
        if (at == std::string_view::npos) {
            throw Step::NeedMore;
        }
        return p + at;
    };
    need(1);
    if (*p == '!') {
        need(2);
        if (p[1] == '-') {
            need(3);
            if (p[2] != '-') {
                throw Step::Unsupported;
            }
            p += 3;
            const char* close = find("--", 2);
            p = close + 2;
            need(1);
            if (*p != '>') {
                throw Step::Unsupported;  // "--" inside a comment
            }
            // Sent once the whole comment has been seen; an earlier call would be repeated when
            // the comment is parsed again after NeedMore.
            events_->markup();
            pos = static_cast<std::size_t>(p + 1 - buffer_.data());
            return true;
        }
        need(8);
        if (std::memcmp(p, "![CDATA[", 8) != 0 || open_.empty()) {
            throw Step::Unsupported;  // a DTD, or a CDATA section outside the root
        }
        p += 8;
        // The closing mark is found before anything is sent, for the same reason as with comments.
        // The content goes out without decoding references; only its line ends are changed.
        const char* close = find("]]>", 3);
        events_->markup();
        const char* q = p;
        while (q < close) {
            const char* cr =
                static_cast<const char*>(std::memchr(q, '\r', static_cast<std::size_t>(close - q)));
            const char* stop = cr ? cr : close;
            if (stop > q) {
                events_->text(q, static_cast<std::size_t>(stop - q));
            }
            if (!cr) {
                break;
            }
            events_->text("\n", 1);
            q = cr + ((cr + 1 < close && cr[1] == '\n') ? 2 : 1);
        }
        pos = static_cast<std::size_t>(close + 3 - buffer_.data());
        return true;
    }
    if (*p == '?') {
        // The search begins at the opening '?', so <?> matches at once and leaves an empty target,
        // which is refused.
        const char* close = find("?>", 2);
        const char* t = p + 1;
        while (t < close && !ends_name(*t)) {
            ++t;
        }
        const std::string_view target(p + 1, static_cast<std::size_t>(t - p - 1));
        if (target.empty()) {
            throw Step::Unsupported;
        }
        // Setting bit 0x20 lowers the letters, so XML and Xml are caught here as well and then
        // refused, since only the lower-case spelling is the declaration.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l') {
            // Only the declaration at the very start, in UTF-8.
            if (target != "xml" || !first_token_) {
                throw Step::Unsupported;
            }
            const std::string_view decl(t, static_cast<std::size_t>(close - t));
            const auto enc = decl.find("encoding");
            // Without an encoding the XML default, UTF-8, applies.
            if (enc != std::string_view::npos) {
                const auto q = decl.find_first_of("\"'", enc);
                if (q == std::string_view::npos || q + 6 > decl.size()) {
                    throw Step::Unsupported;
                }
                // Compared in upper case, so utf-8 passes, while UTF-16 is cut to UTF-1 and
                // refused. The closing quote must be the same kind as the opening one.
                std::string value(decl.substr(q + 1, 5));
                for (char& c : value) {
                    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                }
                if (value != "UTF-8" || decl[q + 6] != decl[q]) {
                    throw Step::Unsupported;
                }
            }
        }
        events_->markup();
        pos = static_cast<std::size_t>(close + 2 - buffer_.data());
        return true;
    }
    if (*p == '/') {
        ++p;
        const QName name = read_name(p, end);
        while (p < end && is_space(*p)) {
            ++p;
        }
        // Makes sure the name has ended inside the checked bytes; otherwise half a name would be
        // compared with the open element and refused.
        need(1);
        // The whole name is compared, prefix included: only </x:row> closes <x:row>.
        if (*p != '>' || open_.empty() || open_.back() != name.full) {
            throw Step::Unsupported;
        }
        events_->end(name.local());
        open_.pop_back();
        if (open_.empty()) {
            root_closed_ = true;
        }
        pos = static_cast<std::size_t>(p + 1 - buffer_.data());
        return true;
    }

    // A start tag.
    const QName name = read_name(p, end);
    need(1);
    // Once the root is closed, another start tag would be a second root.
    if (!name.valid || root_closed_) {
        throw Step::Unsupported;
    }
    // The views of the previous tag's attributes can point into values_, so both are emptied here,
    // after its start event has been handled.
    attributes_.clear();
    if (!values_.empty()) {
        values_.clear();
    }
    bool empty = false;
    for (;;) {
        const char* before = p;
        while (p < end && is_space(*p)) {
            ++p;
        }
        need(1);
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            need(2);
            if (p[1] != '>') {
                throw Step::Unsupported;
            }
            p += 2;
            empty = true;
            break;
        }
        if (p == before) {
            throw Step::Unsupported;  // attributes must be separated by white space
        }
        const QName qattribute = read_name(p, end);
        const std::string_view attribute = qattribute.full;
        while (p < end && is_space(*p)) {
            ++p;
        }
        need(1);
        if (!qattribute.valid || *p != '=') {
            throw Step::Unsupported;
        }
        ++p;
        while (p < end && is_space(*p)) {
            ++p;
        }
        need(1);
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            throw Step::Unsupported;
        }
        ++p;
        const char* v = p;
        // A plain value is passed on as a view into the buffer without a copy. One with a
        // reference, tab or line end is rebuilt in values_.
        bool plain = true;
        while (p < end && *p != quote) {
            if (*p == '<') {
                throw Step::Unsupported;
            }
            if (*p == '&' || *p == '\t' || *p == '\n' || *p == '\r') {
                plain = false;
            }
            ++p;
        }
        need(1);
        std::string_view value(v, static_cast<std::size_t>(p - v));
        ++p;  // the closing quote
        if (!plain) {
            std::string& out = values_.emplace_back();
            const char* q = v;
            const char* stop = v + value.size();
            while (q < stop) {
                if (*q == '&') {
                    try {
                        decode_reference(q, stop, out);
                    } catch (Step) {
                        // The closing quote has been found, so the value is complete and more
                        // input could not supply a missing ';'.
                        throw Step::Unsupported;
                    }
                } else if (*q == '\r') {
                    // White space written directly becomes a space, with "\r\n" giving a single
                    // one. A reference such as &#10; keeps its line feed, because
                    // decode_reference() appends the character itself.
                    out.push_back(' ');
                    q += (q + 1 < stop && q[1] == '\n') ? 2 : 1;
                } else {
                    out.push_back(*q == '\t' || *q == '\n' ? ' ' : *q);
                    ++q;
                }
            }
            value = out;
        }
        const std::string_view pre = qattribute.prefix();
        // Namespace declarations are not reported as attributes; their names go into a list of
        // their own to find a repeated one.
        if (attribute == "xmlns" || pre == "xmlns") {
            if (pre == "xmlns") {
                prefixes_.emplace(qattribute.local());
            }
            if (std::find(declarations_.begin(), declarations_.end(), attribute) != declarations_.end()) {
                throw Step::Unsupported;
            }
            declarations_.push_back(attribute);
            continue;
        }
        // The declaration may come later in the same tag, as in <a r:id="1" xmlns:r="u">, so an
        // unknown prefix is only noted here and looked up after the last attribute. The prefix xml
        // needs no declaration.
        if (!pre.empty() && pre != "xml" && !prefixes_.count(pre)) {
            pending_prefixes_.push_back(pre);
        }
        for (std::size_t i = 0; i < qualified_.size(); ++i) {
            if (qualified_[i] == attribute) {
                throw Step::Unsupported;  // the same attribute twice
            }
        }
        qualified_.push_back(attribute);
        // The prefix is dropped: r:id and id both arrive as id, and the receiver cannot tell them
        // apart.
        attributes_.push_back({qattribute.local(), value});
    }
    // Prefixes must be declared (on this element or an enclosing one).
    const std::string_view element_prefix = name.prefix();
    if (!element_prefix.empty() && !prefixes_.count(element_prefix)) {
        throw Step::Unsupported;
    }
    for (std::string_view pre : pending_prefixes_) {
        if (!prefixes_.count(pre)) {
            throw Step::Unsupported;
        }
    }
    // These lists serve one tag. When a tag is given up halfway this point is not reached, and the
    // handler in scan() clears them.
    pending_prefixes_.clear();
    qualified_.clear();
    declarations_.clear();
    root_seen_ = true;
    events_->start(name.local(), attributes_.data(), attributes_.size());
    // <row/> gives the same start and end events as <row></row>. It is not put on open_, so an
    // empty stack here means it was the root itself.
    if (empty) {
        events_->end(name.local());
        if (open_.empty()) {
            root_closed_ = true;
        }
    } else {
        open_.emplace_back(name.full);
    }
    pos = static_cast<std::size_t>(p - buffer_.data());
    return true;
}

// Resets the state of an earlier run, so one scanner can read several inputs. `read` and `events`
// are kept as pointers and must stay alive until the call returns. True means one complete root
// element was read to the end of the input.
bool XmlScanner::scan(const Reader& read, XmlEvents& events) {
    read_ = &read;
    events_ = &events;
    buffer_.assign(kChunk, '\0');
    end_ = valid_end_ = 0;
    eof_ = false;
    bytes_read_ = 0;
    open_.clear();
    prefixes_.clear();
    root_seen_ = root_closed_ = false;
    first_token_ = true;
    std::size_t pos = 0;
    // Moves the unread bytes to the front and reads more; false at the end of the input.
    auto more = [&]() {
        if (pos > 0) {
            // The move covers everything up to end_, not just valid_end_, so the first bytes of a
            // split character go along and can be completed.
            std::memmove(&buffer_[0], &buffer_[pos], end_ - pos);
            end_ -= pos;
            valid_end_ -= pos;
            pos = 0;
        }
        return refill();
    };
    try {
        // The reader may return fewer than three bytes at a time, and the byte order mark must be
        // seen whole. Left in place, it would count as text outside the root and be refused.
        while (end_ < 3 && more()) {
        }
        if (valid_end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
            pos = 3;
        }
        for (;;) {
            // Loops after a successful read instead of parsing at once, since the new bytes may
            // not yet complete a character and valid_end_ may not have moved.
            if (pos == valid_end_) {
                if (!more()) {
                    break;
                }
                continue;
            }
            const std::size_t start = pos;
            try {
                if (buffer_[pos] == '<') {
                    parse_tag(pos);
                    // Cleared after parse_tag() returns, so an XML declaration split between reads
                    // still counts as the first token when it is parsed again. Text clears it
                    // beforehand, so even white space in front of a declaration makes it refused.
                    first_token_ = false;
                } else {
                    first_token_ = false;
                    parse_text(pos);
                    // Without progress the loop would repeat the same call forever, so this asks
                    // for more input.
                    if (pos == start) {
                        throw Step::NeedMore;  // a reference or "\r" cut off at the end
                    }
                }
            } catch (Step s) {
                // The entries point into the buffer, which more() may move, and would be taken for
                // duplicates when the tag is parsed again.
                pending_prefixes_.clear();
                qualified_.clear();
                declarations_.clear();
                // Bounds the markup waiting for its end, so a comment that is never closed cannot
                // make the buffer grow with the whole input.
                if (s != Step::NeedMore || valid_end_ - pos > kMaxTag) {
                    return false;
                }
                if (!more()) {
                    return false;  // the input ends inside markup
                }
            }
        }
    } catch (Step) {
        // Also catches what refill() throws on unacceptable bytes, including a call made from the
        // handler above.
        return false;
    }
    // valid_end_ stays behind end_ when the input stops inside a UTF-8 character; an input without
    // any element fails on root_seen_.
    return valid_end_ == end_ && root_seen_ && root_closed_ && open_.empty();
}

}  // namespace qutils::xlsx2txt
