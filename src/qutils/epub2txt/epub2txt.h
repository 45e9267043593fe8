// The EPUB converter: content documents in manifest order through the HTML-to-text converter.
#pragma once

#include <string>

namespace qutils::epub2txt {

std::string process(const std::string& epub_path);

}  // namespace qutils::epub2txt
