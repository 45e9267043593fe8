// An OLE2 compound file held in memory, read without libraries: for the build that has no libgsf (the
// Windows build), and checked against libgsf by the tests. Every sector number, chain and size is
// checked against the bytes that are really there; a chain that loops or leaves the file, a stream
// longer than its chain, a directory tree that loops are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qutils/ole2/olefile.h"

namespace qutils::ole2 {

class Compound {
  public:
    // Raises Failure when the bytes are no compound file this reader can read.
    explicit Compound(std::string bytes);

    // Whether a stream of that name is at the top level (names compared without regard to case).
    bool has(std::string_view name) const;
    // The bytes of that stream; raises Failure when it is missing or cannot be read whole.
    std::string read(std::string_view name) const;

  private:
    struct Entry {
        std::u16string name;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table, std::uint32_t start) const;
    std::string regular(std::uint32_t start, std::uint64_t size) const;
    const Entry* find(std::string_view name) const;

    std::string bytes_;
    std::size_t sector_ = 512;
    std::uint32_t cutoff_ = 4096;
    std::vector<std::uint32_t> fat_, minifat_;
    std::string ministream_;
    std::vector<Entry> streams_;  // the streams at the top level
};

}  // namespace qutils::ole2
