// Linux side of the file-system operations: readdir with its entry types, stat identities, realpath,
// and the mount table (/proc/self/mountinfo) for the partitions and the mounts that walks leave out.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/syserror.h"

namespace platform {

namespace {

// Kernel and virtual file systems: they hold no user documents, and walking them reads kernel state
// (or, for autofs and the desktop's fuse helpers, mounts shares or wakes daemons). Walks never enter
// them; every other mount inside a chosen folder is entered: tmpfs, overlay, squashfs, network and
// fuse file systems hold documents like any disk.
const std::set<std::string>& virtual_types() {
    static const std::set<std::string> types{
        "proc",       "sysfs",     "devtmpfs",  "devpts",          "cgroup",      "cgroup2",
        "securityfs", "debugfs",   "tracefs",   "pstore",          "bpf",         "configfs",
        "fusectl",    "mqueue",    "hugetlbfs", "binfmt_misc",     "efivarfs",    "nsfs",
        "rpc_pipefs", "selinuxfs", "autofs",    "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs"};
    return types;
}

// Local file systems on block devices: what a user keeps documents on.
const std::set<std::string>& local_types() {
    static const std::set<std::string> types{
        "ext2",    "ext3", "ext4", "xfs",      "btrfs", "vfat",    "exfat", "msdos",    "ntfs",   "ntfs3",
        "fuseblk", "f2fs", "jfs",  "reiserfs", "hfs",   "hfsplus", "zfs",   "bcachefs", "nilfs2", "udf"};
    return types;
}

struct Mount {
    std::string id;
    std::string parent;  // the id of the mount this one is mounted on
    std::string device;  // "major:minor"
    std::string point;
    std::string fstype;
};

// mountinfo escapes blanks, tabs, new lines and backslashes as \ooo.
std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
            const int code = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            out.push_back(static_cast<char>(code));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool read_mounts(std::vector<Mount>& out) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root point options [optional fields...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) {
            continue;
        }
        std::string word;
        while (fields >> word && word != "-") {
        }
        std::string fstype;
        if (!(fields >> fstype)) {
            continue;
        }
        out.push_back({id, parent, device, unescape(point), fstype});
    }
    return true;
}

// `inner` is `outer` or lies inside it.
bool at_or_under(const std::string& inner, const std::string& outer) {
    if (outer == "/" || inner == outer) {
        return true;
    }
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// The mounts that a path lookup can reach, in table order. The table keeps mounts that later ones
// cover: one mounted on the same point (a child whose point equals its parent's) hides its parent, and
// one mounted over a folder above hides the mounts its parent already had below that folder (a sibling
// listed later, whose point contains theirs). Table order is the order of mounting for mounts that
// share a parent, which is all this compares.
std::vector<const Mount*> visible_mounts(const std::vector<Mount>& mounts) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        index[mounts[i].id] = i;
    }
    std::vector<int> state(mounts.size(), 0);  // 0 unknown, 1 reachable, 2 hidden, 3 in progress
    std::function<bool(std::size_t)> reachable = [&](std::size_t i) -> bool {
        if (state[i] == 1 || state[i] == 2 || state[i] == 3) {
            return state[i] == 1;  // a cycle (a damaged table) counts as hidden
        }
        state[i] = 3;
        const Mount& m = mounts[i];
        bool ok = true;
        const auto parent = index.find(m.parent);
        if (parent != index.end() && parent->second != i) {
            ok = reachable(parent->second);
            for (std::size_t j = i + 1; ok && j < mounts.size(); ++j) {
                ok = !(mounts[j].parent == m.parent && at_or_under(m.point, mounts[j].point));
            }
        }
        state[i] = ok ? 1 : 2;
        return ok;
    };
    std::vector<const Mount*> out;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (!reachable(i)) {
            continue;
        }
        // Reachable but covered by a mount on the same point.
        bool covered = false;
        for (std::size_t j = 0; j < mounts.size() && !covered; ++j) {
            covered = j != i && mounts[j].parent == mounts[i].id && mounts[j].point == mounts[i].point;
        }
        if (!covered) {
            out.push_back(&mounts[i]);
        }
    }
    return out;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// "." and ".." removed lexically, repeated separators folded, no trailing separator except for "/".
std::string normalise(const std::string& absolute) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) {
            end = absolute.size();
        }
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool same_file(const std::string& a, const std::string& b) {
    const auto ia = file_id(a);
    if (!ia) {
        return false;
    }
    const auto ib = file_id(b);
    return ib && *ia == *ib;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return normalise(path);
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return normalise("/" + path);
    }
    return normalise(join(cwd, path));
}

