// A search over a folder of mixed office files through the command-line front end: the office
// formats are found through LibreOffice, and no LibreOffice process of the run is left afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"

namespace {

using namespace office_test;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";

// Processes (not yet dead) whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text) {
    std::vector<int> found;
    for (const ProcessInfo& p : all_processes()) {
        const std::string cmdline = read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
        if (p.state != "Z" && cmdline.find(text) != std::string::npos) {
            found.push_back(p.pid);
        }
    }
    return found;
}

TEST(SearchOffice, MixedOfficeFolderIsSearchedAndNoLibreOfficeRemains) {
    std::string why;
    if (!platform::office_available(&why)) {
        GTEST_SKIP() << "LibreOffice is not usable here, office fallback not tested: " << why;
    }
    TempDir dir;
    const std::string docs = dir / "docs";
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(tmp);
    for (const char* name : {"slides.ppt", "memo.wps", "ledger.et", "damaged.docx"}) {
        std::filesystem::copy_file(kFixtures + name, docs + "/" + name);
    }
    write_file(docs + "/broken.ppt", std::string(2048, '\x07'));

    // The program's private LibreOffice folder goes below TMPDIR, so every process of the run names it.
    const std::string command = "TMPDIR='" + tmp + "' '" + LUMADEX_CLI + "' --home '" + (dir / "home") +
                                "' search --keyword 'ledger-et-2208' --types '.ppt;.wps;.et;.docx;' '" +
                                docs + "' >'" + (dir / "out") + "' 2>'" + (dir / "log") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "log");

    EXPECT_NE(read_file(dir / "out").find(docs + "/ledger.et"), std::string::npos)
        << read_file(dir / "out") << read_file(dir / "log");
    EXPECT_NE(read_file(dir / "log").find("error=1 "), std::string::npos) << read_file(dir / "log");
    EXPECT_TRUE(processes_mentioning(tmp).empty()) << "a LibreOffice process of the run is still there";
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(tmp, ec)) << "the private LibreOffice folder is removed at exit";
}

}  // namespace
