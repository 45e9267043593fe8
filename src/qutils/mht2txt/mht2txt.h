// The saved-web-page converter (.mht, .mhtml): a MIME message whose HTML parts, decoded from
// quoted-printable or base64 in the charset each part names, go through the HTML-to-text converter.
#pragma once

#include <string>

namespace qutils::mht2txt {

// The text of every text/html part in message order (text/plain parts when the message has no HTML
// part), parts separated by a line end. Pictures, style sheets and scripts give no text.
// Raises ExtractError when the file cannot be read, is larger than kTextLimit, or holds no text part.
std::string process(const std::string& mht_path);

// The same over the message's bytes; `path` names it in errors.
std::string from_bytes(const std::string& message, const std::string& path);

}  // namespace qutils::mht2txt
