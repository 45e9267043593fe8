// The streams at the top of an OLE2 compound file (the container of Word, Excel and PowerPoint 97-2003
// files), read through libgsf. Stream sizes are checked against the file: a stream never holds more
// bytes than the file, and bytes are read as they come, never into a buffer of a declared size.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qutils::ole2 {

// The file cannot be opened, is no OLE2 container, or a stream cannot be read; what() says which.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& reason) : std::runtime_error(reason) {}
};

class OleFile {
  public:
    // Raises Failure when the file cannot be opened or is no OLE2 container.
    static OleFile open(const std::string& path);
    // The same for a file held in memory, which must outlive the object.
    static OleFile open_bytes(std::string_view bytes);

    OleFile(OleFile&&) noexcept;
    OleFile& operator=(OleFile&&) noexcept;
    ~OleFile();

    // Whether a stream of that name is at the top level (names compared without regard to case, as
    // OLE2 compares them).
    bool has(std::string_view name) const;
    // The bytes of that stream; raises Failure when it is missing or cannot be read whole.
    std::string read(std::string_view name) const;

    // The libgsf objects behind it.
    struct Impl;

  private:
    explicit OleFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether the file at `path` is an OLE2 container with a top-level stream named `name`; false for
// anything that cannot be read.
bool has_stream(const std::string& path, std::string_view name);

}  // namespace qutils::ole2
