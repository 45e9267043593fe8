// memmem is a GNU and BSD extension that mingw's C library lacks. The text cache's keyword search
// calls it; for the Windows build of the cache here it is given this plain definition, put in front of
// that source by the build (pool.cmake) since the source itself does not include it.
#pragma once

#include <cstddef>
#include <cstring>

inline void* memmem(const void* haystack, std::size_t size, const void* needle, std::size_t n) {
    if (n == 0) {
        return const_cast<void*>(haystack);
    }
    const char* h = static_cast<const char*>(haystack);
    const char* first = static_cast<const char*>(needle);
    for (std::size_t i = 0; n <= size && i <= size - n; ++i) {
        if (h[i] == first[0] && std::memcmp(h + i, first, n) == 0) {
            return const_cast<char*>(h + i);
        }
    }
    return nullptr;
}
