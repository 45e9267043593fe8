// The .docx converter: the DOCX text extractor, with the office application as fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qutils/common.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::docx2txt_ {

// Inflated bytes of the relationship parts of one document together; real ones are a few KB.
inline constexpr std::uint64_t kRelationshipBudget = 64ull << 20;
// Element nesting followed while walking a part; real documents stay well below 50.
inline constexpr int kMaxDepth = 256;

// Bounds that keep a damaged or hostile document from exhausting memory or time.
struct Limits {
    // Parts up to this size are parsed whole, larger ones streamed (see xmlparts.h).
    std::uint64_t whole_part_limit = kWholePartLimit;
    // Inflated bytes of all parts read together.
    std::uint64_t package_limit = ZipFile::kDefaultTotalLimit;
    // Size of the text.
    std::size_t text_limit = kTextLimit;
};

// Text of a .docx document; on failure of the extractor, the office re-save through docx2txt_win32.
std::string process(const std::string& docx_path, const std::string& temp_docx_path, int limit_office_time);
// The DOCX text extractor alone (also the reader of office copies of .doc and .wps files): the body's
// paragraphs in document order, one per line, table cells separated by a tab and rows by a line; then
// text boxes, headers, footers, footnotes and endnotes. Deleted revisions, field instructions and the
// phonetic guides of ruby text are left out. Raises ExtractError when the file is not a readable DOCX
// package, or when its parts or its text pass the bounds of Limits.
std::string docx2txt(const std::string& docx_path);
std::string docx2txt_with_limits(const std::string& docx_path, const Limits& limits);
// docx2txt of a document held in memory (an archive's member); `name` stands for its path in messages.
std::string docx2txt_from_bytes(std::string_view bytes, const std::string& name);
// The office application way: re-save as .docx at temp_docx_path under the watchdog, then docx2txt.
std::string docx2txt_win32(const std::string& docx_path, const std::string& temp_docx_path,
                           int limit_office_time);

}  // namespace qutils::docx2txt_
