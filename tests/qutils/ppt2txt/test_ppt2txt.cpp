// The .ppt reader: the slide text of presentations written by LibreOffice and Apache POI, a second
// save appended to a first, damaged and hostile files (refused with a reason, never a crash), and the
// route that reads a .ppt without starting the office application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"
#include "qutils/ole2/compound.h"
#include "qutils/ole2/olefile.h"
#include "qutils/ppt2txt/ppt2txt.h"
#include "qutils/ppt2txt/pptrecords.h"

namespace {

using namespace office_test;
using qutils::ExtractError;
using qutils::ppt2txt::ppt2txt;
namespace records = qutils::ppt2txt::records;
using testing::HasSubstr;

const std::string kPpt = std::string(LUMADEX_FIXTURES) + "/ppt/";
const std::string kDigest = "0123456789abcdef0123456789abcdef";

// What the .pptx route writes for the same slides (tests/qutils/com compares with the office way).
const std::string kDeckText =
    "\n第1页\n演示文稿标题 deck-title-3301\n第一个要点 first-point-1102\n第二个要点：全文检索\n"
    "两端有空格的段落 padded-2204\n换行之前 before-break\n换行之后 after-break\n制表\ttab-5507\n"
    "\n第2页\n表格页 table-slide-4406\n名称\n数量\n备注\n苹果 cell-apple-7781\n42\n香蕉 "
    "cell-banana-7782\n末格\n"
    "\n第3页\n外层组 outer-group-6601\n内层组 inner-group-6602\n最内层 innermost-6603\n旁边 beside-6604\n"
    "自选图形 custom-shape-6605\n"
    "\n第4页\n"
    "\n第5页\n结束语 closing-5505\n谢谢 thanks-5506";

struct Streams {
    std::string user, document;
};

Streams streams_of(const std::string& path) {
    const auto file = qutils::ole2::OleFile::open(path);
    return {file.read("Current User"), file.read("PowerPoint Document")};
}

std::uint32_t u32(const std::string& s, std::size_t i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = v << 8 | static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
    }
    return v;
}

void put_u32(std::string& s, std::size_t i, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        s[i + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k) & 0xFF);
    }
}

std::string record(std::uint16_t version_instance, std::uint16_t type, const std::string& body) {
    std::string r(8, '\0');
    r[0] = static_cast<char>(version_instance & 0xFF);
    r[1] = static_cast<char>(version_instance >> 8);
    r[2] = static_cast<char>(type & 0xFF);
    r[3] = static_cast<char>(type >> 8);
    put_u32(r, 4, static_cast<std::uint32_t>(body.size()));
    return r + body;
}

std::string slides(const Streams& s, std::size_t limit = qutils::kTextLimit) {
    return records::slides_text(s.user, s.document, limit);
}

TEST(Ppt2txt, SlideTextOfRealWritersInTheShapeOfThePptxRoute) {
    EXPECT_EQ(ppt2txt(kPpt + "deck.ppt"), kDeckText);
    // Apache POI keeps Latin-1 text in byte atoms and nests a table's cells in a group.
    EXPECT_EQ(ppt2txt(kPpt + "poi.ppt"),
              "\n第1页\n另一个写入程序 poi-title-2201\n第一段 poi-para-2202\n第二段 poi-para-2203"
              "\n\n第2页\n表头 poi-cell-3301\n数量\n苹果\npoi-cell-3304"
              "\n\n第3页\n外层 poi-group-4401\n内层 poi-group-4402");
}

TEST(Ppt2txt, NotesAndMasterTemplateTextAreLeftOut) {
    const std::string text = ppt2txt(kPpt + "deck.ppt");
    for (const char* absent : {"notes-only-9913", "empty-notes-8814", "Click to edit", "*"}) {
        EXPECT_THAT(text, testing::Not(HasSubstr(absent)));
    }
}

TEST(Ppt2txt, TheNewestSaveWins) {
    // edited.ppt appends a save that replaces the first slide; the first save's slide is still in
    // the stream, but no longer part of the presentation.
    const std::string text = ppt2txt(kPpt + "edited.ppt");
    EXPECT_THAT(
        text,
        HasSubstr("\n第1页\n演示文稿标题 deck-title-3301\n第一个要点 first-point-1102\n第二个要点：全文检索\n"
                  "第二次保存的文字 saved-22055\n"));
    EXPECT_THAT(text, testing::Not(HasSubstr("padded-2204")));
    EXPECT_THAT(text, HasSubstr("\n第5页\n结束语 closing-5505"));
}

