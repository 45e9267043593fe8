// The .pptx converter: the slide text, with the office application as fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qutils/common.h"
#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace pugi {
class xml_node;
}

namespace qutils::pptx2txt {

// Bounds that keep a damaged or hostile presentation from exhausting memory or time.
struct Limits {
    // Parts up to this size are parsed whole, larger ones streamed (see docx2txt_/xmlparts.h).
    std::uint64_t whole_part_limit = docx2txt_::kWholePartLimit;
    // Inflated bytes of all parts read together: a bomb of thousands of slides stops here.
    std::uint64_t package_limit = ZipFile::kDefaultTotalLimit;
    // Size of the text.
    std::size_t text_limit = kTextLimit;
};

std::string process(const std::string& pptx_path, const std::string& temp_pptx_path, int limit_office_time);
// The slide text alone (also the reader of office copies of .ppt files): for each slide, in presentation
// order, the heading LF 第N页 and then the texts of its shapes, all joined with LF. Raises ExtractError
// when the file is not a presentation that can be read, or when its parts or its text pass the bounds of
// Limits.
std::string pptx2txt(const std::string& pptx_path);
std::string pptx2txt_with_limits(const std::string& pptx_path, const Limits& limits);
// pptx2txt of a presentation held in memory (an archive's member); `name` stands for its path in
// messages.
std::string pptx2txt_from_bytes(std::string_view bytes, const std::string& name);
std::string pptx2txt_win32(const std::string& pptx_path, const std::string& temp_pptx_path,
                           int limit_office_time);

// The texts of one shape element of a slide's shape tree (p:sp, p:graphicFrame, p:grpSp, ...): the
// trimmed non-empty paragraphs of a text frame, else the trimmed non-empty cells of a table row by row,
// else the texts of a group's shapes at any depth, else nothing.
std::vector<std::string> treat_shape(const pugi::xml_node& shape);

// `text` without white space at either end: Unicode White_Space and the separators U+001C..U+001F.
std::string trim_white_space(const std::string& text);

}  // namespace qutils::pptx2txt
