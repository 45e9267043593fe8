/*
 * Extracts slide text from the two streams of a PowerPoint 97-2003 file. The user stream gives the
 * offset of the newest save; from there the chain of saves is followed to build a directory from
 * persist ids to record offsets, through which the document and then its slides are found. Each
 * slide's shapes are walked in stored order, and their UTF-16 text is cut into trimmed paragraphs
 * and appended as UTF-8 to one output that is held to a size limit. Records are opened through
 * record_at(), which checks their bounds, so later code may read within a body by its size alone.
 */
#include "qutils/ppt2txt/pptrecords.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qutils::ppt2txt::records {

namespace {

// Record types.
enum : std::uint16_t {
    kDocument = 0x03E8,
    kSlide = 0x03EE,
    kSlidePersistAtom = 0x03F3,
    kPPDrawing = 0x040C,
    kOutlineTextRefAtom = 0x0F9E,
    kTextHeaderAtom = 0x0F9F,
    kTextCharsAtom = 0x0FA0,
    kTextBytesAtom = 0x0FA8,
    kSlideListWithText = 0x0FF0,
    kUserEditAtom = 0x0FF5,
    kCurrentUserAtom = 0x0FF6,
    kPersistDirectoryAtom = 0x1772,
    kDrawing = 0xF002,
    kGroupShapes = 0xF003,
    kShape = 0xF004,
    kClientTextbox = 0xF00D,
};

constexpr std::uint32_t kHeaderToken = 0xE391C05F;
constexpr std::uint32_t kEncryptedHeaderToken = 0xF3D1C4DF;
// Two bytes of version and instance, two of type, four of body size.
constexpr std::size_t kHeaderSize = 8;
// Groups nest a few levels in real slides; far deeper nesting only exists to exhaust the stack.
constexpr int kMaxDepth = 64;

std::string at(std::size_t offset) {
    return "（偏移 " + std::to_string(offset) + "）";
}

// Little-endian: the bytes E8 03 give 0x03E8. The casts through uint8_t keep bytes from 0x80 up
// from being sign-extended where char is signed. The caller makes sure that both bytes exist.
std::uint16_t u16_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[i]) | static_cast<std::uint8_t>(s[i + 1])
                                                                            << 8);
}
std::uint32_t u32_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(u16_at(s, i)) | static_cast<std::uint32_t>(u16_at(s, i + 2)) << 16;
}

// One record: its header and where its body lies in the stream.
struct Record {
    std::uint16_t type = 0;
    std::uint16_t instance = 0;
    // Whether the body is a run of further records instead of data.
    bool container = false;
    std::size_t offset = 0;  // of the header
    std::size_t body = 0;    // of the body
    std::size_t size = 0;    // of the body
    std::size_t end() const { return body + size; }
};

// The record whose header starts at `pos`, which must lie whole before `end`.
Record record_at(std::string_view s, std::size_t pos, std::size_t end) {
    // `pos > end` is tested first, as the unsigned difference would otherwise wrap to a huge
    // number and pass.
    if (pos > end || end - pos < kHeaderSize) {
        throw Failure("记录头被截断" + at(pos));
    }
    Record r;
    const std::uint16_t version_instance = u16_at(s, pos);
    // The low four bits are the version, and all of them set marks a container; the upper twelve
    // are the instance. 0x001F is a container of instance 1.
    r.container = (version_instance & 0x0F) == 0x0F;
    r.instance = static_cast<std::uint16_t>(version_instance >> 4);
    r.type = u16_at(s, pos + 2);
    const std::uint32_t size = u32_at(s, pos + 4);
    // Compared with the room left instead of adding `size` to `pos`, so no size can overflow the
    // sum. The check above guarantees that the subtraction does not wrap.
    if (size > end - pos - kHeaderSize) {
        throw Failure("记录长度 " + std::to_string(size) + " 超出所在范围" + at(pos));
    }
    r.offset = pos;
    r.body = pos + kHeaderSize;
    r.size = size;
    return r;
}

