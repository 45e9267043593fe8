// The per-user desktop entries: each entry written for a program in a hostile folder must start that
// very program with the very folder that was clicked, as a real launcher (gio) and a real shell read
// them, and never run anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/shell.h"

namespace {

using platform::MenuKind;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs argv (no shell) with `env` added, waits for it; returns the exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) {
            putenv(strdup(e.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A throw-away home with its own XDG folders, and a stand-in for the program that records the
// arguments it was started with (NUL-separated) in $RECORD_FILE.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumadex-shell-XXXXXX";
        root_ = mkdtemp(tmpl);
        home_ = root_ + "/home";
        mkdir(home_.c_str(), 0700);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
        record_ = root_ + "/record";
        // Anything a name manages to run as a command lands here, where the test looks for it.
        char cwd[4096];
        old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        run({"rm", "-rf", root_});
    }

    // Makes `dir` (under the root) holding a recorder program; returns the program's path.
    std::string make_program(const std::string& dir) {
        const std::string folder = root_ + "/" + dir;
        mkdir(folder.c_str(), 0755);
        const std::string exe = folder + "/Lumadex";
        write_file(exe, "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > \"$RECORD_FILE\"\n", 0755);
        return exe;
    }

    // The arguments the recorder got, waiting for a launcher that returns before its child ends.
    std::vector<std::string> recorded() {
        for (int i = 0; i < 250 && !exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> args = split_nul(read_file(record_));
        unlink(record_.c_str());
        return args;
    }

    std::vector<std::string> gio_launch(const std::string& entry, const std::string& arg = std::string()) {
        std::vector<std::string> argv{"gio", "launch", entry};
        if (!arg.empty()) {
            argv.push_back(arg);
        }
        EXPECT_EQ(run(argv, {"RECORD_FILE=" + record_}), 0) << entry;
        return recorded();
    }

    std::string root_, home_, record_, old_cwd_;
};

// Folder names that break naive quoting in a desktop entry or a shell script.
const char* const kHostile[] = {
    "plain",
    "with blank",
    "dq\"uote",
    "sq'uote",
    "dollar$HOME",
    "back`touch pwned`tick",
    "sub$(touch pwned)shell",
    "per%cent%f%%u",
    "back\\slash\\n",
    "new\nline",
    "tab\tand;semi&amp|pipe>gt<lt*star?q#hash~",
    "中文 目录",
    " leading blank",
};

TEST_F(ShellTest, EntriesStartTheProgramWithTheClickedFolderWhateverTheNames) {
    for (const char* name : kHostile) {
        SCOPED_TRACE(name);
        const std::string exe = make_program(std::string("prog ") + name);
        const std::string folder = root_ + "/target " + name;
        mkdir(folder.c_str(), 0755);

        ASSERT_TRUE(platform::set_right_menu("Lumadex", "Luma Dex 搜索", root_ + "/logo.ico", exe).ok);
        ASSERT_TRUE(platform::set_auto("Lumadex", exe).ok);

        // The Open With entry, through a real launcher.
        EXPECT_EQ(gio_launch(platform::xdg::open_with_file("Lumadex"), folder),
                  std::vector<std::string>{folder});
        // Autostart starts the program without arguments.
        EXPECT_EQ(gio_launch(platform::xdg::autostart_file("Lumadex")), std::vector<std::string>{});

        // The Dolphin action runs the same command line as the Open With entry.
        const std::string open_with = read_file(platform::xdg::open_with_file("Lumadex"));
        const std::string service = read_file(platform::xdg::service_menu_file("Lumadex"));
        const auto exec_line = [](const std::string& text) {
            const size_t at = text.find("\nExec=");
            return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        };
        EXPECT_EQ(exec_line(open_with), exec_line(service));

        // The Nautilus script on a selected folder and on the background of an open folder.
        const std::string script = platform::xdg::nautilus_scripts_dir() + "/Luma Dex 搜索";
        ASSERT_TRUE(exists(script));
        EXPECT_EQ(run({script, folder}, {"RECORD_FILE=" + record_}), 0);
        EXPECT_EQ(recorded(), std::vector<std::string>{folder});
        std::string uri = "file://";
        for (const unsigned char c : folder) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == '$' ||
                c == '\'' || c == '&' || c == ';' || c == '*') {
                uri += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                uri += hex;
            }
        }
        EXPECT_EQ(run({script}, {"RECORD_FILE=" + record_, "NAUTILUS_SCRIPT_CURRENT_URI=" + uri}), 0);
        EXPECT_EQ(recorded(), std::vector<std::string>{folder});
    }
    // No name ever ran as shell code.
    EXPECT_EQ(run({"sh", "-c", "find \"$0\" -name pwned | grep -q .", root_}), 1);
}

