// The per-text term set of the content index benchmark: an open-addressing table of packed terms.
#include "termcutter.h"

namespace contentindex {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

}  // namespace

std::string term_bytes(Term term) {
    std::string out;
    for (std::size_t k = 0; k < 8; ++k) {
        const char b = static_cast<char>((term >> (8 * k)) & 0xFF);
        if (b == 0) {
            break;
        }
        out.push_back(b);
    }
    return out;
}

TermCutter::TermCutter() : slots_(std::size_t{1} << 12, 0), shift_(64 - 12) {}

void TermCutter::grow() {
    std::vector<Term> old(slots_.size() * 2, 0);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (Term t : terms_) {
        std::size_t i = static_cast<std::size_t>((t * kGolden) >> shift_);
        while (slots_[i] != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = t;
    }
}

void TermCutter::insert(Term term) {
    ++raw_;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((term * kGolden) >> shift_);
    while (true) {
        const Term s = slots_[i];
        if (s == term) {
            return;
        }
        if (s == 0) {
            break;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = term;
    terms_.push_back(term);
    if (terms_.size() * 2 > slots_.size()) {
        grow();
    }
}

const std::vector<Term>& TermCutter::cut(std::string_view text) {
    // Empty the slots of the previous text only: clearing the whole table would cost more than a short
    // text's cutting once a long one has grown it.
    if (terms_.size() * 8 < slots_.size()) {
        const std::size_t mask = slots_.size() - 1;
        for (Term t : terms_) {
            std::size_t i = static_cast<std::size_t>((t * kGolden) >> shift_);
            while (slots_[i] != t) {
                i = (i + 1) & mask;
            }
            slots_[i] = 0;
        }
    } else {
        std::fill(slots_.begin(), slots_.end(), 0);
    }
    terms_.clear();
    raw_ = 0;
    cut_terms(text, [this](Term t) { insert(t); });
    return terms_;
}

std::vector<Term> keyword_terms(std::string_view keyword, bool sparse) {
    // Cut the keyword, remembering for every term the character it ends with and how many characters it
    // spans, which is what the windows are chosen by.
    struct Window {
        Term term;
        std::size_t last;   // index of the character the term ends with
        std::size_t width;  // characters in the term
    };
    std::vector<Window> windows;
    std::size_t chars = 0;
    {
        std::size_t i = 0;
        while (i < keyword.size()) {
            const std::size_t n = detail::char_length(keyword, i);
            const std::string_view upto = keyword.substr(0, i + n);
            // The terms ending with this character are the new ones of the prefix up to it.
            std::size_t seen = 0;
            cut_terms(upto, [&](Term t) {
                if (seen++ < windows.size()) {
                    return;
                }
                std::size_t w = 1;
                const std::size_t bytes = term_size(t);
                if (bytes > n) {
                    // A pair or a run of three: a run of three is all ASCII and 3 bytes long.
                    w = (bytes == 3 && n == 1 && (t & 0x808080) == 0) ? 3 : 2;
                }
                windows.push_back({t, chars, w});
            });
            ++chars;
            i += n;
        }
    }
    std::vector<Term> out;
    auto add = [&out](Term t) {
        for (Term o : out) {
            if (o == t) {
                return;
            }
        }
        out.push_back(t);
    };
    if (windows.empty()) {
        return out;
    }
    if (!sparse) {
        for (const Window& w : windows) {
            add(w.term);
        }
        return out;
    }
    // Windows from the start up to where the last term begins, then the last term.
    const Window& last = windows.back();
    const std::size_t last_start = last.last + 1 - last.width;
    std::size_t at = 0;  // first character not yet covered
    while (at < last_start) {
        const Window* best = nullptr;
        for (const Window& w : windows) {
            if (w.last + 1 == at + w.width && (best == nullptr || w.width > best->width)) {
                best = &w;
            }
        }
        if (best == nullptr) {
            ++at;
            continue;
        }
        add(best->term);
        at += best->width;
    }
    add(last.term);
    return out;
}

}  // namespace contentindex