std::string resolved_path(const std::string& path) {
    const std::string absolute = absolute_path(path);
    // Resolve the longest existing head; the missing tail is appended as written.
    std::string head = absolute;
    std::string tail;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(head.c_str(), buffer) != nullptr) {
            std::string out = buffer;
            if (!tail.empty()) {
                out = normalise(join(out, tail));
            }
            return out;
        }
        if (head == "/") {
            return absolute;
        }
        const std::size_t slash = head.find_last_of('/');
        const std::string name = head.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool list_dir(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Read straight from the kernel with a large buffer: a folder of thousands of files comes in a few
    // calls instead of one per 32 KiB the C library's stream would take. Reused by the thread's walks.
    constexpr std::size_t kBuffer = 256 * 1024;
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) {
        buffer.reset(new char[kBuffer]);
    }
    bool ok = true;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.get(), kBuffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        for (long at = 0; at < n;) {
            dirent64 entry;
            // The records are packed at 8-byte steps but copied out, so that no field is read unaligned.
            std::memcpy(&entry, buffer.get() + at,
                        std::min<std::size_t>(sizeof entry, static_cast<std::size_t>(n - at)));
            const char* name = buffer.get() + at + offsetof(dirent64, d_name);
            at += entry.d_reclen;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            EntryType type = EntryType::File;
            unsigned char dtype = entry.d_type;
            if (dtype == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    dtype = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
            }
            if (dtype == DT_DIR) {
                type = EntryType::Directory;
            } else if (dtype == DT_LNK) {
                struct stat st {};
                if (::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                    type = EntryType::LinkToDirectory;
                }
            }
            out.push_back({name, type});
        }
    }
    ::close(fd);
    return ok;
}

std::optional<std::uint64_t> file_size(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = platform::error_text(errno) + "：" + path;
        }
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

FileStamp stamp_of(const struct stat& st) {
    constexpr std::int64_t kNs = 1000000000;
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
    return s;
}

// statfs f_type values (linux/magic.h and the drivers) of file systems whose stamps cannot stand for a
// file's content: FAT and exFAT keep no change time and number inodes by position (a rename or a
// remount gives new numbers, which a later file may take); the NTFS drivers and FUSE make inode numbers
// and change times up as they go; network file systems hand out the server's times and ids, which a
// server restart, a failover or another client's clock can change under an unchanged stamp.
bool trusted_type(std::uint32_t type) {
    switch (type) {
        case 0x4d44u:      // msdos, vfat
        case 0x2011bab0u:  // exfat
        case 0x5346544eu:  // ntfs (the old driver)
        case 0x7366746eu:  // ntfs3
        case 0x65735546u:  // fuse, fuseblk (ntfs-3g, sshfs, virtiofs...)
        case 0x6969u:      // nfs
        case 0x517bu:      // smb
        case 0xff534d42u:  // cifs
        case 0xfe534d42u:  // smb3
        case 0x01021997u:  // 9p
        case 0x00c36400u:  // ceph
        case 0x5346414fu:  // afs
        case 0x73757245u:  // coda
            return false;
        default:
            return true;
    }
}

bool trusted(const struct statfs& fs) {
    return trusted_type(static_cast<std::uint32_t>(fs.f_type));
}

}  // namespace

std::optional<FileLook> look_at_file(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = platform::error_text(errno) + "：" + path;
        }
        return std::nullopt;
    }
    return FileLook{static_cast<std::uint64_t>(st.st_size), stamp_of(st)};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return stamp_of(st);
}

bool stamps_trusted(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && trusted(fs);
}

std::int64_t stamp_clock_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::optional<FileStamp> InputFile::stamp() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return std::nullopt;
    }
    return stamp_of(st);
}

bool InputFile::stamps_trusted() const {
    struct statfs fs {};
    return fd_ >= 0 && ::fstatfs(fd_, &fs) == 0 && trusted(fs);
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InputFile::open(const std::string& path, std::string& error) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = platform::error_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
        ::close(fd);
        return false;
    }
    // O_NONBLOCK has no effect on a regular file, so it can stay.
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

long long InputFile::read(char* buffer, std::size_t size, std::string& error) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            error = platform::error_text(errno);
            return -1;
        }
    }
}

std::FILE* create_new_file(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = platform::error_text(errno);
    }
    return false;
}

std::optional<FileId> sole_regular_file(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == ELOOP ? std::string("符号链接") : platform::error_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    const int fstat_error = errno;
    ::close(fd);
    if (!examined) {
        error = platform::error_text(fstat_error);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "不是普通文件";
        return std::nullopt;
    }
    if (st.st_nlink != 1) {
        error = "另有 " + std::to_string(st.st_nlink - 1) + " 个名字";
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool process_exists(long pid) {
    if (pid <= 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> local_partitions() {
    std::vector<Mount> mounts;
    if (!read_mounts(mounts)) {
        throw std::runtime_error(std::string("无法读取挂载表（") + platform::error_text(errno) +
                                 "）：/proc/self/mountinfo");
    }
    std::vector<std::string> out{"/"};
    std::set<std::string> devices;
    for (const Mount& m : mounts) {
        if (m.point == "/") {
            devices.insert(m.device);
        }
    }
    for (const Mount& m : mounts) {
        if (m.point == "/" || local_types().count(m.fstype) == 0 || devices.count(m.device) != 0) {
            continue;
        }
        if (std::find(out.begin(), out.end(), m.point) != out.end() || !is_directory(m.point)) {
            continue;  // a file bind-mounted over a file, or a mount point listed twice
        }
        devices.insert(m.device);
        out.push_back(m.point);
    }
    return out;
}

std::vector<std::string> virtual_mount_points() {
    std::vector<Mount> mounts;
    std::vector<std::string> out;
    if (!read_mounts(mounts)) {
        return out;
    }
    for (const Mount* m : visible_mounts(mounts)) {
        if (m->point != "/" && virtual_types().count(m->fstype) != 0) {
            out.push_back(m->point);
        }
    }
    return out;
}

}  // namespace platform
