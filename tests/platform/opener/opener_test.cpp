// Opening files and folders with the desktop's default application, and the folder entry that must
// never become that application for folders. Each open or registration runs in a fresh copy of this
// program with a private set of XDG folders, since the desktop's application database is read once
// per process; the applications there are stand-ins that record their arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "qutils/clipboard.h"

namespace {

// Set in a child: what it does with its argument.
const char kScenarioVar[] = "LUMADEX_OPENER_SCENARIO";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string selfPath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct Ran {
    int status = -1;     // exit status, -1 when killed or not started
    std::string output;  // standard output
};

// Runs argv with exactly `env`, capturing standard output, for at most 20 seconds.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Ran ran;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return ran;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        if (argv[0].find('/') == std::string::npos) {
            for (const std::string& e : env) {
                if (e.rfind("PATH=", 0) == 0) {
                    setenv("PATH", e.c_str() + 5, 1);
                }
            }
            execvpe(args[0], args.data(), envp.data());
        } else {
            execve(args[0], args.data(), envp.data());
        }
        _exit(127);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0) {
            break;
        }
        ran.output.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::vector<std::string> splitNul(const std::string& s) {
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

// A local file as a handler may get it: the path itself, or a file URI of it.
std::string asPath(const std::string& arg) {
    if (arg.rfind("file://", 0) != 0) {
        return arg;
    }
    std::string out;
    for (size_t i = 7; i < arg.size(); ++i) {
        if (arg[i] == '%' && i + 2 < arg.size()) {
            out += static_cast<char>(std::stoi(arg.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += arg[i];
        }
    }
    return out;
}

// What a child reports: whether the operation succeeded, and its message.
struct Outcome {
    bool ok = false;
    std::string message;
};

// A private desktop: home, configuration and data folders, a system data folder with the shared MIME
// database and the stand-in applications, and a folder where each stand-in records its arguments.
class OpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumadex-open-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d :
             {"/home", "/home/.config", "/home/.local", "/home/.local/share", "/sys", "/sys/applications",
              "/etc-xdg", "/bin", "/records", "/run", "/docs", "/prog"}) {
            ASSERT_EQ(mkdir((root_ + d).c_str(), 0700), 0) << d;
        }
        ASSERT_EQ(symlink("/usr/share/mime", (root_ + "/sys/mime").c_str()), 0);
        // The program whose folder entry is registered: it must never be what opens a folder.
        lumadex_ = root_ + "/prog/Lumadex";
        writeRecorder(lumadex_, "lumadex");
        addApplication("standin-text", "%f", "text/plain;");
    }
    void TearDown() override { run({"rm", "-rf", root_}, env()); }

    // A recorder program that writes its arguments, NUL-separated, to records/<name>.
    void writeRecorder(const std::string& path, const std::string& name) {
        writeFile(path,
                  "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > \"$RECORD_DIR/" + name +
                      ".part\"\n"
                      "mv \"$RECORD_DIR/" +
                      name + ".part\" \"$RECORD_DIR/" + name + "\"\n",
                  0755);
    }

    // A system-wide application `name` for `mime_types`, then the index the desktop keeps of them.
    void addApplication(const std::string& name, const std::string& field, const std::string& mime_types) {
        const std::string exe = root_ + "/bin/" + name;
        writeRecorder(exe, name);
        writeFile(root_ + "/sys/applications/" + name + ".desktop",
                  "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exe + " " + field +
                      "\nMimeType=" + mime_types + "\n");
        reindex();
    }

    // What a desktop does after entries change: refresh the MIME index of both application folders.
    void reindex() {
        for (const std::string& dir :
             {root_ + "/sys/applications", root_ + "/home/.local/share/applications"}) {
            if (exists(dir)) {
                ASSERT_EQ(run({"update-desktop-database", dir}, env()).status, 0) << dir;
            }
        }
    }

    std::vector<std::string> env() const {
        const char* path = std::getenv("PATH");
        return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                "LC_ALL=C.UTF-8",
                "LANG=C.UTF-8",
                "QT_QPA_PLATFORM=offscreen",
                "HOME=" + root_ + "/home",
                "XDG_CONFIG_HOME=" + root_ + "/home/.config",
                "XDG_DATA_HOME=" + root_ + "/home/.local/share",
                "XDG_CONFIG_DIRS=" + root_ + "/etc-xdg",
                "XDG_DATA_DIRS=" + root_ + "/sys",
                "XDG_RUNTIME_DIR=" + root_ + "/run",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_ + "/no-bus",
                "RECORD_DIR=" + root_ + "/records"};
    }

    // Runs `scenario` with `arg` in a fresh copy of this program.
    Outcome child(const std::string& scenario, const std::string& arg) {
        std::vector<std::string> e = env();
        e.push_back(std::string(kScenarioVar) + "=" + scenario);
        const Ran ran = run({selfPath(), arg}, e);
        EXPECT_EQ(ran.status, 0) << scenario << " " << arg;
        Outcome out;
        out.ok = ran.output.rfind("1\n", 0) == 0;
        out.message = ran.output.size() > 2 ? ran.output.substr(2) : std::string();
        return out;
    }

    // The arguments recorder `name` was started with; empty when it was not started within 5 s.
    std::vector<std::string> recorded(const std::string& name, int wait_ms = 5000) {
        const std::string file = root_ + "/records/" + name;
        for (int waited = 0; waited < wait_ms && !exists(file); waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return splitNul(readFile(file));
    }

    // Whether recorder `name` was started, allowing a launcher that returns before its child runs.
    bool started(const std::string& name) {
        const std::string file = root_ + "/records/" + name;
        for (int waited = 0; waited < 500 && !exists(file); waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exists(file);
    }

    std::string root_, lumadex_;
};

}  // namespace

