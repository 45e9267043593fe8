// The .doc converter: antiword, with the office application as fallback.
#pragma once

#include <chrono>
#include <string>

namespace qutils::doc2txt {

// A hung antiword must not stall a search run; real documents take well under a second.
inline constexpr std::chrono::seconds kAntiwordTimeLimit{30};

// Text of a .doc document: antiword with the re-join; when antiword fails (or `antiword_path` is
// empty), the office re-save through doc2txt_win32.
std::string process(const std::string& doc_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time);
// antiword alone. `antiword_path` is used when it names an executable (on Windows also with ".exe"
// added), else `antiword` from PATH.
// With `antiword_try_wrap`, the wrapped lines of each paragraph are re-joined (rejoin).
std::string doc2txt_win(const std::string& doc_path, const std::string& antiword_path,
                        bool antiword_try_wrap = false);
// The office application way: re-save as .docx at temp_docx_path under the watchdog, then the DOCX
// text extractor.
std::string doc2txt_win32(const std::string& doc_path, const std::string& temp_docx_path,
                          int limit_office_time);

// Joins antiword's wrapped lines: U+3000, U+00A0 and "。" become blanks, each empty line becomes one
// LF and every other line is appended as it is.
std::string rejoin(const std::string& output);
// Decodes bytes that must be UTF-8 (raises ExtractError on an invalid sequence), folding CR LF and a
// lone CR into LF.
std::string decode_utf8_strict(const std::string& bytes, const std::string& what);
// Decodes antiword's output as decode_utf8_strict does, with one exception: antiword writes a
// character beyond the Basic Multilingual Plane (an emoji, CJK Extension B) as its two UTF-16
// surrogates, each encoded on its own in three bytes (ED A0..AF xx, then ED B0..BF xx). Such a pair
// becomes the real character and a lone surrogate becomes U+FFFD; every other invalid sequence still
// raises. Every reader of antiword's output goes through this.
std::string decode_antiword_output(const std::string& bytes, const std::string& what);

}  // namespace qutils::doc2txt