TEST(Ppt2txt, DamagedFilesAreRefusedWithTheirReason) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"damaged-cycle.ppt", "成环"},
        {"damaged-persist.ppt", "超出数据流"},
        {"damaged-reclen.ppt", "超出所在范围"},
        {"damaged-user.ppt", "记录头被截断"},
        {"damaged-cut.ppt", "无法读取 ppt 演示文稿"},
        {"../office_fallback/memo.wps", "没有 PowerPoint Document 数据流"},
        {"../office/libreoffice.docx", "不是 OLE2 复合文档"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            ppt2txt(kPpt + c.file);
            ADD_FAILURE() << "read";
        } catch (const ExtractError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
            EXPECT_THAT(e.what(), HasSubstr(c.file));
        }
    }
}

TEST(Ppt2txt, HostileStreamsAreRefused) {
    const Streams good = streams_of(kPpt + "deck.ppt");
    const std::uint32_t edit = u32(good.user, 16);

    Streams encrypted = good;
    put_u32(encrypted.user, 12, 0xF3D1C4DF);
    EXPECT_THROW(slides(encrypted), records::Encrypted);

    Streams wrong_token = good;
    put_u32(wrong_token.user, 12, 0x12345678);
    EXPECT_THROW(slides(wrong_token), records::Failure);

    // A user edit whose previous save is the one after it: a cycle of two.
    Streams two_cycle = good;
    const std::string edit_record = good.document.substr(edit, 8 + u32(good.document, edit + 4));
    const auto second = static_cast<std::uint32_t>(two_cycle.document.size());
    two_cycle.document += edit_record;
    put_u32(two_cycle.document, second + 8 + 8, edit);
    put_u32(two_cycle.document, edit + 8 + 8, second);
    put_u32(two_cycle.user, 16, second);
    EXPECT_THROW(slides(two_cycle), records::Failure);

    // A persist directory entry that claims more offsets than its record holds.
    Streams many = good;
    const std::uint32_t directory = u32(good.document, edit + 8 + 12);
    put_u32(many.document, directory + 8, u32(good.document, directory + 8) | 0xFFF00000u);
    EXPECT_THROW(slides(many), records::Failure);

    // The text limit is checked before a text grows past it.
    EXPECT_THROW(slides(good, 64), records::TooLarge);

    // Every prefix of the streams is refused or read, never a crash or a hang.
    for (std::size_t cut = 0; cut < good.document.size(); cut += 7) {
        Streams s{good.user, good.document.substr(0, cut)};
        try {
            slides(s);
        } catch (const records::Failure&) {
        }
    }
    for (std::size_t cut = 0; cut < good.user.size(); ++cut) {
        EXPECT_THROW(slides({good.user.substr(0, cut), good.document}), records::Failure) << cut;
    }
}

// A presentation of `slide_count` slide list entries that all name one slide, whose text box sits
// inside `depth` nested groups.
Streams built(int slide_count, int depth) {
    std::string shapes = record(0x000F, 0xF004, record(0x000F, 0xF00D, record(0, 0x0FA8, "deep")));
    for (int i = 0; i < depth; ++i) {
        shapes = record(0x000F, 0xF003, shapes);
    }
    const std::string slide = record(0x000F, 0x03EE, record(0x000F, 0x040C, record(0x000F, 0xF002, shapes)));
    std::string list;
    for (int i = 0; i < slide_count; ++i) {
        std::string atom(20, '\0');
        put_u32(atom, 0, 2);
        list += record(0, 0x03F3, atom);
    }
    std::string doc = record(0x000F, 0x03E8, record(0x000F, 0x0FF0, list));
    const auto slide_at = static_cast<std::uint32_t>(doc.size());
    doc += slide;
    const auto directory_at = static_cast<std::uint32_t>(doc.size());
    std::string entries(12, '\0');
    put_u32(entries, 0, 1u | 2u << 20);  // ids 1 and 2: the document, the slide
    put_u32(entries, 4, 0);
    put_u32(entries, 8, slide_at);
    doc += record(0, 0x1772, entries);
    const auto edit_at = static_cast<std::uint32_t>(doc.size());
    std::string edit(28, '\0');
    put_u32(edit, 12, directory_at);
    put_u32(edit, 16, 1);
    doc += record(0, 0x0FF5, edit);
    std::string user(20, '\0');
    put_u32(user, 0, 0x14);
    put_u32(user, 4, 0xE391C05F);
    put_u32(user, 8, edit_at);
    return Streams{record(0, 0x0FF6, user), doc};
}

