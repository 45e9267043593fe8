/*
 * Matches a keyword against cached text under optional folding of case, character width and
 * Chinese variants, and cuts out the lines that match. A Query splits and folds the keyword once;
 * text_matches and file_matches then ask whether every part occurs somewhere, while match_line
 * gives the positions of any part in one line. Folding is a lookup in a table that is built on
 * first use for a combination of modes and shared from then on. Folds keep a character's UTF-16
 * length, so a position found in folded UTF-16 text holds in the original too.
 */
#include "qutils/keyword/keyword.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/fs.h"
#include "qutils/common.h"
#include "qutils/textcache.h"

namespace qutils::keyword {

namespace {

// What one character becomes under a combination of the folding modes: a table for the Basic
// Multilingual Plane, a map for the few characters above it.
struct FoldTable {
    // Indexed by the character itself, with surrogates mapping to themselves. A fold never leaves
    // the plane, so 16 bits are enough for the result.
    std::array<char16_t, 0x10000> bmp{};
    std::unordered_map<char32_t, char32_t> above;

    char32_t operator()(char32_t c) const {
        if (c < 0x10000) {
            return bmp[c];
        }
        const auto it = above.find(c);
        return it == above.end() ? c : it->second;
    }
};

// True when both take one UTF-16 unit or both take two. Folds that fail this are refused, because
// foldUtf16 writes the result over the original units and match_line relies on equal offsets.
bool sameUtf16Length(char32_t a, char32_t b) {
    return (a < 0x10000) == (b < 0x10000);
}

// Full-width ASCII, the ideographic space, half-width katakana and the other half- and full-width
// forms, each as its compatibility character where that is one character.
void widthFolds(std::unordered_map<char32_t, char32_t>& out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        throw ExtractError(std::string("无法载入全角半角对照表（") + u_errorName(status) + "）");
    }
    auto add = [&](char32_t c) {
        UErrorCode error = U_ZERO_ERROR;
        const icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), error);
        // A form that normalizes to several characters stays as it is: U+FFE3 becomes a blank plus
        // U+0304 and gets no entry, whereas U+FF21 becomes A and gets one.
        if (U_SUCCESS(error) && folded.countChar32() == 1) {
            const char32_t f = static_cast<char32_t>(folded.char32At(0));
            if (f != c && sameUtf16Length(c, f)) {
                out[c] = f;
            }
        }
    };
    add(0x3000);
    for (char32_t c = 0xFF01; c <= 0xFFEE; ++c) {
        add(c);
    }
}

// Traditional characters as their simplified ones, one character to one: each CJK character is put
// through the transliterator on a line of its own, so no rule for a run of characters applies.
void chineseFolds(std::unordered_map<char32_t, char32_t>& out) {
    static const std::pair<char32_t, char32_t> ranges[] = {{0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
                                                           {0xF900, 0xFAFF},   {0x20000, 0x2A6DF},
                                                           {0x2A700, 0x2EBEF}, {0x2F800, 0x2FA1F}};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t) {
        throw ExtractError(std::string("无法载入繁简对照表（") + u_errorName(status) + "）");
    }
    // Only the characters the transliterator may change: a few thousand, not every CJK character.
    icu::UnicodeSet source;
    t->getSourceSet(source);
    std::vector<char32_t> inputs;
    icu::UnicodeString lines;
    for (const auto& [from, to] : ranges) {
        for (char32_t c = from; c <= to; ++c) {
            if (!source.contains(static_cast<UChar32>(c))) {
                continue;
            }
            inputs.push_back(c);
            lines.append(static_cast<UChar32>(c));
            lines.append(static_cast<UChar>(u'\n'));
        }
    }
    t->transliterate(lines);
    // `line` counts the output lines in step with `inputs`, so line k holds what inputs[k] turned
    // into. It advances even when a line is passed over; otherwise every later character would be
    // paired with the wrong source.
    std::size_t line = 0;
    int32_t at = 0;
    const int32_t length = lines.length();
    while (at < length && line < inputs.size()) {
        const int32_t end = lines.indexOf(static_cast<UChar>(u'\n'), at);
        const int32_t stop = end < 0 ? length : end;
        if (lines.countChar32(at, stop - at) == 1) {
            const char32_t f = static_cast<char32_t>(lines.char32At(at));
            const char32_t c = inputs[line];
            if (f != c && sameUtf16Length(c, f)) {
                out[c] = f;
            }
        }
        ++line;
        at = stop + 1;
    }
}

