// Linux side of the desktop integration. Every entry is a per-user file under the XDG base folders,
// so nothing here needs root:
//   autostart                $XDG_CONFIG_HOME/autostart/<name>.desktop
//   folder entry             $XDG_DATA_HOME/applications/<name>-folder.desktop (Open With, inode/directory;
//                            never the default for folders: the current one is kept in
//                            $XDG_CONFIG_HOME/mimeapps.list when none is set)
//                            $XDG_DATA_HOME/kio/servicemenus/<name>.desktop   (Dolphin)
//   folder background entry  $XDG_DATA_HOME/nautilus/scripts/<caption>        (Nautilus script)
//   desktop shortcut         <desktop folder>/<display name>.desktop
// Paths reach these files only as quoted literals (quote_exec_arg, shell_quote); a path that cannot
// be written as UTF-8 is refused rather than mangled.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/gio_apps.h"
#include "platform/shell.h"
#include "platform/syserror.h"

// POSIX leaves it to the program to declare this variable. Both spawns below pass it on, so the
// children run with the same environment as this process.
extern char** environ;

namespace platform {

namespace xdg {

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need a single
// test. The null check matters because building a std::string from a null pointer is undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The XDG base folder rules say a relative path is to be ignored, so a value such as "config"
// yields the fallback just as an unset variable does.
std::string absolute_env_or(const char* name, const std::string& fallback) {
    const std::string v = env(name);
    return (!v.empty() && v[0] == '/') ? v : fallback;
}

}  // namespace

// HOME wins over the account database, so a session that sets it differently keeps its own folder.
// The password entry is read when HOME is unset or empty, and "/" is the last resort, which means
// the result is never empty and the paths built on it stay usable.
std::string home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) {
        return h;
    }
    // getpwuid returns a pointer into static storage that a later call may overwrite; the folder
    // is copied into the returned string at once.
    if (const passwd* pw = getpwuid(geteuid())) {
        if (pw->pw_dir) {
            return pw->pw_dir;
        }
    }
    return "/";
}

std::string config_home() {
    return absolute_env_or("XDG_CONFIG_HOME", home_dir() + "/.config");
}

std::string data_home() {
    return absolute_env_or("XDG_DATA_HOME", home_dir() + "/.local/share");
}

namespace {
// Splits XDG_DATA_DIRS at the colons and keeps the order, which is the order of preference. Empty
// and relative items are dropped, and if nothing is left the standard pair is used, so the list
// has at least one entry. all_users_shortcut_path relies on that for its answer when no file
// exists.
std::vector<std::string> data_dirs() {
    std::vector<std::string> dirs;
    std::stringstream in(env("XDG_DATA_DIRS"));
    std::string item;
    while (std::getline(in, item, ':')) {
        if (!item.empty() && item[0] == '/') {
            dirs.push_back(item);
        }
    }
    if (dirs.empty()) {
        dirs = {"/usr/local/share", "/usr/share"};
    }
    return dirs;
}

// Works as data_dirs does, with /etc/xdg as the single fallback.
std::vector<std::string> config_dirs() {
    std::vector<std::string> dirs;
    std::stringstream in(env("XDG_CONFIG_DIRS"));
    std::string item;
    while (std::getline(in, item, ':')) {
        if (!item.empty() && item[0] == '/') {
            dirs.push_back(item);
        }
    }
    if (dirs.empty()) {
        dirs = {"/etc/xdg"};
    }
    return dirs;
}
}  // namespace

