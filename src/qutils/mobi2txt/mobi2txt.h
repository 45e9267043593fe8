// The MOBI converter: the main text part, its encoding guessed, through the HTML-to-text converter.
#pragma once

#include <string>

namespace qutils::mobi2txt {

std::string process(const std::string& mobi_path);

}  // namespace qutils::mobi2txt
