// Folder listing with entry types, identities, resolved paths, atomic replacement and the mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/fs.h"

namespace {

// A scratch folder that lives as long as the object; each test has its own, so names cannot clash
// between tests.
class TempDir {
  public:
    TempDir() {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/lumadex-fs-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    // Joins the text as it stands, so spellings such as "link/" or "docs/../Docs" reach the tested
    // functions unchanged.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void touch(const std::string& path, const std::string& content = "x") {
    // The stream is a temporary, closed at the end of the statement, so the content is in the file
    // when touch returns.
    std::ofstream(path, std::ios::binary) << content;
}

// fstype of every mount point, from the kernel's table.
std::map<std::string, std::string> mountTypes() {
    std::map<std::string, std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, w, type;
        f >> id >> parent >> dev >> root >> point;
        // The number of optional fields after the mount options varies, and a lone "-" ends them.
        // In "25 1 8:1 / / rw shared:1 - ext4" the loop skips "rw" and "shared:1", and the next
        // word read is ext4.
        while (f >> w && w != "-") {
        }
        f >> type;
        out[point] = type;
    }
    return out;
}

}  // namespace

TEST(ListDir, ReportsEntryTypes) {
    TempDir d;
    touch(d / "file.txt");
    mkdir((d / "folder").c_str(), 0755);
    ASSERT_EQ(symlink((d / "folder").c_str(), (d / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink((d / "file.txt").c_str(), (d / "filelink").c_str()), 0);
    // symlink does not check its target, so this succeeds and leaves a dangling link, which is
    // expected to be listed as a File.
    ASSERT_EQ(symlink((d / "missing").c_str(), (d / "broken").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);

    // Starts with a leftover entry to show that list_dir replaces the content of the vector
    // instead of appending to it.
    std::vector<platform::DirEntry> entries{{"stale", platform::EntryType::File}};
    ASSERT_TRUE(platform::list_dir(d.path(), entries));
    std::map<std::string, platform::EntryType> got;
    for (const auto& e : entries) {
        got[e.name] = e.type;
    }
    using T = platform::EntryType;
    const std::map<std::string, T> expected{
        {"file.txt", T::File}, {"folder", T::Directory}, {"dirlink", T::LinkToDirectory},
        {"filelink", T::File}, {"broken", T::File},      {"pipe", T::File}};
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(platform::list_dir(d / "missing", entries));
    // A failed listing also empties the vector, so a caller cannot take the previous folder's
    // entries for this one's.
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::list_dir(d / "file.txt", entries));
}

TEST(Identity, SameObjectThroughLinksAndSpellings) {
    TempDir d;
    mkdir((d / "Docs").c_str(), 0755);
    mkdir((d / "docs").c_str(), 0755);
    ASSERT_EQ(symlink((d / "Docs").c_str(), (d / "link").c_str()), 0);
    EXPECT_TRUE(platform::same_file(d / "Docs", d / "link/"));
    EXPECT_TRUE(platform::same_file(d / "Docs/", d / "docs/../Docs"));
    EXPECT_FALSE(platform::same_file(d / "Docs", d / "docs")) << "case matters on this file system";
    // A missing path has no identity, so it is not even the same as itself.
    EXPECT_FALSE(platform::same_file(d / "gone", d / "gone"));
    EXPECT_FALSE(platform::file_id(d / "gone").has_value());
}

TEST(Paths, ResolvedAndAbsoluteForms) {
    TempDir d;
    mkdir((d / "real").c_str(), 0755);
    ASSERT_EQ(symlink((d / "real").c_str(), (d / "link").c_str()), 0);
    char buf[4096];
    // The expected paths start from the real location, as the temporary folder may itself be
    // reached through a link.
    const std::string base = realpath(d.path().c_str(), buf);
    EXPECT_EQ(platform::resolved_path(d / "link/"), base + "/real");
    // Neither x nor new exists: the link is resolved, "x/.." cancels out and the missing rest is
    // appended.
    EXPECT_EQ(platform::resolved_path(d / "link/./x/../new/file"), base + "/real/new/file");
    EXPECT_EQ(platform::resolved_path("/"), "/");
    EXPECT_EQ(platform::absolute_path("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(platform::absolute_path("/.."), "/");
    EXPECT_EQ(platform::absolute_path(d / "link/x"), d / "link/x") << "links are not followed";
}

TEST(ReplaceFile, ReplacesAtomically) {
    TempDir d;
    touch(d / "new", "new");
    touch(d / "old", "old");
    ASSERT_TRUE(platform::replace_file(d / "new", d / "old"));
    std::ifstream in(d / "old");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "new");
    std::string error;
    // The first call moved "new" away, so the second has no source. It must fail with a message
    // and leave "old" with its 3 bytes.
    EXPECT_FALSE(platform::replace_file(d / "new", d / "old", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform::file_size(d / "old"), 3u);
    EXPECT_FALSE(platform::file_size(d / "new", &error).has_value());
}

TEST(Mounts, PartitionsAreRealLocalFileSystemsRootFirst) {
    const auto parts = platform::local_partitions();
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front(), "/");
    const auto types = mountTypes();
    for (const std::string& p : parts) {
        EXPECT_EQ(std::count(parts.begin(), parts.end(), p), 1) << p;
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        // The root is exempt because it may itself be an overlay, as in a container.
        if (p != "/") {
            for (const char* pseudo :
                 {"proc", "sysfs", "tmpfs", "devtmpfs", "cgroup", "cgroup2", "squashfs", "overlay"}) {
                // at() throws for a partition that the kernel's table does not list, which fails
                // the test as well.
                EXPECT_NE(types.at(p), pseudo) << p;
            }
        }
    }
    const auto pseudo = platform::virtual_mount_points();
    // Checked only where /proc is mounted.
    if (types.count("/proc") != 0) {
        EXPECT_NE(std::find(pseudo.begin(), pseudo.end(), "/proc"), pseudo.end());
    }
    EXPECT_EQ(std::find(pseudo.begin(), pseudo.end(), "/"), pseudo.end());
    EXPECT_TRUE(platform::process_exists(getpid()));
}