TEST_F(ShellTest, NautilusScriptRefusesAnythingButALocalFolderUri) {
    const std::string exe = make_program("prog");
    ASSERT_TRUE(
        platform::create_right_menu("Lumadex", "", exe, "Luma Dex 搜索", MenuKind::DirectoryBackground).ok);
    const std::string script = platform::xdg::nautilus_scripts_dir() + "/Luma Dex 搜索";
    for (const char* uri : {"", "sftp://host/x", "file://host/x", "file:///a\\x27b"}) {
        SCOPED_TRACE(uri);
        EXPECT_NE(
            run({script}, {"RECORD_FILE=" + record_, std::string("NAUTILUS_SCRIPT_CURRENT_URI=") + uri}), 0);
        EXPECT_FALSE(exists(record_));
    }
}

TEST_F(ShellTest, WrittenEntriesPassTheDesktopEntryValidator) {
    const std::string exe = make_program("odd $name \"with\" %quotes%");
    ASSERT_TRUE(platform::set_right_menu("Lumadex", "Luma Dex 搜索", root_ + "/logo.ico", exe).ok);
    ASSERT_TRUE(platform::set_auto("Lumadex", exe).ok);
    const std::string desktop = home_ + "/Desktop";
    mkdir(desktop.c_str(), 0755);
    ASSERT_TRUE(platform::create_shortcut(exe, "Luma Dex",
                                          "一个开源的、本地的、安全的、支持全文检索的搜索器。",
                                          root_ + "/logo.ico")
                    .ok);
    for (const std::string& file :
         {platform::xdg::open_with_file("Lumadex"), platform::xdg::autostart_file("Lumadex"),
          desktop + "/Luma Dex.desktop"}) {
        EXPECT_EQ(run({"desktop-file-validate", file}), 0) << file << "\n" << read_file(file);
    }
    EXPECT_NE(read_file(platform::xdg::open_with_file("Lumadex")).find("MimeType=inode/directory;"),
              std::string::npos);
}

TEST_F(ShellTest, QuotingForms) {
    struct Case {
        const char* in;
        const char* exec;
    } cases[] = {
        {"/opt/Luma Dex/Lumadex", "\"/opt/Luma Dex/Lumadex\""},
        {"/a\"b", "\"/a\\\"b\""},
        {"/a$b`c", "\"/a\\$b\\`c\""},
        {"/a\\b", "\"/a\\\\b\""},
        {"/50%", "\"/50%%\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::xdg::quote_exec_arg(c.in), c.exec) << c.in;
    }
    // The value layer: backslashes doubled, control characters escaped, a leading blank kept.
    EXPECT_EQ(platform::xdg::escape_value("\"/a\\\\b\""), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(platform::xdg::escape_value("a\nb\tc\rd"), "a\\nb\\tc\\rd");
    EXPECT_EQ(platform::xdg::escape_value(" x y"), "\\sx y");
    EXPECT_EQ(platform::xdg::shell_quote("it's"), "'it'\\''s'");
}

TEST_F(ShellTest, RemovingEntriesRemovesEveryFileAndToleratesMissingOnes) {
    const std::string exe = make_program("prog");
    // Removing what does not exist is no error.
    EXPECT_TRUE(platform::del_right_menu("Lumadex", exe).ok);
    EXPECT_TRUE(platform::del_auto("Lumadex").ok);

    ASSERT_TRUE(platform::set_right_menu("Lumadex", "旧标题", "", exe).ok);
    // A new caption replaces the script of the old one rather than adding a second entry.
    ASSERT_TRUE(platform::set_right_menu("Lumadex", "Luma Dex 搜索", "", exe).ok);
    EXPECT_FALSE(exists(platform::xdg::nautilus_scripts_dir() + "/旧标题"));
    EXPECT_TRUE(platform::has_right_menu("Lumadex"));
    EXPECT_EQ(mode_of(platform::xdg::service_menu_file("Lumadex")) & 0111, 0111u);
    // A script of the user's own is never touched.
    const std::string mine = platform::xdg::nautilus_scripts_dir() + "/mine";
    write_file(mine, "#!/bin/sh\n# X-Lumadex-Entry: Lumadex2\n", 0755);

    ASSERT_TRUE(platform::remove_right_menu("Lumadex", MenuKind::Directory).ok);
    EXPECT_FALSE(exists(platform::xdg::open_with_file("Lumadex")));
    EXPECT_FALSE(exists(platform::xdg::service_menu_file("Lumadex")));
    EXPECT_TRUE(exists(platform::xdg::nautilus_scripts_dir() + "/Luma Dex 搜索"));
    ASSERT_TRUE(platform::remove_right_menu("Lumadex", MenuKind::DirectoryBackground).ok);
    EXPECT_FALSE(exists(platform::xdg::nautilus_scripts_dir() + "/Luma Dex 搜索"));
    EXPECT_TRUE(exists(mine));
    EXPECT_FALSE(platform::has_right_menu("Lumadex"));

    ASSERT_TRUE(platform::set_auto("Lumadex", exe).ok);
    EXPECT_EQ(platform::set_auto("Lumadex", exe).message, "成功开启软件自启动");
    EXPECT_TRUE(platform::has_auto("Lumadex"));
    EXPECT_TRUE(platform::del_auto("Lumadex").ok);
    EXPECT_FALSE(platform::has_auto("Lumadex"));
}

TEST_F(ShellTest, FailuresCarryADescriptionAndLeaveNothingBehind) {
    const std::string exe = make_program("prog");
    // A file where the configuration folder should be.
    const std::string blocker = root_ + "/not-a-folder";
    write_file(blocker, "x");
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    platform::ShellResult r = platform::set_auto("Lumadex", exe);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(blocker), std::string::npos) << r.message;

    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    r = platform::set_right_menu("Lumadex", "Luma Dex 搜索", "", exe);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("无法创建文件夹"), std::string::npos) << r.message;

    // A path that is not UTF-8 cannot be written into an entry: refused, not mangled.
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    r = platform::set_right_menu("Lumadex", "Luma Dex 搜索", "", root_ + "/bad\xff\xfe/Lumadex");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("UTF-8"), std::string::npos) << r.message;
    EXPECT_FALSE(exists(platform::xdg::open_with_file("Lumadex")));

    // Names that would escape their folder or break a file.
    for (const char* name : {"", "..", "a/b", "a\nb"}) {
        EXPECT_FALSE(platform::create_right_menu(name, "", exe, "x", MenuKind::Directory).ok) << name;
    }
}