// PowerPoint keeps the text of a slide's placeholders in the slide list, and the placeholder shapes
// refer to it by index (OutlineTextRefAtom); a text no shape refers to is still the slide's.
TEST(Ppt2txt, PlaceholderTextKeptInTheSlideListIsReadWhereItsShapeStands) {
    const auto utf16 = [](const std::u16string& text) {
        std::string bytes;
        for (const char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    };
    const auto header = [](std::uint32_t kind) {
        std::string body(4, '\0');
        put_u32(body, 0, kind);
        return record(0, 0x0F9F, body);
    };
    const auto ref = [](std::uint32_t index) {
        std::string body(4, '\0');
        put_u32(body, 0, index);
        return record(0, 0x0F9E, body);
    };
    const auto shape = [](const std::string& box) {
        return record(0x000F, 0xF004, record(0x000F, 0xF00D, box));
    };
    // The list: a title, a body of two paragraphs with a line break and a surrogate pair, a text
    // without a shape.
    std::string atom(20, '\0');
    put_u32(atom, 0, 2);
    const std::string list = record(0, 0x03F3, atom) + header(0) +
                             record(0, 0x0FA0, utf16(u"标题 ppt-title")) + header(1) +
                             record(0, 0x0FA0, utf16(u"第一段\r  第二\x0b行 \U0002000B  ")) + header(4) +
                             record(0, 0x0FA8, "orphan text");
    // The slide: a text box of its own, then the body and the title placeholders.
    const std::string shapes = record(0x000F, 0xF003,
                                      shape(header(4) + record(0, 0x0FA8, "box \xE9t\xE9")) + shape(ref(1)) +
                                          shape(ref(0)) + shape(ref(7)));
    const std::string slide = record(0x000F, 0x03EE, record(0x000F, 0x040C, record(0x000F, 0xF002, shapes)));
    std::string doc = record(0x000F, 0x03E8, record(0x000F, 0x0FF0, list));
    const auto slide_at = static_cast<std::uint32_t>(doc.size());
    doc += slide;
    const auto directory_at = static_cast<std::uint32_t>(doc.size());
    std::string entries(12, '\0');
    put_u32(entries, 0, 1u | 2u << 20);
    put_u32(entries, 8, slide_at);
    doc += record(0, 0x1772, entries);
    const auto edit_at = static_cast<std::uint32_t>(doc.size());
    std::string edit(28, '\0');
    put_u32(edit, 12, directory_at);
    put_u32(edit, 16, 1);
    doc += record(0, 0x0FF5, edit);
    std::string user(20, '\0');
    put_u32(user, 0, 0x14);
    put_u32(user, 4, 0xE391C05F);
    put_u32(user, 8, edit_at);
    EXPECT_EQ(slides({record(0, 0x0FF6, user), doc}),
              "\n第1页\nbox \u00e9t\u00e9\n第一段\n第二\n行 \U0002000B\n标题 ppt-title\norphan text");
}

TEST(Ppt2txt, DeepGroupsAndSharedSlidesAreRefused) {
    EXPECT_EQ(slides(built(1, 3)), "\n第1页\ndeep");
    const struct {
        int slides, depth;
        const char* reason;
    } cases[] = {{1, 200, "嵌套过深"}, {20, 1, "重叠"}};
    for (const auto& c : cases) {
        try {
            slides(built(c.slides, c.depth));
            ADD_FAILURE() << c.reason;
        } catch (const records::Failure& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
}

TEST(Ppt2txt, TrimIsThePptxRoutesTrim) {
    EXPECT_EQ(records::trim("\t\u3000 a b\u00a0\x1c\n"), "a b");
    EXPECT_EQ(records::trim("\u3000\u2029"), "");
    EXPECT_EQ(records::trim("中文"), "中文");
}

// The compound-file reader of the build without libgsf reads every stream as libgsf does, and
// refuses what libgsf refuses or would read past.
TEST(Compound, ReadsTheStreamsLibgsfReads) {
    const std::string fixtures = LUMADEX_FIXTURES;
    const std::vector<std::string> files = {kPpt + "deck.ppt",
                                            kPpt + "poi.ppt",
                                            kPpt + "edited.ppt",
                                            kPpt + "memo.wps",
                                            kPpt + "ledger.et",
                                            fixtures + "/xls/sst-continue.xls",
                                            fixtures + "/xls/biff5.xls",
                                            fixtures + "/xls/rows-65536.xls",
                                            fixtures + "/office/rejoin.doc"};
    const char* names[] = {"Current User", "PowerPoint Document",    "WordDocument", "1Table",   "Workbook",
                           "Book",         "\x05SummaryInformation", "Pictures",     "NoSuchOne"};
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto gsf = qutils::ole2::OleFile::open(path);
        const qutils::ole2::Compound own(read_file(path));
        std::size_t found = 0;
        for (const char* name : names) {
            SCOPED_TRACE(name);
            ASSERT_EQ(own.has(name), gsf.has(name));
            if (gsf.has(name)) {
                ++found;
                EXPECT_EQ(own.read(name), gsf.read(name));
            } else {
                EXPECT_THROW(own.read(name), qutils::ole2::Failure);
            }
        }
        EXPECT_GE(found, 1u);
    }
}

TEST(Compound, DamagedContainersAreRefused) {
    EXPECT_THROW(qutils::ole2::Compound(read_file(kPpt + "damaged-cut.ppt")), qutils::ole2::Failure);
    EXPECT_THROW(qutils::ole2::Compound(std::string(4096, '\0')), qutils::ole2::Failure);
    // Every header and directory byte set to 0xFF or 0 in turn: refused or read, never past the bytes.
    const std::string good = read_file(kPpt + "damaged-persist.ppt");
    for (std::size_t i = 0; i < 512; ++i) {
        for (const char value : {'\xFF', '\0', '\x01'}) {
            std::string bytes = good;
            bytes[i] = value;
            try {
                const qutils::ole2::Compound c(bytes);
                for (const char* name : {"Current User", "PowerPoint Document"}) {
                    if (c.has(name)) {
                        c.read(name);
                    }
                }
            } catch (const qutils::ole2::Failure&) {
            }
        }
    }
}

class PptRouteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("LUMADEX_FAKE_OFFICE_DIR", dir_.path().c_str(), 1);
        write_file(dir_ / "mode", "ok");
        platform::set_office_helper_command({LUMADEX_FAKE_OFFICE});
        platform::set_office_start_limit(10);
    }
    void TearDown() override {
        qutils::KillAllOffice();
        platform::set_office_helper_command({});
        platform::set_office_start_limit(120);
    }
    std::size_t starts() const { return lines_of(dir_ / "starts").size(); }

    TempDir dir_;
};

