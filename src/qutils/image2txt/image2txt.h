// The image-metadata converter: the Exif, IPTC and XMP groups of an image file, read with Exiv2.
#pragma once

#include <string>

namespace qutils::image2txt {

// "信息编码：<encoding>", an empty line, then the groups "EXIF信息：", "IPTC信息：" and "XMP 信息：", each a
// header followed by "key：value" lines, separated by empty lines; a PNG with text chunks (tEXt, zTXt,
// iTXt) adds a fourth group "PNG 信息：" of "PNG.<keyword>：text" lines. The image is opened with the path
// in judge_encode(path), then anti_encode of that, then "ISO-8859-1"; each failure is logged, and the
// last one is raised.
std::string process(const std::string& path);

// "gbk" when `word` (UTF-8) holds a CJK unified ideograph (U+4E00..U+9FFF), else "utf8".
std::string judge_encode(const std::string& word);
// "utf8" for "gbk", "gbk" for any other name.
std::string anti_encode(const std::string& encode);
// The image text with the path handed to Exiv2 as bytes in `encode` and metadata texts decoded from
// `encode`. Raises ExtractError when the path cannot be written in `encode` or the image cannot be
// opened; a group that fails to read is logged and keeps its header alone.
std::string get_meta(const std::string& path, const std::string& encode);

}  // namespace qutils::image2txt
