// Reads Rich Text Format in one pass over the file, read in pieces: groups are kept as a list of states
// (never as recursion), bytes of text are collected and decoded by ICU in the code page of the font
// they stand in, so that a GBK character written as two \'hh escapes is read as one.
#include "qutils/rtf2txt/rtf2txt.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/syserror.h"
#include "qutils/common.h"

namespace qutils::rtf2txt {

namespace {

// Turns RTF bytes into UTF-8 text: Input hands out bytes, and Reader splits them into braces,
// control words and plain bytes until the root group closes or the input ends. Each open group has
// a State (destination, font, fallback count) that starts as a copy of its parent's and is dropped
// at the closing brace. Plain bytes and \'hh escapes gather in one pending run for as long as
// their code page stays the same. Whatever adds finished text to the output flushes that run
// first, because the order of the text depends on it. The font table, \ansicpg and words such as
// \ansi settle which code page decodes a run.
constexpr std::size_t kChunk = 1 << 20;
// Letters of a control word that count; the rest of a longer word is read and ignored.
constexpr std::size_t kMaxWord = 32;
// The largest \ucN taken: a fallback is a few bytes at most.
constexpr int kMaxSkip = 16;

// The file or the bytes, read one byte at a time from a buffer refilled in pieces.
class Input {
  public:
    // Reads straight from the caller's bytes, which must outlive this object. With no file behind
    // it, the end of the view is the end of the input.
    explicit Input(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}
    // Both pointers start out null and equal, so the first get() or peek() fills the buffer. The
    // file is borrowed, not closed here, and the path is kept by pointer for the error message, so
    // both must outlive this object.
    Input(std::FILE* file, const std::string& path) : file_(file), path_(&path), buffer_(new char[kChunk]) {}

    // The next byte as 0 to 255, or -1 at the end. The cast matters where char is signed: without
    // it a byte 0xFF would come out as -1 and look like the end of the input.
    int get() {
        if (p_ == end_ && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*p_++);
    }
    int peek() {
        if (p_ == end_ && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*p_);
    }
    // The bytes up to the next one that means something to the syntax, within what is buffered.
    std::string_view run() {
        // The view points into the buffer and holds only until the next call that refills it. It
        // may be empty, because nothing is refilled here; the next get() does that. The five bytes
        // that stop it are the ones read_token() has its own cases for.
        const char* start = p_;
        while (p_ != end_) {
            const char c = *p_;
            if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') {
                break;
            }
            ++p_;
        }
        return {start, static_cast<std::size_t>(p_ - start)};
    }
    // Passes over `count` bytes (the data of \binN), or to the end.
    void skip(std::uint64_t count) {
        // Goes buffer by buffer: with 400 bytes left in the buffer, a count of 1000 takes 400,
        // refills and goes on with the other 600. A count larger than the rest of the file just
        // ends at its end, and no memory is set aside for it.
        while (count > 0) {
            if (p_ == end_ && !refill()) {
                return;
            }
            const auto here = static_cast<std::uint64_t>(end_ - p_);
            const std::uint64_t step = count < here ? count : here;
            p_ += step;
            count -= step;
        }
    }

