// The EPUB converter: content documents in manifest order through the HTML-to-text converter.
#pragma once

#include <string>
#include <string_view>

namespace qutils::epub2txt {

std::string process(const std::string& epub_path);
// process() of a book held in memory (an archive's member); `name` stands for its path in messages.
std::string from_bytes(std::string_view bytes, const std::string& name);

}  // namespace qutils::epub2txt
