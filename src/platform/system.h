// What the running system gives a program that starts helper processes: its own environment, its count
// of processors, the temporary folder, private folders only this user can enter, and the path rules of
// the system (on Windows '\\' and '/' both separate, and "C:\\" is a root). Plain C++, UTF-8 strings.
#pragma once

#include <string>
#include <vector>

namespace platform {

// This process's environment as "NAME=value" entries, in the system's order (UTF-8 on Windows). The
// hidden per-drive entries of Windows ("=C:=C:\\dir") are not variables and are left out.
std::vector<std::string> current_environment();

// Whether `entry` ("NAME=value") sets the variable `name`: names compare exactly on Linux and without
// regard to ASCII case on Windows, as the system itself treats them.
bool environment_entry_is(const std::string& entry, const std::string& name);

// The variables a program of this system needs from its parent to start and to find the system's
// files: Linux PATH and HOME; Windows PATH, PATHEXT, SystemRoot and windir (without them Winsock, the
// crypto provider and font lookups fail), SystemDrive, ComSpec, the processor facts the C runtime
// reads, USERPROFILE and LOCALAPPDATA (fonts installed for the user alone live there).
std::vector<std::string> essential_environment_names();

// The variables that name the temporary folder: Linux TMPDIR; Windows TMP and TEMP (GetTempPathW and
// the C runtime read them) and TMPDIR (read by libraries ported from Unix).
std::vector<std::string> temp_environment_names();

// The count of processors online now; at least 1.
int online_processors();

// This process's id.
long long current_process_id();

// Lowers the calling thread's scheduling priority to the lowest the system gives an ordinary thread, so
// that work done on the side (the content index) takes only the time nothing else wants. False when the
// system refused.
bool lower_thread_priority();

// The system's temporary folder without a trailing separator: Linux $TMPDIR when it is an absolute
// path, else "/tmp"; Windows what GetTempPathW gives (TMP, TEMP, USERPROFILE, the Windows folder).
std::string temp_dir();

// Makes a new folder in `parent` named `prefix` followed by six random letters and digits, which only
// the current user may enter (Linux mode 0700; Windows a protected access list that grants the user
// alone, inherited by what is made inside). Another object of that name is never reused: a new name
// is tried. Returns the folder's path, or an empty string with the system's reason in `error`.
std::string make_private_dir(const std::string& parent, const std::string& prefix, std::string& error);

// True for a path separator: '/' everywhere, '\\' too on Windows.
bool is_path_separator(char c);

// `dir` and `name` joined by one separator of the system ('/' or '\\').
std::string join_path(const std::string& dir, const std::string& name);

// The part of `path` before its last separator ("" when it has none) and the part after it.
std::string parent_path(const std::string& path);
std::string file_name(const std::string& path);

// `path` without trailing separators, except where they make a root ("/", "C:\\").
std::string strip_trailing_separators(std::string path);

}  // namespace platform
