// The OpenDocument converter (.odt, .ods, .odp): the text of content.xml, in the shape the Office Open
// XML reader of the same kind gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qutils/common.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::odf2txt {

// Bounds that keep a damaged or hostile package from exhausting memory or time.
struct Limits {
    // Parts up to this size are parsed whole, larger ones streamed (see docx2txt_/xmlparts.h).
    std::uint64_t whole_part_limit = docx2txt_::kWholePartLimit;
    // Inflated bytes of all parts read together.
    std::uint64_t package_limit = ZipFile::kDefaultTotalLimit;
    // Size of the text.
    std::size_t text_limit = kTextLimit;
};

// Elements open at once in a part; deeper is refused.
inline constexpr std::size_t kMaxDepth = 256;

// The kind of the document is that of its body in content.xml, whatever the file is called:
// - text (.odt): one line per paragraph and heading, a table row as its cells separated by TAB (a cell's
//   paragraphs joined by a blank), then the text of frames, then headers and footers of the page styles
//   (styles.xml), then the notes;
// - spreadsheet (.ods): for every sheet a line "-------- N - name" and its rows as CSV records filled to
//   the sheet's widest row, as .xlsx workbooks are written; numbers in the six-decimal form, percentages as
//   stored, booleans TRUE/FALSE, dates and other values as the cell shows them;
// - presentation or drawing (.odp, .odg): for every page the heading LF 第N页 and then the trimmed,
//   non-empty paragraphs and table cells of its shapes, as .pptx slides are written; notes left out.
// Raises ExtractError when the file is not an OpenDocument package that can be read (encrypted, parts
// missing or malformed), or passes a bound.
std::string process(const std::string& odf_path);
std::string odf2txt_with_limits(const std::string& odf_path, const Limits& limits);
// process() of a document held in memory (an archive's member); `name` stands for its path in messages.
std::string from_bytes(std::string_view bytes, const std::string& name);

}  // namespace qutils::odf2txt
