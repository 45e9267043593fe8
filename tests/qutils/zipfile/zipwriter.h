// Writes small ZIP packages for tests at run time: members deflated by libdeflate, each compressed
// once however many members share it, and headers that may claim another inflated size than the
// truth. Large and hostile packages (thousands of members, bombs) are made this way instead of being
// committed.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testzip {

struct Blob {
    std::string compressed;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

inline Blob deflate(const std::string& data) {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
    Blob blob;
    blob.compressed.resize(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    blob.compressed.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                       blob.compressed.data(), blob.compressed.size()));
    blob.crc = libdeflate_crc32(0, data.data(), data.size());
    blob.size = data.size();
    return blob;
}

class Writer {
  public:
    // `claimed`: the inflated size the headers give; the true size when left out.
    void add(const std::string& name, std::shared_ptr<const Blob> blob, std::int64_t claimed = -1) {
        members_.push_back({name, std::move(blob), claimed});
    }
    void add(const std::string& name, const std::string& data) {
        add(name, std::make_shared<const Blob>(deflate(data)));
    }

    void save(const std::string& path) const {
        std::string out, central;
        for (const Member& m : members_) {
            const std::uint32_t size = static_cast<std::uint32_t>(
                m.claimed >= 0 ? static_cast<std::uint64_t>(m.claimed) : m.blob->size);
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            put32(out, 0x04034b50);
            fields(out, *m.blob, size, m.name);
            out += m.name;
            out += m.blob->compressed;
            put32(central, 0x02014b50);
            put16(central, 20);  // made by
            fields(central, *m.blob, size, m.name);
            put16(central, 0);  // comment
            put16(central, 0);  // disk
            put16(central, 0);  // internal attributes
            put32(central, 0);  // external attributes
            put32(central, offset);
            central += m.name;
        }
        const std::uint32_t central_at = static_cast<std::uint32_t>(out.size());
        out += central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(members_.size()));
        put16(out, static_cast<std::uint16_t>(members_.size()));
        put32(out, static_cast<std::uint32_t>(central.size()));
        put32(out, central_at);
        put16(out, 0);
        std::ofstream file(path, std::ios::binary);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) {
            throw std::runtime_error("cannot write " + path);
        }
    }

  private:
    struct Member {
        std::string name;
        std::shared_ptr<const Blob> blob;
        std::int64_t claimed;
    };

    static void put16(std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    }
    static void put32(std::string& out, std::uint32_t v) {
        put16(out, static_cast<std::uint16_t>(v & 0xffff));
        put16(out, static_cast<std::uint16_t>(v >> 16));
    }
    // From "version needed" to "extra field length", the same in both headers.
    static void fields(std::string& out, const Blob& blob, std::uint32_t size, const std::string& name) {
        put16(out, 20);    // version needed
        put16(out, 0);     // flags
        put16(out, 8);     // deflate
        put16(out, 0);     // time
        put16(out, 0x21);  // date: 1980-01-01
        put32(out, blob.crc);
        put32(out, static_cast<std::uint32_t>(blob.compressed.size()));
        put32(out, size);
        put16(out, static_cast<std::uint16_t>(name.size()));
        put16(out, 0);  // extra
    }

    std::vector<Member> members_;
};

}  // namespace testzip