TEST_F(PptRouteTest, APresentationIsReadWithoutStartingTheOfficeApplication) {
    EXPECT_EQ(qutils::get_text({}, {}, ".ppt", kPpt + "deck.ppt", kDigest, dir_.path(), "antiword", 30),
              kDeckText);
    EXPECT_EQ(qutils::get_library_text({}, {}, ".ppt", kPpt + "poi.ppt", "antiword").substr(0, 8), "\n第1页");
    EXPECT_EQ(starts(), 0u) << "no office process was started";
    EXPECT_TRUE(platform::office_process_groups().empty());
}

TEST_F(PptRouteTest, AFileTheReaderRefusesTakesTheOfficeWay) {
    // The stand-in office answers with a copy that is no presentation: what matters is that it was
    // asked, after the reader's failure.
    EXPECT_THROW(
        qutils::get_text({}, {}, ".ppt", kPpt + "damaged-cycle.ppt", kDigest, dir_.path(), "antiword", 30),
        std::exception);
    EXPECT_EQ(starts(), 1u);
    try {
        qutils::get_library_text({}, {}, ".ppt", kPpt + "damaged-cycle.ppt", "antiword");
        ADD_FAILURE() << "read";
    } catch (const qutils::NeedsOfficeWay& e) {
        EXPECT_THAT(e.what(), HasSubstr("成环"));
    }
}

}  // namespace
