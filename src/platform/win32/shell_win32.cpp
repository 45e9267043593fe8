// Windows side of the desktop integration:
//   autostart        HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run, value <name> = "<exe>"
//   folder entry     HKCR\Directory\shell\<name> (caption, Icon), \command = "<exe>" "%L"
//   background entry HKCR\Directory\Background\shell\<name> (caption, Icon), \command = "<exe>" "%W"
//   desktop shortcut <desktop>\<display name>.lnk through IShellLinkW
// The folder entries live under HKEY_CLASSES_ROOT, so writing them needs administrator rights; a
// process without them starts the program elevated with "set_menu" or "del_menu" instead.
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <shlobj.h>
#include <objbase.h>
// clang-format on

#include "platform/shell.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace win32 {
namespace {
// A null member here means the real Windows function is called; is_user_admin and run_as_admin
// test their own pointer separately, so one call can be replaced without the other.
ElevationCalls g_elevation;
}
void set_elevation_calls(const ElevationCalls& calls) {
    g_elevation = calls;
}
}  // namespace win32

namespace {

using win32::error_text;
using win32::to_utf8;
using win32::to_wide;

// Opened under HKEY_CURRENT_USER by the three autostart functions, so the entry concerns the
// current user alone and they need no elevation.
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A key or value name: a backslash would reach another key, and an empty name the parent itself.
bool usable_name(const std::string& name) {
    // The limit counts UTF-8 bytes. 200 bytes give at most 200 UTF-16 units, which stays below the
    // registry's 255-character limit for a key name.
    if (name.empty() || name.size() > 200) {
        return false;
    }
    for (const char c : name) {
        // Without the cast, the bytes of non-ASCII characters would be negative where char is
        // signed (0xE5 becomes -27) and be refused as control characters. The same test refuses an
        // embedded null, which would cut the name short once it is passed on through c_str().
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    std::wstring w;
    return to_wide(name, &w);
}

ShellResult bad_name(const std::string& name) {
    return ShellResult::failure("名称不可用作注册表项：" + name);
}

ShellResult bad_text(const std::string& text) {
    return ShellResult::failure("文本不是有效的 UTF-8：" + text);
}

// Drops the conversion's result, so the text must have been checked before. The callers here pass
// names that usable_name has already converted once.
std::wstring wide(const std::string& text) {
    std::wstring w;
    to_wide(text, &w);
    return w;
}

// The path is relative to HKEY_CLASSES_ROOT: a name "Foo" gives Directory\shell\Foo for a folder
// and Directory\Background\shell\Foo for the empty area inside one.
std::wstring entry_key(const std::wstring& name, MenuKind kind) {
    return (kind == MenuKind::Directory ? L"Directory\\shell\\" : L"Directory\\Background\\shell\\") + name;
}

// Takes the status as a parameter because the registry functions return their error instead of
// setting the one GetLastError reads.
ShellResult registry_failure(LSTATUS status, const std::string& root, const std::wstring& key) {
    return ShellResult::failure("无法写入注册表（" + error_text(static_cast<DWORD>(status)) + "）：" + root +
                                "\\" + to_utf8(key));
}

// A null value_name writes the key's default value. The size is in bytes and includes the
// terminating null, as REG_SZ requires: "ab" is stored as (2 + 1) * 2 = 6 bytes.
LSTATUS set_string(HKEY key, const wchar_t* value_name, const std::wstring& data) {
    return RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// Any failure to open counts as absent, a refused access as much as a missing key.
bool key_exists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Returns an empty string when Windows cannot supply the folder; create_shortcut relies on that to
// detect a missing desktop.
std::wstring folder_path(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return std::wstring();
    }
    return buffer;
}

// COM for the calling thread for as long as it lives; a thread that already has it keeps its own.
class ComScope {
  public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE, returned when the thread already had COM in the same mode, is also a success
        // and must be balanced by a CoUninitialize. After RPC_E_CHANGED_MODE nothing was added, so
        // uninitializing would take away a reference that belongs to someone else.
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // RPC_E_CHANGED_MODE means the thread already runs COM under the other threading model, which
    // still allows objects to be created.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

  private:
    HRESULT hr_;
};

// Accepts a null pointer and leaves null behind, so clean-up can run whichever step failed and a
// second call does nothing.
template <class T>
void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

std::string executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::string();
        }
        // When the path fits, n excludes the terminating null and is smaller than the buffer; a
        // truncated path returns n equal to the buffer size. Equality therefore has to mean "try
        // again larger", not success.
        if (n < buffer.size()) {
            buffer.resize(n);
            return to_utf8(buffer);
        }
        // The buffer doubles from 260 through 520 and 1040 up to 33280, the first size past the
        // limit. If even that is filled, the result is empty, the same as for a failed call.
        if (buffer.size() >= 32768) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// ---- autostart --------------------------------------------------------------------------------

ShellResult set_auto(const std::string& name, const std::string& exe_path) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    std::wstring exe;
    if (!to_wide(exe_path, &exe)) {
        return bad_text(exe_path);
    }
    HKEY key = nullptr;
    // Opens the key without creating it, so a missing Run key is reported as a failure, whereas
    // del_auto takes it as nothing left to remove.
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return registry_failure(status, "HKEY_CURRENT_USER", kRunKey);
    }
    // The quotes keep a path with blanks, such as C:\My App\a.exe, together as one program name.
    // An existing value of the same name is overwritten.
    status = set_string(key, wide(name).c_str(), L"\"" + exe + L"\"");
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return registry_failure(status, "HKEY_CURRENT_USER", std::wstring(kRunKey) + L"\\" + wide(name));
    }
    return ShellResult::success("成功开启软件自启动");
}

