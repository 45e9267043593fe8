// The built-in type lists and the text codecs shared by the readers and the engine: encoding guesses,
// decoding to UTF-8, and the checks that names and paths need. ICU and the universal charset
// detector only, so that what does not read documents can use them without the readers' libraries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qutils {

// The built-in suffixes of the image-metadata and plain-text routes, in order.
const std::vector<std::string>& builtin_image_types();
const std::vector<std::string>& builtin_text_types();

// Guesses the encoding of a text file from its first `text_length` bytes (the whole file when it is
// smaller), in this order: a byte-order mark decides; UTF-16 without a mark shows in its zero bytes;
// bytes that are valid UTF-8 are "utf8" (ASCII too; a character cut at the `text_length` edge does
// not count against it); otherwise the universal detector's answer, in the decoder's name for it,
// except that bytes that are clean GB18030 with a fair share of two-byte Chinese are "GB18030" when
// the detector answered a single-byte code page or nothing. "utf8" when nothing fits and whenever the
// file cannot be read (the decoder then drops what is not UTF-8). The detector answers without a
// confidence; `min_confidence` above 1 refuses its every answer. Never raises.
std::string detect_encoding(const std::string& text_file, double min_confidence = 0.98,
                            std::size_t text_length = 64 * 1024);
// The same guess over bytes already in memory (the MOBI converter's unpacked book); bytes past
// `text_length` only tell that the judged ones were cut from longer text.
std::string detect_encoding_bytes(const char* data, std::size_t size, double min_confidence = 0.98,
                                  std::size_t text_length = 64 * 1024);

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
