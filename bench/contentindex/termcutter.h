// The terms a content index keeps for a cached text, cut the same way for every postings library that
// bench_contentindex measures, so that sizes and times compare the libraries and nothing else.
//
// A text is read as characters: a UTF-8 lead byte with all its continuation bytes, else one byte. The
// terms are every non-ASCII character, every pair of adjacent characters of which at least one is
// non-ASCII, and every run of three adjacent ASCII characters; ASCII letters in pairs and runs are
// lower-cased, and no term holds NUL, CR or LF (nothing spans a line end). A term is at most 8 bytes and
// holds no NUL, so it is packed into a uint64 (first byte lowest) and zero never is a term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace contentindex {

using Term = std::uint64_t;

// The bytes of a packed term.
std::string term_bytes(Term term);
inline std::size_t term_size(Term term) {
    std::size_t n = 0;
    while (n < 8 && ((term >> (8 * n)) & 0xFF) != 0) {
        ++n;
    }
    return n;
}

// Calls emit(Term) for every term of text in order of the character it ends with (at one character: the
// character, then the pair, then the run of three). Duplicates are emitted as often as they occur.
template <typename Emit>
void cut_terms(std::string_view text, Emit&& emit);

// The terms of one text, each once, in the order of their first occurrence. Keeps its hash table between
// texts, so cutting many texts allocates nothing once the largest has been seen.
class TermCutter {
  public:
    TermCutter();
    // Returns the distinct terms of text; the vector is reused by the next call.
    const std::vector<Term>& cut(std::string_view text);
    // Terms seen in the last call, duplicates included.
    std::size_t last_raw_count() const { return raw_; }

  private:
    void insert(Term term);
    void grow();

    std::vector<Term> slots_;
    std::vector<Term> terms_;
    std::size_t shift_;
    std::size_t raw_ = 0;
};

// The terms a keyword is looked up by. All: every term of the keyword, each once. Sparse: the terms of
// non-overlapping windows from its start (the longest term that starts at each step, a step of one
// character where none starts) up to where its last term starts, plus that last term. Empty when the keyword
// has no term (one or two ASCII characters): such a keyword cannot be narrowed by the index.
std::vector<Term> keyword_terms(std::string_view keyword, bool sparse);

// ---------------------------------------------------------------------------------------------------

namespace detail {

// Length of the character starting at s[i]: a lead byte with all its continuation bytes, else 1.
inline std::size_t char_length(std::string_view s, std::size_t i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (b < 0xC2) {
        return 1;  // ASCII, a stray continuation byte, or an overlong lead
    } else if (b < 0xE0) {
        n = 2;
    } else if (b < 0xF0) {
        n = 3;
    } else if (b < 0xF5) {
        n = 4;
    } else {
        return 1;
    }
    if (i + n > s.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

inline std::uint64_t lower_ascii(std::uint64_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace detail

template <typename Emit>
void cut_terms(std::string_view text, Emit&& emit) {
    // The two characters before the current one, packed, with their lengths; a length of 0 means there is
    // none (start of text or a line end / NUL in between).
    std::uint64_t p1 = 0, p2 = 0;
    std::size_t n1 = 0, n2 = 0;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            if (b == 0 || b == '\n' || b == '\r') {
                n1 = n2 = 0;
                continue;
            }
            const std::uint64_t c = detail::lower_ascii(b);
            if (n1 != 0) {
                if (n1 > 1 || (p1 & 0x80) != 0) {
                    emit(p1 | (c << (8 * n1)));  // a non-ASCII character and this one
                } else if (n2 == 1 && (p2 & 0x80) == 0) {
                    emit(p2 | (p1 << 8) | (c << 16));  // three ASCII characters
                }
            }
            p2 = p1, n2 = n1;
            p1 = c, n1 = 1;
            continue;
        }
        const std::size_t n = detail::char_length(text, i);
        std::uint64_t c = 0;
        for (std::size_t k = 0; k < n; ++k) {
            c |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
        }
        i += n;
        emit(c);
        if (n1 != 0) {
            emit(p1 | (c << (8 * n1)));  // ASCII characters are kept lower-cased already
        }
        p2 = p1, n2 = n1;
        p1 = c, n1 = n;
    }
}

}  // namespace contentindex
