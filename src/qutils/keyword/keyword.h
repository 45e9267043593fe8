// The keyword test under the search modes: several keywords that must all occur, English without
// case, full-width forms as their ASCII and half-width katakana as their full-width forms, traditional
// Chinese characters as their simplified ones. It sits where a search tests a text (a cache entry, a
// text just read, recognised text) and where the preview marks and steps through the matches.
//
// Folding maps one character to one character of the same UTF-16 length, so a position in a folded
// line is the same position in the line as shown: a highlight never shifts. The text and the cache
// never change; folding happens while a text is tested, piece by piece, through tables built once.
// With every mode off the test is the plain case-sensitive substring test of the keyword as typed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qutils::keyword {

struct Modes {
    bool multi = false;         // the keyword is split at blanks, every part must occur
    bool ignore_case = false;   // simple case folding of Latin, Greek and Cyrillic letters
    bool fold_width = false;    // full-width ASCII and half-width katakana as their compatibility forms
    bool fold_chinese = false;  // traditional characters as their simplified ones

    bool folds() const { return ignore_case || fold_width || fold_chinese; }
    bool any() const { return multi || folds(); }
    bool operator==(const Modes& o) const {
        return multi == o.multi && ignore_case == o.ignore_case && fold_width == o.fold_width &&
               fold_chinese == o.fold_chinese;
    }
    bool operator!=(const Modes& o) const { return !(*this == o); }
};

// The one character `c` is compared as under `modes`: always a character of the same UTF-16 length.
char32_t fold(char32_t c, const Modes& modes);

// The keyword's parts as typed (UTF-8): the whole keyword without `multi`; with it, the pieces between
// blanks (ASCII space and tab, U+3000), a piece in double quotes ("..." or “...”) kept whole with its
// blanks, empty pieces left out. A keyword that is only blanks has no parts.
std::vector<std::string> split_parts(std::string_view keyword, bool multi);

// `text` (UTF-8) folded character by character; bytes that are not UTF-8 are kept as they are.
std::string fold_utf8(std::string_view text, const Modes& modes);

class Query {
  public:
    Query() = default;
    Query(std::string_view keyword, const Modes& modes);

    const Modes& modes() const { return modes_; }
    // The folded parts that are looked for (UTF-8).
    const std::vector<std::string>& parts() const { return parts_; }
    // One part and no folding: the plain substring test of the keyword as typed.
    bool plain() const { return plain_; }

    // Whether every part occurs in `text` (UTF-8, LF line ends).
    bool text_matches(std::string_view text) const;
    // The same for the cache entry at `path` (CR LF line ends), read in pieces. Raises ExtractError
    // when the entry cannot be read.
    bool file_matches(const std::string& path) const;

    // The matches of any part in one line of UTF-16 text, as (index, length), in order and without
    // overlaps, from `from` on; those starting at or after `stop_at` (when not negative) left out.
    std::vector<std::pair<int, int>> match_line(std::u16string_view line, int from = 0,
                                                int stop_at = -1) const;
    // The longest part in UTF-16 units: how far past a block a match starting in it can reach.
    int longest_part() const { return longest16_; }

  private:
    Modes modes_;
    std::string keyword_;
    std::vector<std::string> parts_;
    std::vector<std::u16string> parts16_;
    int longest16_ = 0;
    bool plain_ = true;
};

// Up to `most` lines of `text` (UTF-8, LF line ends) that hold a match, each cut to about `width`
// characters around its first match, with the matches as (start, length) in characters of the line
// returned: what a result row shows as context.
struct ContextLine {
    std::u16string text;
    std::vector<std::pair<int, int>> marks;
    bool cut_before = false;
    bool cut_after = false;
};
std::vector<ContextLine> context_lines(std::string_view text, const Query& query, std::size_t most = 3,
                                       int width = 120);
// The same for the cache entry (or any UTF-8 text file) at `path`, read in pieces until `most` lines
// are found; a line longer than a few megabytes is looked at in its first part only. Raises
// ExtractError when the file cannot be read.
std::vector<ContextLine> context_lines_in_file(const std::string& path, const Query& query,
                                               std::size_t most = 3, int width = 120);

}  // namespace qutils::keyword
