// Shared pieces of the extraction layer: the error every converter raises and the console log that
// module-level code writes to. Plain C++, no Qt.
#pragma once

#include <stdexcept>
#include <string>

namespace qutils {

// A failure with a readable description. Converters raise it; the search worker records it.
class ExtractError : public std::runtime_error {
  public:
    explicit ExtractError(const std::string& what) : std::runtime_error(what) {}
};

// Writes one console log line: local time "YYYY-MM-DD hh:mm:ss,mmm", ": " and the message.
// Thread-safe. Goes to standard error, so that command-line output on standard output stays clean.
void console_log(const std::string& message);

// Turns the console log off or on for the whole process (the command-line front end keeps it quiet).
void set_console_log_enabled(bool enabled);

// Local time in the log format "YYYY-MM-DD hh:mm:ss,mmm".
std::string log_timestamp();

}  // namespace qutils