bool caseFoldedScript(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) &&
           (script == USCRIPT_LATIN || script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC);
}

// Simple folding, one character to one, so ß is left alone and the Kelvin sign U+212A becomes k.
// Letters of other scripts keep their case.
char32_t caseFold(char32_t c) {
    if (!caseFoldedScript(c)) {
        return c;
    }
    const char32_t f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    return sameUtf16Length(c, f) ? f : c;
}

// Filled on the first call and only read after that, so threads share the map without a further
// lock. If the build throws, the flag stays unset and the next call tries again.
const std::unordered_map<char32_t, char32_t>& widthMap() {
    static std::once_flag once;
    static std::unordered_map<char32_t, char32_t> map;
    std::call_once(once, [] { widthFolds(map); });
    return map;
}

const std::unordered_map<char32_t, char32_t>& chineseMap() {
    static std::once_flag once;
    static std::unordered_map<char32_t, char32_t> map;
    std::call_once(once, [] { chineseFolds(map); });
    return map;
}

std::unique_ptr<FoldTable> buildTable(bool ignoreCase, bool width, bool chinese) {
    auto table = std::make_unique<FoldTable>();
    const auto* widths = width ? &widthMap() : nullptr;
    const auto* chinese_ = chinese ? &chineseMap() : nullptr;
    // Chains the enabled folds, each working on the result of the one before: with width and case
    // both on, U+FF21 becomes A and then a.
    auto one = [&](char32_t c) {
        char32_t f = c;
        if (widths != nullptr) {
            const auto it = widths->find(f);
            if (it != widths->end()) {
                f = it->second;
            }
        }
        if (chinese_ != nullptr) {
            const auto it = chinese_->find(f);
            if (it != chinese_->end()) {
                f = it->second;
            }
        }
        if (ignoreCase) {
            f = caseFold(f);
        }
        return f;
    };
    for (char32_t c = 0; c < 0x10000; ++c) {
        table->bmp[c] = static_cast<char16_t>(one(c));
    }
    // Above the plane only the Chinese map has entries, so its keys are the ones to work out here;
    // any other character passes through FoldTable's lookup unchanged.
    if (chinese_ != nullptr) {
        for (const auto& entry : *chinese_) {
            const char32_t c = entry.first;
            if (c >= 0x10000) {
                table->above[c] = one(c);
            }
        }
    }
    return table;
}

// The table of a combination of modes, built on first use and kept.
const FoldTable& tableFor(const Modes& modes) {
    static std::once_flag once[8];
    static std::unique_ptr<FoldTable> tables[8];
    // One bit per folding mode gives eight slots: case and Chinese together are 1 | 4 = 5. The
    // multi flag does not affect folding and has no bit.
    const int index = (modes.ignore_case ? 1 : 0) | (modes.fold_width ? 2 : 0) | (modes.fold_chinese ? 4 : 0);
    std::call_once(once[index], [&] {
        tables[index] = buildTable(modes.ignore_case, modes.fold_width, modes.fold_chinese);
    });
    // A filled slot is never replaced, so Folder and AnchoredScan can hold on to the reference.
    return *tables[index];
}

bool isBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x3000;
}

// Folds UTF-8 pieces as they come: a character cut at a piece's end waits for the next piece; bytes
// that are not UTF-8 pass as they are. CR is left out (cache entries end their lines with CR LF).
class Folder {
  public:
    explicit Folder(const FoldTable& table) : table_(table) {
        // Bytes below 0x80 skip the decoder and the large table. The cast to char relies on ASCII
        // folding to ASCII.
        for (int b = 0; b < 0x80; ++b) {
            ascii_[b] = static_cast<char>(table.bmp[b]);
        }
    }