// The children of a container record, in order.
class Children {
  public:
    // `parent` comes from record_at(), so its end lies inside the stream.
    Children(std::string_view s, const Record& parent) : s_(s), pos_(parent.body), end_(parent.end()) {}
    bool done() const { return pos_ >= end_; }
    // A child may not reach past its parent's end, and fewer than eight bytes left over there
    // raise Failure. Each call moves on by at least a header, so a loop over children ends even
    // when the records are empty.
    Record next() {
        const Record r = record_at(s_, pos_, end_);
        pos_ = r.end();
        return r;
    }

  private:
    std::string_view s_;
    std::size_t pos_;
    std::size_t end_;
};

// Encodes whatever it is given, so lone surrogates must be replaced beforehand, as paragraphs()
// does. For example, U+7B2C takes the three-byte branch and gives E7 AC AC.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text of a shape as stored: UTF-16 code units, where CR ends a paragraph and VT breaks a line.
using Units = std::u16string;

// Appends to `out`, so several atoms in a row join into one text.
void chars_atom(std::string_view s, const Record& r, Units& out) {
    // An odd last byte is no character.
    for (std::size_t i = 0; i + 1 < r.size; i += 2) {
        out.push_back(static_cast<char16_t>(u16_at(s, r.body + i)));
    }
}

void bytes_atom(std::string_view s, const Record& r, Units& out) {
    // Each byte is the low byte of a character whose high byte is zero: ISO 8859-1.
    for (std::size_t i = 0; i < r.size; ++i) {
        out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(s[r.body + i])));
    }
}

// White space beyond ASCII counts too: the ideographic space U+3000 is trimmed, while the
// zero-width space U+200B is not.
bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 code point at text[i] (text is well formed: it is produced here or by callers that
// checked it); returns its length.
std::size_t decode(std::string_view text, std::size_t i, char32_t& c) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = b(i);
    // The lead byte alone gives the length: 0xE7 means three bytes.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text, or a continuation byte in lead position, counts
    // as one replacement character of length 1. The caller thus moves forward and nothing past the
    // end is read.
    if (i + len > text.size() || (lead >= 0x80 && lead < 0xC0)) {
        c = 0xFFFD;
        return 1;
    }
    // Strips the length marker from the lead byte; each following byte then adds six bits.
    c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
        c = c << 6 | (b(i + k) & 0x3F);
    }
    return len;
}

class Reader {
  public:
    // Keeps views, so both streams must outlive the reader. One reader serves one run(), which
    // moves the output away and leaves the directory filled.
    Reader(std::string_view user, std::string_view doc, std::size_t limit)
        : user_(user), s_(doc), limit_(limit) {}

    std::string run() {
        // Must come first: it fills persist_, without which no record can be found by its id.
        const std::uint32_t document_id = read_saves();
        const Record document = persist_record(document_id, "文档");
        if (document.type != kDocument || !document.container) {
            throw Failure("文档记录的类型不对" + at(document.offset));
        }
        const std::vector<SlideEntry> slides = slide_list(document);
        for (std::size_t i = 0; i < slides.size(); ++i) {
            // The heading brings its own line feed on top of the separator add() writes, so an
            // empty line stands before each later slide: "\n第1页\nTitle\n\n第2页". A slide without
            // text still gets its heading.
            add("\n第" + std::to_string(i + 1) + "页");
            read_slide(slides[i]);
        }
        return std::move(out_);
    }

  private:
    struct SlideEntry {
        std::uint32_t persist_id = 0;
        std::vector<Units> texts;  // the slide's placeholder texts kept in the slide list
    };

