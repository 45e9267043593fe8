// File stamps on Windows: stable while a file is unchanged, moved by a same-size rewrite whose
// last-write time is put back, and different for a file put in place by a rename.
#include <doctest.h>
#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "platform/win32/win32_api.h"

namespace {

// GetTempPathW returns a path that ends in a backslash, so callers append a bare file name.
std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    return buffer;
}

// CREATE_ALWAYS truncates a file that already exists. The length comes from strlen, so no
// terminating null is written: "original" gives the 8 bytes the test expects.
void write_file(const std::wstring& path, const char* text) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    REQUIRE(WriteFile(h, text, static_cast<DWORD>(strlen(text)), &written, nullptr));
    CloseHandle(h);
}

FILETIME last_write(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    REQUIRE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    return data.ftLastWriteTime;
}

// The two null arguments leave creation and last-access time alone; only the last-write time is
// put back.
void set_last_write(const std::wstring& path, const FILETIME& when) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    REQUIRE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
}

}  // namespace

TEST_CASE("file stamps see rewrites and replacements") {
    const std::wstring folder = temp_folder();
    const std::wstring a = folder + L"lumadex stamp 文件.txt";
    const std::wstring b = folder + L"lumadex stamp new.txt";
    const std::string a8 = platform::win32::to_utf8(a);
    write_file(a, "original");

    const auto first = platform::file_stamp(a8);
    REQUIRE(first.has_value());
    CHECK(first->size == 8);
    CHECK(platform::file_stamp(a8) == first);
    const std::int64_t now = platform::stamp_clock_now();
    CHECK(first->mtime_ns <= now);
    // The file was written moments ago, so its time must lie within the last 60 seconds of the
    // stamp clock, which shows that both use the same epoch and unit.
    CHECK(first->mtime_ns > now - 60LL * 1000000000);

    // Lets the system clock move on, so the rewrite gets a change time that differs from the first
    // one.
    Sleep(20);
    // Read before the rewrite, which would move it.
    const FILETIME old = last_write(a);
    write_file(a, "ORIGINAL");
    set_last_write(a, old);
    const auto rewritten = platform::file_stamp(a8);
    REQUIRE(rewritten.has_value());
    CHECK(rewritten->mtime_ns == first->mtime_ns);
    // Size and last-write time are the same as before, so the change time is what gives the
    // rewrite away.
    CHECK(rewritten->ctime_ns != first->ctime_ns);

    // Again 8 bytes with the old last-write time. The rename brings this file's own identity under
    // the name of a, so the inode must differ.
    write_file(b, "Original");
    set_last_write(b, old);
    REQUIRE(MoveFileExW(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));
    const auto replaced = platform::file_stamp(a8);
    REQUIRE(replaced.has_value());
    CHECK(replaced->inode != first->inode);

    CHECK_FALSE(platform::file_stamp(platform::win32::to_utf8(folder + L"no such file")).has_value());
    CHECK_FALSE(platform::stamps_trusted(platform::win32::to_utf8(folder + L"no such file")));

    // The walk's one look gives the size and the same stamp; a missing file gives its reason and path.
    const auto look = platform::look_at_file(a8);
    REQUIRE(look.has_value());
    CHECK(look->size == 8);
    // Nothing has touched the file since the stamp in replaced was taken, so both must be equal.
    CHECK(look->stamp == replaced);
    CHECK(platform::file_size(a8) == std::optional<std::uint64_t>(8));
    std::string error;
    const std::string missing = platform::win32::to_utf8(folder + L"no such file");
    CHECK_FALSE(platform::look_at_file(missing, &error).has_value());
    CHECK(error.find(missing) != std::string::npos);
    // The rename left nothing under the name of b, so one delete clears up both.
    DeleteFileW(a.c_str());
}
