// Walks into the mounts inside a chosen folder: real mounts made in a private user and mount
// namespace (the test runs itself again under `unshare -rm`), so nothing outside the test sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "qutils/util.h"

namespace {

// Set in the namespaced run: the scratch folder in which it makes its mounts.
const char kScratchVar[] = "LUMADEX_MOUNTS_SCRATCH";

// Runs argv with `extra_env` added and the standard streams inherited (or discarded); the exit
// status, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
        bool quiet = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : extra_env) {
            putenv(strdup(e.c_str()));
        }
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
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

std::string self_path() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string makeTemp(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        return std::string();
    }
    char real[PATH_MAX];
    return realpath(tmpl.c_str(), real) ? std::string(real) : tmpl;
}

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

void mkdirs(const std::string& path) {
    ASSERT_EQ(run({"mkdir", "-p", path}), 0) << path;
}

void mountTmpfs(const std::string& point) {
    mkdirs(point);
    ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, "size=1m"), 0) << point << ": " << strerror(errno);
}

// The kernel's process file system, bound at `point` (a user namespace may not mount a new one).
void bindProc(const std::string& point) {
    mkdirs(point);
    if (mount("/proc", point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ASSERT_EQ(mount("/proc", point.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
            << point << ": " << strerror(errno);
    }
}

std::string names(const qutils::CollectResult& r) {
    QStringList out;
    for (const qutils::FileRow& row : r.list) {
        out << row.name;
    }
    out.sort();
    return out.join(QLatin1Char(' ')).toStdString();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(WalkIntoMounts, EntersEveryMountButKernelOnesJudgedByTheVisibleMount) {
    const char* scratch = std::getenv(kScratchVar);
    if (scratch == nullptr) {
        if (run({"unshare", "-rm", "true"}, {}, true) != 0) {
            GTEST_SKIP() << "user and mount namespaces are not available here (unshare -rm failed): "
                            "walking into mounts is not tested";
        }
        const std::string dir = makeTemp("lumadex-mounts");
        ASSERT_FALSE(dir.empty());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_EQ(run({"unshare", "-rm", self_path(),
                       std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                      {std::string(kScratchVar) + "=" + dir}),
                  0)
            << "the run inside the namespace failed; its output is above";
        run({"rm", "-rf", dir});
        return;
    }

    const std::string t = std::string(scratch) + "/walk";
    mkdirs(t + "/plain");
    touch(t + "/plain/a.txt");
    // A memory file system, and one inside it.
    mountTmpfs(t + "/tmp1");
    touch(t + "/tmp1/b.txt");
    mountTmpfs(t + "/tmp1/inner");
    touch(t + "/tmp1/inner/c.txt");
    // A tmpfs mounted over a proc point: the tmpfs is what the folder shows.
    bindProc(t + "/over");
    mountTmpfs(t + "/over");
    touch(t + "/over/d.txt");
    // A proc point over a tmpfs: proc is what the folder shows, and it is never walked.
    mountTmpfs(t + "/under");
    touch(t + "/under/e.txt");
    bindProc(t + "/under");
    // A proc point hidden by a tmpfs mounted over its parent folder, which the table still lists.
    bindProc(t + "/hid/p");
    mountTmpfs(t + "/hid");
    mkdirs(t + "/hid/p");
    touch(t + "/hid/p/f.txt");
    QStringList expected{"a.txt", "b.txt", "c.txt", "d.txt", "f.txt"};
    // An overlay, where this kernel lets a user namespace mount one; its layers lie outside the walk.
    const std::string layers = std::string(scratch) + "/layers";
    for (const char* d : {"/lower", "/upper", "/work"}) {
        mkdirs(layers + d);
    }
    touch(layers + "/lower/g.txt");
    mkdirs(t + "/ovl");
    const std::string options =
        "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (mount("overlay", (t + "/ovl").c_str(), "overlay", 0, options.c_str()) == 0) {
        expected << "g.txt";
    } else {
        std::printf("overlay not mountable here (%s): that case is left out\n", strerror(errno));
    }
    expected.sort();

    const std::vector<std::string> skipped = platform::virtual_mount_points();
    EXPECT_TRUE(contains(skipped, t + "/under"));
    for (const char* entered : {"/tmp1", "/tmp1/inner", "/over", "/hid", "/hid/p", "/ovl"}) {
        EXPECT_FALSE(contains(skipped, t + entered)) << entered;
    }
    EXPECT_TRUE(contains(skipped, "/proc"));

    const qutils::CollectResult r = qutils::file_name_list(QString::fromStdString(t), {".txt"}, {});
    EXPECT_EQ(names(r), expected.join(QLatin1Char(' ')).toStdString());
    // Only the files above were met: nothing of the proc point over "under" was walked.
    EXPECT_EQ(r.all, expected.size());

    // The partitions of every-drive searches are still real local file systems only.
    const std::vector<std::string> parts = platform::local_partitions();
    for (const char* point : {"/tmp1", "/over", "/ovl"}) {
        EXPECT_FALSE(contains(parts, t + point)) << point;
    }
}