// Builds the places where a default application may be recorded, from the user's settings down to
// the system's data folders and then the older defaults.list files. The files need not exist.
// keep_folder_default stops at the first one that names a default, so a location left out here
// could make it overlook a choice already made.
std::vector<std::string> mimeapps_lists() {
    std::vector<std::string> desktops;
    std::stringstream in(env("XDG_CURRENT_DESKTOP"));
    std::string item;
    while (std::getline(in, item, ':')) {
        if (!item.empty()) {
            // The desktop-specific list files have lower-case names while the variable often has
            // capitals: "ubuntu:GNOME" leads to ubuntu-mimeapps.list and gnome-mimeapps.list. The
            // lambda takes unsigned char because tolower is undefined for negative values.
            std::transform(item.begin(), item.end(), item.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            desktops.push_back(item);
        }
    }
    std::vector<std::string> lists;
    // For one folder the desktop-specific lists come before the plain one, in the order in which
    // XDG_CURRENT_DESKTOP names the desktops.
    auto add = [&](const std::string& dir) {
        for (const std::string& desktop : desktops) {
            lists.push_back(dir + "/" + desktop + "-mimeapps.list");
        }
        lists.push_back(dir + "/mimeapps.list");
    };
    add(config_home());
    for (const std::string& dir : config_dirs()) {
        add(dir);
    }
    add(data_home() + "/applications");
    for (const std::string& dir : data_dirs()) {
        add(dir + "/applications");
    }
    lists.push_back(data_home() + "/applications/defaults.list");
    for (const std::string& dir : data_dirs()) {
        lists.push_back(dir + "/applications/defaults.list");
    }
    return lists;
}

std::string user_mimeapps_list() {
    return config_home() + "/mimeapps.list";
}

// Gives data_dirs as one string for code outside the unnamed namespace, with the fallbacks already
// applied: with the variable unset it is "/usr/local/share:/usr/share". Splitting it at ':' again
// is exact, since no item can hold a colon.
std::string data_dirs_joined() {
    std::string out;
    for (const std::string& d : data_dirs()) {
        out += (out.empty() ? "" : ":") + d;
    }
    return out;
}

// Walks the text one character at a time: the lead byte gives the length and the first bits, and
// each further byte adds six. The bytes E2 82 AC start with 2, become 0x82 and end as 0x20AC.
// Empty text is valid, and so is a zero byte, which is why check_texts looks for that one
// separately.
bool is_valid_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t len = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) in the lead position, or a byte from 0xF8 up,
            // cannot start a character.
            return false;
        }
        // The length promised by the lead byte is checked before the bytes are read, so a
        // character cut off at the end of the text is refused without reading past it.
        if (i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

// Escapes a value for the key file format, where a line break would end the entry and start
// another key. This is the outermost layer, to be applied once to a finished value; for Exec lines
// exec_line already does it.
std::string escape_value(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Readers of the format strip blanks after the '=', so a leading space has to be
                // written as \s to survive. Further spaces in the value are kept as they are.
                out += (i == 0) ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Quotes one argument by the rules of the Exec key: the four characters that stay special inside
// double quotes get a backslash. This is one layer of two, as the result still has to go through
// escape_value before it is written to a file.
std::string quote_exec_arg(const std::string& arg) {
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '%') {
            // A single percent sign would be read as the start of a field code such as %f;
            // doubled, it stands for itself.
            out += "%%";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Inside single quotes the shell treats every character literally except the quote itself. That
// one is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Returns the complete Exec value, quoted and then escaped, so callers append it as it is;
// escaping it again would double the backslashes. The path /opt/a$b is first quoted as "/opt/a\$b"
// and then stored as "/opt/a\\$b", which the reader undoes in the reverse order.
std::string exec_line(const std::string& exe_path, const std::string& field_code) {
    std::string line;
    if (exe_path.find('%') != std::string::npos) {
        // GLib checks that the program of an Exec line exists before it expands %%, so a program path
        // with a percent sign would make GIO-based desktops drop the entry. A fixed shell line runs the
        // program instead, which still reaches it only as the literal argument $0.
        line = "/bin/sh -c " + quote_exec_arg("exec \"$0\" \"$@\"") + " " + quote_exec_arg(exe_path);
    } else {
        line = quote_exec_arg(exe_path);
    }
    if (!field_code.empty()) {
        // The field code stays outside the quotes, since the desktop has to expand it and the
        // format does not define expansion inside a quoted argument. With the shell form above,
        // the expanded folder arrives in "$@".
        line += " " + field_code;
    }
    return escape_value(line);
}

std::string autostart_file(const std::string& name) {
    return config_home() + "/autostart/" + name + ".desktop";
}

std::string open_with_file(const std::string& name) {
    return data_home() + "/applications/" + name + "-folder.desktop";
}

std::string service_menu_file(const std::string& name) {
    return data_home() + "/kio/servicemenus/" + name + ".desktop";
}

std::string nautilus_scripts_dir() {
    return data_home() + "/nautilus/scripts";
}

// The name is escaped here while the Exec value comes finished from exec_line. No field code is
// given, so the program starts at login without arguments.
std::string autostart_entry(const std::string& name, const std::string& exe_path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escape_value(name) +
           "\n"
           "Exec=" +
           exec_line(exe_path, "") +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The caption is what the user sees in the Open With list, while `name` is stored under kEntryKey.
// NoDisplay keeps the entry out of the application menus without taking it out of the choice for
// folders. An empty icon leaves the key out altogether.
std::string open_with_entry(const std::string& name, const std::string& caption, const std::string& icon,
                            const std::string& exe_path) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + escape_value(caption) + "\n";
    if (!icon.empty()) {
        text += "Icon=" + escape_value(icon) + "\n";
    }
    text += "Exec=" + exec_line(exe_path, "%f") +
            "\n"
            "MimeType=inode/directory;\n"
            "NoDisplay=true\n"
            "Terminal=false\n" +
            std::string(kEntryKey) + "=" + escape_value(name) + "\n";
    return text;
}

// The word in "Actions=search;" has to match the group "[Desktop Action search]": the file manager
// finds the caption and the command through it, so the two must be changed together.
std::string service_menu_entry(const std::string& caption, const std::string& icon,
                               const std::string& exe_path) {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Service\n"
        "MimeType=inode/directory;\n"
        "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
        "Actions=search;\n"
        "\n"
        "[Desktop Action search]\n"
        "Name=" +
        escape_value(caption) + "\n";
    if (!icon.empty()) {
        text += "Icon=" + escape_value(icon) + "\n";
    }
    text += "Exec=" + exec_line(exe_path, "%f") + "\n";
    return text;
}

std::string nautilus_script(const std::string& name, const std::string& exe_path) {
    // Nautilus passes the selected items as arguments; on the background of a folder it passes none
    // and names the open folder in NAUTILUS_SCRIPT_CURRENT_URI (a file: URI, percent-encoded, in which
    // a literal backslash never appears).
    return "#!/bin/bash\n"
           "# X-Lumadex-Entry: " +
           name +
           "\n"
           "exe=" +
           shell_quote(exe_path) +
           "\n"
           "if [ \"$#\" -gt 0 ]; then\n"
           "    exec \"$exe\" \"$1\"\n"
           "fi\n"
           "uri=${NAUTILUS_SCRIPT_CURRENT_URI-}\n"
           "case $uri in\n"
           "    file:///*) ;;\n"
           "    *) exit 1 ;;\n"
           "esac\n"
           "path=${uri#file://}\n"
           "case $path in\n"
           "    *\\\\*) exit 1 ;;\n"
           "esac\n"
           "printf -v path '%b' \"${path//%/\\\\x}\"\n"
           "exec \"$exe\" \"$path\"\n";
}

// The first line lets the file be started like a script, which hands it to xdg-open; a reader of
// the entry takes it for a comment. It has to remain the very first line for that to work.
std::string shortcut_entry(const std::string& name, const std::string& desc, const std::string& icon,
                           const std::string& exe_path) {
    std::string text =
        "#!/usr/bin/env xdg-open\n[Desktop Entry]\nType=Application\nName=" + escape_value(name) + "\n";
    if (!desc.empty()) {
        text += "Comment=" + escape_value(desc) + "\n";
    }
    if (!icon.empty()) {
        text += "Icon=" + escape_value(icon) + "\n";
    }
    text += "Exec=" + exec_line(exe_path, "") + "\nTerminal=false\n";
    return text;
}

// Runs a program found through PATH and collects its standard output; input and error output go to
// /dev/null. `argv` must end with a null pointer, and `output` may be null. The result is the exit
// code, or -1 when the program could not be started, was ended by a signal or ran out of time.
// `output` is also filled in after a timeout.
int run_capture(const char* const argv[], std::string* output, int timeout_ms) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made on descriptor 1 does not inherit close-on-exec, while both original pipe ends
    // do, so the child keeps nothing but its standard output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end; as long as it were open, the read below
    // would not see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    bool eof = false;
    int status = 0;
    bool exited = false;
    while (true) {
        if (!eof) {
            pollfd p{fds[0], POLLIN, 0};
            // The wait is short so that the loop comes round to check whether the child has ended
            // and whether the time is up, even when the child prints nothing.
            if (poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t got = read(fds[0], buf, sizeof buf);
                if (got > 0) {
                    // Once 1 MiB has been collected, further output is read here but dropped. Not
                    // reading it would leave the pipe full and the child stuck in its write.
                    if (out.size() < (1u << 20)) {
                        out.append(buf, static_cast<size_t>(got));
                    }
                    continue;
                }
                if (got == 0 || errno != EINTR) {
                    eof = true;
                }
            }
        } else {
            // The child may close its output and go on running. There is nothing left to poll
            // then, so a short sleep keeps the loop from spinning until it ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            exited = true;
            if (eof) {
                break;
            }
            // Drain what is already in the pipe; a daemon the child left behind may keep it open.
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            char buf[4096];
            ssize_t got;
            // With the pipe now non-blocking, an empty pipe makes read fail with EAGAIN instead of
            // waiting, and that ends the loop just as the end of the output does.
            while ((got = read(fds[0], buf, sizeof buf)) > 0) {
                out.append(buf, static_cast<size_t>(got));
            }
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be caught, so the blocking waitpid that follows collects the child
            // and leaves no zombie. `exited` stays false, which turns the result into -1.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    close(fds[0]);
    if (output) {
        *output = out;
    }
    if (!exited || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace xdg

namespace {

std::string errno_text(int err) {
    return platform::error_text(err);
}

// "无法写入文件（<reason>）：<path>"
std::string write_failure(const std::string& path, int err) {
    return "无法写入文件（" + errno_text(err) + "）：" + path;
}

// Creates each level in turn: for /home/u/.config/autostart it tries /home, then /home/u and so
// on. A level that exists already is fine, also when another program creates it at the same
// moment. `err` is set on failure only. An empty `dir` means there is nothing to create.
bool make_dirs(const std::string& dir, int* err) {
    if (dir.empty()) {
        return true;
    }
    std::string partial;
    std::stringstream in(dir);
    std::string piece;
    if (dir[0] == '/') {
        partial = "";
    }
    while (std::getline(in, piece, '/')) {
        if (piece.empty()) {
            continue;
        }
        partial += "/" + piece;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            *err = errno;
            return false;
        }
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the loop alone does not
    // prove that the last level is a folder.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = ENOTDIR;
        return false;
    }
    return true;
}

// Both "file" and "/file" give an empty string, which make_dirs accepts as nothing to do.
std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Writes `content` to a temporary name beside `path` and renames it over `path`, so that a reader
// never sees half a file. `create_dirs`: create the missing parent folders.
ShellResult write_file(const std::string& path, const std::string& content, mode_t mode,
                       bool create_dirs = true) {
    int err = 0;
    const std::string dir = parent_of(path);
    if (create_dirs && !make_dirs(dir, &err)) {
        return ShellResult::failure("无法创建文件夹（" + errno_text(err) + "）：" + dir);
    }
    // The temporary file is in the same folder because rename replaces a file in one step only
    // within one file system. The process id keeps two running instances from writing to the same
    // temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    // O_NOFOLLOW makes the open fail if a symbolic link has the temporary name, rather than
    // writing to where it points. Until the content is complete, the file is readable by its owner
    // alone.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return ShellResult::failure(write_failure(path, errno));
    }
    size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked, so `done` moves on by what was accepted and the
        // rest is offered again.
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The error is saved first because close and unlink may change errno, and the message
            // would then give the wrong reason.
            err = errno;
            close(fd);
            unlink(tmp.c_str());
            return ShellResult::failure(write_failure(path, err));
        }
        done += static_cast<size_t>(n);
    }
    // fchmod sets the mode exactly, whereas a mode given to open would be reduced by the umask.
    // The result of close counts too, since some file systems report a failed write only there;
    // the old file is still untouched at this point.
    if (fchmod(fd, mode) != 0 || close(fd) != 0) {
        err = errno;
        unlink(tmp.c_str());
        return ShellResult::failure(write_failure(path, err));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(tmp.c_str());
        return ShellResult::failure(write_failure(path, err));
    }
    return ShellResult::success();
}

// Whether the list file `list` names a default application for `type` (one that may be missing).
bool names_default(const std::string& list, const char* type) {
    GKeyFile* file = g_key_file_new();
    bool found = false;
    if (g_key_file_load_from_file(file, list.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gsize count = 0;
        gchar** ids = g_key_file_get_string_list(file, "Default Applications", type, &count, nullptr);
        for (gsize i = 0; i < count && !found; ++i) {
            found = ids[i][0] != '\0';
        }
        g_strfreev(ids);
    }
    g_key_file_free(file);
    return found;
}

// An application entry that lists folders among its types takes part in the desktop's choice of the
// application that opens folders, and the desktop prefers the user's own entries: with no default
// chosen, the folder entry would become what opens every folder, from the file manager's own
// windows to other programs' "show in folder". So before it is written, the application that opens
// folders now becomes the user's chosen default, unless a default is set anywhere already (never
// changed). With no application for folders at all there is nothing to keep.
ShellResult keep_folder_default() {
    static const char kFolder[] = "inode/directory";
    for (const std::string& list : xdg::mimeapps_lists()) {
        if (names_default(list, kFolder)) {
            return ShellResult::success();
        }
    }
    const gio::Ref<GAppInfo> current = gio::handler_for(kFolder);
    // The id belongs to the application object and is not a copy; `current` has to live until the
    // id has been put into the key file below.
    const char* id = current ? g_app_info_get_id(current.get()) : nullptr;
    if (id == nullptr) {
        return ShellResult::success();
    }
    std::string path = xdg::user_mimeapps_list();
    mode_t mode = 0644;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // A list kept elsewhere (a folder of the user's settings) is written where it lives.
            char target[PATH_MAX];
            // A link whose target cannot be resolved is left alone, and the entry is still
            // written. Continuing with the link's own path would make write_file rename over it
            // and replace the link with a plain file.
            if (realpath(path.c_str(), target) == nullptr || stat(target, &st) != 0) {
                return ShellResult::success();
            }
            path = target;
        }
        // write_file puts a new file in place of the old one, so the old permission bits have to
        // be carried over or a private list would become readable by others.
        mode = st.st_mode & 0777;
    }
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    // The whole file is written back from what is loaded here, so comments and translated keys
    // have to be kept in memory or they would be lost.
    const bool loaded = g_key_file_load_from_file(
        file, path.c_str(),
        static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error);
    // A list that does not exist yet is the normal case for a new user: the empty key file then
    // becomes its first content. Any other load error ends the attempt.
    const bool missing = !loaded && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_clear_error(&error);
    if (!loaded && !missing) {
        // The desktop cannot read it either; it is the user's, so it stays as it is.
        g_key_file_free(file);
        return ShellResult::success();
    }
    const gchar* const ids[] = {id, nullptr};
    // Sets this one key and creates the group if needed; other keys and groups go back into the
    // file with their values unchanged.
    g_key_file_set_string_list(file, "Default Applications", kFolder, ids, 1);
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    const std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    g_free(data);
    g_key_file_free(file);
    return write_file(path, text, mode);
}

// A file that is already gone counts as removed, so the delete functions can be repeated and also
// work on a half-made set of entries.
ShellResult remove_file(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return ShellResult::failure("无法删除文件（" + errno_text(errno) + "）：" + path);
    }
    return ShellResult::success();
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A program or entry name becomes part of file names and of a comment line: keep it plain.
bool usable_name(const std::string& name) {
    // The limit is in bytes, not characters. 200 of them plus "-folder.desktop" and the temporary
    // suffix of write_file still fit into the 255 bytes that common file systems allow for a name.
    if (name.empty() || name == "." || name == ".." || name.size() > 200 || !xdg::is_valid_utf8(name)) {
        return false;
    }
    // The cast is needed where char is signed: bytes of non-ASCII characters would be negative
    // there, hence below 0x20, and a Chinese name would be refused. Rejecting control characters
    // also keeps line breaks out of the script's marker line.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

ShellResult bad_name(const std::string& name) {
    return ShellResult::failure("名称不可用作文件名：" + name);
}

// Texts written into entries must be UTF-8 (the entry format is UTF-8 only).
ShellResult check_texts(std::initializer_list<const std::string*> texts) {
    for (const std::string* t : texts) {
        if (!xdg::is_valid_utf8(*t)) {
            return ShellResult::failure("路径不是有效的 UTF-8 文本，无法写入启动项：" + *t);
        }
        // A zero byte passes the UTF-8 test, but C interfaces would end the text at it, so the
        // written path would not be the one meant.
        if (t->find('\0') != std::string::npos) {
            return ShellResult::failure("路径含有空字符：" + *t);
        }
    }
    return ShellResult::success();
}

// The caption as a script file name: no '/', no control characters, no leading dot.
std::string script_file_name(const std::string& caption) {
    std::string out;
    for (const char c : caption) {
        out += (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
    }
    if (out.empty() || out[0] == '.') {
        out.insert(out.begin(), '_');
    }
    return out;
}

// Regular files of the Nautilus scripts folder that were written for `name`.
std::vector<std::string> nautilus_scripts_of(const std::string& name) {
    std::vector<std::string> found;
    const std::string dir = xdg::nautilus_scripts_dir();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return found;
    }
    const std::string marker = "# X-Lumadex-Entry: " + name;
    while (const dirent* e = readdir(d)) {
        const std::string file = dir + "/" + e->d_name;
        struct stat st {};
        // lstat does not follow links, so a link to a marked script is passed over. The size limit
        // avoids opening large files, which a generated script is not.
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) {
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::string line;
        for (int i = 0; i < 3 && std::getline(in, line); ++i) {
            if (line == marker) {
                found.push_back(file);
                break;
            }
        }
    }
    closedir(d);
    return found;
}

}  // namespace

// readlink adds no terminating zero and cuts a long path silently. A result that fills the buffer
// may therefore be incomplete, and the call is repeated with twice the room: 4096, then 8192
// bytes. An empty string means the link could not be read.
std::string executable_path() {
    std::vector<char> buf(4096);
    while (true) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        buf.resize(buf.size() * 2);
    }
}

// ---- autostart ----------------------------------------------------------------------------------

ShellResult set_auto(const std::string& name, const std::string& exe_path) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    if (ShellResult r = check_texts({&exe_path}); !r) {
        return r;
    }
    ShellResult r = write_file(xdg::autostart_file(name), xdg::autostart_entry(name, exe_path), 0644);
    if (!r) {
        return r;
    }
    return ShellResult::success("成功开启软件自启动");
}

