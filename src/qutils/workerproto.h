// The extraction worker's protocol: framed messages on the worker's standard input (requests) and
// standard output (answers). Plain C++ and byte-exact, so that both sides, and a stand-in worker in the
// tests, speak it the same way on every system.
//
// A frame is a 4-byte little-endian payload length (at most kMaxFrame) followed by the payload. A
// payload is one byte of message kind followed by its fields in order: a number is 8 bytes little-endian,
// a flag one byte (0 or 1), a text a 4-byte little-endian length and its bytes (paths are the file
// system's bytes, never re-encoded), a list a 4-byte count and its texts. Anything else (a short
// payload, bytes left over, an unknown kind, a length past the end) is a protocol failure: the peer is
// treated as broken, never trusted.
//
// The worker is started as
//     lumadex-extract --serve --memory-limit-mb N --writable DIR [--writable DIR ...]
// serves requests one at a time, in order, and ends when its standard input closes.
//
// A Recognise request carries only what recognition needs (id, path, suffix, out_dir, models_dir,
// image_types); while it runs the worker sends Progress answers with the request's id, then one Text
// (or Failed, OutOfMemory) answer ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qutils::worker {

constexpr std::size_t kMaxFrame = 16u << 20;
// Address space a worker needs beyond its limit for the documents: none, except in a build with
// AddressSanitizer, which reserves its shadow memory and allocator regions at start (about 20 TiB on
// x86-64, never touched unless used). The engine adds it to the limit it asks for, and the worker
// accepts a limit that large.
#ifdef LUMADEX_SANITIZE_ADDRESS
constexpr std::uint64_t kSanitizerAddressSpace = std::uint64_t{24} << 40;
#else
constexpr std::uint64_t kSanitizerAddressSpace = 0;
#endif

// The longest failure text an answer carries into an error record; longer ones are cut (clip_message).
constexpr std::size_t kMessageLimit = 64u << 10;

enum class RequestKind : std::uint8_t {
    Extract = 1,    // the library text of one document
    Recognise = 2,  // the recognised text of a picture or PDF: a whole entry of the .ocrtemp folder
};

struct Request {
    RequestKind kind = RequestKind::Extract;
    std::uint64_t id = 0;
    std::string path;           // the document, as the file system's bytes
    std::string suffix;         // ".docx": chooses the reader, as in get_text
    std::string out_dir;        // the folder the text goes to (the cache folder)
    std::string antiword_path;  // empty: .doc needs the office way
    std::vector<std::string> image_types;
    std::vector<std::string> text_types;
    bool has_keyword = false;  // a keyword search: the answer says whether the text holds `keyword`
    std::string keyword;       // UTF-8
    std::string models_dir;    // Recognise: the models folder (the worker's environment does not say it)
};

enum class AnswerKind : std::uint8_t {
    Text = 1,         // text_file holds the text (CR LF, UTF-8), closed and complete; found is valid
    Failed = 2,       // message is the failure's text, as get_text raised it
    NeedsOffice = 3,  // the office way must read it; message is the library reader's failure (may be empty)
    OutOfMemory = 4,  // an allocation failed under the worker's memory limit; the worker ends after this
    Progress = 5,     // Recognise: still working and using the processor; more answers follow
};

struct Answer {
    AnswerKind kind = AnswerKind::Failed;
    std::uint64_t id = 0;   // the request's id
    std::string text_file;  // Text: a temporary of textcache::write_temporary in out_dir
    bool found = false;     // Text with a keyword: the text holds it
    std::string message;    //
};

// A whole frame (length and payload).
std::string encode(const Request& request);
std::string encode(const Answer& answer);

// `message` cut to at most kMessageLimit bytes, at a UTF-8 character boundary.
std::string clip_message(std::string message);

// Decodes one payload (without its length); false on a protocol failure.
bool decode(std::string_view payload, Request& request);
bool decode(std::string_view payload, Answer& answer);

// Cuts a byte stream into payloads.
class FrameReader {
  public:
    // Appends bytes read from the stream.
    void feed(const char* data, std::size_t size);
    // Takes the next complete payload; false when none is complete yet or the stream is broken.
    bool next(std::string& payload);
    // A frame longer than kMaxFrame was announced: the stream cannot be read on.
    bool broken() const { return broken_; }

  private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

}  // namespace qutils::worker
