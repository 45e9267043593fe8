// Reading members of ZIP containers (docx, xlsx, pptx, epub) with hard limits, so that a damaged or
// hostile package fails with a clear error instead of exhausting memory or time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
    // Default bound for all members read from one opened archive together, whole or streamed, each
    // read counted again. A bomb of many small members (thousands of slides) passes every bound of
    // its own; this one stops it after about a second of inflating.
    static constexpr std::uint64_t kDefaultTotalLimit = 512ull << 20;

    // Opens the archive; raises ExtractError naming the path when it is not a readable ZIP archive.
    explicit ZipFile(const std::string& path, std::uint64_t total_limit = kDefaultTotalLimit);
    // Opens the archive held in `bytes` (a member of an outer archive, inflated into memory), which must
    // outlive this object; `name` stands for the path in every message. Raises as the other does.
    ZipFile(const std::string& name, std::string_view bytes, std::uint64_t total_limit = kDefaultTotalLimit);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    bool has(const std::string& name) const;
    std::vector<std::string> names() const;

    // The whole member as bytes. Raises ExtractError when it is missing, damaged, encrypted, or inflates
    // past `limit` bytes or past what is left of the archive's total (counted on the bytes actually
    // inflated; a header that claims more is refused before anything is inflated).
    std::string read(const std::string& name, std::uint64_t limit = kDefaultMemberLimit) const;

    // The whole member into `out` when it inflates to at most `limit` bytes, and true; false when it is
    // larger (said by its header, or found while inflating), so that the caller streams it instead.
    // Raises ExtractError as read() does for every other failure.
    bool read_small(const std::string& name, std::uint64_t limit, std::string& out) const;

    // The members' names as stored, bytes untouched, in the order of the central directory; a member's
    // place in this list is its index below.
    std::vector<std::string> raw_names() const;
    // The size the central directory gives member `index`; false when it gives none or it is encrypted.
    bool plain_size(std::uint64_t index, std::uint64_t& size) const;
    // read_small of member `index` (messages name it `name`).
    bool read_small_at(std::uint64_t index, const std::string& name, std::uint64_t limit,
                       std::string& out) const;

    // Raises ExtractError when the sizes that the headers of `names` claim, with what was inflated
    // already, pass the total limit (a name listed twice counts twice, as reading it twice would; a
    // missing name counts nothing). A bomb of many members with honest headers is so refused before any
    // of it is inflated; one whose headers lie is stopped by the count of what is inflated.
    void check_claimed_total(const std::vector<std::string>& names) const;

    // A member read piece by piece, for parts too large to hold whole. It must not outlive its ZipFile.
    class Stream {
      public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        // Reads up to `size` bytes; returns 0 at the end. Raises ExtractError on damage, past a limit, or
        // past the size its header claims.
        std::size_t read(char* buffer, std::size_t size);
        // Bytes inflated from this member so far.
        std::uint64_t inflated() const { return total_; }

      private:
        friend class ZipFile;
        Stream(zip_file* file, std::string name, std::uint64_t limit, std::uint64_t claimed,
               const ZipFile& owner);
        zip_file* file_;
        std::string name_;
        std::uint64_t limit_;
        std::uint64_t claimed_;  // the size the header gives, or the largest value when it gives none
        std::uint64_t total_ = 0;
        const ZipFile& owner_;
    };
    std::unique_ptr<Stream> open(const std::string& name, std::uint64_t limit = kDefaultStreamLimit) const;

    const std::string& path() const { return path_; }
    // The size of the archive itself (its file, or its bytes in memory); 0 when unknown.
    std::uint64_t size() const { return file_size_; }
    // Bytes inflated from all members so far, and the bound on them.
    std::uint64_t inflated() const { return inflated_; }
    std::uint64_t total_limit() const { return total_limit_; }

  private:
    // Adds `bytes` to the archive's count; raises ExtractError when the count passes the total limit.
    void count(std::uint64_t bytes) const;
    // The size that the header of member `index` claims (the largest value when it claims none); raises
    // ExtractError when that is more than `limit` bytes or more than is left of the total.
    std::uint64_t check_claimed_size(long long index, const std::string& name, std::uint64_t limit) const;
    [[noreturn]] void refuse_member(const std::string& name, std::uint64_t limit) const;
    std::unique_ptr<Stream> open_at(long long index, const std::string& name, std::uint64_t limit) const;
    [[noreturn]] void refuse_total() const;

    std::string path_;
    zip* archive_ = nullptr;
    std::uint64_t total_limit_;
    std::uint64_t file_size_ = 0;
    mutable std::uint64_t inflated_ = 0;
};

// A part name inside a package: `relative` resolved against `folder` ("" or ending in "/"), or taken from
// the package root when it starts with "/"; "." and ".." are folded and never climb out of the package.
std::string resolve_member(const std::string& folder, const std::string& relative);

}  // namespace qutils