TEST_F(OpenerTest, OpensFilesAndFoldersWithTheirDefaultApplications) {
    addApplication("standin-fm", "%U", "inode/directory;");
    const std::string file = root_ + "/docs/报告 1.txt";
    writeFile(file, "text\n");
    const Outcome opened = child("open", file);
    EXPECT_TRUE(opened.ok) << opened.message;
    const std::vector<std::string> args = recorded("standin-text");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(asPath(args[0]), file);

    const Outcome folder = child("open", root_ + "/docs");
    EXPECT_TRUE(folder.ok) << folder.message;
    const std::vector<std::string> fm = recorded("standin-fm");
    ASSERT_EQ(fm.size(), 1u);
    EXPECT_EQ(asPath(fm[0]), root_ + "/docs");
}

TEST_F(OpenerTest, PassesTheNameBytesAsTheyAre) {
    // A GBK name from an archive, and one that is no text at all: the application gets these bytes.
    for (const std::string& name : {std::string("\xb1\xa8\xb8\xe6.txt"), std::string("\xff\xfe x.txt")}) {
        const std::string file = root_ + "/docs/" + name;
        writeFile(file, "text\n");
        const Outcome opened = child("open-bytes", file);
        EXPECT_TRUE(opened.ok) << opened.message;
        const std::vector<std::string> args = recorded("standin-text");
        ASSERT_EQ(args.size(), 1u);
        EXPECT_EQ(asPath(args[0]), file);
        unlink((root_ + "/records/standin-text").c_str());
    }
    // A report names the path with the bytes it cannot show replaced, and nothing else changed.
    const Outcome gone = child("open-bytes", root_ + "/docs/\xff\xfe gone.txt");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message,
              "无法打开文件（没有那个文件或目录）\n" + root_ + "/docs/\xef\xbf\xbd\xef\xbf\xbd gone.txt");
}

TEST_F(OpenerTest, ReportsWhatNoApplicationOpens) {
    // A file of a type no application takes, and a folder while no application takes folders.
    const std::string blob = root_ + "/docs/data.lumadex-unknown";
    writeFile(blob, std::string("\x00\x01\x02\xff\xfe binary", 12));
    Outcome r = child("open", blob);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("没有可以打开此类文件的程序：", 0), 0u) << r.message;
    EXPECT_EQ(r.message.find('\n'), r.message.size() - blob.size() - 1) << r.message;
    EXPECT_EQ(r.message.substr(r.message.find('\n') + 1), blob) << "the path whole, on a line of its own";

    // The type named in the desktop's Chinese words, whatever the process's language.
    const std::string slides = root_ + "/docs/季度汇报.ppt";
    writeFile(slides, "not really slides");
    r = child("open", slides);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "没有可以打开此类文件的程序：PowerPoint 演示文稿\n" + slides);

    r = child("open", root_ + "/docs");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("无法打开文件夹（", 0), 0u) << r.message;

    r = child("open", root_ + "/docs/gone.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "无法打开文件（没有那个文件或目录）\n" + root_ + "/docs/gone.txt");

    EXPECT_FALSE(started("standin-text"));
    EXPECT_FALSE(started("lumadex"));
}

