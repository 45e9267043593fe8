// Text recognition: pictures (PNG, EXIF-turned JPEG, upside-down scan, multi-page TIFF), image-only
// and mixed PDFs, the skipped and unreadable pictures, the entry's version line and writing, and the
// CJK blank rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qutils/ocr/exif.h"
#include "qutils/ocr/ocr.h"

namespace ocr = qutils::ocr;

namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/ocr/" + name;
}

// Keeps the dot, so "text.png" gives ".png", the form the recogniser's suffix argument takes. It
// also works on a full path, because the search runs from the end. A name without a dot would make
// substr throw.
std::string suffix_of(const std::string& name) {
    return name.substr(name.rfind('.'));
}

// Returns the whole entry, version line included, so tests that look at recognised text pass it
// through entry_body first. The empty list means no extra image types, and the page deadline and
// cancel flag keep their defaults.
std::string recognise(const std::string& name) {
    return ocr::recognise_document(fixture(name), suffix_of(name), {});
}

// Blanks out, so that a word is found however recognition spaced it.
std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Both sides are squeezed, so "invoice number 4711" is found as "invoicenumber4711", even when the
// text breaks across lines. That makes it blind to blanks: tests about spacing must call find on
// the body directly.
bool has(const std::string& text, const std::string& word) {
    return squeezed(text).find(squeezed(word)) != std::string::npos;
}

// Owns a fresh directory for one test and deletes it with everything inside when the scope ends,
// also when an ASSERT returns early.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char name[] = "/tmp/lumadex-ocr-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(Ocr, EveryEntryStartsWithTheCurrentVersionLine) {
    const std::string entry = recognise("text.png");
    const std::string first = entry.substr(0, entry.find('\n'));
    EXPECT_EQ(first, ocr::version_line());
    EXPECT_TRUE(ocr::first_line_is(first, ocr::version_line()));
    // Entries are stored with CRLF line ends, so a first line cut at the newline still carries
    // "\r" and must count as current. A trailing blank, checked below, must not.
    EXPECT_TRUE(ocr::first_line_is(first + "\r", ocr::version_line()));
    EXPECT_NE(first.find("tesseract="), std::string::npos);
    // The version line must not report a component as missing. Otherwise the comparisons here
    // would pass on a machine that cannot recognise anything.
    EXPECT_EQ(first.find("missing"), std::string::npos) << first;
    EXPECT_FALSE(ocr::first_line_is("", ocr::version_line()));
    EXPECT_FALSE(ocr::first_line_is("#lumadex-ocr 0 tesseract=4.1.1 chi_sim=1@1 eng=1@1 osd=1@1",
                                    ocr::version_line()));
    EXPECT_FALSE(ocr::first_line_is(first + " ", ocr::version_line()));
}

TEST(Ocr, PicturesAreRecognisedWithTheirWords) {
    struct Case {
        const char* file;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"text.png", {"年度预算报告", "Quarterly budget"}},
        // Stored turned; its EXIF orientation says how to show it.
        {"exif-rotated.jpg", {"会议纪要", "Meeting minutes"}},
        // Upside down without any tag: the orientation detector turns it.
        {"upside-down.png", {"倒置", "方向识别", "upside down", "合同编号"}},
    };
    for (const Case& c : cases) {
        const std::string body = ocr::entry_body(recognise(c.file));
        for (const char* word : c.words) {
            EXPECT_TRUE(has(body, word)) << c.file << " lacks " << word << ":\n" << body;
        }
        EXPECT_EQ(body.find("第1页"), std::string::npos) << c.file << ": one picture has no page lines";
    }
}

TEST(Ocr, ChineseWordsComeOutWithoutBlanksBetweenCharacters) {
    const std::string body = ocr::entry_body(recognise("text.png"));
    // Uses find and not has(), which would strip the very blanks this test is about.
    EXPECT_NE(body.find("预算报告"), std::string::npos) << body;
}

// Searched as the user types them, without squeezing: the product's search is a plain substring test.
TEST(Ocr, ChineseWordsBetweenEnglishOnesComeOutAsChinese) {
    const std::string body = ocr::entry_body(recognise("words-between.png"));
    for (const char* word : {"服务流程", "审计", "财务", "方案", "培训", "部署", "青松", "technology testing",
                             "meeting market", "ember harbor", "plan channel"}) {
        EXPECT_NE(body.find(word), std::string::npos) << word << ":\n" << body;
    }
}

