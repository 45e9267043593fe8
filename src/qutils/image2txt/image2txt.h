// The image-metadata converter: the Exif, IPTC and XMP groups of an image file.
#pragma once

#include <string>

namespace qutils::image2txt {

std::string process(const std::string& path);

}  // namespace qutils::image2txt