  private:
    // Called only when the buffer is used up, since it overwrites what was there. A read of zero
    // bytes is either an error, which throws, or the end of the file, and only ferror() tells them
    // apart.
    bool refill() {
        if (!file_) {
            return false;
        }
        const std::size_t n = std::fread(buffer_.get(), 1, kChunk, file_);
        if (n == 0) {
            if (std::ferror(file_)) {
                throw ExtractError("读取文件失败（" + platform::error_text(errno) + "）：" + *path_);
            }
            return false;
        }
        p_ = buffer_.get();
        end_ = p_ + n;
        return true;
    }

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::FILE* file_ = nullptr;
    const std::string* path_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter for a Windows code page number; Windows-1252 for one ICU does not know.
ConverterPtr open_code_page(int cp) {
    // The names are tried in order and the first one ICU opens wins: 1251 asks for windows-1251,
    // then ibm-1251, then windows-1252.
    std::vector<std::string> names;
    switch (cp) {
        case 936:
        case 54936:
            // GB18030 reads every GBK byte pair as GBK does, and the characters GBK lacks too.
            names = {"GB18030"};
            break;
        case 65001:
            names = {"UTF-8"};
            break;
        case 10000:
            names = {"macintosh"};
            break;
        default:
            names = {"windows-" + std::to_string(cp), "ibm-" + std::to_string(cp)};
    }
    // The last resort for every case, so that an odd number in \ansicpg or \cpg still gives a
    // reader instead of failing the document.
    names.emplace_back("windows-1252");
    for (const std::string& name : names) {
        UErrorCode status = U_ZERO_ERROR;
        ConverterPtr conv(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && conv) {
            // Bytes that are malformed or have no character in the code page are dropped from the
            // text; ICU would otherwise put a substitution character in their place.
            ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
            return conv;
        }
    }
    throw ExtractError("无法创建 RTF 文本的代码页转换器");
}

// The Windows code page of a font's \fcharsetN; 0 for the document's own (ANSI and default charsets).
int charset_code_page(int charset) {
    // 134, for example, gives 936, which open_code_page() then reads as GB18030. A font that never
    // had a \fcharset comes here with -1 and gets 0 like any unlisted number.
    switch (charset) {
        case 77:
            return 10000;
        case 128:
            return 932;
        case 129:
            return 949;
        case 134:
            return 936;
        case 136:
            return 950;
        case 161:
            return 1253;
        case 162:
            return 1254;
        case 163:
            return 1258;
        case 177:
            return 1255;
        case 178:
            return 1256;
        case 186:
            return 1257;
        case 204:
            return 1251;
        case 222:
            return 874;
        case 238:
            return 1250;
        case 255:
            return 437;
        default:
            return 0;
    }
}

// What the content of a group is for. Plain bytes become text only under Text. FontTable differs
// from Skip in that \f, \fcharset and \cpg describe a font there instead of choosing one.
enum class Dest : std::uint8_t { Text, Skip, FontTable };

// The settings that end with their group: a font or destination changed inside braces is back to
// its old value after the closing brace.
struct State {
    Dest dest = Dest::Text;
    // -1 until a \f, \plain or \deff gives the group a font; bytes are then read in the document's
    // own code page.
    int font = -1;
    int uc = 1;
};

// What the font table says of one font. The initial values mean that nothing was declared, and a
// positive cpg wins over the charset.
struct Font {
    int charset = -1;
    int cpg = 0;
};

// What a control word does; words with the same effect share one value, as \par, \sect and \page
// do.
enum class Word : std::uint8_t {
    Par,
    Line,
    Tab,
    Cell,
    Row,
    Emdash,
    Endash,
    Lquote,
    Rquote,
    Ldblquote,
    Rdblquote,
    Bullet,
    Space,
    U,
    Uc,
    Bin,
    F,
    Fcharset,
    Cpg,
    Deff,
    Ansicpg,
    Ansi,
    Mac,
    Pc,
    Pca,
    Plain,
    FontTable,
    SkipDest,
    Upr,
    Ud
};

// Built once, on the first call. The keys are views of string literals, which last as long as the
// program; a key made from a temporary string would dangle.
const std::unordered_map<std::string_view, Word>& words() {
    static const std::unordered_map<std::string_view, Word> table = [] {
        std::unordered_map<std::string_view, Word> t{
            {"par", Word::Par},
            {"sect", Word::Par},
            {"page", Word::Par},
            {"column", Word::Par},
            {"line", Word::Line},
            {"lbr", Word::Line},
            {"tab", Word::Tab},
            {"cell", Word::Cell},
            {"nestcell", Word::Cell},
            {"row", Word::Row},
            {"nestrow", Word::Row},
            {"emdash", Word::Emdash},
            {"endash", Word::Endash},
            {"lquote", Word::Lquote},
            {"rquote", Word::Rquote},
            {"ldblquote", Word::Ldblquote},
            {"rdblquote", Word::Rdblquote},
            {"bullet", Word::Bullet},
            {"emspace", Word::Space},
            {"enspace", Word::Space},
            {"qmspace", Word::Space},
            {"u", Word::U},
            {"uc", Word::Uc},
            {"bin", Word::Bin},
            {"f", Word::F},
            {"fcharset", Word::Fcharset},
            {"cpg", Word::Cpg},
            {"deff", Word::Deff},
            {"ansicpg", Word::Ansicpg},
            {"ansi", Word::Ansi},
            {"mac", Word::Mac},
            {"pc", Word::Pc},
            {"pca", Word::Pca},
            {"plain", Word::Plain},
            {"fonttbl", Word::FontTable},
            {"upr", Word::Upr},
            {"ud", Word::Ud},
        };
        // Destinations whose content is not document text: tables, document information, pictures
        // and objects, field instructions, shape properties, index and contents entries, numbering
        // patterns, note separators.
        for (const char* skip : {"colortbl",  "stylesheet",
                                 "info",      "pict",
                                 "object",    "objdata",
                                 "objclass",  "objname",
                                 "themedata", "colorschememapping",
                                 "datastore", "latentstyles",
                                 "listtable", "listoverridetable",
                                 "revtbl",    "rsidtbl",
                                 "filetbl",   "xmlnstbl",
                                 "generator", "fldinst",
                                 "pgdsctbl",  "nonshppict",
                                 "shpinst",   "sp",
                                 "sn",        "sv",
                                 "xe",        "tc",
                                 "tcn",       "template",
                                 "userprops", "docvar",
                                 "blipuid",   "macpict",
                                 "wmetafile", "dibitmap",
                                 "mmathPr",   "ftnsep",
                                 "ftnsepc",   "aftnsep",
                                 "aftnsepc",  "pn",
                                 "bkmkstart", "bkmkend",
                                 "author",    "operator",
                                 "title",     "subject",
                                 "keywords",  "comment",
                                 "doccomm",   "company",
                                 "manager",   "category",
                                 "hlinkbase", "listpicture",
                                 "fchars",    "lchars",
                                 "pnseclvl",  "atnid",
                                 "atnauthor", "annotation",
                                 "private"}) {
            t.emplace(skip, Word::SkipDest);
        }
        return t;
    }();
    return table;
}

// Writes one to four bytes without checking the value, so the caller must pass a valid code point.
// unicode() ensures this by joining surrogate pairs and keeping lone halves out.
void append_code_point(std::string& out, UChar32 c) {
    char bytes[4];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, n);
}

// Holds the parse of a single document. It keeps references to the input, the name and the limits,
// which must outlive it, and run() moves the result out, so it is good for one call.
class Reader {
  public:
    Reader(Input& in, const std::string& name, const Limits& limits)
        : in_(in), name_(name), limits_(limits) {}

