// The office fallback through the real LibreOffice: formats that only the application reads, damaged
// packages it repairs, and the process group it runs in. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include "office_test_support.h"
#include "platform/office.h"
#include "qutils/com/com.h"
#include "qutils/killwindow.h"
#include "qutils/zipfile.h"

namespace {

using namespace office_test;
using qutils::com::Getter;
using qutils::com::watchdog_convert;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";

// The XML of every part of an Office Open XML copy, joined: enough to find the marker words without
// depending on the converters that read these formats.
std::string package_xml(const std::string& path) {
    qutils::ZipFile zip(path);
    std::string all;
    for (const std::string& name : zip.names()) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            all += zip.read(name);
        }
    }
    return all;
}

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

TEST_F(OfficeFallbackTest, ReadsFormatsOnlyTheApplicationOpensAndRepairsDamagedPackages) {
    const struct {
        const char* file;
        Getter getter;
        const char* copy;
        std::vector<std::string> markers;
    } cases[] = {
        {"slides.ppt", Getter::PowerPoint, "a.pptx", {"slides-ppt-4410", "closing-ppt-9902", "幻灯片标题"}},
        {"memo.wps", Getter::WpsWord, "b.docx", {"memo-wps-7731", "第二段"}},
        {"ledger.et", Getter::EtExcel, "c.xlsx", {"ledger-et-2208", "账目"}},
        {"damaged.docx", Getter::Word, "d.docx", {"damaged-docx-5521"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string copy = cache_ / c.copy;
        std::string xml;
        try {
            xml = watchdog_convert(c.getter, kFixtures + c.file, copy, 60, &package_xml);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        for (const std::string& marker : c.markers) {
            EXPECT_NE(xml.find(marker), std::string::npos) << marker;
        }
        EXPECT_FALSE(exists(copy));
    }
    EXPECT_EQ(platform::office_process_groups().size(), 1u) << "one instance serves every conversion";
}

TEST_F(OfficeFallbackTest, KillEndsTheWholeInstanceAndTheNextConversionStartsAnother) {
    const std::string copy = cache_ / "a.docx";
    ASSERT_NO_THROW(watchdog_convert(Getter::WpsWord, kFixtures + "memo.wps", copy, 60, &package_xml));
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

    ASSERT_NO_THROW(watchdog_convert(Getter::WpsWord, kFixtures + "memo.wps", copy, 60, &package_xml));
    const std::vector<int> again = platform::office_process_groups();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], groups[0]);
}

TEST_F(OfficeFallbackTest, FileTheApplicationCannotOpenFailsWithItsPath) {
    const std::string source = cache_ / "garbage.ppt";
    write_file(source, std::string(4096, '\x07'));
    const std::string copy = cache_ / "g.pptx";
    try {
        watchdog_convert(Getter::PowerPoint, source, copy, 60, &package_xml);
        ADD_FAILURE() << "expected a failure";
    } catch (const platform::OfficeError& e) {
        EXPECT_NE(std::string(e.what()).find(source), std::string::npos) << e.what();
    }
    EXPECT_FALSE(exists(copy));
    EXPECT_TRUE(platform::office_process_groups().empty());
}

}  // namespace
