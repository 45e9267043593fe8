// The record reader behind the .ppt converter: turns the two streams of a PowerPoint 97-2003 file (the
// "Current User" and "PowerPoint Document" streams inside its OLE2 container) into the slide text of
// the .pptx route. Plain C++ without libraries, so that every build has it. It trusts nothing the
// streams declare: every record length, offset, count and index is checked against the bytes that are
// really there, the chain of saves is followed once per save, and no buffer is sized from a declared
// number.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qutils::ppt2txt::records {

// The streams are damaged or of a kind this reader does not handle; what() is the reason, in the words
// the user sees inside the converter's message.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& reason) : std::runtime_error(reason) {}
};

// The presentation is encrypted: its text cannot be read without the password.
class Encrypted : public std::runtime_error {
  public:
    Encrypted() : std::runtime_error("encrypted") {}
};

// The text would pass `limit` bytes.
class TooLarge : public std::runtime_error {
  public:
    TooLarge() : std::runtime_error("too large") {}
};

// The slide text: for each slide of the presentation in slide order the heading LF 第N页, then the
// trimmed, non-empty paragraphs of its shapes in drawing order (groups followed to any depth, table
// cells one by one), all joined with LF, as the .pptx route writes it. Speaker notes, masters and
// layouts are never read. Raises Failure, Encrypted or TooLarge.
std::string slides_text(std::string_view current_user, std::string_view document, std::size_t limit);

// `text` (UTF-8) without white space at either end: Unicode White_Space and the separators
// U+001C..U+001F, as the .pptx route trims.
std::string trim(std::string_view text);

}  // namespace qutils::ppt2txt::records
