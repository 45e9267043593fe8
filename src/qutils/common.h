// Shared pieces of the extraction layer: the error every converter raises and the console log that
// module-level code writes to. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qutils {

// A failure with a readable description. Converters raise it; the search worker records it.
class ExtractError : public std::runtime_error {
  public:
    explicit ExtractError(const std::string& what) : std::runtime_error(what) {}
};

// The most text any converter returns. A small hostile file (a decompression bomb, one long string
// referenced over and over) must not make a run hold gigabytes; real documents stay far below it.
inline constexpr std::size_t kTextLimit = 512u << 20;

// Raises ExtractError naming `path` when `size` bytes of text pass `limit`.
void check_text_size(std::size_t size, const std::string& path, std::size_t limit = kTextLimit);

// Writes one console log line: local time "YYYY-MM-DD hh:mm:ss,mmm", ": " and the message.
// Thread-safe. Goes to standard error, so that command-line output on standard output stays clean.
void console_log(const std::string& message);

// Turns the console log off or on for the whole process (the command-line front end keeps it quiet).
void set_console_log_enabled(bool enabled);

// Lets console lines collect in standard error's buffer instead of writing each at once (a search logs
// a few lines per file: one write each would cost more than the search itself). Standard error must be
// given a buffer (setvbuf) by the caller, who then calls flush_console_log() now and then and at the end.
void set_console_log_buffered(bool buffered);
void flush_console_log();

// Local time in the log format "YYYY-MM-DD hh:mm:ss,mmm".
std::string log_timestamp();

// The value of a hexadecimal digit, -1 for any other character.
inline int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace qutils
