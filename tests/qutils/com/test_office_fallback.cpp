// The office fallback through the real LibreOffice: formats that only the application reads, damaged
// packages it repairs, and the process group it runs in. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/com/com.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"

namespace {

using namespace office_test;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";
const std::string kDigest = "0123456789abcdef0123456789abcdef";

class OfficeFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!platform::office_available(&why)) {
            GTEST_SKIP() << "LibreOffice is not usable here, office fallback not tested: " << why;
        }
        platform::set_office_helper_command(
            {exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", LUMADEX_OFFICE_HELPER});
        platform::set_office_start_limit(180);  // a first start on a loaded machine
    }
    void TearDown() override {
        qutils::KillAllOffice();
        platform::set_office_helper_command({});
    }

    TempDir cache_;
};

// What the search worker does for a cache miss: the dispatcher's route for the suffix.
std::string text_of(const std::string& suffix, const std::string& path, const std::string& cache) {
    return qutils::get_text({}, {}, suffix, path, kDigest, cache, "antiword", 60);
}

TEST_F(OfficeFallbackTest, RoutesReadFormatsOnlyTheApplicationOpensAndDamagedPackages) {
    // A file name with blanks, CJK, "%" and "#" must reach the application intact.
    const std::string odd_name = cache_ / "备忘 录 #1%20.wps";
    std::filesystem::copy_file(kFixtures + "memo.wps", odd_name);
    const struct {
        std::string suffix;
        std::string path;
        std::vector<std::string> markers;
    } cases[] = {
        {".ppt", kFixtures + "slides.ppt", {"幻灯片标题 slides-ppt-4410", "closing-ppt-9902"}},
        {".wps", kFixtures + "memo.wps", {"WPS 文字备忘录 memo-wps-7731", "第二段"}},
        {".wps", odd_name, {"memo-wps-7731"}},
        {".et", kFixtures + "ledger.et", {"账目", "苹果 ledger-et-2208", "42"}},
        // The .docx reader rejects a package without its central directory; the application
        // rebuilds it and the reader takes the copy.
        {".docx", kFixtures + "damaged.docx", {"修复的文档 damaged-docx-5521"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        try {
            text = text_of(c.suffix, c.path, cache_.path());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        for (const std::string& marker : c.markers) {
            EXPECT_NE(text.find(marker), std::string::npos) << marker << " in:\n" << text;
        }
        for (const char* ext : {".docx", ".xlsx", ".pptx"}) {
            EXPECT_FALSE(exists(cache_ / (kDigest + ext))) << "a success leaves no copy";
        }
    }
    EXPECT_EQ(platform::office_process_groups().size(), 1u) << "one instance serves every conversion";
}

TEST_F(OfficeFallbackTest, KillEndsTheWholeInstanceAndTheNextConversionStartsAnother) {
    ASSERT_NO_THROW(text_of(".wps", kFixtures + "memo.wps", cache_.path()));
    const std::vector<int> groups = platform::office_process_groups();
    ASSERT_EQ(groups.size(), 1u);
    bool office_in_group = false;
    for (const ProcessInfo& p : processes_in_group(groups[0])) {
        office_in_group = office_in_group || p.comm == "soffice.bin";
    }
    EXPECT_TRUE(office_in_group) << "LibreOffice runs inside the group that is tracked";

    qutils::KillAllOffice();
    EXPECT_TRUE(processes_in_group(groups[0]).empty());
    EXPECT_TRUE(platform::office_process_groups().empty());

    // The fresh instance starts under a locale without UTF-8; a CJK file name still reaches it.
    const std::string odd_name = cache_ / "中文 备忘.wps";
    std::filesystem::copy_file(kFixtures + "memo.wps", odd_name);
    const char* before = std::getenv("LC_ALL");
    const std::string saved = before ? before : "";
    ::setenv("LC_ALL", "C", 1);
    std::string text;
    EXPECT_NO_THROW(text = text_of(".wps", odd_name, cache_.path()));
    if (before) {
        ::setenv("LC_ALL", saved.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    EXPECT_NE(text.find("memo-wps-7731"), std::string::npos);
    const std::vector<int> again = platform::office_process_groups();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], groups[0]);
}

TEST_F(OfficeFallbackTest, FileTheApplicationCannotOpenFailsWithItsPath) {
    const std::string source = cache_ / "garbage.ppt";
    write_file(source, std::string(4096, '\x07'));
    try {
        text_of(".ppt", source, cache_.path());
        ADD_FAILURE() << "expected a failure";
    } catch (const platform::OfficeError& e) {
        EXPECT_NE(std::string(e.what()).find(source), std::string::npos) << e.what();
    }
    EXPECT_TRUE(platform::office_process_groups().empty()) << "the failure path ends the application";
}

}  // namespace
