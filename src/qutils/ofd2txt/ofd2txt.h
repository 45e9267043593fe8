// The .ofd converter: the text of fixed-layout OFD documents (electronic invoices, official papers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qutils/common.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::ofd2txt {

// Bounds that keep a damaged or hostile package from exhausting memory or time.
struct Limits {
    // Parts up to this size are parsed whole, larger ones streamed (see docx2txt_/xmlparts.h).
    std::uint64_t whole_part_limit = docx2txt_::kWholePartLimit;
    // Inflated bytes of all parts read together (a page part listed many times counts each time).
    std::uint64_t package_limit = ZipFile::kDefaultTotalLimit;
    // Size of the text.
    std::size_t text_limit = kTextLimit;
};

// Elements open at once in a part (page blocks nest); deeper is refused.
inline constexpr std::size_t kMaxDepth = 256;

// OFD.xml names each document's Document.xml; its page list gives the pages in order. A page's text is
// the text of its template pages (behind or in front of it, as each says) and of its own content: every
// text object in drawing order, one line per baseline of its TextCodes, then the remarks and text of the
// page's annotations. Pages are separated by an empty line, as PDF pages are; a page without text adds
// nothing. Each document's custom data follow its pages, one "name：value" line each. Raises ExtractError
// when the file is not an OFD package, a part it names is missing or malformed, or a bound is passed.
std::string process(const std::string& ofd_path);
std::string ofd2txt_with_limits(const std::string& ofd_path, const Limits& limits);
// process() of a document held in memory (an archive's member); `name` stands for its path in messages.
std::string from_bytes(std::string_view bytes, const std::string& name);

}  // namespace qutils::ofd2txt
