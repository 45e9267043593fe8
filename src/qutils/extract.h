// The extraction dispatcher: turns one file into its searchable text, choosing the converter by the
// file's suffix, and the plain-text reader with its encoding guess.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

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

// The built-in suffixes of the image-metadata and plain-text routes, in order.
const std::vector<std::string>& builtin_image_types();
const std::vector<std::string>& builtin_text_types();

// Guesses the encoding of the first `text_length` bytes of a file: "utf8" for pure ASCII, for a
// confidence below `min_confidence`, and whenever the file cannot be read. Never raises.
std::string detect_encoding(const std::string& text_file, double min_confidence = 0.98,
                            std::size_t text_length = 1024);
// The same guess over bytes already in memory (the MOBI converter's unpacked book).
std::string detect_encoding_bytes(const char* data, std::size_t size, double min_confidence = 0.98,
                                  std::size_t text_length = 1024);

// Decodes bytes in `encoding` to UTF-8. Invalid byte sequences are dropped silently; CR LF and a lone
// CR become LF. Raises ExtractError when the encoding is unknown.
std::string decode_text(const char* data, std::size_t size, const std::string& encoding);

// True when `bytes` are well-formed UTF-8.
bool is_utf8(const std::string& bytes);

// A file or folder name that is not UTF-8, decoded strictly as GBK into UTF-8 (names unpacked from
// archives made on Chinese Windows). False when any byte sequence is not GBK, or when the decode needs
// GBK's user-defined areas, which no real name uses.
bool decode_gbk_name(const std::string& bytes, std::string& utf8);

// The plain-text reader: detect_encoding, then the whole file decoded as above, streamed in pieces so
// that memory holds the result and not several copies of the file. Raises when the file cannot be read.
std::string read_text_file(const std::string& path);

}  // namespace qutils