TEST_F(ShellTest, DesktopFolderAndShortcuts) {
    const std::string exe = make_program("prog dir");
    // Without a configured desktop folder: ~/Desktop, and no shortcut while it does not exist.
    EXPECT_EQ(platform::desktop_dir(), home_ + "/Desktop");
    platform::ShellResult r = platform::create_shortcut(exe, "Luma Dex", "desc", "");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("桌面文件夹不存在"), std::string::npos);
    EXPECT_FALSE(exists(home_ + "/Desktop"));

    // A configured one, as xdg-user-dirs writes it.
    mkdir((home_ + "/.config").c_str(), 0755);
    write_file(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    const std::string desktop = home_ + "/桌面";
    mkdir(desktop.c_str(), 0755);
    EXPECT_EQ(platform::desktop_dir(), desktop);
    EXPECT_EQ(platform::user_shortcut_path("Luma Dex"), desktop + "/Luma Dex.desktop");
    ASSERT_TRUE(platform::create_shortcut(exe, "Luma Dex", "desc", "").ok);
    EXPECT_EQ(mode_of(desktop + "/Luma Dex.desktop") & 0111, 0111u);
    EXPECT_EQ(gio_launch(desktop + "/Luma Dex.desktop"), std::vector<std::string>{});

    // The system-wide entry: the first existing one of the data folders, else the first candidate.
    const std::string a = root_ + "/share-a", b = root_ + "/share-b";
    run({"mkdir", "-p", a + "/applications", b + "/applications"});
    setenv("XDG_DATA_DIRS", (a + ":relative:" + b).c_str(), 1);
    EXPECT_EQ(platform::all_users_shortcut_path("Luma Dex", "Lumadex"), a + "/applications/lumadex.desktop");
    write_file(b + "/applications/lumadex.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(platform::all_users_shortcut_path("Luma Dex", "Lumadex"), b + "/applications/lumadex.desktop");
    unsetenv("XDG_DATA_DIRS");
}

TEST_F(ShellTest, RunAsAdminStartsTheProgramWithTheOperationWord) {
    const std::string exe = make_program("prog");
    setenv("RECORD_FILE", record_.c_str(), 1);
    platform::ShellResult r = platform::run_as_admin(exe, "set_menu");
    unsetenv("RECORD_FILE");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, exe + "set_menu：管理员运行，操作成功");
    EXPECT_EQ(recorded(), std::vector<std::string>{"set_menu"});

    r = platform::run_as_admin(root_ + "/missing", "del_menu");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind(root_ + "/missingdel_menu：管理员运行，操作失败", 0), 0u) << r.message;

    EXPECT_EQ(platform::is_user_admin(), geteuid() == 0);
    EXPECT_FALSE(platform::right_menu_needs_admin());
}

}  // namespace