    // Appends the folded `p` to `out`; `last` when no piece follows.
    void fold(const char* p, std::size_t n, std::string& out, bool last) {
        if (pending_.empty()) {
            foldRun(p, n, out, last);
            return;
        }
        // pending_ is emptied before foldRun runs, because foldRun may fill it again when even the
        // joined bytes end in a cut character.
        std::string joined = std::move(pending_);
        pending_.clear();
        joined.append(p, n);
        foldRun(joined.data(), joined.size(), out, last);
    }

  private:
    // Judges by the lead byte alone; whether the sequence is valid is left to U8_NEXT.
    static int needed(char lead) {
        const unsigned char b = static_cast<unsigned char>(lead);
        return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    }

    void foldRun(const char* p, std::size_t n, std::string& out, bool last) {
        const auto* s = reinterpret_cast<const uint8_t*>(p);
        int32_t i = 0;
        const int32_t length = static_cast<int32_t>(n);
        if (!last) {
            // A lead byte among the last three whose character does not fit is kept for the next piece.
            for (int32_t back = 1; back <= 3 && back <= length; ++back) {
                const uint8_t b = s[length - back];
                if ((b & 0xC0) == 0x80) {
                    continue;
                }
                if (b >= 0xC0 && needed(static_cast<char>(b)) > back) {
                    // With E4 B8 at the end of a piece, back 1 is a continuation byte and back 2 a
                    // lead byte that needs 3, so both bytes wait and n shrinks by 2.
                    pending_.assign(p + length - back, static_cast<std::size_t>(back));
                    n = static_cast<std::size_t>(length - back);
                }
                break;
            }
        }
        const int32_t end = static_cast<int32_t>(n);
        out.reserve(out.size() + n);
        while (i < end) {
            const uint8_t b = s[i];
            if (b < 0x80) {
                if (b != '\r') {
                    out.push_back(ascii_[b]);
                }
                ++i;
                continue;
            }
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(s, i, end, c);
            if (c < 0) {
                out.append(p + start, static_cast<std::size_t>(i - start));
                continue;
            }
            const char32_t f = table_(static_cast<char32_t>(c));
            uint8_t buffer[4];
            int32_t written = 0;
            U8_APPEND_UNSAFE(buffer, written, static_cast<UChar32>(f));
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        }
    }

    const FoldTable& table_;
    char ascii_[0x80];
    std::string pending_;
};

// Looks for every part in folded text that comes piece by piece; keeps the last bytes of each piece
// so that a part running across two pieces is seen.
class PartsScan {
  public:
    explicit PartsScan(const std::vector<std::string>& parts) : parts_(parts), found_(parts.size(), false) {
        for (const std::string& part : parts) {
            // One byte less than the longest part is enough: for a part of 5 bytes, 4 old bytes
            // and one new byte can complete a match, while a fifth old byte would only repeat a
            // place already searched.
            keep_ = std::max(keep_, part.size() - 1);
        }
        left_ = parts.size();
    }

    // `buffer` is what was kept followed by the new folded bytes; trims it to what must be kept.
    bool feed(std::string& buffer) {
        // A found part stays found, so the parts may lie in different pieces and in any order.
        for (std::size_t k = 0; k < parts_.size(); ++k) {
            if (!found_[k] && buffer.find(parts_[k]) != std::string::npos) {
                found_[k] = true;
                --left_;
            }
        }
        if (left_ == 0) {
            return true;
        }
        if (buffer.size() > keep_) {
            buffer.erase(0, buffer.size() - keep_);
        }
        return false;
    }

  private:
    const std::vector<std::string>& parts_;
    std::vector<bool> found_;
    std::size_t keep_ = 0;
    std::size_t left_ = 0;
};

