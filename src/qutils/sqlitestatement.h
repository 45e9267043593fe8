// Small pieces shared by the stores kept beside the text cache (the digest memo, the content index):
// a prepared statement finalized with its scope, the verdict on an SQLite result code that says the file
// is no database or a damaged one, and a digest's raw bytes as the 32 hexadecimal digits the cache names.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace qutils::sqlite {

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;
    int rc = SQLITE_OK;
};

inline bool damaged(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The 16 bytes at `raw` as lower-case hexadecimal.
inline std::string digest_hex(const unsigned char* raw) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = kHex[raw[i] >> 4];
        out[2 * i + 1] = kHex[raw[i] & 0xf];
    }
    return out;
}

}  // namespace qutils::sqlite
