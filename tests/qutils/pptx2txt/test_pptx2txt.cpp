// The slide text of .pptx files: order, headings, trimming, tables, groups, and damaged packages.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/pptx2txt/pptx2txt.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/media/" + name;
}

struct Deck {
    const char* file;
    std::string text;
};

class SlideText : public ::testing::TestWithParam<Deck> {};

TEST_P(SlideText, MatchesExactly) {
    EXPECT_EQ(qutils::pptx2txt::pptx2txt(fixture(GetParam().file)), GetParam().text);
}

// slides.pptx stores its slide parts as slide2, slide3, slide1 and lists them in that order, so the
// headings follow the presentation, not the part names. Slide 1 holds a paragraph of blanks, blanks
// around text, a line break, a picture and text in a group inside a group; its speaker notes, the
// layout and the master carry text that must not appear. Slide 2 is a table with empty cells and a cell
// of two paragraphs. The LibreOffice copies are the same decks re-saved by LibreOffice.
const std::string kSlidesText =
    "\n第1页\n标题 一\nsurrounded\nline\nbreak\n浅层文本\n深层文本"
    "\n\n第2页\n甲\n乙\n丙\n丁\n戊"
    "\n\n第3页\n正文";
const std::string kEmptyText = "\n第1页\n\n第2页\n\n第3页";

INSTANTIATE_TEST_SUITE_P(Fixtures, SlideText,
                         ::testing::Values(Deck{"slides.pptx", kSlidesText},
                                           Deck{"slides-lo.pptx", kSlidesText},
                                           Deck{"empty3.pptx", kEmptyText},
                                           Deck{"empty3-lo.pptx", kEmptyText},
                                           // 100000 groups, one inside the other, around one text box.
                                           Deck{"deepgroups.pptx", "\n第1页\n最深处"}));

TEST(PptxDamaged, FailsWithClearError) {
    for (const char* name : {"truncated.pptx", "notzip.pptx", "bomb.pptx", "missing.pptx"}) {
        SCOPED_TRACE(name);
        try {
            qutils::pptx2txt::pptx2txt(fixture(name));
            ADD_FAILURE() << "no error";
        } catch (const qutils::ExtractError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(PptxTrim, UnicodeWhiteSpaceAndSeparators) {
    using qutils::pptx2txt::trim_white_space;
    EXPECT_EQ(trim_white_space(" \t\n\v\f\r\u00a0\u3000\u2003\u0085x  y\u001c\u001d\u001e\u001f"), "x  y");
    EXPECT_EQ(trim_white_space("\u3000 \u00a0"), "");
    EXPECT_EQ(trim_white_space(""), "");
    // Zero-width space and U+001B are not white space.
    EXPECT_EQ(trim_white_space("\u200bx\u001b"), "\u200bx\u001b");
}

}  // namespace