// Looks for folded parts in text as it is, without folding it: each part is looked for by one of its
// characters (the one likely to be rarest), through every character that folds to it, and each hit is
// checked by folding the few characters around it. Folding a whole text costs several times as much.
class AnchoredScan {
  public:
    AnchoredScan(const std::vector<std::string>& parts, const FoldTable& table) : table_(table) {
        for (const std::string& text : parts) {
            Part part;
            const auto* s = reinterpret_cast<const uint8_t*>(text.data());
            const int32_t end = static_cast<int32_t>(text.size());
            for (int32_t i = 0; i < end;) {
                UChar32 c;
                U8_NEXT(s, i, end, c);
                part.cps.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
            }
            // The strict comparison keeps the earliest of equal scores. For "the" the scores are
            // 25, 19 and 26, so h at index 1 becomes the anchor.
            int best = 1 << 30;
            for (std::size_t k = 0; k < part.cps.size(); ++k) {
                const int score = rarity(part.cps[k]);
                if (score < best) {
                    best = score;
                    part.anchor = k;
                }
            }
            part.variants = variants(part.cps[part.anchor]);
            // A raw match can be longer than the folded part, as a full-width letter of three
            // bytes may fold to one byte. UTF-8 takes at most four bytes per character, so this
            // covers a match in any spelling.
            keep_ = std::max(keep_, 4 * part.cps.size());
            parts_.push_back(std::move(part));
        }
        left_ = parts_.size();
        // The finders look at the variants where they stay: parts_ is complete.
        for (Part& part : parts_) {
            for (const std::string& v : part.variants) {
                part.finders.emplace_back(v);
            }
        }
    }

    // Raw bytes a piece must keep for the next, so that a match across two pieces is seen.
    std::size_t keep() const { return keep_; }

    // True once every part has been seen in this or an earlier buffer.
    bool feed(std::string_view buffer) {
        for (Part& part : parts_) {
            if (part.found) {
                continue;
            }
            // Each variant of the anchor has its own finder, and one confirmed hit of any of them
            // settles the part.
            for (textcache::KeywordFinder& finder : part.finders) {
                const char* base = buffer.data();
                std::size_t at = 0;
                while (at < buffer.size()) {
                    const char* hit = finder.find(base + at, buffer.size() - at);
                    if (hit == nullptr) {
                        break;
                    }
                    const std::size_t p = static_cast<std::size_t>(hit - base);
                    if (matchesAt(part, buffer, p)) {
                        part.found = true;
                        break;
                    }
                    // A failed check moves on by a single byte, so a hit that begins shortly after
                    // this one is still seen.
                    at = p + 1;
                }
                if (part.found) {
                    --left_;
                    break;
                }
            }
        }
        return left_ == 0;
    }

  private:
    struct Part {
        std::vector<char32_t> cps;
        std::size_t anchor = 0;
        std::vector<std::string> variants;
        std::vector<textcache::KeywordFinder> finders;
        bool found = false;
    };

    // Lower is rarer: any character beyond ASCII, then the letters of English text from the least used.
    static int rarity(char32_t c) {
        if (c >= 0x80) {
            return 0;
        }
        static const char kLetters[] = "zqxjkvbpygfwmucldrhsnioate";
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const char* at = std::strchr(kLetters, lower);
        // Letters score from 1 for z to 26 for e; digits, punctuation and NUL get 10, level with
        // g. NUL is tested separately because strchr also finds the string's own terminator.
        return lower != 0 && at != nullptr ? 1 + static_cast<int>(at - kLetters) : 10;
    }

    // Every character that folds to `target`, as UTF-8.
    std::vector<std::string> variants(char32_t target) const {
        std::vector<char32_t> found;
        for (char32_t c = 0; c < 0x10000; ++c) {
            // Surrogates are skipped, since they have no valid UTF-8 form. With only case folding
            // on, the target k yields K, k and U+212A.
            if (table_.bmp[c] == target && !U16_IS_SURROGATE(c)) {
                found.push_back(c);
            }
        }
        for (const auto& entry : table_.above) {
            if (entry.second == target) {
                found.push_back(entry.first);
            }
        }
        // `above` lists only characters that have a fold, so a supplementary character that stands
        // for itself has to be added here, or its plain spelling would never be looked for.
        if (target >= 0x10000 && table_(target) == target) {
            found.push_back(target);
        }
        std::vector<std::string> out;
        for (char32_t c : found) {
            uint8_t buffer[4];
            int32_t written = 0;
            U8_APPEND_UNSAFE(buffer, written, static_cast<UChar32>(c));
            out.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        }
        return out;
    }