TEST(Ocr, ExifOrientationIsReadAndBadBlocksGiveNone) {
    // 6 is the EXIF value for a picture that needs a quarter turn clockwise to stand upright. 1
    // means upright and is also the answer for a picture without the tag, a damaged one or a
    // missing file, so callers need no error path.
    EXPECT_EQ(ocr::exif_orientation(fixture("exif-rotated.jpg")), 6);
    EXPECT_EQ(ocr::exif_orientation(fixture("text.png")), 1);
    EXPECT_EQ(ocr::exif_orientation(fixture("truncated.png")), 1);
    EXPECT_EQ(ocr::exif_orientation("/nonexistent/picture.jpg"), 1);

    // An EXIF block whose IFD offset points past its end, and one cut inside its entry table.
    TempDir dir;
    // Lengths are given explicitly because the blocks contain zero bytes. The first is
    // little-endian with an IFD offset of 0x7fffffff. The second is big-endian with its IFD at
    // offset 8, claims five entries, and ends four bytes into the first one, after the orientation
    // tag 0x0112 and its type.
    const std::vector<std::string> bodies = {
        std::string("II*\0\xff\xff\xff\x7f", 8),
        std::string("MM\0*\0\0\0\x08\0\x05\x01\x12\0\x03", 14),
    };
    for (const std::string& tiff : bodies) {
        std::string jpeg("\xff\xd8\xff\xe1", 4);
        // The JPEG segment length counts its own two bytes and the six of "Exif\0\0" besides the
        // TIFF block, high byte first. The 8-byte block gives 16, written as 00 10; the 14-byte
        // one gives 22, written as 00 16.
        const std::size_t length = tiff.size() + 8;
        jpeg += char(length >> 8);
        jpeg += char(length & 0xff);
        jpeg += std::string("Exif\0\0", 6) + tiff + "\xff\xd9";
        const auto path = (dir.path / "bad.jpg").string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // it is read back.
        std::ofstream(path, std::ios::binary) << jpeg;
        EXPECT_EQ(ocr::exif_orientation(path), 1);
    }
}

TEST(Ocr, MultiPageTiffGetsAPageLineBeforeEachPage) {
    const std::string body = ocr::entry_body(recognise("two-pages.tiff"));
    const auto first = body.find("第1页\n");
    const auto second = body.find("第2页\n");
    // These must be ASSERTs: with npos, the substr calls below would throw instead of showing the
    // body.
    ASSERT_NE(first, std::string::npos) << body;
    ASSERT_NE(second, std::string::npos) << body;
    // Looking between the two page lines proves that a word sits under its own page, not just
    // somewhere in the entry.
    EXPECT_TRUE(has(body.substr(first, second - first), "alpha")) << body;
    EXPECT_TRUE(has(body.substr(second), "omega")) << body;
}

TEST(Ocr, ImageOnlyPdfIsFoundByItsWords) {
    const std::string body = ocr::entry_body(recognise("scan.pdf"));
    EXPECT_TRUE(has(body, "扫描版发票")) << body;
    EXPECT_TRUE(has(body, "invoice number 4711")) << body;
    EXPECT_EQ(body.find("第1页"), std::string::npos) << "a one-page document has no page lines";
}

TEST(Ocr, OnlyTheScannedPageOfAMixedPdfIsRecognised) {
    const std::string body = ocr::entry_body(recognise("typed-then-scanned.pdf"));
    // rfind with position 0 tests for a prefix. The scanned page keeps its number in the document,
    // 2, although it is the only one recognised.
    EXPECT_EQ(body.rfind("第2页\n", 0), 0u) << body;
    EXPECT_TRUE(has(body, "Scanned appendix")) << body;
    EXPECT_EQ(body.find("第1页"), std::string::npos) << body;
    EXPECT_FALSE(has(body, "Typed cover")) << body;
}

TEST(Ocr, NothingToRecogniseGivesAnEntryWithAnEmptyBody) {
    // A picture under 32 x 32 pixels, and a PDF with its own text on every page.
    for (const std::string& path :
         {fixture("tiny.png"), std::string(LUMADEX_FIXTURES) + "/media/chinese.pdf"}) {
        // Nothing to recognise is a normal result: the entry is just the version line and a
        // newline, with no failure text, and so differs from an unreadable document.
        const std::string entry = ocr::recognise_document(path, suffix_of(path), {});
        EXPECT_EQ(entry, ocr::version_line() + "\n") << path;
    }
    // A document of some other kind is not read at all.
    EXPECT_EQ(ocr::recognise_document(fixture("text.png"), ".docx", {}), ocr::version_line() + "\n");
}

