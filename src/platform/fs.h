// File-system operations: folder listing with entry types, file identity, resolved paths, and the
// partitions of the local disks. Plain C++ (UTF-8 paths), no Qt.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The identity of a file-system object: volume and file identifier (st_dev, st_ino on Linux).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileId& other) const { return !(*this == other); }
};

struct FileIdHash {
    std::size_t operator()(const FileId& id) const {
        return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
};

// The identity of `path` after links are followed; nullopt when it does not exist or cannot be examined.
std::optional<FileId> file_id(const std::string& path);

// True when both paths exist and name the same object. A path that cannot be examined names no object.
bool same_file(const std::string& a, const std::string& b);

// The resolved form of a path: absolute, normalised, links followed, each existing component as the file
// system stores it. For a path whose tail does not exist, the existing head is resolved and the rest is
// appended normalised. No trailing separator except for the root "/".
std::string resolved_path(const std::string& path);

// An absolute, normalised form of `path` without following links ("." and ".." removed lexically).
std::string absolute_path(const std::string& path);

// What a file's content is recognised by between two runs without reading it: its identity, its size
// and its last-write and change times in nanoseconds (Linux: st_dev, st_ino, st_size, st_mtim, st_ctim;
// Windows: volume serial number, file index, size, LastWriteTime, ChangeTime, as 100 ns ticks times 100).
// The change time is what no tool can set back: a rewrite whose old last-write time is restored still
// moves it.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns &&
               ctime_ns == o.ctime_ns;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file at `path` (links followed); nullopt when it cannot be examined.
std::optional<FileStamp> file_stamp(const std::string& path);

// Whether stamps on the file system holding `path` can stand for its content: inode numbers stable for
// the life of a file and a change time the system itself keeps. False for FAT, exFAT, NTFS through
// ntfs-3g or ntfs3, anything over FUSE, and network file systems (NFS, SMB/CIFS, 9p), whose inode
// numbers may be made up per mount and whose times are the server's or the driver's guess; false too
// when the file system cannot be examined.
bool stamps_trusted(const std::string& path);

// The wall clock in the epoch and unit of FileStamp's times.
std::int64_t stamp_clock_now();

// One entry of a folder listing.
enum class EntryType {
    File,            // anything that is not a folder, links to non-folders and broken links included
    Directory,       // a real folder
    LinkToDirectory  // a symbolic link that points to a folder (never entered by walks)
};

struct DirEntry {
    std::string name;
    EntryType type;
};

// Lists a folder (without "." and ".."), in the file system's order, using the entry types the listing
// gives and examining an entry only when its type is unknown or a link. Returns false when the folder
// cannot be opened or read; `out` is cleared first.
bool list_dir(const std::string& path, std::vector<DirEntry>& out);

// The size in bytes of the file at `path` (links followed); nullopt when it cannot be read, with the
// reason in `error` when given.
std::optional<std::uint64_t> file_size(const std::string& path, std::string* error = nullptr);

// What a walk learns of a file in one examination (links followed): its size and its stamp, so that the
// digest memo needs no look of its own (Linux: one stat; Windows: one handle opened for its attributes).
// Nullopt when the file cannot be examined, with the reason in `error` when given.
struct FileLook {
    std::uint64_t size = 0;
    std::optional<FileStamp> stamp;
};
std::optional<FileLook> look_at_file(const std::string& path, std::string* error = nullptr);

// A file opened for reading in sequence, closed by the destructor. Opening refuses anything but a
// regular file (a FIFO or a device would block or never end) without ever blocking on it.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with the reason in `error` (the system's text, or "not a regular file").
    bool open(const std::string& path, std::string& error);
    // Bytes read into `buffer` (0 at the end), or -1 with the reason in `error`.
    long long read(char* buffer, std::size_t size, std::string& error);
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }
    // The stamp of the open file, as file_stamp gives it; nullopt when it cannot be examined.
    std::optional<FileStamp> stamp() const;
    // stamps_trusted for the file system holding the open file.
    bool stamps_trusted() const;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Renames `from` to `to`, replacing `to` atomically when it exists. Returns false with the reason in
// `error` when given.
bool replace_file(const std::string& from, const std::string& to, std::string* error = nullptr);

// Checks a file that another process left for this one to take over (a worker's answer): `path` is
// opened without following a symbolic link in its last component and without ever blocking, and the
// open file itself must be a regular file with exactly one name, so that neither a link nor a second
// name (a hard link to a file elsewhere) can pass. Its identity, or nullopt with the reason in `error`
// ("符号链接", "不是普通文件", "另有 2 个名字", or the system's text).
std::optional<FileId> sole_regular_file(const std::string& path, std::string& error);

// Creates the file at `path`, which must not exist yet, and opens it for binary writing with the C
// library (so that a full disk is reported by fwrite/fflush with its errno). Null when it cannot, with
// errno set (EEXIST when the name is taken). Paths are UTF-8 on Windows.
std::FILE* create_new_file(const std::string& path);

// Removes the file at `path`; false with errno set when it cannot.
bool remove_file(const std::string& path);

// True while a process with this id runs on this machine.
bool process_exists(long pid);

// The disk partitions offered as search roots: "/" first, then the mount points of real local file
// systems (block devices: ext4, xfs, btrfs, vfat, ntfs...) in mount-table order, each device once.
// Memory, image and union file systems (tmpfs, squashfs, overlay), kernel file systems and network file
// systems are never listed. Mount points may nest ("/" and "/home"); a search over several of them
// skips, while walking one, the folders that are themselves requested, so no file is walked twice.
// Raises std::runtime_error when the mount table cannot be read.
std::vector<std::string> local_partitions();

// The mount points that walks never enter: those where the mount a path lookup reaches (the last one
// mounted there, unless a mount over a folder above hides it) is a kernel or virtual file system: proc,
// sysfs, devtmpfs, devpts, cgroup, cgroup2, securityfs, debugfs, tracefs, pstore, bpf, configfs,
// fusectl, mqueue, hugetlbfs, binfmt_misc, efivarfs, nsfs, rpc_pipefs, selinuxfs, autofs, and the
// desktop's fuse helpers gvfsd-fuse, portal and lxcfs. Every other mount inside a chosen folder is
// walked: tmpfs, overlay, squashfs, network shares, and a disk mounted over any of the above. "/" is
// never in the list. An empty list when the mount table cannot be read.
std::vector<std::string> virtual_mount_points();

}  // namespace platform
