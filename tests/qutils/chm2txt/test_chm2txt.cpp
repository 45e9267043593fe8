// CHM help files compiled by chmcmd: topics in the order of the table of contents, the rest after it in
// directory order, each in its own charset; damaged files.
#include <gtest/gtest.h>

#include <string>

#include "qutils/chm2txt/chm2txt.h"
#include "qutils/common.h"
#include "qutils/extract.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/chm/" + name;
}

TEST(Chm, TopicsInTheOrderOfTheTableOfContents) {
    EXPECT_EQ(qutils::get_text({}, {}, ".chm", fixture("help.chm"), "", "", "", 5),
              "使用方法：按下按钮。\n简介\n帮助文件的第一页：pellucid.\n目录里没有的页面");
}

TEST(Chm, WithoutTableOfContentsTopicsComeInDirectoryOrder) {
    // The directory of a CHM file is sorted by name.
    EXPECT_EQ(qutils::chm2txt::process(fixture("notoc.chm")),
              "目录里没有的页面\n简介\n帮助文件的第一页：pellucid.\n使用方法：按下按钮。");
}

// Control data that makes libchm divide by zero, loop or allocate gigabytes
// (tests/fixtures/fuzz/library/README) is refused before libchm opens the file.
TEST(Chm, ControlDataThatLibchmWouldTripOverIsRefused) {
    for (const char* file :
         {"libchm-window-size.chm", "libchm-reset-blocks.chm", "libchm-block-length.chm",
          "libchm-enumerate-loop.chm", "libchm-window-alloc.chm", "libchm-compressed-control.chm",
          "libchm-small-block.chm", "libchm-open-divide.chm", "libchm-entry-past-free.chm",
          "libchm-lzx-window.chm"}) {
        SCOPED_TRACE(file);
        try {
            qutils::chm2txt::process(std::string(LUMADEX_FIXTURES) + "/fuzz/library/" + file);
            ADD_FAILURE() << "no error";
        } catch (const qutils::ExtractError& e) {
            EXPECT_NE(std::string(e.what()).find("CHM 文件已损坏"), std::string::npos) << e.what();
        }
    }
}

TEST(Chm, DamagedFilesFailWithTheirName) {
    for (const char* file : {"not-chm.chm", "missing.chm", "truncated.chm"}) {
        SCOPED_TRACE(file);
        try {
            const std::string text = qutils::chm2txt::process(fixture(file));
            // A cut file may still give the topics that lie before the cut.
            EXPECT_STREQ(file, "truncated.chm") << text;
        } catch (const qutils::ExtractError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

}  // namespace
