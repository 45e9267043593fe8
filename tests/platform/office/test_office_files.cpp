// What a LibreOffice instance of the office way leaves outside its process group once it has been
// ended: the socket files it binds (LibreOffice puts its pipes in /tmp whatever TMPDIR says) and its
// temporary folders below the TMPDIR it was given. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"

namespace {

using namespace office_test;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";

// The paths of the Unix sockets that processes of group `pgid` have bound, found through their open
// files and the kernel's socket table, so that no naming rule of LibreOffice is assumed here.
std::set<std::string> sockets_bound_by_group(int pgid) {
    std::set<std::string> inodes;
    for (const ProcessInfo& p : all_processes()) {
        if (p.pgid != pgid) {
            continue;
        }
        const std::string fds = "/proc/" + std::to_string(p.pid) + "/fd";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (!ec && target.compare(0, 8, "socket:[") == 0) {
                inodes.insert(target.substr(8, target.size() - 9));
            }
        }
    }
    std::set<std::string> paths;
    std::istringstream table(read_file("/proc/net/unix"));
    std::string row;
    std::getline(table, row);  // the heading
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (!path.empty() && path[0] == '/' && inodes.count(inode) != 0) {
            paths.insert(path);
        }
    }
    return paths;
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// One conversion in a process of its own, which has a private folder of its own, and the end of its
// instance. Answers one line per socket file the instance had bound: "gone <path>" or "left <path>",
// or "error <text>".
std::vector<std::string> convert_and_end_in_child(const std::string& tmpdir) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {"error pipe"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::string report;
        try {
            std::set<std::string> bound;
            {
                auto app = platform::get_office_application(platform::OfficeApp::Word, nullptr);
                app->open(kFixtures + "memo.wps");
                app->save_as(tmpdir + "/copy.docx");
                app->close();
                const std::vector<int> groups = platform::office_process_groups();
                if (groups.size() == 1) {
                    bound = sockets_bound_by_group(groups[0]);
                }
            }
            platform::kill_all_office({}, nullptr);
            for (const std::string& path : bound) {
                report += (exists(path) ? "left " : "gone ") + path + "\n";
            }
        } catch (const std::exception& e) {
            report += std::string("error ") + e.what() + "\n";
        }
        platform::kill_all_office({}, nullptr);
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);  // the test's own state is the parent's to end
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(OfficeFiles, EndedInstancesLeaveNoSocketFileAndNoTemporaryFile) {
    std::string why;
    if (!platform::office_available(&why)) {
        GTEST_SKIP() << "LibreOffice is not usable here, office files not tested: " << why;
    }
    platform::set_office_helper_command(
        {exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", LUMADEX_OFFICE_HELPER});
    platform::set_office_start_limit(180);

    // The name of one pipe hangs on the private folder's random name; it takes a few folders, hence
    // a few processes, to show a wrong guess of it.
    TempDir tmp;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("process " + std::to_string(round));
        const std::string tmpdir = tmp / std::to_string(round);
        std::filesystem::create_directory(tmpdir);
        const std::vector<std::string> report = convert_and_end_in_child(tmpdir);
        std::size_t single_instance_pipes = 0;
        for (const std::string& line : report) {
            EXPECT_EQ(line.compare(0, 5, "gone "), 0) << line;
            single_instance_pipes += line.find("SingleOfficeIPC_") != std::string::npos;
        }
        EXPECT_EQ(single_instance_pipes, 1u) << "the pipes were found while the instance ran";
        EXPECT_GE(report.size(), 2u) << "that one and the one Lumadex connects through";

        std::filesystem::remove(tmpdir + "/copy.docx");
        const std::vector<std::string> left = entries_of(tmpdir);
        ASSERT_EQ(left.size(), 1u) << "only the private folder is below TMPDIR";
        EXPECT_EQ(left[0].compare(0, 15, "lumadex-office-"), 0) << left[0];
        EXPECT_TRUE(entries_of(tmpdir + "/" + left[0] + "/tmp").empty())
            << "LibreOffice's temporary files are gone";
    }
    platform::set_office_helper_command({});
}

}  // namespace
