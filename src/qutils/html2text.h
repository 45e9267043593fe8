// The HTML-to-text converter of the e-book formats (EPUB content documents, the MOBI main text).
// Plain C++ over libxml2's HTML parser, used as a streaming (SAX) parser so that no document tree is
// built and no recursion follows the nesting of the markup.
#pragma once

#include <cstddef>
#include <string>

namespace qutils {

// Nesting deeper than this fails the document: no real book comes near it, and libxml2's recovery
// work grows with the depth of open elements.
constexpr std::size_t kHtmlMaxDepth = 4096;

// Turns HTML given as UTF-8 into plain text, UTF-8 with LF line ends.
// - The input is always read as UTF-8: a charset named inside the document is ignored (the caller has
//   decoded the bytes already). No network access, no DTD or external entity is loaded.
// - Character and entity references are decoded; runs of white space collapse to one blank, except in
//   <pre>; U+00A0 becomes a blank.
// - Block elements (p, div, headings, list items, table rows, ...) end the current line; <br> ends a
//   line even when it is empty; table cells on one row are separated by a tab.
// - <head> (title and meta data), <script>, <style>, <template> and comments give no text.
// - The result has no blank at either end of a line and no empty line at its start or end.
// Raises ExtractError when the input is too large for the parser or nests deeper than kHtmlMaxDepth.
std::string html2text(const std::string& html);

// HTML bytes as saved by a browser or help compiler, decoded to UTF-8: in `declared` (the charset a
// container names for them) when given, else in the charset of a <meta charset> or http-equiv
// Content-Type within the first 4 KB, else in the encoding detect_encoding_bytes guesses. GB2312 and
// GBK are read as GB18030, their superset, as browsers do. Invalid sequences are dropped; a byte-order
// mark decides over every name.
std::string decode_html(const std::string& bytes, const std::string& declared);

}  // namespace qutils
