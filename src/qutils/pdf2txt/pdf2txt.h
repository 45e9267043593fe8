// The PDF text extractor: every page in reading order.
#pragma once

#include <string>

namespace qutils::pdf2txt {

std::string process(const std::string& pdf_path);

}  // namespace qutils::pdf2txt