ShellResult del_auto(const std::string& name) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ShellResult::success();
    }
    if (status != ERROR_SUCCESS) {
        return registry_failure(status, "HKEY_CURRENT_USER", kRunKey);
    }
    status = RegDeleteValueW(key, wide(name).c_str());
    RegCloseKey(key);
    // A value that is already gone counts as success, so the call can be repeated.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return registry_failure(status, "HKEY_CURRENT_USER", std::wstring(kRunKey) + L"\\" + wide(name));
    }
    return ShellResult::success();
}

bool has_auto(const std::string& name) {
    if (!usable_name(name)) {
        return false;
    }
    // With no output buffers this tests only that a string value of that name exists. The path in
    // it is not compared, so an entry pointing at another executable also gives true.
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, wide(name).c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

// ---- file-manager entries ---------------------------------------------------------------------

ShellResult create_right_menu(const std::string& name, const std::string& icon, const std::string& exe_path,
                              const std::string& content, MenuKind kind) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    // All texts are converted before the registry is touched, so invalid UTF-8 leaves no half-made
    // entry behind.
    std::wstring wicon, wexe, wcontent;
    if (!to_wide(icon, &wicon)) {
        return bad_text(icon);
    }
    if (!to_wide(exe_path, &wexe)) {
        return bad_text(exe_path);
    }
    if (!to_wide(content, &wcontent)) {
        return bad_text(content);
    }
    const std::wstring path = entry_key(wide(name), kind);
    const std::wstring command =
        L"\"" + wexe + L"\" " + (kind == MenuKind::Directory ? L"\"%L\"" : L"\"%W\"");

    HKEY key = nullptr;
    // Opens the key if it already exists, so calling this again updates the entry in place.
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return registry_failure(status, "HKEY_CLASSES_ROOT", path);
    }
    // With empty content the default value is not written: a new entry then shows its key name as
    // the caption, and an existing one keeps its old caption.
    if (!wcontent.empty()) {
        status = set_string(key, nullptr, wcontent);
    }
    // From here each step runs only while status is still ERROR_SUCCESS. The first error is kept
    // for the report, and control still reaches the single place that closes the key.
    if (status == ERROR_SUCCESS) {
        status = set_string(key, L"Icon", wicon);
    }
    HKEY command_key = nullptr;
    if (status == ERROR_SUCCESS) {
        status = RegCreateKeyExW(key, L"command", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                 &command_key, nullptr);
    }
    if (status == ERROR_SUCCESS) {
        status = set_string(command_key, nullptr, command);
        RegCloseKey(command_key);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return registry_failure(status, "HKEY_CLASSES_ROOT", path);
    }
    return ShellResult::success();
}

ShellResult remove_right_menu(const std::string& name, MenuKind kind) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    const std::wstring path = entry_key(wide(name), kind);
    // Deletes the key with everything below it, the command subkey included, so the name check
    // above must stay ahead of this call.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A missing entry is what removing wanted; a refused deletion is reported.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return ShellResult::failure("无法删除注册表项（" + error_text(static_cast<DWORD>(status)) +
                                    "）：HKEY_CLASSES_ROOT\\" + to_utf8(path));
    }
    return ShellResult::success();
}

bool right_menu_needs_admin() {
    return !is_user_admin();
}

ShellResult set_right_menu(const std::string& name, const std::string& content, const std::string& icon,
                           const std::string& exe_path) {
    // Only the word "set_menu" goes to the elevated process, so that program has to supply name,
    // caption and icon itself. Success on this path means it was started, not that the entries
    // exist yet.
    if (right_menu_needs_admin()) {
        return run_as_admin(exe_path, "set_menu");
    }
    ShellResult r = create_right_menu(name, icon, exe_path, content, MenuKind::Directory);
    if (!r) {
        return r;
    }
    return create_right_menu(name, icon, exe_path, content, MenuKind::DirectoryBackground);
}

ShellResult del_right_menu(const std::string& name, const std::string& exe_path) {
    if (right_menu_needs_admin()) {
        return run_as_admin(exe_path, "del_menu");
    }
    ShellResult r = remove_right_menu(name, MenuKind::Directory);
    // A missing folder entry counts as removed, so the background entry is still tried; only a
    // real failure stops here and leaves the second one untouched.
    if (!r) {
        return r;
    }
    return remove_right_menu(name, MenuKind::DirectoryBackground);
}

