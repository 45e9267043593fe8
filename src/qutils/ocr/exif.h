// The EXIF orientation of a JPEG or PNG picture, read from its own bytes: Leptonica decodes the
// pixels as stored, while cameras and phones record how the picture is to be turned for display.
#pragma once

#include <string>

namespace qutils::ocr {

// The orientation tag (1 to 8) of the picture's EXIF block, or 1 when it has none, it cannot be read,
// or the value is out of range. Reads at most the picture's first 256 KiB (JPEG) or its chunks before
// the pixel data (PNG).
int exif_orientation(const std::string& path);

}  // namespace qutils::ocr