    // `p` is the byte where a variant of the anchor begins. The text is decoded forward from there
    // to the part's end, then backward to its start, and compared character by character after
    // folding, so spellings of different byte lengths still line up. Running into either end of
    // the buffer counts as no match; for a match cut off at the end, the bytes the caller keeps
    // bring it round again with the next piece.
    bool matchesAt(const Part& part, std::string_view buffer, std::size_t p) const {
        const auto* s = reinterpret_cast<const uint8_t*>(buffer.data());
        const int32_t end = static_cast<int32_t>(buffer.size());
        int32_t j = static_cast<int32_t>(p);
        for (std::size_t k = part.anchor; k < part.cps.size(); ++k) {
            if (j >= end) {
                return false;
            }
            UChar32 c;
            U8_NEXT(s, j, end, c);
            if (c < 0 || table_(static_cast<char32_t>(c)) != part.cps[k]) {
                return false;
            }
        }
        j = static_cast<int32_t>(p);
        for (std::size_t k = part.anchor; k > 0; --k) {
            if (j <= 0) {
                return false;
            }
            UChar32 c;
            U8_PREV(s, 0, j, c);
            if (c < 0 || table_(static_cast<char32_t>(c)) != part.cps[k - 1]) {
                return false;
            }
        }
        return true;
    }

    const FoldTable& table_;
    std::vector<Part> parts_;
    std::size_t keep_ = 0;
    std::size_t left_ = 0;
};

// Whether any part holds a line end: such a part is matched on folded text, where CR LF is one LF.
bool holdsLineEnd(const std::vector<std::string>& parts) {
    // A line feed gets into a part through quotes or in a keyword that is not split; elsewhere
    // split_parts takes it for a blank.
    for (const std::string& part : parts) {
        if (part.find('\n') != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Bytes read or folded at a time, 65536. What a scan carries over from the piece before comes on
// top of this.
constexpr std::size_t kPiece = 1 << 16;

// An ill-formed sequence becomes U+FFFD, so the result holds no lone surrogates and its length can
// differ from the byte count: an ideograph of three bytes gives one unit, a character of four
// bytes gives two.
std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t end = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < end;) {
        UChar32 c;
        U8_NEXT(s, i, end, c);
        if (c < 0) {
            c = 0xFFFD;
        }
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

// The length never changes, so offsets in the result are offsets in `line`. A surrogate pair is
// folded as one character and written back as a pair; a lone surrogate is left alone.
std::u16string foldUtf16(std::u16string_view line, const FoldTable& table) {
    std::u16string out(line);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t u = out[i];
        if (U16_IS_LEAD(u) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
            const char32_t f = table(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, out[i + 1])));
            out[i] = static_cast<char16_t>(U16_LEAD(f));
            out[i + 1] = static_cast<char16_t>(U16_TRAIL(f));
            ++i;
        } else if (!U16_IS_SURROGATE(u)) {
            out[i] = table.bmp[u];
        }
    }
    return out;
}

}  // namespace

char32_t fold(char32_t c, const Modes& modes) {
    // Returning early avoids building a table that would map everything to itself.
    if (!modes.folds()) {
        return c;
    }
    return tableFor(modes)(c);
}

// Without `multi` the whole keyword, blanks and quotes included, is the one part, even when it is
// empty. Otherwise blanks separate parts and quotes keep blanks inside one: foo "a b"bar gives
// foo, a b and bar. An unclosed quote runs to the end of the keyword, and empty quotes give no
// part.
std::vector<std::string> split_parts(std::string_view keyword, bool multi) {
    if (!multi) {
        return {std::string(keyword)};
    }
    std::vector<std::string> parts;
    std::string current;
    char32_t closing = 0;  // inside quotes: the character that ends them
    const auto* s = reinterpret_cast<const uint8_t*>(keyword.data());
    const int32_t end = static_cast<int32_t>(keyword.size());
    auto flush = [&] {
        if (!current.empty()) {
            parts.push_back(current);
            current.clear();
        }
    };
    for (int32_t i = 0; i < end;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, end, c);
        const std::string_view bytes =
            keyword.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        if (closing != 0) {
            if (static_cast<char32_t>(c) == closing) {
                closing = 0;
                flush();
            } else {
                current.append(bytes);
            }
            continue;
        }
        if (c == U'"' || c == 0x201C) {
            flush();
            // A straight quote is closed only by a straight one and U+201C only by U+201D, so the
            // other kind can stand inside a quoted part as text.
            closing = c == U'"' ? U'"' : 0x201D;
        } else if (c >= 0 && isBlank(static_cast<char32_t>(c))) {
            flush();
        } else {
            current.append(bytes);
        }
    }
    flush();
    return parts;
}