TEST(Ocr, UnreadableDocumentsGiveAFailureLineNotAnException) {
    TempDir dir;
    const auto fake_pdf = (dir.path / "fake.pdf").string();
    std::ofstream(fake_pdf) << "not a PDF at all";
    const struct {
        std::string path;
        std::string suffix;
    } cases[] = {
        {fixture("truncated.png"), ".png"},
        {fixture("text.png"), ".bmp"},  // the suffix does not decide how a picture is read
        {(dir.path / "missing.png").string(), ".png"},
        {fake_pdf, ".pdf"},
        {fixture("text.png"), ".pdf"},
    };
    for (const auto& c : cases) {
        std::string entry;
        // The assignment sits inside the macro so that the entry stays available for the checks
        // after it.
        ASSERT_NO_THROW(entry = ocr::recognise_document(c.path, c.suffix, {})) << c.path;
        const std::string body = ocr::entry_body(entry);
        if (c.suffix == ".bmp") {
            EXPECT_TRUE(has(body, "预算报告")) << body;
        } else {
            EXPECT_EQ(body.rfind("识别失败（", 0), 0u) << c.path << ": " << body;
            // A failure of the whole document is a single line, so the body holds no newline.
            EXPECT_EQ(body.find('\n'), std::string::npos) << body;
        }
    }
}

// A PDF of `pages` empty pages of 5 x 5 points (21 pixels at 300 dpi: each one skipped as too small).
std::string tiny_pages_pdf(int pages) {
    // The object at index i gets number i + 1. The second is left empty here because the page tree
    // needs the list of its kids, which the loop below collects.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // Objects 1 and 2 are the catalog and the page tree, so pages start at 3: two pages give
        // "3 0 R 4 0 R ".
        kids += std::to_string(3 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the cross-reference table must
        // point at the first byte of "N 0 obj".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The count is one more than the objects because entry 0, the head of the free list, comes
    // first.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        // A cross-reference entry is exactly 20 bytes, including the blank before the newline, as
        // readers may seek by multiplication. The buffer of 24 leaves room for the closing zero.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(Ocr, PagesPastThreeHundredAreLeftWithANote) {
    TempDir dir;
    const auto path = (dir.path / "long.pdf").string();
    std::ofstream(path, std::ios::binary) << tiny_pages_pdf(301);
    // With every page skipped as too small, the note is all that remains in the body. Exactly 300
    // pages, below, must give no note, which fixes the limit on both sides.
    EXPECT_EQ(ocr::entry_body(ocr::recognise_document(path, ".pdf", {})), "（共 301 页，只识别了前 300 页）");
    std::ofstream(path, std::ios::binary) << tiny_pages_pdf(300);
    EXPECT_EQ(ocr::entry_body(ocr::recognise_document(path, ".pdf", {})), "");
}

TEST(Ocr, APictureClaimingAHugeSizeIsNotDecoded) {
    TempDir dir;
    const auto path = (dir.path / "huge.png").string();
    // A PNG header for 30000 x 30000 pixels (900 megapixels) and no pixel data worth the name.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\0\0\0\0", 29);
    // Completes the file with four zero bytes in the place of the header's checksum and an empty
    // IEND chunk. The refusal must therefore come from the claimed size, 0x7530 = 30000 each way,
    // which the message repeats.
    png += std::string("\0\0\0\0", 4) + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    std::ofstream(path, std::ios::binary) << png;
    EXPECT_EQ(ocr::entry_body(ocr::recognise_document(path, ".png", {})),
              "识别失败（图片太大（30000×30000 像素））");
}

TEST(Ocr, APageThatPassesItsDeadlineIsWrittenAsFailedAndTheRestGoesOn) {
    // The deadline counts per page: with one millisecond both pages fail, yet the second still
    // gets its own line. The message names the limit that was passed in.
    const std::string body = ocr::entry_body(
        ocr::recognise_document(fixture("two-pages.tiff"), ".tiff", {}, std::chrono::milliseconds(1)));
    EXPECT_NE(body.find("第1页：识别失败（超过 1 毫秒）"), std::string::npos) << body;
    EXPECT_NE(body.find("第2页：识别失败（超过 1 毫秒）"), std::string::npos) << body;
}

TEST(Ocr, CancellingRaisesSoThatNoEntryIsWritten) {
    // Set before the call, so the outcome does not depend on timing. Cancelling is an exception,
    // unlike unreadable documents, which come back as an entry that could be stored.
    std::atomic<bool> cancel{true};
    EXPECT_THROW(ocr::recognise_document(fixture("scan.pdf"), ".pdf", {}, ocr::kPageDeadline, &cancel),
                 ocr::Cancelled);
}

TEST(Ocr, EntriesAreWrittenWholeWithCrLfAndReadBackAsCurrent) {
    TempDir dir;
    const std::string digest = "0123456789abcdef0123456789abcdef";
    // Has page lines, an empty line and a failure line, and no newline at the end, so the
    // comparison below also shows that writing converts line ends without adding one.
    const std::string entry = ocr::version_line() + "\n第1页\n预算报告\n\n第2页：识别失败（超过 60 秒）";
    ocr::write_entry(dir.path.string(), digest, entry);
    const std::string path = ocr::entry_path(dir.path.string(), digest);
    EXPECT_EQ(path, dir.path.string() + "/.ocrtemp/" + digest);
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), ocr::version_line() + "\r\n第1页\r\n预算报告\r\n\r\n第2页：识别失败（超过 60 秒）");
    EXPECT_TRUE(ocr::entry_file_has_version(path, ocr::version_line()));
    // Reading back drops the version line and turns CRLF into plain newlines, which restores the
    // body as it was before writing.
    EXPECT_EQ(ocr::entry_body(read.str()), "第1页\n预算报告\n\n第2页：识别失败（超过 60 秒）");
    // Exactly one file may be in the folder, so writing must leave no temporary file beside the
    // entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / ".ocrtemp"), {}), 1);

    std::ofstream(path, std::ios::binary) << "#lumadex-ocr 0 tesseract=3\r\ntext";
    EXPECT_FALSE(ocr::entry_file_has_version(path, ocr::version_line()));
    // A file that does not exist counts as not current instead of raising an error.
    EXPECT_FALSE(ocr::entry_file_has_version(path + ".none", ocr::version_line()));

    // A data folder that cannot hold the .ocrtemp folder.
    const auto file = (dir.path / "plain-file").string();
    std::ofstream(file) << "x";
    EXPECT_ANY_THROW(ocr::write_entry(file, digest, entry));
}

