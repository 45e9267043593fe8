// Text recognition of pictures and scanned PDF pages (Tesseract with the chi_sim and eng models,
// Leptonica for pictures, poppler for PDF pages). Plain C++, no Qt, so that the search worker, the
// extraction worker process and the CLI all call the same code.
//
// The recognised text of a document lives in its own cache entry, <data folder>/.ocrtemp/<digest>,
// beside the .temp entry of the same digest, so that .temp holds the same text whether recognition is
// on or off. An entry is the version line (what recognised it), then the body:
//   - a picture or a one-page PDF: its text;
//   - a document of several pages: for each page recognised, a line "第N页" and its text; a page that
//     failed "第N页：识别失败（reason）"; pages with their own text layer, and pictures under 32×32
//     pixels, are left out;
//   - a document that cannot be opened at all: one line "识别失败（reason）".
// A failure never makes the document an error, and an entry whose version line is current is never
// recognised again, failures included: only other models or another Tesseract bring a retry.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qutils::ocr {

// The time one page may take in recognition before it is written as failed: processor time of the
// recognising thread, so that a busy machine (which may keep a page waiting for a core for minutes)
// does not fail pages for good.
inline constexpr std::chrono::milliseconds kPageDeadline{60000};
// Pages past this number are not recognised (the entry says so in its last line).
inline constexpr int kMaxPages = 300;
// Pictures (and pages) narrower or lower than this are not worth recognising.
inline constexpr int kMinSide = 32;
// The resolution PDF pages are rendered at.
inline constexpr int kPdfDpi = 300;

// Raised by recognise_document when `cancel` was set: the document is unfinished and no entry may be
// written for it.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("识别已取消") {}
};

// The folder that holds the models: TESSDATA_PREFIX when set, otherwise Debian's tessdata folder.
std::string models_dir();

// The first line of every entry this build writes: the entry format, the Tesseract version and the
// size and time of each model file, e.g.
//   "#lumadex-ocr 1 tesseract=5.3.0 chi_sim=43325467@1577836800 eng=4113088@1577836800 osd=10562727@..."
// A missing model shows as "eng=missing". Computed once per process.
const std::string& version_line();

// Whether a file of `suffix` (".png", exact and case-sensitive, as the dispatcher compares) is
// recognised: ".pdf", the built-in image types and the user's `image_types` (each with its dot).
bool is_recognised_type(const std::string& suffix, const std::vector<std::string>& image_types);

// The whole entry of a document (version line, LF, body; LF line ends; the body may be empty).
// `suffix` chooses the route: ".pdf" renders the pages without a text layer; an image type (see
// is_recognised_type) is read as a picture (every page of a multi-page TIFF); any other suffix gets an
// empty body. Failures of pages or of the whole document are
// written into the text, never raised. Raises Cancelled when `cancel` becomes true; nothing else.
// Uses this thread's engine, created on first use and kept for the thread's life.
std::string recognise_document(const std::string& path, const std::string& suffix,
                               const std::vector<std::string>& image_types,
                               std::chrono::milliseconds page_deadline = kPageDeadline,
                               const std::atomic<bool>* cancel = nullptr);

// The body of an entry: everything after its first line (the entry as read from disk, CR LF or LF).
std::string entry_body(std::string_view entry);

// <data_folder>/.ocrtemp/<digest>.
std::string entry_path(const std::string& data_folder, const std::string& digest);

// Writes `entry` (LF line ends) as <data_folder>/.ocrtemp/<digest> through
// qutils::textcache::write_atomically (UTF-8, CR LF), creating the folder when missing. Raises
// ExtractError when the folder cannot be made or the file cannot be written; nothing half-written
// stays behind.
void write_entry(const std::string& data_folder, const std::string& digest, const std::string& entry);

// Whether an entry is current, i.e. made by the Tesseract and models of `version` (version_line(), or
// readers::Table::ocr_version_line in a program that loads the recognisers only when needed); an entry
// that is not current should be recognised again. first_line_is: `first_line` (a trailing CR ignored)
// equals `version`. entry_file_has_version: the entry file at `path` exists and its first line equals
// `version`; reads the first line only. Neither raises.
bool first_line_is(std::string_view first_line, std::string_view version);
bool entry_file_has_version(const std::string& path, std::string_view version);

// Removes blanks that recognition puts between Chinese characters: a run of blanks (space, tab,
// U+3000) between two CJK characters, or between a CJK character and CJK punctuation (either order),
// or between two CJK punctuation marks. Blanks between CJK and Latin text, and Hangul word spaces,
// stay.
std::string remove_cjk_blanks(std::string_view text);

}  // namespace qutils::ocr
