// Desktop integration: autostart, the file-manager entries on folders, the desktop shortcut and
// elevation. Plain C++ (UTF-8 std::string paths) so that each operating system brings its own
// implementation: linux/shell_linux.cpp uses the desktop's per-user files, a Windows build the
// registry, shell links and "runas".
//
// No operation shows anything: each returns a ShellResult whose message is the Chinese description
// of the failure with its technical detail (or, on success, the line to log), and the caller shows
// or logs it.
#pragma once

#include <string>
#include <utility>

namespace platform {

struct ShellResult {
    bool ok = false;
    std::string message;

    explicit operator bool() const { return ok; }
    static ShellResult success(std::string message = std::string()) { return {true, std::move(message)}; }
    static ShellResult failure(std::string message) { return {false, std::move(message)}; }
};

// The two kinds of folder entry: on a folder, and on the empty background of an open folder.
// On Linux the folder kind is the "Open With" application entry plus the Dolphin service menu (which
// Dolphin also offers on the background, for the open folder); the background kind is the Nautilus
// script (which Nautilus offers on a selected folder and on the background alike).
enum class MenuKind { Directory, DirectoryBackground };

// The absolute path of the running executable (ExePath): what autostart and the folder entries
// start, whatever the working folder. Linux: /proc/self/exe resolved. Empty when it cannot be read.
std::string executable_path();

// ---- autostart --------------------------------------------------------------------------------

// Starts `exe_path` at log-on under the entry `name`. Success message: "成功开启软件自启动".
ShellResult set_auto(const std::string& name, const std::string& exe_path);
// Removes the autostart entry; a missing entry is no error.
ShellResult del_auto(const std::string& name);
// Whether the autostart entry `name` exists.
bool has_auto(const std::string& name);

// ---- file-manager entries ---------------------------------------------------------------------

// Creates (or replaces) the entry `name` of `kind`, which starts `exe_path` with the clicked folder
// as its only argument. `content` is the caption (empty: `name`), `icon` the icon file (may be empty).
ShellResult create_right_menu(const std::string& name, const std::string& icon, const std::string& exe_path,
                              const std::string& content, MenuKind kind = MenuKind::DirectoryBackground);
// Removes the entry `name` of `kind`; a missing entry is no error.
ShellResult remove_right_menu(const std::string& name, MenuKind kind = MenuKind::Directory);

// Whether creating or removing the entries needs administrator rights that this process lacks.
// When true, the callers run the program elevated with "set_menu" or "del_menu" (run_as_admin)
// instead of calling create_right_menu / remove_right_menu themselves. Always false on Linux,
// where the entries are per-user files.
bool right_menu_needs_admin();

// Both entries (folder kind first), or, when right_menu_needs_admin(), the elevated "set_menu" run.
ShellResult set_right_menu(const std::string& name, const std::string& content, const std::string& icon,
                           const std::string& exe_path);
// Removes both entries (folder kind first), or runs the elevated "del_menu" run.
ShellResult del_right_menu(const std::string& name, const std::string& exe_path);

// Whether the entries of `name` exist (every file of both kinds).
bool has_right_menu(const std::string& name);

// ---- elevation --------------------------------------------------------------------------------

// True when the process runs with administrator rights (root on Linux).
bool is_user_admin();

// Starts `exe_path` again with the single argument `args` ("set_menu" or "del_menu"), elevated
// where the system needs it, without waiting for it. The message is the log line: the program path
// immediately followed by `args` and "：管理员运行，操作成功" or "：管理员运行，操作失败".
ShellResult run_as_admin(const std::string& exe_path, const std::string& args);

// ---- desktop shortcut ---------------------------------------------------------------------------

// The current user's desktop folder (Linux: `xdg-user-dir DESKTOP`, else ~/Desktop).
std::string desktop_dir();
// The current user's shortcut to the program (LnkPath): "<display_name>.desktop" on the desktop.
std::string user_shortcut_path(const std::string& display_name);
// The shortcut every user gets (LnkPath2). On Linux the system-wide "<program_name lower-cased>.desktop"
// of the XDG applications folders: the first existing one, else the one under the first folder.
std::string all_users_shortcut_path(const std::string& display_name, const std::string& program_name);

// Writes the shortcut `name` on the user's desktop, starting `bin_path`, with the description `desc`
// and the icon `icon` (empty: the program's own). On Linux it is made executable and marked trusted.
// The desktop folder must exist; it is not created.
ShellResult create_shortcut(const std::string& bin_path, const std::string& name, const std::string& desc,
                            const std::string& icon);

}  // namespace platform