// With no folding mode on, the text comes back byte for byte; with one on, CR is dropped as well,
// as Folder does. The single call passes `last` as true, so an incomplete character at the end
// goes through instead of being held back.
std::string fold_utf8(std::string_view text, const Modes& modes) {
    if (!modes.folds()) {
        return std::string(text);
    }
    Folder folder(tableFor(modes));
    std::string out;
    folder.fold(text.data(), text.size(), out, true);
    return out;
}

// Keeps the parts in two forms: UTF-8 for scanning cached text, and UTF-16 for match_line, whose
// results count UTF-16 units. Both are folded under the same modes, so the two searches use the
// same table.
Query::Query(std::string_view keyword, const Modes& modes) : modes_(modes), keyword_(keyword) {
    for (const std::string& part : split_parts(keyword, modes.multi)) {
        parts_.push_back(fold_utf8(part, modes));
    }
    // An empty keyword ends up with no parts, and both matchers then answer false instead of
    // finding the empty string everywhere.
    if (!modes.multi && !parts_.empty() && parts_.front().empty()) {
        parts_.clear();
    }
    // This has to follow the clearing above, because the plain route reads parts_.front(). A
    // single unfolded part can go straight to textcache's search, without a table.
    plain_ = !modes.folds() && parts_.size() == 1;
    const FoldTable* table = modes.folds() ? &tableFor(modes) : nullptr;
    for (const std::string& part : split_parts(keyword, modes.multi)) {
        std::u16string p = toUtf16(part);
        if (table != nullptr) {
            p = foldUtf16(p, *table);
        }
        if (!p.empty()) {
            longest16_ = std::max(longest16_, static_cast<int>(p.size()));
            parts16_.push_back(std::move(p));
        }
    }
}

// True when each part occurs somewhere in the text, in any order. Three routes lead there:
// textcache's search for a single unfolded part, AnchoredScan on the raw text, and Folder with
// PartsScan when a part holds a line feed.
bool Query::text_matches(std::string_view text) const {
    if (parts_.empty()) {
        return false;
    }
    if (plain_) {
        return textcache::text_contains(text, parts_.front());
    }
    // Folder drops CR, so a part that holds one cannot occur in folded text. Ruling it out before
    // the routes divide gives the same answer on the raw scan.
    for (const std::string& part : parts_) {
        if (part.find('\r') != std::string::npos) {
            return false;
        }
    }
    if (!holdsLineEnd(parts_)) {
        return AnchoredScan(parts_, tableFor(modes_)).feed(text);
    }
    Folder folder(tableFor(modes_));
    PartsScan scan(parts_);
    // Folder appends to this buffer and PartsScan trims it after each round, so it stays near the
    // size of one piece however long the text is.
    std::string buffer;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, text.size() - at);
        folder.fold(text.data() + at, n, buffer, at + n == text.size());
        if (scan.feed(buffer)) {
            return true;
        }
    }
    return false;
}

