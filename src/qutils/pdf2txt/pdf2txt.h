// The PDF text extractor: every page in reading order.
#pragma once

#include <string>
#include <string_view>

namespace qutils::pdf2txt {

std::string process(const std::string& pdf_path);
// process() of a document held in memory (an archive's member); `name` stands for its path in messages.
std::string from_bytes(std::string_view bytes, const std::string& name);

}  // namespace qutils::pdf2txt