bool has_right_menu(const std::string& name) {
    if (!usable_name(name)) {
        return false;
    }
    const std::wstring w = wide(name);
    // Both entries must be present. The command subkey is tested because create_right_menu makes
    // it last, so an entry that stopped before that point counts as absent.
    return key_exists(HKEY_CLASSES_ROOT, entry_key(w, MenuKind::Directory) + L"\\command") &&
           key_exists(HKEY_CLASSES_ROOT, entry_key(w, MenuKind::DirectoryBackground) + L"\\command");
}

// ---- elevation --------------------------------------------------------------------------------

bool is_user_admin() {
    return (win32::g_elevation.is_user_an_admin ? win32::g_elevation.is_user_an_admin() : IsUserAnAdmin()) !=
           FALSE;
}

ShellResult run_as_admin(const std::string& exe_path, const std::string& args) {
    std::wstring file, parameters;
    if (!to_wide(exe_path, &file) || !to_wide(args, &parameters)) {
        return ShellResult::failure(exe_path + args + "：管理员运行，操作失败（路径不是有效的 UTF-8）");
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Makes the launch finish before the call returns, which matters when the calling thread has
    // no message loop or ends soon afterwards.
    info.fMask = SEE_MASK_NOASYNC;
    // This verb asks Windows to start the program elevated, which normally shows the consent
    // prompt.
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL launched = win32::g_elevation.shell_execute_ex ? win32::g_elevation.shell_execute_ex(&info)
                                                              : ShellExecuteExW(&info);
    if (!launched) {
        // ERROR_CANCELLED when the user declined the prompt.
        return ShellResult::failure(exe_path + args + "：管理员运行，操作失败（" +
                                    error_text(GetLastError()) + "）");
    }
    // Reports the launch alone: the new process is not waited for and its exit code is not read.
    return ShellResult::success(exe_path + args + "：管理员运行，操作成功");
}

// ---- desktop shortcut -------------------------------------------------------------------------

std::string desktop_dir() {
    return to_utf8(folder_path(CSIDL_DESKTOPDIRECTORY));
}

std::string user_shortcut_path(const std::string& display_name) {
    return desktop_dir() + "\\" + display_name + ".lnk";
}

std::string all_users_shortcut_path(const std::string& display_name, const std::string& /*program_name*/) {
    return to_utf8(folder_path(CSIDL_COMMON_DESKTOPDIRECTORY)) + "\\" + display_name + ".lnk";
}

ShellResult create_shortcut(const std::string& bin_path, const std::string& name, const std::string& desc,
                            const std::string& icon) {
    if (name.empty() || name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
        return ShellResult::failure("名称不可用作文件名：" + name);
    }
    std::wstring wbin, wdesc, wicon;
    // usable_name adds the refusal of control characters and names over 200 bytes, and makes the
    // later wide(name) valid.
    if (!to_wide(bin_path, &wbin) || !to_wide(desc, &wdesc) || !to_wide(icon, &wicon) || !usable_name(name)) {
        return ShellResult::failure("文本不是有效的 UTF-8，无法创建快捷方式：" + name);
    }
    const std::wstring desktop = folder_path(CSIDL_DESKTOPDIRECTORY);
    // An empty path is mapped to the same value as a failed lookup, so one test covers an unknown
    // desktop, a missing one and one that is not a folder.
    const DWORD attributes = desktop.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(desktop.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return ShellResult::failure("桌面文件夹不存在：" + to_utf8(desktop));
    }
    const std::wstring lnk = desktop + L"\\" + wide(name) + L".lnk";

    // Declared ahead of the interface pointers and destroyed on return, so both have to be
    // released before the function leaves: COM must outlive its objects.
    ComScope com;
    if (!com.usable()) {
        return ShellResult::failure("无法初始化 COM（" + error_text(static_cast<DWORD>(com.result())) + "）");
    }
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (SUCCEEDED(hr)) {
        hr = link->SetPath(wbin.c_str());
    }
    if (SUCCEEDED(hr)) {
        hr = link->SetDescription(wdesc.c_str());
    }
    if (SUCCEEDED(hr)) {
        // Without an icon of its own the shortcut takes the first icon, index 0, of its target.
        hr = link->SetIconLocation(wicon.empty() ? wbin.c_str() : wicon.c_str(), 0);
    }
    if (SUCCEEDED(hr)) {
        // IShellLinkW only holds the properties; writing the .lnk file goes through IPersistFile
        // on the same object.
        hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    if (SUCCEEDED(hr)) {
        hr = file->Save(lnk.c_str(), TRUE);
    }
    // Runs on success and failure alike; after an early error one or both pointers are still null,
    // which release accepts.
    release(file);
    release(link);
    if (FAILED(hr)) {
        return ShellResult::failure("无法创建快捷方式（" + error_text(static_cast<DWORD>(hr)) + "）：" +
                                    to_utf8(lnk));
    }
    return ShellResult::success();
}

}  // namespace platform
