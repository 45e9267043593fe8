// Reading members of ZIP containers (docx, xlsx, pptx, epub) with hard limits, so that a damaged or
// hostile package fails with a clear error instead of exhausting memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zip;
struct zip_file;

namespace qutils {

class ZipFile {
  public:
    // Default bound for a member read whole into memory. Office parts read this way (document.xml,
    // slides, shared strings, OPF, XHTML chapters) are far smaller in real documents; anything that
    // inflates past it is treated as a decompression bomb.
    static constexpr std::uint64_t kDefaultMemberLimit = 256ull << 20;
    // Default bound for a member streamed in pieces (worksheets).
    static constexpr std::uint64_t kDefaultStreamLimit = 2ull << 30;

    // Opens the archive; raises ExtractError naming the path when it is not a readable ZIP archive.
    explicit ZipFile(const std::string& path);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    bool has(const std::string& name) const;
    std::vector<std::string> names() const;

    // The whole member as bytes. Raises ExtractError when it is missing, damaged, encrypted, or inflates
    // past `limit` bytes (counted on the bytes actually inflated, not the sizes the header claims).
    std::string read(const std::string& name, std::uint64_t limit = kDefaultMemberLimit) const;

    // A member read piece by piece, for parts too large to hold whole.
    class Stream {
      public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        // Reads up to `size` bytes; returns 0 at the end. Raises ExtractError on damage or past the limit.
        std::size_t read(char* buffer, std::size_t size);

      private:
        friend class ZipFile;
        Stream(zip_file* file, std::string name, std::uint64_t limit);
        zip_file* file_;
        std::string name_;
        std::uint64_t limit_;
        std::uint64_t total_ = 0;
    };
    std::unique_ptr<Stream> open(const std::string& name, std::uint64_t limit = kDefaultStreamLimit) const;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    zip* archive_ = nullptr;
};

// A part name inside a package: `relative` resolved against `folder` ("" or ending in "/"), or taken from
// the package root when it starts with "/"; "." and ".." are folded and never climb out of the package.
std::string resolve_member(const std::string& folder, const std::string& relative);

}  // namespace qutils