    std::string run() {
        int c = in_.peek();
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            in_.get();
            c = in_.peek();
        }
        static const char kMagic[] = "{\\rtf";
        // The bound leaves out the literal's terminating zero. Empty or short input fails here as
        // well, because get() then returns -1, which matches no letter.
        for (std::size_t i = 0; i + 1 < sizeof kMagic; ++i) {
            if (in_.get() != kMagic[i]) {
                throw ExtractError("不是 RTF 文件（开头不是 {\\rtf）：" + name_);
            }
        }
        // The magic's "{" opens the root group; the version number and a delimiter may follow "\rtf".
        states_.push_back(State{});
        for (int n = in_.peek(); n >= '0' && n <= '9'; n = in_.peek()) {
            in_.get();
        }
        if (in_.peek() == ' ') {
            in_.get();
        }
        while (read_token()) {
        }
        // Bytes still pending at the end reach the output only through this flush. It has to come
        // before the trimming, which looks at the last character of the output and removes line
        // ends but not spaces or tabs.
        flush(true);
        while (!out_.empty() && out_.back() == '\n') {
            out_.pop_back();
        }
        return std::move(out_);
    }

  private:
    // There is a group at every point of the reading: run() pushes the root, and read_token()
    // stops at the root's closing brace without popping it. The reference is good until the next
    // group is opened.
    State& state() { return states_.back(); }

