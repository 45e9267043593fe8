// The slide text of .pptx files: order, headings, trimming, tables, groups, and damaged packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../zipfile/zipwriter.h"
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

// Small parts are parsed whole and large ones streamed; the text must not depend on which.
TEST(SlideTextStreamed, SameTextAsPartsReadWhole) {
    qutils::pptx2txt::Limits streamed;
    streamed.whole_part_limit = 0;
    for (const char* name :
         {"slides.pptx", "slides-lo.pptx", "empty3.pptx", "empty3-lo.pptx", "deepgroups.pptx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qutils::pptx2txt::pptx2txt_with_limits(fixture(name), streamed),
                  qutils::pptx2txt::pptx2txt(fixture(name)));
    }
}

TEST(SlideTextLimits, TextPastTheLimitIsRefused) {
    for (const std::uint64_t whole : {qutils::docx2txt_::kWholePartLimit, std::uint64_t(0)}) {
        qutils::pptx2txt::Limits limits;
        limits.whole_part_limit = whole;
        limits.text_limit = kSlidesText.size() - 1;
        EXPECT_THAT([&] { qutils::pptx2txt::pptx2txt_with_limits(fixture("slides.pptx"), limits); },
                    ::testing::ThrowsMessage<qutils::ExtractError>(::testing::HasSubstr("提取的文本超过")));
        limits.text_limit = kSlidesText.size();
        EXPECT_EQ(qutils::pptx2txt::pptx2txt_with_limits(fixture("slides.pptx"), limits), kSlidesText);
    }
}

// Decks written at run time: a real deck of 2 000 slides, and bombs of thousands of slides that are
// small compressed and inflate past what one package may.
class GeneratedDeck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("lumadex-pptx-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string text_box(const std::string& text) {
        return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"T\"/><p:cNvSpPr "
               "txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr/>"
               "<p:txBody><a:bodyPr/><a:p><a:r><a:t>" +
               text + "</a:t></a:r></a:p></p:txBody></p:sp>";
    }
    static std::string slide(const std::string& shapes) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld " + std::string(kNamespaces) +
               "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
    }

    // `count` slides; slide n's part is given by `part(n)` (as a shared blob, so that thousands of equal
    // slides are compressed once), its headers claiming `claimed` bytes unless that is negative.
    std::string deck(int count, const std::function<std::shared_ptr<const testzip::Blob>(int)>& part,
                     std::int64_t claimed = -1) {
        const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        std::string ids, rels;
        for (int n = 1; n <= count; ++n) {
            ids += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + std::to_string(n) + "\"/>";
            rels += "<Relationship Id=\"rId" + std::to_string(n) + "\" Type=\"" + rel +
                    "/slide\" Target=\"slides/slide" + std::to_string(n) + ".xml\"/>";
        }
        testzip::Writer writer;
        writer.add("_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" +
                       rel + "/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>");
        writer.add("ppt/presentation.xml", "<p:presentation " + std::string(kNamespaces) + "><p:sldIdLst>" +
                                               ids + "</p:sldIdLst></p:presentation>");
        writer.add("ppt/_rels/presentation.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                       rels + "</Relationships>");
        for (int n = 1; n <= count; ++n) {
            writer.add("ppt/slides/slide" + std::to_string(n) + ".xml", part(n), claimed);
        }
        const std::string path = (dir_ / "deck.pptx").string();
        writer.save(path);
        return path;
    }

    static constexpr const char* kNamespaces =
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    std::filesystem::path dir_;
};

TEST_F(GeneratedDeck, TwoThousandSlidesStillRead) {
    const std::string path = deck(2000, [](int n) {
        return std::make_shared<const testzip::Blob>(
            testzip::deflate(slide(text_box("幻灯片 " + std::to_string(n)))));
    });
    const std::string text = qutils::pptx2txt::pptx2txt(path);
    EXPECT_THAT(text, ::testing::StartsWith("\n第1页\n幻灯片 1\n\n第2页\n幻灯片 2\n"));
    EXPECT_THAT(text, ::testing::EndsWith("\n幻灯片 1999\n\n第2000页\n幻灯片 2000"));
}

// 5 000 slides of 130 KB: 650 MB inflated from about 5 MB.
TEST_F(GeneratedDeck, BombOfManySlidesIsRefused) {
    std::string shapes;
    for (int i = 0; i < 2000; ++i) {
        shapes += text_box("炸弹");
    }
    const auto bomb = std::make_shared<const testzip::Blob>(testzip::deflate(slide(shapes)));
    ASSERT_GT(bomb->size * 5000, 600u << 20);
    for (const std::int64_t claimed : {std::int64_t(-1), std::int64_t(1000)}) {
        SCOPED_TRACE(claimed < 0 ? "honest headers" : "headers claiming 1000 bytes a slide");
        const std::string path = deck(
            5000, [&](int) { return bomb; }, claimed);
        EXPECT_THAT([&] { qutils::pptx2txt::pptx2txt(path); },
                    ::testing::ThrowsMessage<qutils::ExtractError>(::testing::HasSubstr(path)));
        try {
            qutils::pptx2txt::pptx2txt(path);
        } catch (const qutils::ExtractError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(claimed < 0 ? "压缩炸弹" : "损坏"));
        }
    }
}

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
