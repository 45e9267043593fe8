#include "qutils/xls2txt/biff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/codepage.h"
#include "qutils/xls2txt/xls2txt.h"
#include "qutils/xlsx2txt/cellformat.h"

namespace qutils::xls2txt::biff {

namespace {

// Record types, the same numbers in BIFF5 and BIFF8.
enum : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kDimensions = 0x0200,
    kRow = 0x0208,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kArray = 0x0221,
    kTable = 0x0236,
    kRk = 0x027E,
    kFormat = 0x041E,
    kShrFmla = 0x04BC,
    kBof = 0x0809,
};

// Largest record body BIFF8 allows; BIFF5 writers stay below it too.
constexpr std::size_t kMaxRecord = 8224;
constexpr std::uint32_t kMaxRows = 65536;
constexpr std::uint32_t kMaxColumns = 256;

std::string at(std::size_t offset) {
    return "（偏移 " + std::to_string(offset) + "）";
}

std::string hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", value);
    return buf;
}

std::uint8_t byte_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}
std::uint16_t u16_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint16_t>(byte_at(s, i) | byte_at(s, i + 1) << 8);
}
std::uint32_t u32_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(u16_at(s, i)) | static_cast<std::uint32_t>(u16_at(s, i + 2)) << 16;
}
double f64_at(std::string_view s, std::size_t i) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(u32_at(s, i)) | static_cast<std::uint64_t>(u32_at(s, i + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// One record: its type, its body and where its header starts in the stream.
struct Record {
    std::uint16_t type = 0;
    std::string_view body;
    std::size_t offset = 0;

    void need(std::size_t size, const char* name) const {
        if (body.size() < size) {
            throw Failure(std::string(name) + " 记录过短" + at(offset));
        }
    }
    std::uint8_t b(std::size_t i) const { return byte_at(body, i); }
    std::uint16_t w(std::size_t i) const { return u16_at(body, i); }
    std::uint32_t d(std::size_t i) const { return u32_at(body, i); }
};

// Walks the records of the stream from a position.
class Records {
  public:
    explicit Records(std::string_view stream, std::size_t pos = 0) : s_(stream), pos_(pos) {}

    bool at_end() const { return pos_ >= s_.size(); }
    std::size_t pos() const { return pos_; }

    Record next() {
        if (s_.size() - pos_ < 4) {
            throw Failure("记录头被截断" + at(pos_));
        }
        Record r;
        r.type = u16_at(s_, pos_);
        const std::size_t size = u16_at(s_, pos_ + 2);
        if (size > kMaxRecord) {
            throw Failure("记录长度 " + std::to_string(size) + " 超过上限" + at(pos_));
        }
        if (s_.size() - pos_ - 4 < size) {
            throw Failure("记录被截断" + at(pos_));
        }
        r.body = s_.substr(pos_ + 4, size);
        r.offset = pos_;
        pos_ += 4 + size;
        return r;
    }

    bool next_is(std::uint16_t type) const { return s_.size() - pos_ >= 4 && u16_at(s_, pos_) == type; }

  private:
    std::string_view s_;
    std::size_t pos_;
};

// Appends UTF-16 code units to a UTF-8 text, pairing surrogates; a lone surrogate becomes U+FFFD.
// finish() ends a text.
class Utf8Out {
  public:
    explicit Utf8Out(std::string& out) : out_(out) {}

    void unit(std::uint16_t u) {
        if (high_) {
            const std::uint16_t high = high_;
            high_ = 0;
            if (u >= 0xDC00 && u <= 0xDFFF) {
                put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
                return;
            }
            put(0xFFFD);
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }

    void finish() {
        if (high_) {
            high_ = 0;
            put(0xFFFD);
        }
    }

  private:
    void put(char32_t c) {
        if (c < 0x80) {
            out_.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out_.push_back(static_cast<char>(0xC0 | c >> 6));
            out_.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out_.push_back(static_cast<char>(0xE0 | c >> 12));
            out_.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out_.push_back(static_cast<char>(0xF0 | c >> 18));
            out_.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    std::string& out_;
    std::uint16_t high_ = 0;
};

// A record body followed by the bodies of its CONTINUE records, read as one run of bytes, except
// inside the characters of a string: there a new piece starts with an option byte of its own that says
// whether the rest of the characters take one byte or two.
class Pieces {
  public:
    Pieces(const char* name, std::size_t offset) : name_(name), offset_(offset) {}

    void add(std::string_view piece) { pieces_.push_back(piece); }

    // Gnumeric continues a formula's text result as plain bytes, without option bytes and even inside
    // a character. The pieces then hold exactly the bytes of the characters still missing, which
    // pieces with option bytes never do when the width stays the same.
    void allow_plain_continuation() { plain_allowed_ = true; }

    bool at_end() {
        settle();
        return piece_ == pieces_.size();
    }

    std::uint8_t byte() {
        settle();
        if (piece_ == pieces_.size()) {
            truncated();
        }
        return byte_at(pieces_[piece_], pos_++);
    }
    std::uint16_t word() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    std::uint32_t dword() {
        const std::uint32_t lo = word();
        return lo | static_cast<std::uint32_t>(word()) << 16;
    }

    void skip(std::uint64_t count) {
        while (count > 0) {
            settle();
            if (piece_ == pieces_.size()) {
                truncated();
            }
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, pieces_[piece_].size() - pos_));
            pos_ += take;
            count -= take;
        }
    }

    // `count` characters, one byte each (the code points U+0000 to U+00FF) or two (UTF-16LE).
    void chars(std::size_t count, bool wide, std::string& out) {
        Utf8Out utf8(out);
        if (plain_allowed_ && piece_ + 1 < pieces_.size() && bytes_left() == count * (wide ? 2 : 1)) {
            for (; count > 0; --count) {
                utf8.unit(wide ? word() : byte());
            }
            utf8.finish();
            return;
        }
        while (count > 0) {
            if (piece_ == pieces_.size()) {
                truncated();
            }
            const std::string_view piece = pieces_[piece_];
            if (pos_ == piece.size()) {
                ++piece_;
                pos_ = 0;
                if (piece_ == pieces_.size() || pieces_[piece_].empty()) {
                    truncated();
                }
                const std::string_view next = pieces_[piece_];
                wide = (byte_at(next, pos_++) & 0x01) != 0;
                continue;
            }
            const std::size_t avail = piece.size() - pos_;
            const std::size_t take = std::min(count, wide ? avail / 2 : avail);
            if (take == 0) {
                throw Failure(std::string(name_) + " 记录中的字符跨越了记录边界" + at(offset_));
            }
            for (std::size_t i = 0; i < take; ++i) {
                utf8.unit(wide ? u16_at(piece, pos_ + 2 * i) : byte_at(piece, pos_ + i));
            }
            pos_ += wide ? 2 * take : take;
            count -= take;
        }
        utf8.finish();
    }

  private:
    std::size_t bytes_left() const {
        std::size_t n = piece_ < pieces_.size() ? pieces_[piece_].size() - pos_ : 0;
        for (std::size_t i = piece_ + 1; i < pieces_.size(); ++i) {
            n += pieces_[i].size();
        }
        return n;
    }

    // Moves past exhausted pieces, so that the position is on a byte when there is one.
    void settle() {
        while (piece_ < pieces_.size() && pos_ == pieces_[piece_].size()) {
            ++piece_;
            pos_ = 0;
        }
    }

    [[noreturn]] void truncated() const {
        throw Failure(std::string(name_) + " 记录中的数据被截断" + at(offset_));
    }

    const char* name_;
    std::size_t offset_;
    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t pos_ = 0;
    bool plain_allowed_ = false;
};

// A BIFF8 string: a character count (one byte or two), an option byte, the optional counts of rich-text
// runs and of phonetic data, the characters, then the runs and the phonetic data, which are skipped.
void unicode_string(Pieces& p, bool short_count, std::string& out) {
    const std::size_t count = short_count ? p.byte() : p.word();
    const std::uint8_t options = p.byte();
    const std::uint32_t runs = (options & 0x08) ? p.word() : 0;
    const std::uint32_t phonetic = (options & 0x04) ? p.dword() : 0;
    p.chars(count, (options & 0x01) != 0, out);
    p.skip(4ull * runs + phonetic);
}

// BIFF5 keeps text in the workbook's code page (its CODEPAGE record; Windows Latin 1 without one).
class CodePage {
  public:
    void set(std::uint16_t page) {
        page_ = page;
        decoder_.reset();
    }

    void decode(std::string_view bytes, std::string& out) {
        if (bytes.empty()) {
            return;
        }
        if (!decoder_) {
            decoder_ = std::make_unique<platform::CodePageDecoder>(windows_page(page_));
            if (!decoder_->valid()) {
                decoder_.reset();
                throw Failure("不支持的代码页 " + std::to_string(page_));
            }
        }
        units_.clear();
        if (!decoder_->decode(bytes, units_)) {
            throw Failure("代码页 " + std::to_string(page_) + " 的文字无法转换");
        }
        Utf8Out utf8(out);
        for (const char16_t u : units_) {
            utf8.unit(static_cast<std::uint16_t>(u));
        }
        utf8.finish();
    }

  private:
    // The Windows code page a CODEPAGE value stands for.
    static unsigned windows_page(std::uint16_t page) {
        switch (page) {
            case 367:
                return 20127;  // US-ASCII
            case 1200:         // marks Unicode text, which a BIFF5 string cannot hold
            case 32769:        // Excel's own number for Windows Latin 1
                return 1252;
            case 32768:  // Apple Roman
                return 10000;
            default:
                return page;
        }
    }

    std::uint16_t page_ = 1252;
    std::unique_ptr<platform::CodePageDecoder> decoder_;
    std::u16string units_;
};

const char* error_text(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            return nullptr;
    }
}

// An RK number: 30 bits of a whole number or the high 30 bits of a double, perhaps to be divided by 100.
double rk_value(std::uint32_t rk) {
    double value;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

struct SheetEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint8_t type = 0;  // 0 worksheet or dialog, 1 macro sheet, 2 chart, 6 Visual Basic module
};

// A cell's text: in the sheet's own text, or a string of the shared-string table.
struct Cell {
    std::uint32_t key = 0;  // row * 256 + column, so that sorting puts cells in reading order
    std::uint32_t length = 0;
    std::uint64_t offset = 0;  // top bit set: into the shared strings
};
constexpr std::uint64_t kShared = std::uint64_t{1} << 63;

class Reader {
  public:
    Reader(std::string_view stream, std::size_t limit, bool csv = false)
        : s_(stream), limit_(limit), csv_(csv) {}

    std::string run() {
        globals();
        if (csv_ && !biff8_) {
            throw Failure("不是 BIFF8 工作簿");
        }
        std::string out;
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            if (csv_) {
                out += "-------- " + std::to_string(i + 1) + " - ";
            }
            read_sheet(sheets_[i], out);
        }
        return out;
    }

  private:
    void globals() {
        if (s_.size() < 4) {
            throw Failure("工作簿数据流为空");
        }
        Records records(s_);
        const Record bof = records.next();
        if (bof.type == 0x0009 || bof.type == 0x0209 || bof.type == 0x0409) {
            throw Failure("不支持 Excel 2.x 至 4.x 的工作簿");
        }
        if (bof.type != kBof) {
            throw Failure("工作簿数据流不以 BOF 记录开头");
        }
        bof.need(4, "BOF");
        if (bof.w(0) == 0x0600) {
            biff8_ = true;
        } else if (bof.w(0) == 0x0500) {
            biff8_ = false;
        } else {
            throw Failure("不支持的 BIFF 版本 " + hex(bof.w(0)));
        }
        if (bof.w(2) != 0x0005) {
            throw Failure("工作簿数据流不以全局区开头");
        }
        for (;;) {
            if (records.at_end()) {
                throw Failure("工作簿全局区缺少 EOF 记录");
            }
            const Record r = records.next();
            switch (r.type) {
                case kEof:
                    return;
                case kFilePass:
                    throw Encrypted();
                case kCodePage:
                    r.need(2, "CODEPAGE");
                    code_page_.set(r.w(0));
                    break;
                case kDateMode:
                    r.need(2, "DATEMODE");
                    date1904_ = r.w(0) != 0;
                    break;
                case kFormat:
                    format(r);
                    break;
                case kXf:
                    r.need(4, "XF");
                    xf_formats_.push_back(r.w(2));
                    break;
                case kBoundSheet:
                    boundsheet(r);
                    break;
                case kSst:
                    if (biff8_) {
                        shared_strings(r, records);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void format(const Record& r) {
        std::string code;
        r.need(3, "FORMAT");
        if (biff8_) {
            Pieces p("FORMAT", r.offset);
            p.add(r.body.substr(2));
            unicode_string(p, false, code);
        } else {
            const std::size_t count = r.b(2);
            r.need(3 + count, "FORMAT");
            code_page_.decode(r.body.substr(3, count), code);
        }
        // The first definition of a format number counts.
        formats_.emplace(r.w(0), classify_format(code));
        format_codes_.emplace(r.w(0), std::move(code));
    }

    void boundsheet(const Record& r) {
        SheetEntry sheet;
        r.need(7, "BOUNDSHEET");
        sheet.offset = r.d(0);
        sheet.type = r.b(5);
        if (biff8_) {
            Pieces p("BOUNDSHEET", r.offset);
            p.add(r.body.substr(6));
            unicode_string(p, true, sheet.name);
        } else {
            const std::size_t count = r.b(6);
            r.need(7 + count, "BOUNDSHEET");
            code_page_.decode(r.body.substr(7, count), sheet.name);
        }
        sheets_.push_back(std::move(sheet));
    }

    void shared_strings(const Record& sst, Records& records) {
        Pieces p("SST", sst.offset);
        p.add(sst.body);
        while (records.next_is(kContinue)) {
            p.add(records.next().body);
        }
        sst.need(8, "SST");
        p.dword();  // the number of cells that use the table
        const std::uint32_t unique = p.dword();
        // The declared count only ends the loop early; the strings really present decide the table.
        for (std::uint32_t i = 0; i < unique && !p.at_end(); ++i) {
            const std::size_t start = shared_text_.size();
            unicode_string(p, false, shared_text_);
            shared_.emplace_back(start, shared_text_.size() - start);
        }
    }

    DateKind kind_of(std::uint16_t xf) const {
        const std::uint16_t id = xf_formats_[xf];
        switch (id) {
            case 14:
            case 15:
            case 16:
            case 17:
                return DateKind::Date;
            case 18:
            case 19:
            case 20:
            case 21:
            case 45:
            case 46:
            case 47:
                return DateKind::Time;
            case 22:
                return DateKind::DateTime;
            default:
                break;
        }
        const auto it = formats_.find(id);
        return it == formats_.end() ? DateKind::None : it->second;
    }

    // Checks a cell's column and format index and returns the cell's key.
    std::uint32_t cell_key(const Record& r, std::uint16_t row, std::uint16_t column, std::uint16_t xf) const {
        if (column >= kMaxColumns) {
            throw Failure("单元格列号 " + std::to_string(column) + " 超出范围" + at(r.offset));
        }
        if (xf >= xf_formats_.size()) {
            throw Failure("单元格格式索引 " + std::to_string(xf) + " 超出范围" + at(r.offset));
        }
        return static_cast<std::uint32_t>(row) * kMaxColumns + column;
    }

    void add_cell(std::uint32_t key, std::uint64_t offset, std::size_t length) {
        if (cells_.size() >= std::size_t{kMaxRows} * kMaxColumns) {
            throw Failure("工作表的单元格记录过多");
        }
        if (text_.size() > limit_) {
            throw TooLarge();
        }
        cells_.push_back(Cell{key, static_cast<std::uint32_t>(length), offset});
    }

    void put_text(std::uint32_t key, std::string_view text) {
        const std::size_t start = text_.size();
        text_.append(text);
        add_cell(key, start, text.size());
    }

    // Text already appended to the sheet's text from `start` on.
    void put_appended(std::uint32_t key, std::size_t start) { add_cell(key, start, text_.size() - start); }

    void put_number(std::uint32_t key, double value, std::uint16_t xf) {
        if (csv_) {
            put_text(key, csv_number(value, xf));
            return;
        }
        const DateKind kind = kind_of(xf);
        if (kind != DateKind::None) {
            const std::string date = date_text(value, kind, date1904_);
            if (!date.empty()) {
                put_text(key, date);
                return;
            }
        }
        put_text(key, number_repr(value));
    }

    // The text of a LABEL or RSTRING record, from byte 6 on.
    void put_label(const Record& r, std::uint32_t key) {
        const std::size_t start = text_.size();
        if (biff8_) {
            Pieces p("LABEL", r.offset);
            p.add(r.body.substr(6));
            unicode_string(p, false, text_);
        } else {
            r.need(8, "LABEL");
            const std::size_t count = r.w(6);
            r.need(8 + count, "LABEL");
            code_page_.decode(r.body.substr(8, count), text_);
        }
        put_appended(key, start);
    }

    // The STRING record that holds a formula's text result; shared-formula and array records may
    // stand between the two.
    void put_formula_string(const Record& formula, Records& records, std::uint32_t key) {
        for (;;) {
            if (records.at_end()) {
                throw Failure("公式的文本结果缺少 STRING 记录" + at(formula.offset));
            }
            const Record r = records.next();
            if (r.type == kShrFmla || r.type == kArray || r.type == kTable || r.type == kContinue) {
                continue;
            }
            if (r.type != kString) {
                throw Failure("公式的文本结果缺少 STRING 记录" + at(formula.offset));
            }
            const std::size_t start = text_.size();
            if (biff8_) {
                Pieces p("STRING", r.offset);
                p.allow_plain_continuation();
                p.add(r.body);
                while (records.next_is(kContinue)) {
                    p.add(records.next().body);
                }
                unicode_string(p, false, text_);
            } else {
                r.need(2, "STRING");
                const std::size_t count = r.w(0);
                r.need(2 + count, "STRING");
                code_page_.decode(r.body.substr(2, count), text_);
            }
            put_appended(key, start);
            return;
        }
    }

    void put_error(const Record& r, std::uint32_t key, std::uint8_t code) {
        const char* text = error_text(code);
        if (!text) {
            throw Failure("未知的错误值 " + hex(code) + at(r.offset));
        }
        put_text(key, text);
    }

    void formula(const Record& r, Records& records) {
        r.need(16, "FORMULA");
        const std::uint32_t key = cell_key(r, r.w(0), r.w(2), r.w(4));
        if (r.w(12) != 0xFFFF) {
            put_number(key, f64_at(r.body, 6), r.w(4));
            return;
        }
        switch (r.b(6)) {
            case 0:
                put_formula_string(r, records, key);
                break;
            case 1:
                put_text(key, r.b(8) ? "TRUE" : "FALSE");
                break;
            case 2:
                put_error(r, key, r.b(8));
                break;
            case 3:
                put_text(key, "");
                break;
            default:
                throw Failure("未知的公式结果类型 " + std::to_string(r.b(6)) + at(r.offset));
        }
    }

    void cell(const Record& r, Records& records) {
        switch (r.type) {
            case kNumber: {
                r.need(14, "NUMBER");
                put_number(cell_key(r, r.w(0), r.w(2), r.w(4)), f64_at(r.body, 6), r.w(4));
                break;
            }
            case kRk: {
                r.need(10, "RK");
                put_number(cell_key(r, r.w(0), r.w(2), r.w(4)), rk_value(r.d(6)), r.w(4));
                break;
            }
            case kMulRk: {
                r.need(6, "MULRK");
                const std::size_t count = (r.body.size() - 6) / 6;
                const std::uint16_t first = r.w(2);
                if ((r.body.size() - 6) % 6 != 0 || count == 0 ||
                    r.w(r.body.size() - 2) != first + count - 1) {
                    throw Failure("MULRK 记录的长度与列范围不符" + at(r.offset));
                }
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint16_t xf = r.w(4 + 6 * i);
                    const auto column = static_cast<std::uint16_t>(first + i);
                    put_number(cell_key(r, r.w(0), column, xf), rk_value(r.d(6 + 6 * i)), xf);
                }
                break;
            }
            case kLabelSst: {
                r.need(10, "LABELSST");
                const std::uint32_t key = cell_key(r, r.w(0), r.w(2), r.w(4));
                const std::uint32_t index = r.d(6);
                if (index >= shared_.size()) {
                    throw Failure("共享字符串索引 " + std::to_string(index) + " 超出范围（共 " +
                                  std::to_string(shared_.size()) + " 个）" + at(r.offset));
                }
                add_cell(key, kShared | shared_[index].first, shared_[index].second);
                break;
            }
            case kLabel:
            case kRString: {
                r.need(8, "LABEL");
                put_label(r, cell_key(r, r.w(0), r.w(2), r.w(4)));
                break;
            }
            case kBoolErr: {
                r.need(8, "BOOLERR");
                const std::uint32_t key = cell_key(r, r.w(0), r.w(2), r.w(4));
                if (r.b(7)) {
                    put_error(r, key, r.b(6));
                } else {
                    put_text(key, r.b(6) ? "TRUE" : "FALSE");
                }
                break;
            }
            case kFormula:
                formula(r, records);
                break;
            case kRow:
                // Hidden rows are empty lines in the CSV shape, as in the .xlsx route.
                r.need(16, "ROW");
                if (r.w(12) & 0x0020) {
                    hidden_rows_.push_back(r.w(0));
                }
                spans_.emplace_back(r.w(0), r.w(4));
                break;
            case kDimensions: {
                if (biff8_ && r.body.size() >= 12) {
                    declared_columns_ = std::max<std::uint32_t>(declared_columns_, r.w(10));
                }
                std::uint32_t rows;
                if (biff8_) {
                    r.need(14, "DIMENSIONS");
                    rows = r.d(4);
                } else {
                    r.need(10, "DIMENSIONS");
                    rows = r.w(2);
                }
                if (rows > kMaxRows) {
                    throw Failure("工作表的行数 " + std::to_string(rows) + " 超出范围" + at(r.offset));
                }
                declared_rows_ = std::max(declared_rows_, rows);
                break;
            }
            default:
                break;
        }
    }

    void read_sheet(const SheetEntry& sheet, std::string& out) {
        out += sheet.name;
        out.push_back('\n');
        if (out.size() > limit_) {
            throw TooLarge();
        }
        if (sheet.type == 2 || sheet.type == 6) {
            return;  // charts and modules hold no cells
        }
        if (sheet.offset >= s_.size()) {
            throw Failure("工作表「" + sheet.name + "」的位置超出数据流");
        }
        Records records(s_, sheet.offset);
        if (records.next().type != kBof) {
            throw Failure("工作表「" + sheet.name + "」不以 BOF 记录开头");
        }
        cells_.clear();
        text_.clear();
        declared_rows_ = 0;
        declared_columns_ = 0;
        hidden_rows_.clear();
        spans_.clear();
        // Embedded charts bring BOF ... EOF blocks of their own; only the sheet's own level holds cells.
        std::size_t depth = 1;
        while (depth > 0) {
            if (records.at_end()) {
                throw Failure("工作表「" + sheet.name + "」缺少 EOF 记录");
            }
            const Record r = records.next();
            if (r.type == kBof) {
                ++depth;
            } else if (r.type == kEof) {
                --depth;
            } else if (depth == 1) {
                cell(r, records);
            }
        }
        // Sheets never share bytes; a stream whose sheets do would make the work grow with their number.
        scanned_ += records.pos() - sheet.offset;
        if (scanned_ > s_.size()) {
            throw Failure("工作表的数据互相重叠");
        }
        if (csv_) {
            write_csv(out);
        } else {
            write_rows(out);
        }
    }

    // The text of a number as the .xlsx route writes the same cell of the workbook saved as .xlsx:
    // the stored text is the shortest decimal that reads back as the number, the format is the
    // workbook's own code for the cell's format number or the built-in one.
    std::string csv_number(double value, std::uint16_t xf) {
        const std::uint16_t id = xf_formats_[xf];
        auto found = csv_formats_.find(id);
        if (found == csv_formats_.end()) {
            const auto own = format_codes_.find(id);
            const char* builtin = xlsx2txt::builtin_format_code(id);
            found = csv_formats_
                        .emplace(id, own != format_codes_.end() ? xlsx2txt::classify_format(own->second)
                                     : builtin                  ? xlsx2txt::classify_format(builtin)
                                                                : xlsx2txt::NumberFormat{})
                        .first;
        }
        std::string stored = number_repr(value);
        if (stored.size() > 2 && stored.compare(stored.size() - 2, 2, ".0") == 0) {
            stored.resize(stored.size() - 2);
        }
        return xlsx2txt::number_text(stored, &found->second, true, date1904_);
    }

    // One CSV field: quoted only when it holds a comma, a double quote or a line feed.
    static void csv_field(std::string& out, std::string_view text) {
        if (text.find_first_of(",\"\n") == std::string_view::npos) {
            out.append(text);
            return;
        }
        out.push_back('"');
        for (const char c : text) {
            if (c == '"') {
                out.push_back('"');
            }
            out.push_back(c);
        }
        out.push_back('"');
    }

    // The CSV shape of the sheet: one record per row up to the last row with cells, rows without
    // cells (and hidden rows) as empty lines, each record filled with empty fields to its row's span
    // and to the sheet's declared width.
    void write_csv(std::string& out) {
        std::stable_sort(cells_.begin(), cells_.end(),
                         [](const Cell& a, const Cell& b) { return a.key < b.key; });
        std::sort(hidden_rows_.begin(), hidden_rows_.end());
        std::sort(spans_.begin(), spans_.end());
        std::size_t i = 0, span = 0;
        std::uint32_t row = 0;
        while (i < cells_.size()) {
            const std::uint32_t cell_row = cells_[i].key / kMaxColumns;
            std::uint32_t width = declared_columns_;
            while (span < spans_.size() && spans_[span].first < cell_row) {
                ++span;
            }
            if (span < spans_.size() && spans_[span].first == cell_row) {
                width = std::max<std::uint32_t>(width, spans_[span].second);
            }
            const bool hidden = std::binary_search(hidden_rows_.begin(), hidden_rows_.end(), cell_row);
            out.append(cell_row - row, '\n');
            row = cell_row + 1;
            std::uint32_t separators = 0;  // written in this record; the field of column c follows c
            while (i < cells_.size() && cells_[i].key / kMaxColumns == cell_row) {
                while (i + 1 < cells_.size() && cells_[i + 1].key == cells_[i].key) {
                    ++i;
                }
                const Cell& c = cells_[i++];
                if (hidden) {
                    continue;
                }
                const std::uint32_t column = c.key % kMaxColumns;
                out.append(column - separators, ',');
                separators = column;
                const std::string_view text =
                    (c.offset & kShared)
                        ? std::string_view(shared_text_)
                              .substr(static_cast<std::size_t>(c.offset & ~kShared), c.length)
                        : std::string_view(text_).substr(static_cast<std::size_t>(c.offset), c.length);
                csv_field(out, text);
            }
            if (!hidden && separators + 1 < width) {
                out.append(width - 1 - separators, ',');
            }
            out.push_back('\n');
            if (out.size() > limit_) {
                throw TooLarge();
            }
        }
    }

    void write_rows(std::string& out) {
        std::stable_sort(cells_.begin(), cells_.end(),
                         [](const Cell& a, const Cell& b) { return a.key < b.key; });
        std::uint32_t rows = declared_rows_;
        if (!cells_.empty()) {
            rows = std::max(rows, cells_.back().key / kMaxColumns + 1);
        }
        std::size_t i = 0;
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::uint32_t tabs = 0;
            while (i < cells_.size() && cells_[i].key / kMaxColumns == row) {
                // A cell written twice keeps its last value.
                while (i + 1 < cells_.size() && cells_[i + 1].key == cells_[i].key) {
                    ++i;
                }
                const Cell& c = cells_[i++];
                const std::uint32_t column = c.key % kMaxColumns;
                out.append(column - tabs, '\t');
                tabs = column;
                if (c.offset & kShared) {
                    out.append(shared_text_, static_cast<std::size_t>(c.offset & ~kShared), c.length);
                } else {
                    out.append(text_, static_cast<std::size_t>(c.offset), c.length);
                }
            }
            out.push_back('\n');
            if (out.size() > limit_) {
                throw TooLarge();
            }
        }
    }

    std::string_view s_;
    std::size_t limit_;
    bool biff8_ = true;
    bool date1904_ = false;
    CodePage code_page_;
    std::vector<std::uint16_t> xf_formats_;                    // format number of each XF record, in order
    std::map<std::uint16_t, DateKind> formats_;                // FORMAT records, by format number
    std::string shared_text_;                                  // the shared strings one after the other
    std::vector<std::pair<std::size_t, std::size_t>> shared_;  // (start, length) in shared_text_
    std::vector<SheetEntry> sheets_;
    std::size_t scanned_ = 0;

    // The sheet being read.
    std::vector<Cell> cells_;
    std::string text_;
    std::uint32_t declared_rows_ = 0;

    // The CSV shape.
    bool csv_ = false;
    std::map<std::uint16_t, std::string> format_codes_;            // FORMAT records' codes, by number
    std::map<std::uint16_t, xlsx2txt::NumberFormat> csv_formats_;  // classified, by format number
    std::uint32_t declared_columns_ = 0;
    std::vector<std::uint16_t> hidden_rows_;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> spans_;  // (row, column past the last)
};

// The civil date of a count of days from 1970-01-01 (proleptic Gregorian calendar).
void civil(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

DateKind classify_format(std::string_view code) {
    int y = 0, m = 0, d = 0, h = 0, s = 0;
    for (const char c : code) {
        switch (c) {
            case 'y':
            case 'Y':
                ++y;
                break;
            case 'm':
            case 'M':
                ++m;
                break;
            case 'd':
            case 'D':
                ++d;
                break;
            case 'h':
            case 'H':
                ++h;
                break;
            case 's':
            case 'S':
                ++s;
                break;
            default:
                break;
        }
    }
    if (y && m && d && h) {
        return DateKind::DateTime;
    }
    if ((y && m) || (m && d)) {
        return DateKind::Date;
    }
    if ((h && m) || (m && s)) {
        return DateKind::Time;
    }
    return DateKind::None;
}

std::string date_text(double serial, DateKind kind, bool date1904) {
    // First serial past 9999-12-31 in each date system.
    const double end = date1904 ? 2957004 : 2958466;
    if (kind == DateKind::None || !std::isfinite(serial) || serial < 0 || serial >= end) {
        return {};
    }
    // Whole seconds first, so that a time a hair before midnight is the next day's midnight.
    const auto total = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const std::int64_t days = total / 86400;
    const auto seconds = static_cast<int>(total % 86400);
    if (days >= static_cast<std::int64_t>(end)) {
        return {};
    }
    char buf[40];
    const int hh = seconds / 3600, mm = seconds / 60 % 60, ss = seconds % 60;
    if (kind == DateKind::Time) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mm, ss);
        return buf;
    }
    int year, month, day;
    if (date1904) {
        civil(days - 24107, year, month, day);  // serial 0 is 1904-01-01
    } else if (days == 0) {
        year = 1900, month = 1, day = 0;  // Excel shows serial 0 as the day before 1900-01-01
    } else if (days == 60) {
        year = 1900, month = 2, day = 29;  // the leap day Excel counts in 1900 for compatibility
    } else {
        civil(days - (days < 60 ? 25568 : 25569), year, month, day);  // serial 1 is 1900-01-01
    }
    if (kind == DateKind::Date) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hh, mm, ss);
    }
    return buf;
}

std::string workbook_text(std::string_view stream, std::size_t limit) {
    return Reader(stream, limit).run();
}

std::string workbook_csv(std::string_view stream, std::size_t limit) {
    return Reader(stream, limit, /*csv=*/true).run();
}

}  // namespace qutils::xls2txt::biff