ShellResult del_auto(const std::string& name) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    ShellResult r = remove_file(xdg::autostart_file(name));
    if (!r) {
        return r;
    }
    return ShellResult::success("成功关闭软件自启动");
}

bool has_auto(const std::string& name) {
    return usable_name(name) && exists(xdg::autostart_file(name));
}

// ---- file-manager entries -------------------------------------------------------------------------

ShellResult create_right_menu(const std::string& name, const std::string& icon, const std::string& exe_path,
                              const std::string& content, MenuKind kind) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    // The caption may contain what usable_name refuses, such as a '/': it is escaped inside
    // entries and goes through script_file_name where it becomes a file name.
    const std::string caption = content.empty() ? name : content;
    if (ShellResult r = check_texts({&icon, &exe_path, &caption}); !r) {
        return r;
    }
    if (kind == MenuKind::Directory) {
        // This has to come before the entry is written. Afterwards the lookup could already answer
        // with the new entry, which would then be recorded as the default. If the default cannot
        // be saved, no entry is created.
        ShellResult r = keep_folder_default();
        if (!r) {
            return r;
        }
        r = write_file(xdg::open_with_file(name), xdg::open_with_entry(name, caption, icon, exe_path), 0644);
        if (!r) {
            return r;
        }
        // Dolphin only runs service menus that are executable.
        return write_file(xdg::service_menu_file(name), xdg::service_menu_entry(caption, icon, exe_path),
                          0755);
    }
    // One script per entry name: a script left by an earlier caption goes.
    const std::string target = xdg::nautilus_scripts_dir() + "/" + script_file_name(caption);
    // The paths are built from the same folder string as `target`, so comparing them as text is
    // enough. A script that already has the target name is left for write_file to replace in one
    // step.
    for (const std::string& old : nautilus_scripts_of(name)) {
        if (old != target) {
            remove_file(old);
        }
    }
    return write_file(target, xdg::nautilus_script(name, exe_path), 0755);
}