    // Follows the saves from the current one back to the first and builds the persist directory, a
    // later save's entry replacing an earlier one's. Returns the persist id of the document record.
    std::uint32_t read_saves() {
        // Twenty bytes cover the header and the two fields read below, at 12 and 16.
        if (user_.size() < 20) {
            throw Failure("Current User 数据流过短");
        }
        const Record current = record_at(user_, 0, user_.size());
        if (current.type != kCurrentUserAtom) {
            throw Failure("Current User 数据流不以 CurrentUserAtom 开头");
        }
        const std::uint32_t token = u32_at(user_, 12);
        if (token == kEncryptedHeaderToken) {
            throw Encrypted();
        }
        if (token != kHeaderToken) {
            throw Failure("不是 PowerPoint 97-2003 演示文稿（标记不对）");
        }
        // An offset into the document stream, not into this one.
        std::uint32_t edit = u32_at(user_, 16);
        std::uint32_t document_id = 0;
        bool newest = true;
        std::unordered_set<std::uint32_t> seen_edits, seen_directories;
        for (;;) {
            // An offset met before means the chain loops. As each one is accepted only once, the
            // walk must end.
            if (!seen_edits.insert(edit).second) {
                throw Failure("保存记录的链条成环" + at(edit));
            }
            const Record r = record_at(s_, edit, s_.size());
            // The fields read below end at byte 20 of the body, well within the 28 demanded here.
            if (r.type != kUserEditAtom || r.size < 28) {
                throw Failure("找不到 UserEditAtom 记录" + at(edit));
            }
            if (newest) {
                // The newest save alone says where the document is and whether it is encrypted.
                if (r.size >= 32 && u32_at(s_, r.body + 28) != 0) {
                    throw Encrypted();
                }
                document_id = u32_at(s_, r.body + 16);
                newest = false;
            }
            const std::uint32_t directory = u32_at(s_, r.body + 12);
            // Saves may name the same directory. Reading it again would add nothing, since entries
            // already present stay, and would only repeat the work.
            if (seen_directories.insert(directory).second) {
                read_directory(directory);
            }
            // Offset of the save before this one; zero marks the first save.
            const std::uint32_t previous = u32_at(s_, r.body + 8);
            if (previous == 0) {
                break;
            }
            edit = previous;
        }
        return document_id;
    }

    void read_directory(std::size_t offset) {
        const Record r = record_at(s_, offset, s_.size());
        if (r.type != kPersistDirectoryAtom) {
            throw Failure("找不到 PersistDirectoryAtom 记录" + at(offset));
        }
        for (std::size_t pos = r.body; pos < r.end();) {
            // Checked before the entry is read, because the body size need not be a multiple of
            // four.
            if (r.end() - pos < 4) {
                throw Failure("持久目录项被截断" + at(pos));
            }
            const std::uint32_t entry = u32_at(s_, pos);
            // The low 20 bits are the first persist id, the upper 12 the number of offsets that
            // follow. 0x00300005 means that the next three offsets belong to ids 5, 6 and 7.
            const std::uint32_t first = entry & 0xFFFFF;
            const std::uint32_t count = entry >> 20;
            pos += 4;
            // Checks the whole run at once, so the loop below reads without further tests. `pos`
            // is already past the entry, hence the 4 taken off in the message.
            if ((r.end() - pos) / 4 < count) {
                throw Failure("持久目录项的数目超出记录" + at(pos - 4));
            }
            for (std::uint32_t i = 0; i < count; ++i, pos += 4) {
                // A later save was read first: its entry stays.
                persist_.emplace(first + i, u32_at(s_, pos));
            }
        }
    }

    // Looks an id up and opens the record at its offset. `what` only names the record in messages;
    // checking the type is left to the caller.
    Record persist_record(std::uint32_t id, const char* what) {
        const auto it = persist_.find(id);
        if (it == persist_.end()) {
            throw Failure(std::string(what) + "的持久编号 " + std::to_string(id) + " 不在持久目录中");
        }
        // record_at() would refuse this offset too, but could not say which record was meant.
        if (it->second >= s_.size()) {
            throw Failure(std::string(what) + "的位置超出数据流" + at(it->second));
        }
        return record_at(s_, it->second, s_.size());
    }

