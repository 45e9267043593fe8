// The .rtf converter: a strict reader of our own for Rich Text Format, as Word, WordPad, LibreOffice
// and older Chinese office software write it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qutils/common.h"

namespace qutils::rtf2txt {

// Bounds that keep a damaged or hostile file from exhausting memory or time.
struct Limits {
    // Groups open at once. The state of every open group is kept on a list of our own, so depth costs
    // no stack; real documents stay below a few dozen, and a file deeper than this is refused.
    std::size_t depth_limit = 1024;
    // Size of the text.
    std::size_t text_limit = kTextLimit;
};

// The text of the document body, headers, footers and notes: paragraphs, line breaks and table rows as
// LF, tabs and table cells as TAB. Bytes (\'hh and literal text) are decoded in the code page of the
// current font's \fcharset (\cpg), else of \ansicpg; \uN gives a character and skips its \ucN fallback.
// Font, colour and style tables, document information, pictures, objects, field instructions and every
// \* destination we do not know are left out. Raises ExtractError when the file cannot be read, does not
// start with "{\rtf", or passes a bound. A file cut short gives the text up to the cut.
std::string process(const std::string& rtf_path);
std::string rtf2txt_with_limits(const std::string& rtf_path, const Limits& limits);

// The same over bytes in memory; `name` stands for the file in messages.
std::string rtf_text(std::string_view data, const std::string& name, const Limits& limits = Limits{});

}  // namespace qutils::rtf2txt