TEST(Ocr, BlanksBetweenCjkAreRemovedAndOthersKept) {
    // A blank goes only when both neighbours are Chinese characters, kana or CJK punctuation, so
    // "2026 年 预算" loses just its second one. Tabs and the wide blank U+3000 count as blanks.
    // Hangul keeps its word spacing, blanks at either end or before a line break stay, and bytes
    // that are not UTF-8 pass through unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"预 算 报 告", "预算报告"},
        {"预  算\t报\u3000告", "预算报告"},
        {"预算 ， 报告 。", "预算，报告。"},
        {"（ 预算 ）", "（预算）"},
        {"他说 “ 你好 ”", "他说“你好”"},
        {"预算 report 报告", "预算 report 报告"},
        {"2026 年 预算", "2026 年预算"},
        {"budget report", "budget report"},
        {"한국어 문장", "한국어 문장"},
        {"ひら がな カタ カナ", "ひらがなカタカナ"},
        {"预算 \n报告", "预算 \n报告"},
        {"预算 ", "预算 "},
        {" 预算", " 预算"},
        {"𠀀 𠀁", "𠀀𠀁"},
        {"", ""},
        {"\xff \xfe", "\xff \xfe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ocr::remove_cjk_blanks(c.in), c.out) << c.in;
    }
}

// The second argument lists image types beyond the built-in ones, so ".webp" counts only when it
// is listed. Matching is case-sensitive, so suffixes must arrive in lower case.
TEST(Ocr, RecognisedTypesArePdfAndTheImageTypes) {
    EXPECT_TRUE(ocr::is_recognised_type(".pdf", {}));
    EXPECT_TRUE(ocr::is_recognised_type(".png", {}));
    EXPECT_TRUE(ocr::is_recognised_type(".tiff", {}));
    EXPECT_TRUE(ocr::is_recognised_type(".webp", {".webp"}));
    EXPECT_FALSE(ocr::is_recognised_type(".webp", {}));
    EXPECT_FALSE(ocr::is_recognised_type(".PNG", {}));
    EXPECT_FALSE(ocr::is_recognised_type(".docx", {".webp"}));
}
