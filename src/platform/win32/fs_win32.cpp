// Windows side of the file operations: the file stamps behind the digest memo (the volume serial number
// and file id, size, last-write and change times of a file, and whether its volume keeps them
// trustworthily), folder listings, reading a file in sequence and replacing one by a rename.
#include <windows.h>
// clang-format off
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

// 100 ns ticks from 1601-01-01 to 1970-01-01: stamps count from the Unix epoch on every system.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

// The information classes of Windows 8 and later are named by value: the build targets Windows 7,
// where the call simply fails for them.
constexpr int kFileIdInfo = 18;
constexpr int kFileRemoteProtocolInfo = 13;

struct FileIdInfo {
    ULONGLONG VolumeSerialNumber;
    unsigned char FileId[16];
};

std::int64_t to_ns(const LARGE_INTEGER& ticks) {
    return (ticks.QuadPart - kEpochTicks) * 100;
}

class Handle {
  public:
    explicit Handle(const std::string& path) {
        std::wstring wide;
        if (win32::to_wide(path, &wide)) {
            // Attributes only, sharing everything: a file open in an editor is still examined. A folder
            // needs backup semantics to be opened at all.
            handle_ = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        }
    }
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::optional<FileStamp> stamp_of(HANDLE h) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        return std::nullopt;
    }
    FileStamp stamp;
    FileIdInfo id{};
    if (GetFileInformationByHandleEx(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileIdInfo), &id,
                                     sizeof id)) {
        // ReFS ids take 128 bits; NTFS uses the low 64. Folding the high half in keeps NTFS ids as they
        // are and the rest distinct in all likelihood; a stamp also has to agree in size and times.
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, id.FileId, 8);
        std::memcpy(&high, id.FileId + 8, 8);
        stamp.device = id.VolumeSerialNumber;
        stamp.inode = low ^ (high * 0x9e3779b97f4a7c15ULL);
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) {
            return std::nullopt;
        }
        stamp.device = info.dwVolumeSerialNumber;
        stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp.mtime_ns = to_ns(basic.LastWriteTime);
    stamp.ctime_ns = to_ns(basic.ChangeTime);
    return stamp;
}

bool stamps_trusted_of(HANDLE h) {
    // A share reports its server's file system name; its ids and times are the server's, as on Linux.
    alignas(8) unsigned char remote[512];
    if (GetFileInformationByHandleEx(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRemoteProtocolInfo),
                                     remote, sizeof remote)) {
        return false;
    }
    // Only NTFS and ReFS keep a change time and file ids that last as long as the file; FAT and exFAT
    // have no change time and number files by their place in a folder.
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        return false;
    }
    const std::wstring fs(name);
    return fs == L"NTFS" || fs == L"ReFS";
}

// The handle of a C runtime descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd) {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    Handle h(path);
    return h.valid() ? stamp_of(h.get()) : std::nullopt;
}

std::optional<FileLook> look_at_file(const std::string& path, std::string* error) {
    // One handle gives the size and the stamp alike (links followed, as opening follows them).
    Handle h(path);
    const std::optional<FileStamp> stamp = h.valid() ? stamp_of(h.get()) : std::nullopt;
    if (!stamp) {
        if (error != nullptr) {
            *error = win32::error_text(GetLastError()) + "：" + path;
        }
        return std::nullopt;
    }
    return FileLook{stamp->size, stamp};
}

std::optional<std::uint64_t> file_size(const std::string& path, std::string* error) {
    const std::optional<FileLook> look = look_at_file(path, error);
    return look ? std::optional<std::uint64_t>(look->size) : std::nullopt;
}

bool stamps_trusted(const std::string& path) {
    Handle h(path);
    return h.valid() && stamps_trusted_of(h.get());
}

std::int64_t stamp_clock_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = static_cast<LONG>(now.dwHighDateTime);
    return to_ns(ticks);
}

bool list_dir(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    std::wstring pattern;
    if (!win32::to_wide(path, &pattern)) {
        return false;
    }
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty folder (a drive root has no "." entry)
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        EntryType type = EntryType::File;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A junction or a folder link is never entered by walks, like a link to a folder on Linux.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
             found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
            type = folder ? EntryType::LinkToDirectory : EntryType::File;
        } else if (folder) {
            type = EntryType::Directory;
        }
        out.push_back(DirEntry{win32::to_utf8(name), type});
    } while (FindNextFileW(find, &found));
    const DWORD code = GetLastError();
    FindClose(find);
    return code == ERROR_NO_MORE_FILES;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        _close(fd_);
    }
}

bool InputFile::open(const std::string& path, std::string& error) {
    std::wstring wide;
    if (!win32::to_wide(path, &wide)) {
        error = "路径不是有效的 UTF-8";
        return false;
    }
    // Shared for reading, writing and deleting: a file another program holds open is still read.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::error_text(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    // A pipe or a device is no regular file; a folder cannot be opened without backup semantics.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        error = "不是普通文件";
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        error = error_text(errno);
        return false;
    }
    if (fd_ >= 0) {
        _close(fd_);
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

long long InputFile::read(char* buffer, std::size_t size, std::string& error) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handle_of(fd_), buffer, want, &got, nullptr)) {
        error = win32::error_text(GetLastError());
        return -1;
    }
    return static_cast<long long>(got);
}

std::optional<FileStamp> InputFile::stamp() const {
    return fd_ >= 0 ? stamp_of(handle_of(fd_)) : std::nullopt;
}

bool InputFile::stamps_trusted() const {
    return fd_ >= 0 && stamps_trusted_of(handle_of(fd_));
}

namespace {

// The errno closest to a system error code, for callers that report through errno.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

}  // namespace

std::FILE* create_new_file(const std::string& path) {
    // The C library's narrow fopen would read the path in the ANSI code page, and msvcrt has no "x".
    std::wstring wide;
    if (!win32::to_wide(path, &wide)) {
        errno = ENOENT;
        return nullptr;
    }
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileW(wide.c_str());
        errno = EMFILE;
    }
    return file;
}

bool remove_file(const std::string& path) {
    std::wstring wide;
    if (!win32::to_wide(path, &wide)) {
        errno = ENOENT;
        return false;
    }
    if (DeleteFileW(wide.c_str())) {
        return true;
    }
    errno = errno_of(GetLastError());
    return false;
}

std::optional<FileId> sole_regular_file(const std::string& path, std::string& error) {
    std::wstring wide;
    if (!win32::to_wide(path, &wide)) {
        error = "路径不是有效的 UTF-8";
        return std::nullopt;
    }
    // The reparse point itself (a symbolic link or junction) is opened, never what it points to.
    const HANDLE h = CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::error_text(GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool examined = GetFileInformationByHandle(h, &info) != 0;
    const DWORD type = GetFileType(h);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!examined) {
        error = win32::error_text(code);
        return std::nullopt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = "符号链接";
        return std::nullopt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || type != FILE_TYPE_DISK) {
        error = "不是普通文件";
        return std::nullopt;
    }
    if (info.nNumberOfLinks != 1) {
        error = "另有 " + std::to_string(info.nNumberOfLinks - 1) + " 个名字";
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
    std::wstring wide_from;
    std::wstring wide_to;
    if (!win32::to_wide(from, &wide_from) || !win32::to_wide(to, &wide_to)) {
        if (error != nullptr) {
            *error = "路径不是有效的 UTF-8";
        }
        return false;
    }
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    if (error != nullptr) {
        *error = win32::error_text(GetLastError());
    }
    return false;
}

}  // namespace platform
