// Windows side of the file stamps behind the digest memo: the volume serial number and file id, size,
// last-write and change times of a file, and whether its volume keeps them trustworthily.
#include <windows.h>

#include <cstring>

#include "platform/fs.h"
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

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    Handle h(path);
    if (!h.valid()) {
        return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard)) {
        return std::nullopt;
    }
    FileStamp stamp;
    FileIdInfo id{};
    if (GetFileInformationByHandleEx(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileIdInfo), &id,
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
        if (!GetFileInformationByHandle(h.get(), &info)) {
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

bool stamps_trusted(const std::string& path) {
    Handle h(path);
    if (!h.valid()) {
        return false;
    }
    // A share reports its server's file system name; its ids and times are the server's, as on Linux.
    alignas(8) unsigned char remote[512];
    if (GetFileInformationByHandleEx(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRemoteProtocolInfo),
                                     remote, sizeof remote)) {
        return false;
    }
    // Only NTFS and ReFS keep a change time and file ids that last as long as the file; FAT and exFAT
    // have no change time and number files by their place in a folder.
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(h.get(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        return false;
    }
    const std::wstring fs(name);
    return fs == L"NTFS" || fs == L"ReFS";
}

std::int64_t stamp_clock_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = static_cast<LONG>(now.dwHighDateTime);
    return to_ns(ticks);
}

}  // namespace platform