bool Query::file_matches(const std::string& path) const {
    if (plain_) {
        return textcache::file_contains(path, parts_.front());
    }
    // The entry is opened before the test for an empty query, so one that cannot be opened raises
    // in that case too.
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法读取缓存文件（" + error + "）：" + path);
    }
    if (parts_.empty()) {
        return false;
    }
    for (const std::string& part : parts_) {
        if (part.find('\r') != std::string::npos) {
            return false;
        }
    }
    std::unique_ptr<char[]> piece(new char[kPiece]);
    if (!holdsLineEnd(parts_)) {
        // The raw entry, CR LF and all: no part holds CR or LF, so a match never spans a line end.
        AnchoredScan scan(parts_, tableFor(modes_));
        const std::size_t keep = scan.keep();
        // Each read lands behind the carried bytes, so there must be room for a full piece on top
        // of them.
        std::unique_ptr<char[]> buffer(new char[kPiece + keep]);
        std::size_t carried = 0;
        for (;;) {
            const long long n = file.read(buffer.get() + carried, kPiece, error);
            if (n < 0) {
                throw ExtractError("读取缓存文件失败（" + error + "）：" + path);
            }
            if (n == 0) {
                return false;
            }
            const std::size_t filled = carried + static_cast<std::size_t>(n);
            if (scan.feed(std::string_view(buffer.get(), filled))) {
                return true;
            }
            // For a longest part of two characters, keep is 8: a match whose first character ends
            // this read is still among the last 8 bytes, and the next round sees it whole. After a
            // short read the two ranges can overlap, hence memmove.
            carried = std::min(keep, filled);
            std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
        }
    }
    Folder folder(tableFor(modes_));
    PartsScan scan(parts_);
    std::string buffer;
    for (;;) {
        const long long n = file.read(piece.get(), kPiece, error);
        if (n < 0) {
            throw ExtractError("读取缓存文件失败（" + error + "）：" + path);
        }
        // The empty read at the end still passes through fold and feed: with `last` true it
        // releases the bytes of a cut character that were held back, and only then is the answer
        // final.
        folder.fold(piece.get(), static_cast<std::size_t>(n), buffer, n == 0);
        if (scan.feed(buffer)) {
            return true;
        }
        if (n == 0) {
            return false;
        }
    }
}

// Gives offset and length pairs in UTF-16 units, ascending and without overlap, for matches of any
// part at or after `from`. A negative `stop_at` sets no limit; otherwise the scan ends at the
// first match that starts there or later, though an earlier match may reach past it. A `from`
// outside the line gives no matches.
std::vector<std::pair<int, int>> Query::match_line(std::u16string_view line, int from, int stop_at) const {
    std::vector<std::pair<int, int>> kept;
    if (parts16_.empty() || from < 0 || from > static_cast<int>(line.size())) {
        return kept;
    }
    const std::u16string folded = modes_.folds() ? foldUtf16(line, tableFor(modes_)) : std::u16string(line);
    // Leftmost first, the longest part where two start together, then on from the match's end: the
    // way an expression of alternatives scans, so a scan resumed at a match's end finds what follows.
    std::vector<std::size_t> next(parts16_.size(), 0);
    std::vector<bool> fresh(parts16_.size(), false);
    std::size_t at = static_cast<std::size_t>(from);
    for (;;) {
        std::size_t best = std::u16string::npos;
        std::size_t length = 0;
        // `next` remembers each part's coming hit, which is searched again only once it lies
        // behind `at`. For the parts ab and abc in xabcab, both hit at 1 and the longer wins,
        // giving (1, 3); from 4 on only ab hits, giving (4, 2).
        for (std::size_t k = 0; k < parts16_.size(); ++k) {
            if (!fresh[k] || (next[k] != std::u16string::npos && next[k] < at)) {
                next[k] = folded.find(parts16_[k], at);
                fresh[k] = true;
            }
            if (next[k] != std::u16string::npos &&
                (next[k] < best || (next[k] == best && parts16_[k].size() > length))) {
                best = next[k];
                length = parts16_[k].size();
            }
        }
        if (best == std::u16string::npos || (stop_at >= 0 && static_cast<int>(best) >= stop_at)) {
            return kept;
        }
        kept.emplace_back(static_cast<int>(best), static_cast<int>(length));
        at = best + length;
    }
}

