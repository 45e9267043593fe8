// Windows side of the running system's facts: the environment block, the processor count, the
// temporary folder, private folders with an access list of the user alone, and paths that take both
// separators.
#include <windows.h>

#include <cstring>
#include <memory>
#include <random>

#include "platform/fs.h"
#include "platform/system.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

// Only a to z change; other bytes, including those of multi-byte UTF-8 characters, pass through
// untouched, so the result does not depend on the locale.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of the root at the start of `path` that keeps its separator: "C:\" (3), "\" or "/" (1).
std::size_t root_length(const std::string& path) {
    // The size check comes first because indexes 1 and 2 are read. "C:x" has no separator at index
    // 2 and falls through to 0, as does any relative path.
    if (path.size() >= 3 && path[1] == ':' && is_path_separator(path[2])) {
        return 3;
    }
    return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

std::size_t last_separator(const std::string& path) {
    return path.find_last_of("/\\");
}

// An access list that grants the current user everything and no one else anything, inherited by what
// is made inside, and protected from the parent's entries (which would let others in again).
class PrivateSecurity {
  public:
    // Fills the members in dependency order: the user's SID, an access list holding it, a
    // descriptor pointing to the list, and the attributes pointing to the descriptor. On false,
    // `error` is set and attributes() must not be used.
    bool build(std::string& error) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            error = win32::error_text(GetLastError());
            return false;
        }
        DWORD size = 0;
        // This call has no buffer and only asks for the size, so its failure is expected; a size
        // still at 0 is what counts as an error below.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.reset(new unsigned char[size ? size : 1]);
        const BOOL got = size != 0 && GetTokenInformation(token, TokenUser, user_.get(), size, &size);
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD token_error = GetLastError();
        CloseHandle(token);
        if (!got) {
            error = win32::error_text(token_error);
            return false;
        }
        // The SID lies inside the user_ buffer, so it is valid only as long as that buffer.
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
        // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so this sum is slightly
        // larger than the single entry needs.
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.reset(new unsigned char[acl_size]);
        PACL acl = reinterpret_cast<PACL>(acl_.get());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            error = win32::error_text(GetLastError());
            return false;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }
    // The structure points into this object, so the object must outlive each call that uses it.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    std::unique_ptr<unsigned char[]> user_;
    std::unique_ptr<unsigned char[]> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return out;
    }
    // The block is a run of null-terminated strings closed by an empty one; the + 1 steps over
    // each terminator.
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
        if (*e != L'=') {
            out.push_back(win32::to_utf8(e));
        }
    }
    FreeEnvironmentStringsW(block);
    return out;
}

// Compares names without regard to ASCII case. For the name "PATH", "Path=C:\x" matches because
// index 4 holds '=', while "PATHEXT=.EXE" has 'E' there and is refused. The size check keeps that
// index inside the entry.
bool environment_entry_is(const std::string& entry, const std::string& name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_upper(entry[i]) != ascii_upper(name[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> essential_environment_names() {
    return {"PATH",        "PATHEXT",     "SystemRoot",           "windir",
            "SystemDrive", "ComSpec",     "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
            "USERPROFILE", "LOCALAPPDATA"};
}

std::vector<std::string> temp_environment_names() {
    return {"TMP", "TEMP", "TMPDIR"};
}

bool lower_thread_priority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST) != 0;
}

int online_processors() {
    // Counts across all processor groups, whereas the GetSystemInfo fallback sees only the current
    // one. The result is at least 1.
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (active > 0) {
        return static_cast<int>(active);
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

long long current_process_id() {
    return static_cast<long long>(GetCurrentProcessId());
}

std::string temp_dir() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // On success n excludes the terminator; when the buffer is too small it is the required size
    // instead. Both that and 0 lead to the Temp folder under the Windows directory.
    if (n == 0 || n > MAX_PATH + 1) {
        wchar_t windows[MAX_PATH + 1] = {};
        const UINT w = GetWindowsDirectoryW(windows, MAX_PATH + 1);
        return w > 0 && w <= MAX_PATH ? join_path(win32::to_utf8(windows), "Temp")
                                      : std::string("C:\\Windows\\Temp");
    }
    return strip_trailing_separators(win32::to_utf8(std::wstring(buffer, n)));
}

// Returns the new folder's path, or an empty string with `error` set. The access list is passed to
// the creating call itself, so the folder never exists with wider rights. The parent must already
// exist, since CreateDirectoryW makes one level only.
std::string make_private_dir(const std::string& parent, const std::string& prefix, std::string& error) {
    PrivateSecurity security;
    if (!security.build(error)) {
        return std::string();
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The bounds are inclusive: sizeof counts 36 characters plus the terminator, so 37 - 2 = 35 is
    // the last valid index.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[pick(random)];
        }
        const std::string path = join_path(parent, name);
        std::wstring wide;
        if (!win32::to_wide(path, &wide)) {
            error = "路径不是有效的 UTF-8";
            return std::string();
        }
        if (CreateDirectoryW(wide.c_str(), security.attributes())) {
            return path;
        }
        const DWORD code = GetLastError();
        // A taken name is the one failure worth another draw; an existing folder is never reused.
        // Other errors would recur with every name, so they end the loop at once.
        if (code != ERROR_ALREADY_EXISTS) {
            error = win32::error_text(code);
            return std::string();
        }
    }
    error = win32::error_text(ERROR_ALREADY_EXISTS);
    return std::string();
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return is_path_separator(dir.back()) ? dir + name : dir + "\\" + name;
}

// Cuts at the last separator: "a/b" gives "a", and a bare name gives an empty string. For "C:\x"
// the separator is at 2 and the root is 3 long, so 2 + 1 == 3 keeps "C:\".
std::string parent_path(const std::string& path) {
    const std::size_t sep = last_separator(path);
    if (sep == std::string::npos) {
        return std::string();
    }
    // The parent of "C:\x" is the root "C:\", not the drive's current folder "C:".
    const std::size_t root = root_length(path);
    return path.substr(0, sep + 1 == root ? root : sep);
}

std::string file_name(const std::string& path) {
    const std::size_t sep = last_separator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string strip_trailing_separators(std::string path) {
    // The root's length is the lower limit, so "C:\" and "/" stay whole while "C:\a\\" becomes
    // "C:\a".
    const std::size_t root = std::max<std::size_t>(root_length(path), 1);
    while (path.size() > root && is_path_separator(path.back())) {
        path.pop_back();
    }
    return path;
}

bool process_exists(long pid) {
    if (pid <= 0) {
        return false;
    }
    // SYNCHRONIZE is needed for the wait below; without it the handle could not be waited on.
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // A process of another user (or a protected one) cannot be opened but exists.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // An ended process lives on as an object while someone holds a handle to it.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace platform
