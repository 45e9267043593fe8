// The extraction dispatcher: turns one file into its searchable text, choosing the converter by the
// file's suffix, and the plain-text reader with its encoding guess.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "qutils/textcodec.h"

namespace qutils {

// Returns the text of the file, or raises ExtractError (or another std::exception from a converter),
// unchanged. Suffix tests are exact and case-sensitive.
std::string get_text(const std::vector<std::string>& image_types_list,
                     const std::vector<std::string>& text_types_list, const std::string& file_suffix,
                     const std::string& file_absolute_path, const std::string& file_md5,
                     const std::string& temp_path, const std::string& antiword_path, int limit_office_time);

// Raised by get_library_text for a document that only the office way can read: its library reader
// failed (what() is that failure's text, logged before the office conversion is tried), or its kind
// has no library reader at all (what() is empty).
class NeedsOfficeWay : public std::runtime_error {
  public:
    explicit NeedsOfficeWay(const std::string& reader_failure) : std::runtime_error(reader_failure) {}
};

// get_text without the office way, as the extraction worker runs it: the library readers (antiword for
// .doc), and NeedsOfficeWay where get_text would go on to the office conversion. Other failures are
// raised unchanged.
std::string get_library_text(const std::vector<std::string>& image_types_list,
                             const std::vector<std::string>& text_types_list, const std::string& file_suffix,
                             const std::string& file_absolute_path, const std::string& antiword_path);

// The office way of get_text for a document of `file_suffix` (.doc .docx .xls .xlsx .ppt .pptx .wps
// .et): the watchdog conversion, its copy written in `temp_path` under `file_md5`. Raises ExtractError
// for any other suffix.
std::string get_office_text(const std::string& file_suffix, const std::string& file_absolute_path,
                            const std::string& file_md5, const std::string& temp_path, int limit_office_time);

// True when a file of `file_suffix` has a converter: what get_text reads rather than refuses. The
// archive converter asks it of each member before inflating it.
bool has_converter(const std::vector<std::string>& image_types_list,
                   const std::vector<std::string>& text_types_list, const std::string& file_suffix);

}  // namespace qutils