    // The slides in slide order, from the first slide list of the document (the list of instance 0;
    // masters have 1, notes 2), each with the texts the list keeps for its placeholders.
    std::vector<SlideEntry> slide_list(const Record& document) {
        std::vector<SlideEntry> slides;
        for (Children c(s_, document); !c.done();) {
            const Record list = c.next();
            if (list.type != kSlideListWithText || list.instance != 0 || !list.container) {
                continue;
            }
            // The text that the next characters go to, or null when they must start a new one. It
            // points into a vector that grows, so it is set again after every emplace_back and
            // cleared when a new slide begins.
            Units* text = nullptr;
            for (Children items(s_, list); !items.done();) {
                const Record r = items.next();
                if (r.type == kSlidePersistAtom) {
                    if (r.size < 4) {
                        throw Failure("SlidePersistAtom 记录过短" + at(r.offset));
                    }
                    slides.push_back(SlideEntry{u32_at(s_, r.body), {}});
                    text = nullptr;
                } else if (slides.empty()) {
                    // Texts before the first slide atom belong to no slide.
                    continue;
                } else if (r.type == kTextHeaderAtom) {
                    // A header opens a text even when no characters follow. This keeps the
                    // positions right for shapes that refer to texts by index: header, header,
                    // characters gives an empty text 0 and the characters as text 1.
                    slides.back().texts.emplace_back();
                    text = &slides.back().texts.back();
                } else if (r.type == kTextCharsAtom || r.type == kTextBytesAtom) {
                    if (!text) {
                        slides.back().texts.emplace_back();
                        text = &slides.back().texts.back();
                    }
                    check_room(r.size);
                    (r.type == kTextCharsAtom ? chars_atom : bytes_atom)(s_, r, *text);
                }
            }
            // Only the first matching list counts. A document without one yields no slides and so
            // an empty result.
            break;
        }
        return slides;
    }

    void read_slide(const SlideEntry& entry) {
        const Record slide = persist_record(entry.persist_id, "幻灯片");
        if (slide.type != kSlide || !slide.container) {
            throw Failure("幻灯片记录的类型不对" + at(slide.offset));
        }
        // Slides never share bytes; a stream whose slides do would make the work grow with their number.
        scanned_ += slide.size;
        // In a stream of 1000 bytes, two entries leading to the same slide of 600 bytes add up to
        // 1200 and are refused at the second.
        if (scanned_ > s_.size()) {
            throw Failure("幻灯片的数据互相重叠");
        }
        // One flag per placeholder text, set by shape() when a shape refers to it, so that the
        // loop at the end adds only the rest.
        std::vector<bool> used(entry.texts.size(), false);
        // Descends slide, PPDrawing, drawing, top group. Records of other types are passed over at
        // each level, but their headers must still be sound, as next() opens every one.
        for (Children c(s_, slide); !c.done();) {
            const Record drawing = c.next();
            if (drawing.type != kPPDrawing || !drawing.container) {
                continue;
            }
            for (Children d(s_, drawing); !d.done();) {
                const Record dg = d.next();
                if (dg.type != kDrawing || !dg.container) {
                    continue;
                }
                for (Children g(s_, dg); !g.done();) {
                    const Record shapes = g.next();
                    if (shapes.type == kGroupShapes && shapes.container) {
                        group(shapes, entry, used, 0);
                    }
                }
            }
        }
        // Placeholder texts that no shape refers to are still the slide's text.
        for (std::size_t i = 0; i < entry.texts.size(); ++i) {
            if (!used[i]) {
                paragraphs(entry.texts[i]);
            }
        }
    }

    // Shapes are taken in stored order, whatever their place on the slide. The top group has depth
    // 0, so groups down to depth 64 are read and the next level raises Failure.
    void group(const Record& container, const SlideEntry& entry, std::vector<bool>& used, int depth) {
        if (depth > kMaxDepth) {
            throw Failure("组合图形嵌套过深" + at(container.offset));
        }
        for (Children c(s_, container); !c.done();) {
            const Record r = c.next();
            if (!r.container) {
                continue;
            }
            if (r.type == kGroupShapes) {
                group(r, entry, used, depth + 1);
            } else if (r.type == kShape) {
                shape(r, entry, used);
            }
        }
    }

