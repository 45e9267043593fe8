// The CHM converter (.chm help files and e-books): the HTML topics through the HTML-to-text converter.
#pragma once

#include <string>

namespace qutils::chm2txt {

// The text of every HTML topic: those of the table of contents first, in its order, then the others in
// the order of the file's directory; topics separated by a line end. Raises ExtractError when the file
// is not a CHM file libchm can open or holds no topic; a topic that cannot be read is left out.
std::string process(const std::string& chm_path);

}  // namespace qutils::chm2txt