ShellResult remove_right_menu(const std::string& name, MenuKind kind) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    if (kind == MenuKind::Directory) {
        // Both removals run even if the first fails, so as little as possible is left behind; the
        // first failure is the one reported. The default saved by keep_folder_default stays in the
        // user's list.
        ShellResult r = remove_file(xdg::open_with_file(name));
        ShellResult r2 = remove_file(xdg::service_menu_file(name));
        return r ? r2 : r;
    }
    for (const std::string& file : nautilus_scripts_of(name)) {
        if (ShellResult r = remove_file(file); !r) {
            return r;
        }
    }
    return ShellResult::success();
}

bool right_menu_needs_admin() {
    return false;
}

// Mind the order of the parameters: here the caption comes second, in create_right_menu it comes
// fourth. All four are strings, so the compiler does not notice a mix-up.
ShellResult set_right_menu(const std::string& name, const std::string& content, const std::string& icon,
                           const std::string& exe_path) {
    ShellResult r = create_right_menu(name, icon, exe_path, content, MenuKind::Directory);
    if (!r) {
        return r;
    }
    return create_right_menu(name, icon, exe_path, content, MenuKind::DirectoryBackground);
}

// The background script is removed even when the folder entries could not be, and the earlier
// failure is returned.
ShellResult del_right_menu(const std::string& name, const std::string& /*exe_path*/) {
    ShellResult r = remove_right_menu(name, MenuKind::Directory);
    ShellResult r2 = remove_right_menu(name, MenuKind::DirectoryBackground);
    return r ? r2 : r;
}