    // Pieces inside one text box are joined before they are split, so a paragraph may run across
    // atoms. Each box is flushed on its own, so paragraphs of two boxes never merge.
    void shape(const Record& container, const SlideEntry& entry, std::vector<bool>& used) {
        for (Children c(s_, container); !c.done();) {
            const Record box = c.next();
            if (box.type != kClientTextbox || !box.container) {
                continue;
            }
            Units text;
            for (Children t(s_, box); !t.done();) {
                const Record r = t.next();
                if (r.type == kTextCharsAtom || r.type == kTextBytesAtom) {
                    check_room(r.size);
                    (r.type == kTextCharsAtom ? chars_atom : bytes_atom)(s_, r, text);
                } else if (r.type == kOutlineTextRefAtom && r.size >= 4) {
                    // A placeholder whose text the slide list keeps.
                    const std::uint32_t index = u32_at(s_, r.body);
                    // The index counts the slide's texts from zero; one beyond them is ignored and
                    // the rest of the box is still read.
                    if (index < entry.texts.size()) {
                        used[index] = true;
                        text += entry.texts[index];
                    }
                }
            }
            paragraphs(text);
        }
    }

    // One element per trimmed, non-empty paragraph.
    void paragraphs(const Units& units) {
        std::string paragraph;
        // A high surrogate waiting for its low half; zero when there is none.
        char16_t high = 0;
        // Ends the current paragraph. A high surrogate still waiting becomes U+FFFD here, so it
        // cannot pair with a unit of the next paragraph.
        const auto flush = [&] {
            if (high) {
                put_utf8(paragraph, 0xFFFD);
                high = 0;
            }
            std::string trimmed = trim(paragraph);
            if (!trimmed.empty()) {
                add(trimmed);
            }
            paragraph.clear();
        };
        for (const char16_t u : units) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                if (high) {
                    // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    put_utf8(paragraph,
                             0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
                    high = 0;
                } else {
                    put_utf8(paragraph, 0xFFFD);
                }
                continue;
            }
            // Any unit but a low surrogate leaves the waiting high one without a partner.
            if (high) {
                put_utf8(paragraph, 0xFFFD);
                high = 0;
            }
            if (u >= 0xD800 && u <= 0xDBFF) {
                high = u;
            } else if (u == 0x0D) {
                flush();
            } else if (u == 0x0B) {
                paragraph.push_back('\n');  // a line break inside the paragraph
            } else if (u == 0x09 || u >= 0x20) {
                put_utf8(paragraph, u);
            }
            // Other control characters are no text.
        }
        // The last paragraph need not end with CR.
        flush();
    }

    // An early check on the stored size, before an atom is copied; add() makes the exact one on
    // the UTF-8 text. Testing `bytes > limit_` first keeps the subtraction from wrapping.
    void check_room(std::size_t bytes) const {
        // A UTF-16 unit gives at most three bytes of UTF-8.
        if (bytes > limit_ || out_.size() > limit_ - bytes) {
            throw TooLarge();
        }
    }

    void add(const std::string& element) {
        const std::size_t size = element.size() + (out_.empty() ? 0 : 1);
        // The separating line feed is counted too: with a limit of 10 and 6 bytes written, an
        // element of 3 just fits and one of 4 raises TooLarge. The subtraction cannot wrap,
        // because this test stands before every append and keeps out_ within the limit.
        if (size > limit_ - out_.size()) {
            throw TooLarge();
        }
        if (!out_.empty()) {
            out_.push_back('\n');
        }
        out_ += element;
    }

    std::string_view user_;
    std::string_view s_;
    std::size_t limit_;
    // From persist id to the offset of its record in the document stream.
    std::unordered_map<std::uint32_t, std::uint32_t> persist_;
    // Sum of the body sizes of the slides read so far.
    std::size_t scanned_ = 0;
    std::string out_;
};

}  // namespace

// Works on whole code points from both ends; text that is empty or all white space gives an empty
// string.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t len = decode(text, begin, c);
        if (!white(c)) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte. For a final U+3000, stored as E3 80
        // 80, `start` moves back two bytes to E3 and all three are cut.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c;
        decode(text, start, c);
        if (!white(c)) {
            break;
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string slides_text(std::string_view current_user, std::string_view document, std::size_t limit) {
    // The result owns its characters, so the streams may go once the call returns.
    return Reader(current_user, document, limit).run();
}

}  // namespace qutils::ppt2txt::records