TEST_F(OpenerTest, RegistrationNeverMakesTheFolderEntryTheFolderHandler) {
    addApplication("standin-fm", "%U", "inode/directory;");
    const Outcome reg = child("register", lumadex_);
    ASSERT_TRUE(reg.ok) << reg.message;
    reindex();

    // What a desktop asks for: GIO's default, and xdg-mime's where it is installed.
    const Ran gio = run({"gio", "mime", "inode/directory"}, env());
    EXPECT_NE(gio.output.find("Default application for “inode/directory”: standin-fm.desktop"),
              std::string::npos)
        << gio.output;
    const Ran xdg = run({"xdg-mime", "query", "default", "inode/directory"}, env());
    if (xdg.status != 127) {
        EXPECT_EQ(xdg.output, "standin-fm.desktop\n");
    }

    const Outcome opened = child("open", root_ + "/docs");
    EXPECT_TRUE(opened.ok) << opened.message;
    const std::vector<std::string> fm = recorded("standin-fm");
    ASSERT_EQ(fm.size(), 1u);
    EXPECT_EQ(asPath(fm[0]), root_ + "/docs");
    EXPECT_FALSE(started("lumadex"));
}

TEST_F(OpenerTest, AnExistingDefaultIsNeverChanged) {
    addApplication("standin-fm", "%U", "inode/directory;");
    addApplication("other-fm", "%U", "inode/directory;");
    // The user's own choice, with the rest of the user's file.
    const std::string user = root_ + "/home/.config/mimeapps.list";
    const std::string mine =
        "# mine\n[Added Associations]\ntext/plain=standin-text.desktop;\n\n"
        "[Default Applications]\ninode/directory=other-fm.desktop;\ntext/plain=standin-text.desktop;\n";
    writeFile(user, mine);
    ASSERT_TRUE(child("register", lumadex_).ok);
    EXPECT_EQ(readFile(user), mine);

    // A default of the system's: the user's file stays absent.
    unlink(user.c_str());
    writeFile(root_ + "/etc-xdg/mimeapps.list",
              "[Default Applications]\ninode/directory=other-fm.desktop;\n");
    ASSERT_TRUE(child("register", lumadex_).ok);
    EXPECT_FALSE(exists(user));
    reindex();
    const Ran gio = run({"gio", "mime", "inode/directory"}, env());
    EXPECT_NE(gio.output.find("Default application for “inode/directory”: other-fm.desktop"),
              std::string::npos)
        << gio.output;
}

TEST_F(OpenerTest, OpeningAFolderNeverStartsTheFolderEntry) {
    ASSERT_TRUE(child("register", lumadex_).ok);
    // The folder entry as the chosen default, by the user or by a desktop that picked it.
    writeFile(root_ + "/home/.config/mimeapps.list",
              "[Default Applications]\ninode/directory=Lumadex-folder.desktop;\n");
    reindex();
    // With no other application for folders, opening one fails rather than starting the program.
    Outcome r = child("open", root_ + "/docs");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("无法打开文件夹（", 0), 0u) << r.message;
    EXPECT_FALSE(started("lumadex"));

    // With a file manager, that one opens it.
    addApplication("standin-fm", "%U", "inode/directory;");
    r = child("open", root_ + "/docs");
    EXPECT_TRUE(r.ok) << r.message;
    const std::vector<std::string> fm = recorded("standin-fm");
    ASSERT_EQ(fm.size(), 1u);
    EXPECT_EQ(asPath(fm[0]), root_ + "/docs");
    EXPECT_FALSE(started("lumadex"));
}

namespace {

// The child's side: one operation, its outcome on standard output ("1" or "0", a line end, the message).
int childMain(const char* scenario, const char* arg) {
    int argc = 1;
    char name[] = "opener_child";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    bool ok = false;
    std::string message;
    if (std::strcmp(scenario, "open") == 0) {
        QString error;
        ok = qutils::shell_open(QFile::decodeName(arg), &error);
        message = error.toStdString();
    } else if (std::strcmp(scenario, "open-bytes") == 0) {
        QString error;
        ok = qutils::shell_open(QByteArray(arg), &error);
        message = error.toStdString();
    } else if (std::strcmp(scenario, "register") == 0) {
        const platform::ShellResult r = platform::set_right_menu("Lumadex", "Luma Dex 搜索", "", arg);
        ok = r.ok;
        message = r.message;
    } else {
        return 2;
    }
    std::printf("%d\n%s", ok ? 1 : 0, message.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* scenario = std::getenv(kScenarioVar)) {
        return argc > 1 ? childMain(scenario, argv[1]) : 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