    // One token; false at the end of the root group or of the input.
    bool read_token() {
        const int c = in_.get();
        switch (c) {
            case -1:
                return false;  // cut short: the text so far stands
            case '{':
                // The root counts as a level: with a limit of 3, two groups may be open inside it
                // and a third one throws.
                if (states_.size() >= limits_.depth_limit) {
                    throw ExtractError("RTF 分组嵌套过深（超过 " + std::to_string(limits_.depth_limit) +
                                       " 层）：" + name_);
                }
                states_.push_back(states_.back());
                skip_ = 0;
                star_ = false;
                return true;
            case '}':
                skip_ = 0;
                star_ = false;
                // The root group is closed, so whatever follows it in the file is left unread.
                if (states_.size() <= 1) {
                    return false;
                }
                states_.pop_back();
                return true;
            case '\\':
                control();
                return true;
            // Line breaks in the source only wrap it and are not text. They do not count as
            // fallback characters either.
            case '\r':
            case '\n':
                return true;
            default: {
                byte(static_cast<unsigned char>(c));
                // Takes the rest of the plain stretch in one go. The view stays valid through the
                // loop because byte() does not read from the input.
                const std::string_view more = in_.run();
                for (const char b : more) {
                    byte(static_cast<unsigned char>(b));
                }
                return true;
            }
        }
    }

