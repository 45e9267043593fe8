// Building blocks of the Linux desktop integration: where the per-user files live (XDG base
// directories) and how a path is written into a desktop entry or a shell script so that it stays one
// literal argument whatever characters it holds.
#pragma once

#include <string>
#include <vector>

namespace platform::xdg {

// The key that marks the folder entry as this program's own (its value: the entry's name), so that
// opening a folder never picks it, whatever program path it starts.
constexpr const char kEntryKey[] = "X-Lumadex-Entry";

// $HOME, else the password database's home folder.
std::string home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string config_home();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string data_home();
// The absolute folders of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
std::string data_dirs_joined();  // ':'-separated, for logging

// The files that may set the desktop's default applications, in the order the desktop reads them:
// in the configuration folders ($XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS or /etc/xdg) and then the
// applications folders of the data folders, each "<desktop>-mimeapps.list" for every name of
// $XDG_CURRENT_DESKTOP before "mimeapps.list", and the older "defaults.list" of the data folders.
std::vector<std::string> mimeapps_lists();
// The user's own list, where a default chosen for the user is written.
std::string user_mimeapps_list();

bool is_valid_utf8(const std::string& text);

// A value of a desktop entry's string key: backslash, newline, tab and carriage return escaped, and
// a leading blank written as \s.
std::string escape_value(const std::string& value);

// One argument of an Exec key, before escape_value: always in double quotes, with the double quote,
// backquote, dollar sign and backslash escaped by a backslash and % doubled, so that no character of it can
// act as a field code or shell code.
std::string quote_exec_arg(const std::string& arg);

// The value of an Exec key that starts `exe_path` followed by `field_code` (e.g. "%f"; may be empty).
std::string exec_line(const std::string& exe_path, const std::string& field_code);

// A text as one single-quoted POSIX shell word ('...' with each ' written as '\'').
std::string shell_quote(const std::string& text);

// The file locations of the entries of `name`.
std::string autostart_file(const std::string& name);
std::string open_with_file(const std::string& name);
std::string service_menu_file(const std::string& name);
std::string nautilus_scripts_dir();

// The whole text of the files the operations write.
std::string autostart_entry(const std::string& name, const std::string& exe_path);
std::string open_with_entry(const std::string& name, const std::string& caption, const std::string& icon,
                            const std::string& exe_path);
std::string service_menu_entry(const std::string& caption, const std::string& icon,
                               const std::string& exe_path);
std::string nautilus_script(const std::string& name, const std::string& exe_path);
std::string shortcut_entry(const std::string& name, const std::string& desc, const std::string& icon,
                           const std::string& exe_path);

// Runs `argv` (looked up on PATH, no shell) with its standard output captured, for at most
// `timeout_ms`; the child is killed when it takes longer. Returns the exit status, or -1 when it could
// not be started or was killed.
int run_capture(const char* const argv[], std::string* output, int timeout_ms);

}  // namespace platform::xdg