// One part on a line is enough here, whereas text_matches wants them all somewhere in the text.
// Lines are cut at LF and a CR before it is removed, so neither shows up in the result.
std::vector<ContextLine> context_lines(std::string_view text, const Query& query, std::size_t most,
                                       int width) {
    std::vector<ContextLine> lines;
    while (!text.empty() && lines.size() < most) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::u16string wide = toUtf16(line);
        const auto matches = query.match_line(wide);
        if (matches.empty()) {
            continue;
        }
        const int size = static_cast<int>(wide.size());
        int start = 0;
        int stop = size;
        if (size > width) {
            const auto& first = matches.front();
            // Centres the first match. With 500 units, a width of 100 and a match at (200, 4),
            // start is 200 - 48 = 152 and stop is 252. For a match at 480, start is first 432 and
            // stop 500, so start is pulled back to 400 to fill the width. A match longer than the
            // width begins at the left edge and is cut on the right.
            start = std::max(0, first.first - std::max(0, (width - first.second) / 2));
            stop = std::min(size, start + width);
            start = std::max(0, stop - width);
            // A character above the Basic Multilingual Plane is never cut in two.
            if (start > 0 && U16_IS_TRAIL(wide[static_cast<std::size_t>(start)])) {
                --start;
            }
            if (stop < size && U16_IS_TRAIL(wide[static_cast<std::size_t>(stop)])) {
                ++stop;
            }
        }
        ContextLine c;
        c.text = wide.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start));
        c.cut_before = start > 0;
        c.cut_after = stop < size;
        for (const auto& m : matches) {
            // Matches wholly outside the window are dropped; the others are clipped to it and
            // counted from its start, because `text` holds only the window.
            if (m.first >= stop || m.first + m.second <= start) {
                continue;
            }
            const int a = std::max(m.first, start);
            const int b = std::min(m.first + m.second, stop);
            c.marks.emplace_back(a - start, b - a);
        }
        lines.push_back(std::move(c));
    }
    return lines;
}

// Joins the pieces into lines and hands each finished line to context_lines. Reading stops as soon
// as `most` lines are collected, so a match near the start does not cost a pass over the whole
// entry.
std::vector<ContextLine> context_lines_in_file(const std::string& path, const Query& query, std::size_t most,
                                               int width) {
    constexpr std::size_t kLongestLine = 4u << 20;
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法读取缓存文件（" + error + "）：" + path);
    }
    std::vector<ContextLine> lines;
    std::unique_ptr<char[]> piece(new char[kPiece]);
    std::string pending;    // the start of a line whose end has not been read yet
    bool skipping = false;  // the rest of a line too long to look at
    for (;;) {
        const long long n = file.read(piece.get(), kPiece, error);
        if (n < 0) {
            throw ExtractError("读取缓存文件失败（" + error + "）：" + path);
        }
        std::string_view in(piece.get(), static_cast<std::size_t>(n));
        // At the end of the file a line feed is supplied, so a last line without one of its own is
        // searched as well.
        if (n == 0) {
            in = "\n";
        }
        while (!in.empty() && lines.size() < most) {
            const std::size_t end = in.find('\n');
            if (end == std::string_view::npos) {
                if (!skipping) {
                    pending.append(in);
                }
                break;
            }
            if (!skipping) {
                pending.append(in.substr(0, end));
            }
            in.remove_prefix(end + 1);
            if (!pending.empty()) {
                // The loop condition keeps `most` above the number of lines found, so this
                // difference cannot wrap around.
                for (ContextLine& c : context_lines(pending, query, most - lines.size(), width)) {
                    lines.push_back(std::move(c));
                }
            }
            pending.clear();
            // While a long line is being skipped nothing is added to `pending`, so its line feed
            // triggers no second search and only ends the skipping.
            skipping = false;
        }
        // A line beyond 4 MiB is searched as far as it has been read, and the rest up to its line
        // feed is passed over. This bounds the memory one line can take; as the test comes once
        // per piece, `pending` can exceed the limit by up to a piece.
        if (pending.size() > kLongestLine) {
            for (ContextLine& c : context_lines(pending, query, most - lines.size(), width)) {
                lines.push_back(std::move(c));
            }
            pending.clear();
            skipping = true;
        }
        if (n == 0 || lines.size() >= most) {
            return lines;
        }
    }
}

}  // namespace qutils::keyword