    void control() {
        const int c = in_.get();
        if (c < 0) {
            return;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            char word[kMaxWord];
            std::size_t length = 0;
            word[length++] = static_cast<char>(c);
            // Letters past the limit are still consumed, or they would come out as text.
            for (int n = in_.peek(); (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z'); n = in_.peek()) {
                in_.get();
                if (length < kMaxWord) {
                    word[length++] = static_cast<char>(n);
                }
            }
            bool negative = false;
            bool has_param = false;
            std::int64_t param = 0;
            if (in_.peek() == '-') {
                in_.get();
                negative = true;
            }
            for (int n = in_.peek(); n >= '0' && n <= '9'; n = in_.peek()) {
                in_.get();
                has_param = true;
                // The digits are all consumed, but the value stops growing once it reaches
                // 100000000000, so it stays below ten times that and cannot overflow 64 bits. It
                // is then cut to 2147483647, which fits an int with either sign.
                if (param < 100000000000LL) {
                    param = param * 10 + (n - '0');
                }
            }
            // One space after a control word is its delimiter and belongs to it; a second space is
            // text.
            if (in_.peek() == ' ') {
                in_.get();
            }
            if (param > 2147483647LL) {
                param = 2147483647LL;
            }
            const auto value = static_cast<int>(negative ? -param : param);
            control_word(std::string_view(word, length), has_param, value);
            return;
        }
        if (c == '\'') {
            // The digits are peeked at before they are taken, so that a character that is not a
            // hex digit is left for the next token. \'c4 gives 12 * 16 + 4 = 196. The byte goes
            // the same way as a plain one, so \'c4\'e3 become neighbours in the pending run and
            // decode as one GBK character, yet count as two when fallback is skipped.
            const int high = hex_value(in_.peek());
            if (high < 0) {
                return;
            }
            in_.get();
            const int low = hex_value(in_.peek());
            if (low < 0) {
                return;
            }
            in_.get();
            byte(static_cast<unsigned char>(high * 16 + low));
            return;
        }
        star_pending_check();
        // A control symbol stands for one fallback character, whatever it would have written.
        if (skip_ > 0) {
            --skip_;
            return;
        }
        switch (c) {
            case '*':
                star_ = true;
                return;
            // Escaped syntax characters are ordinary bytes of text and join the pending run.
            case '\\':
            case '{':
            case '}':
                byte(static_cast<unsigned char>(c));
                return;
            case '\r':
            case '\n':
                text("\n");
                return;
            case '~':
                text("\xC2\xA0");
                return;
            case '_':
                text("-");
                return;
            case '\t':
                text("\t");
                return;
            default:
                return;  // \- optional hyphen, \: index subentry, \| formula: nothing to read
        }
    }

    // A control symbol other than \* ends a \* that was not followed by a control word.
    void star_pending_check() { star_ = false; }

    // The order of the checks matters: unknown words, then \bin, then a pending \*, then fallback
    // skipping, and only then the word's own effect. A word used up by an earlier check has no
    // other effect.
    void control_word(std::string_view name, bool has_param, int param) {
        const auto& table = words();
        const auto found = table.find(name);
        const bool star = star_;
        star_ = false;
        if (found == table.end()) {
            if (star) {
                state().dest = Dest::Skip;  // a destination we do not know, marked as one to skip
            } else if (skip_ > 0) {
                --skip_;
            }
            return;
        }
        const Word word = found->second;
        // This comes before the checks for \* and fallback because the raw data has to be passed
        // over in any case: a brace byte inside it would otherwise be taken for a group.
        if (word == Word::Bin) {
            // Binary data: never text, whatever the destination; a \binN being skipped as a fallback
            // character still carries its data.
            if (skip_ > 0) {
                --skip_;
            }
            if (has_param && param > 0) {
                in_.skip(static_cast<std::uint64_t>(param));
            }
            return;
        }
        if (star) {
            state().dest = word == Word::Ud ? Dest::Text : Dest::Skip;
            return;
        }
        // Words that open a non-text destination take effect even while fallback is being skipped.
        // If they were swallowed as a fallback character, the content of their group would come
        // out as text.
        if (skip_ > 0 && word != Word::FontTable && word != Word::SkipDest) {
            --skip_;
            return;
        }
        State& s = state();
        switch (word) {
            case Word::FontTable:
                // The groups nested in the table inherit this, so the font names in them stay out
                // of the text.
                s.dest = Dest::FontTable;
                return;
            case Word::SkipDest:
            case Word::Upr:  // {\upr{ANSI text}{\*\ud{Unicode text}}}: the Unicode copy is read
                s.dest = Dest::Skip;
                return;
            case Word::Ud:
                s.dest = Dest::Text;
                return;
            case Word::Uc:
                if (has_param) {
                    s.uc = param < 0 ? 0 : (param > kMaxSkip ? kMaxSkip : param);
                }
                return;
            case Word::F:
                if (s.dest == Dest::FontTable) {
                    defining_ = param;
                } else {
                    s.font = param;
                }
                return;
            case Word::Fcharset:
                if (s.dest == Dest::FontTable) {
                    // After \f1\fcharset134 font 1 has charset 134. The code page found earlier
                    // for a font may be out of date now, so the cached one is dropped.
                    fonts_[defining_].charset = param;
                    fonts_changed();
                }
                return;
            case Word::Cpg:
                if (s.dest == Dest::FontTable) {
                    fonts_[defining_].cpg = param;
                    fonts_changed();
                }
                return;
            case Word::Deff:
                default_font_ = param;
                // Groups already open, the root among them, were pushed before the default was
                // known. Those without a font take it now, and a font chosen explicitly stays.
                for (State& open : states_) {
                    if (open.font < 0) {
                        open.font = param;
                    }
                }
                return;
            case Word::Ansicpg:
                if (has_param && param > 0) {
                    document_cp_ = param;
                    fonts_changed();
                }
                return;
            case Word::Ansi:
            case Word::Mac:
            case Word::Pc:
            case Word::Pca:
                // \ansicpg names the exact code page and outranks these words whichever comes
                // first: here they are ignored once it is set, and code_page() prefers its value
                // if it comes later.
                if (!document_cp_set_by_ansicpg()) {
                    base_cp_ = word == Word::Ansi  ? 1252
                               : word == Word::Mac ? 10000
                               : word == Word::Pc  ? 437
                                                   : 850;
                    fonts_changed();
                }
                return;
            case Word::Plain:
                s.font = default_font_;
                return;
            case Word::U:
                // Without a number there is no character, and no fallback skipping starts.
                if (has_param) {
                    unicode(param);
                }
                return;
            default:
                break;
        }
        // The words left from here on write text, which counts only in a text destination.
        if (s.dest != Dest::Text) {
            return;
        }
        switch (word) {
            case Word::Par:
            case Word::Line:
                text("\n");
                return;
            case Word::Tab:
            case Word::Cell:
                text("\t");
                return;
            case Word::Row:
                // Each cell ends with a tab, so the last one of a row is turned into the line end:
                // "a\cell b\cell\row" gives a, tab, b, line end. The flush comes first so that the
                // last character of the output really is the one before \row.
                flush(true);
                if (!out_.empty() && out_.back() == '\t') {
                    out_.back() = '\n';
                } else {
                    text("\n");
                }
                return;
            case Word::Emdash:
                text("\xE2\x80\x94");
                return;
            case Word::Endash:
                text("\xE2\x80\x93");
                return;
            case Word::Lquote:
                text("\xE2\x80\x98");
                return;
            case Word::Rquote:
                text("\xE2\x80\x99");
                return;
            case Word::Ldblquote:
                text("\xE2\x80\x9C");
                return;
            case Word::Rdblquote:
                text("\xE2\x80\x9D");
                return;
            case Word::Bullet:
                text("\xE2\x80\xA2");
                return;
            case Word::Space:
                text(" ");
                return;
            default:
                return;
        }
    }

    bool document_cp_set_by_ansicpg() const { return document_cp_ != 0; }

    // -2 differs from -1, the value of a group without a font, so that this case is looked up
    // again too.
    void fonts_changed() { cached_font_ = -2; }

    // The code page that bytes in the current font are written in.
    int code_page() {
        // This runs for each byte of text, hence the one-entry cache. The font's own \cpg is asked
        // first, then its charset, then \ansicpg, then the base set by \ansi and its like. A font
        // with charset 0 under \ansicpg936 is therefore read as 936.
        const int font = state().font;
        if (font == cached_font_) {
            return cached_cp_;
        }
        int cp = 0;
        const auto found = fonts_.find(font);
        if (found != fonts_.end()) {
            cp = found->second.cpg > 0 ? found->second.cpg : charset_code_page(found->second.charset);
        }
        if (cp == 0) {
            cp = document_cp_ != 0 ? document_cp_ : base_cp_;
        }
        cached_font_ = font;
        cached_cp_ = cp;
        return cp;
    }

    // One byte of text in the current font's code page.
    void byte(unsigned char b) {
        star_ = false;
        // Fallback is counted before the destination and control byte checks, so bytes that would
        // give no text use up a skip as well.
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (state().dest != Dest::Text || (b < 0x20 && b != '\t')) {
            return;
        }
        const int cp = code_page();
        // The pending run holds bytes of a single code page, so the old bytes are decoded before
        // the first byte of another one is added.
        if (cp != pending_cp_) {
            flush(true);
            pending_cp_ = cp;
        }
        pending_.push_back(static_cast<char>(b));
        pending_high_ |= b >= 0x80;
        // Keeps memory bounded on very long runs. The run is not over, so a double-byte character
        // cut at this point has to wait in the converter for its second byte, which is why this
        // flush is not the last.
        if (pending_.size() >= kChunk) {
            flush(false);
        }
    }

    void unicode(int value) {
        const State& s = state();
        // Set before the value is looked at, so that the fallback is passed over even when the
        // number gives no text.
        skip_ = s.uc;
        if (s.dest != Dest::Text || value < -32768 || value > 65535) {
            return;
        }
        flush(true);
        // RTF writes the value as a signed 16-bit number, so units above 32767 arrive negative:
        // -10179 + 65536 = 55357, which is 0xD83D. With -8704, which is 0xDE00, as the trail, the
        // pair makes U+1F600.
        const auto unit = static_cast<UChar32>(value < 0 ? value + 65536 : value) & 0xFFFF;
        // Half a pair cannot be written as UTF-8, so the lead waits for its trail; a trail with no
        // lead waiting is dropped.
        if (U16_IS_LEAD(unit)) {
            high_surrogate_ = unit;
            return;
        }
        if (U16_IS_TRAIL(unit)) {
            if (high_surrogate_ != 0) {
                append_code_point(out_, U16_GET_SUPPLEMENTARY(high_surrogate_, unit));
                high_surrogate_ = 0;
                check_text_size(out_.size(), name_, limits_.text_limit);
            }
            return;
        }
        high_surrogate_ = 0;
        if (unit == 0 || (unit < 0x20 && unit != '\t' && unit != '\n')) {
            return;
        }
        append_code_point(out_, unit);
        check_text_size(out_.size(), name_, limits_.text_limit);
    }

    // Text that needs no code page, after the bytes before it.
    void text(std::string_view utf8) {
        // The pending bytes were read earlier and must be written first. A lead surrogate still
        // waiting is given up, since its trail did not follow.
        flush(true);
        high_surrogate_ = 0;
        out_.append(utf8.data(), utf8.size());
        check_text_size(out_.size(), name_, limits_.text_limit);
    }

    // Decodes the collected bytes. `last`: no byte of the same run follows, so an incomplete character
    // at the end is dropped rather than kept for the next piece.
    void flush(bool last) {
        if (pending_.empty()) {
            return;
        }
        // Decoding can make the text longer, as a two-byte GBK character usually takes three bytes
        // in UTF-8, so decode() checks the size again afterwards.
        check_text_size(out_.size() + pending_.size(), name_, limits_.text_limit);
        // A run of pure ASCII is copied without a converter. That must not happen while a
        // converter is in the middle of a run: it may hold a lead byte such as 0x81, and a
        // following 0x40 is then the second half of the character, not "@".
        if (!pending_high_ && !converter_open_) {
            out_ += pending_;
        } else {
            decode(last);
        }
        pending_.clear();
        pending_high_ = false;
    }

    void decode(bool last) {
        // Converters are opened once per code page and kept, as a document may switch between
        // fonts many times.
        auto found = converters_.find(pending_cp_);
        if (found == converters_.end()) {
            found = converters_.emplace(pending_cp_, open_code_page(pending_cp_)).first;
        }
        if (!utf8_) {
            UErrorCode status = U_ZERO_ERROR;
            utf8_.reset(ucnv_open("UTF-8", &status));
            if (U_FAILURE(status)) {
                throw ExtractError("无法创建 UTF-8 编码器");
            }
        }
        UConverter* from = found->second.get();
        const char* source = pending_.data();
        const char* const source_end = source + pending_.size();
        UChar pivot[1024];
        UChar* pivot_source = pivot;
        UChar* pivot_target = pivot;
        char buffer[8192];
        // The converters are reset only at the start of a run. When a further piece follows, a
        // reset would lose the partial character kept from the piece before.
        bool reset = !converter_open_;
        for (;;) {
            char* target = buffer;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_convertEx(utf8_.get(), from, &target, buffer + sizeof buffer, &source, source_end, pivot,
                           &pivot_source, &pivot_target, pivot + 1024, reset, last, &status);
            reset = false;
            out_.append(buffer, static_cast<std::size_t>(target - buffer));
            // Only the output buffer is full. The source and pivot pointers have moved on, so the
            // next round carries on from there with an empty buffer.
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                continue;
            }
            if (U_FAILURE(status)) {
                throw ExtractError(std::string("RTF 文本解码失败：") + u_errorName(status) + "：" + name_);
            }
            break;
        }
        converter_open_ = !last;
        // The converter is shared by later runs in the same code page, so nothing of this run may
        // stay in it.
        if (last) {
            ucnv_reset(from);
        }
        check_text_size(out_.size(), name_, limits_.text_limit);
    }

