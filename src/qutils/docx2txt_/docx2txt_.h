// The .docx converter: the DOCX text extractor, with the office application as fallback.
#pragma once

#include <cstdint>
#include <string>

namespace qutils::docx2txt_ {

// Inflated bytes of all XML parts read from one document together. A real document's text parts are a
// few MB even for books; this leaves room for the largest plausible ones (the DOM costs about as much
// again) while a decompression bomb stops long before memory runs out.
inline constexpr std::uint64_t kPartBudget = 256ull << 20;
// Element nesting followed while walking a part; real documents stay well below 50.
inline constexpr int kMaxDepth = 256;

// Text of a .docx document; on failure of the extractor, the office re-save through docx2txt_win32.
std::string process(const std::string& docx_path, const std::string& temp_docx_path, int limit_office_time);
// The DOCX text extractor alone (also the reader of office copies of .doc and .wps files): the body's
// paragraphs in document order, one per line, table cells separated by a tab and rows by a line; then
// text boxes, headers, footers, footnotes and endnotes. Deleted revisions and field instructions are
// left out. Raises ExtractError when the file is not a readable DOCX package.
std::string docx2txt(const std::string& docx_path);
// The office application way: re-save as .docx at temp_docx_path under the watchdog, then docx2txt.
std::string docx2txt_win32(const std::string& docx_path, const std::string& temp_docx_path,
                           int limit_office_time);

}  // namespace qutils::docx2txt_