// All three files must be there: the application entry, the service menu and at least one marked
// script. After a setup that failed halfway this gives false.
bool has_right_menu(const std::string& name) {
    return usable_name(name) && exists(xdg::open_with_file(name)) && exists(xdg::service_menu_file(name)) &&
           !nautilus_scripts_of(name).empty();
}

// ---- elevation --------------------------------------------------------------------------------------

bool is_user_admin() {
    return geteuid() == 0;
}

// `args` is handed over as one argument and is not split at blanks, so "a b" arrives as a single
// word. Success means that the program was started; its exit code is not looked at.
ShellResult run_as_admin(const std::string& exe_path, const std::string& args) {
    // The entries are per-user files, so the operation runs with the user's own rights: a plain
    // detached start of the program with the operation word.
    const char* argv[] = {exe_path.c_str(), args.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, exe_path.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so the message has to use
    // `rc`.
    if (rc != 0) {
        return ShellResult::failure(exe_path + args + "：管理员运行，操作失败（" + errno_text(rc) + "）");
    }
    // Someone has to wait for the child or it would remain a zombie for as long as this program
    // runs. The detached thread does so without blocking the caller, and it takes the process id
    // by value because the function returns first.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return ShellResult::success(exe_path + args + "：管理员运行，操作成功");
}

// ---- desktop shortcut -------------------------------------------------------------------------------

std::string desktop_dir() {
    const std::string home = xdg::home_dir();
    std::string out;
    const char* argv[] = {"xdg-user-dir", "DESKTOP", nullptr};
    if (xdg::run_capture(argv, &out, 3000) == 0) {
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        // xdg-user-dir answers the home folder itself when no desktop folder is configured.
        std::string h = home;
        // The trailing slashes go so that a HOME of "/home/u/" still equals the answer "/home/u".
        // The size test keeps a home folder of "/" from becoming empty.
        while (h.size() > 1 && h.back() == '/') {
            h.pop_back();
        }
        if (!out.empty() && out[0] == '/' && out != h && out.find('\n') == std::string::npos) {
            return out;
        }
    }
    return home + "/Desktop";
}

// Has to build the same path as create_shortcut does, or a shortcut created there would not be
// found under this one.
std::string user_shortcut_path(const std::string& display_name) {
    return desktop_dir() + "/" + display_name + ".desktop";
}

// Returns the first existing entry in the order of the data folders. If none exists, the result is
// the path in the first folder, so callers get a path in either case and must test for the file
// themselves. With the default folders, "Foo" gives /usr/local/share/applications/foo.desktop.
std::string all_users_shortcut_path(const std::string& /*display_name*/, const std::string& program_name) {
    std::string file = program_name;
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string first;
    std::stringstream in(xdg::data_dirs_joined());
    std::string dir;
    while (std::getline(in, dir, ':')) {
        const std::string candidate = dir + "/applications/" + file + ".desktop";
        if (first.empty()) {
            first = candidate;
        }
        if (exists(candidate)) {
            return candidate;
        }
    }
    return first;
}

ShellResult create_shortcut(const std::string& bin_path, const std::string& name, const std::string& desc,
                            const std::string& icon) {
    if (!usable_name(name)) {
        return bad_name(name);
    }
    if (ShellResult r = check_texts({&bin_path, &desc, &icon}); !r) {
        return r;
    }
    const std::string dir = desktop_dir();
    struct stat st {};
    // The desktop folder is not created when it is missing; the caller gets a message that names
    // the path. write_file is told the same below by its last argument.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ShellResult::failure("桌面文件夹不存在：" + dir);
    }
    const std::string path = dir + "/" + name + ".desktop";
    ShellResult r = write_file(path, xdg::shortcut_entry(name, desc, icon, bin_path), 0755, false);
    if (!r) {
        return r;
    }
    // GNOME's desktop only starts launchers marked trusted; where that mark cannot be set (no gio,
    // no metadata service) the executable bit still serves the other desktops.
    const char* argv[] = {"gio", "set", path.c_str(), "metadata::trusted", "true", nullptr};
    std::string ignored;
    // The mark is set on the finished file, so this follows the write. The result is ignored, and
    // the shortcut counts as created without the mark.
    xdg::run_capture(argv, &ignored, 3000);
    return ShellResult::success("成功创建桌面快捷方式：" + path);
}

}  // namespace platform