    Input& in_;
    const std::string& name_;
    const Limits& limits_;
    std::vector<State> states_;
    std::map<int, Font> fonts_;
    int defining_ = -1;  // the font a font table entry describes
    int default_font_ = -1;
    int document_cp_ = 0;  // \ansicpg
    int base_cp_ = 1252;   // \ansi, \mac, \pc, \pca
    int cached_font_ = -2;
    int cached_cp_ = 0;
    int skip_ = 0;       // fallback characters of a \uN still to skip
    bool star_ = false;  // a \* waits for its control word
    UChar32 high_surrogate_ = 0;
    std::string pending_;  // bytes of text not yet decoded, all in pending_cp_
    int pending_cp_ = 0;
    // Whether the pending bytes include one of 0x80 or above, which means they need decoding.
    bool pending_high_ = false;
    bool converter_open_ = false;  // a piece of a long run was decoded; the converter holds its state
    std::map<int, ConverterPtr> converters_;
    ConverterPtr utf8_;
    std::string out_;
};

}  // namespace

// Reads the bytes in place without copying them; `name` serves only for messages.
std::string rtf_text(std::string_view data, const std::string& name, const Limits& limits) {
    Input in(data);
    return Reader(in, name, limits).run();
}

std::string rtf2txt_with_limits(const std::string& rtf_path, const Limits& limits) {
    // Closes the file on every way out, a throw from the reader included. It is declared before
    // the Input that borrows it and so outlives it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(rtf_path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + rtf_path);
    }
    Input in(file.get(), rtf_path);
    return Reader(in, rtf_path, limits).run();
}

std::string process(const std::string& rtf_path) {
    return rtf2txt_with_limits(rtf_path, Limits{});
}

}  // namespace qutils::rtf2txt
