// The office fallback through the real LibreOffice: formats that only the application reads, damaged
// packages it repairs, documents of other kinds under .doc, junk it must refuse, and the process
// group it runs in. Skipped where LibreOffice is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "office_test_support.h"
#include "platform/linux/office_linux.h"
#include "platform/office.h"
#include "qutils/com/com.h"
#include "qutils/doc2txt/doc2txt.h"
#include "qutils/et2txt/et2txt.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"
#include "qutils/ppt2txt/ppt2txt.h"

namespace {

using namespace office_test;

const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office_fallback/";
const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kNotADocument = "无法识别的文件内容：既不是该格式的文档，也不是文本：";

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

// The office way alone, for documents that a reader of ours would otherwise read.
std::string office_text_of(const std::string& suffix, const std::string& path, const std::string& cache) {
    return qutils::get_office_text(suffix, path, kDigest, cache, 60);
}

bool copy_left(const std::string& cache) {
    for (const char* ext : {".docx", ".xlsx", ".pptx"}) {
        if (exists(cache + "/" + kDigest + ext)) {
            return true;
        }
    }
    return false;
}

// Text in UTF-16 (little endian, with its byte order mark), as some editors save it.
std::string utf16_text(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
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
    ASSERT_NO_THROW(office_text_of(".wps", kFixtures + "memo.wps", cache_.path()));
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
    EXPECT_NO_THROW(text = office_text_of(".wps", odd_name, cache_.path()));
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

// Web systems export pages as .doc, users rename files: antiword rejects all of these, and the
// office way reads each as the Writer document LibreOffice makes of it (text, web or master).
TEST_F(OfficeFallbackTest, DocumentsOfOtherKindsUnderDocAreReadThroughTheOfficeWay) {
    const std::string utf16 = cache_ / "utf16.doc";
    write_file(utf16, utf16_text(u"UTF-16 文本 utf16-doc-2020\r\n第二行\r\n"));
    const struct {
        std::string path;
        std::vector<std::string> markers;
    } cases[] = {
        {kFixtures + "page.doc",
         {"网页导出的考勤表 page-doc-3141", "表格单元 cell-doc-5926"}},                     // Word's HTML
        {kFixtures + "export.doc", {"导出的网页", "export-doc-2718", "second paragraph"}},  // plain HTML
        {kFixtures + "master.doc", {"主控文档 master-doc-1123"}},
        {kFixtures + "letter.doc", {"尊敬的客户 letter-doc-1618", "此致敬礼"}},  // RTF
        {kFixtures + "report.doc", {"年度报告 report-doc-1414"}},                // DOCX
        {kFixtures + "notes.doc", {"会议笔记 notes-doc-1732", "second page", "copied from a terminal"}},
        {utf16, {"UTF-16 文本 utf16-doc-2020", "第二行"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        try {
            text = text_of(".doc", c.path, cache_.path());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        for (const std::string& marker : c.markers) {
            EXPECT_NE(text.find(marker), std::string::npos) << marker << " in:\n" << text;
        }
        EXPECT_EQ(text.find("<"), std::string::npos) << "no markup in the text:\n" << text;
        EXPECT_FALSE(copy_left(cache_.path()));
    }
    EXPECT_EQ(platform::office_process_groups().size(), 1u) << "none of them is a failure";
}

// Word 97 files LibreOffice wrote after a review (scripts/fixtures/word97.py): tracked changes, a
// comment, footnote and endnote, a text frame. Their comment once made LibreOffice abort inside the
// helper between the open and the save requests.
TEST_F(OfficeFallbackTest, ReviewedWord97DocumentsConvertThroughTheOfficeWay) {
    const std::string word97 = std::string(LUMADEX_FIXTURES) + "/word97/";
    const struct {
        std::string name;
        std::vector<std::string> markers;
    } cases[] = {
        {"review.doc", {"review-body-4471", "inserted-words", "frame-words", "footnote-words"}},
        {"review-emoji.doc",
         {"火箭 \xF0\x9F\x9A\x80 rocket-emoji \xF0\xA0\x80\x80 ext-b-char", "frame-words"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        try {
            text = qutils::doc2txt::doc2txt_win32(word97 + c.name, cache_ / (kDigest + ".docx"), 60);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        for (const std::string& marker : c.markers) {
            EXPECT_NE(text.find(marker), std::string::npos) << marker << " in:\n" << text;
        }
        EXPECT_FALSE(copy_left(cache_.path()));
    }
    EXPECT_EQ(platform::office_process_groups().size(), 1u) << "none of them is a failure";
}

// A LibreOffice that aborts during a conversion costs that document one error; the next document is
// converted by a fresh instance. The abort is the real one: the helper is made to load documents
// with a view again, as it did when a comment's margin window ended LibreOffice.
TEST_F(OfficeFallbackTest, CrashOfLibreOfficeCostsOneErrorAndTheNextDocumentGetsAFreshInstance) {
    const std::string wrapper = cache_ / "helper_with_view.py";
    write_file(
        wrapper,
        "import importlib.util, sys\n"
        "spec = importlib.util.spec_from_file_location('helper', '" LUMADEX_OFFICE_HELPER
        "')\n"
        "helper = importlib.util.module_from_spec(spec)\n"
        "spec.loader.exec_module(helper)\n"
        "def load_with_view(self, url, props):\n"
        "    return self.desktop.loadComponentFromURL(url, '_blank', 0, helper.property_values(**props))\n"
        "helper.Office.load_model = load_with_view\n"
        "helper.main(sys.argv)\n");
    platform::set_office_helper_command(
        {exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", wrapper});
    const std::string word97 = std::string(LUMADEX_FIXTURES) + "/word97/";
    ASSERT_NO_THROW(text_of(".wps", kFixtures + "memo.wps", cache_.path()));
    const std::vector<int> first = platform::office_process_groups();
    ASSERT_EQ(first.size(), 1u);
    try {
        qutils::doc2txt::doc2txt_win32(word97 + "review.doc", cache_ / (kDigest + ".docx"), 60);
        GTEST_SKIP() << "this LibreOffice has its user interface and survives the margin windows";
    } catch (const platform::OfficeError& e) {
        EXPECT_NE(std::string(e.what()).find(word97 + "review.doc"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(platform::office_process_groups().empty()) << "the crashed instance is ended";
    std::string text;
    EXPECT_NO_THROW(text = text_of(".wps", kFixtures + "memo.wps", cache_.path()));
    EXPECT_NE(text.find("memo-wps-7731"), std::string::npos);
    const std::vector<int> again = platform::office_process_groups();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], first[0]);
}

// Where the Writer export to .docx is missing, a word-processing document comes back as its text.
TEST_F(OfficeFallbackTest, WriterDocumentWithoutADocxExportGivesItsText) {
    platform::set_office_helper_command({exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                         LUMADEX_OFFICE_HELPER, "--docx-filter", "No Such Export Filter"});
    const auto rejecting = [](const std::string& path) -> std::string {
        throw std::runtime_error("the reader got a copy, not the text: " + path);
    };
    const struct {
        std::string name;
        std::string marker;
    } cases[] = {
        {"page.doc", "表格单元 cell-doc-5926"},        // web
        {"master.doc", "主控文档 master-doc-1123"},    // master
        {"letter.doc", "尊敬的客户 letter-doc-1618"},  // text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = cache_ / (kDigest + ".docx");
        std::string text;
        try {
            text = qutils::com::watchdog_convert(qutils::com::Getter::Word, kFixtures + c.name, copy, 60,
                                                 rejecting);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_NE(text.find(c.marker), std::string::npos) << text;
        EXPECT_NE(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte order mark in the text";
        EXPECT_FALSE(exists(copy));
    }
}

// Random bytes under an office suffix: LibreOffice would take them in as plain text or CSV and
// make pages of junk of them. Refused after the reader's failure has been logged.
TEST_F(OfficeFallbackTest, BinaryJunkUnderAnOfficeSuffixIsRefused) {
    std::mt19937 random(20240611);
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random() & 0xFF);
    }
    // No NUL byte, but one control character in twelve: no text has that many.
    std::string controls;
    for (int i = 0; i < 2000; ++i) {
        controls += (i % 12 == 0) ? '\x01' : static_cast<char>('a' + i % 26);
    }
    const struct {
        std::string name;
        std::string content;
    } cases[] = {
        {"junk.doc", junk},  {"junk.docx", junk},        {"junk.xls", junk}, {"junk.xlsx", junk},
        {"junk.pptx", junk}, {"controls.doc", controls}, {"junk.ppt", junk}, {"junk.et", junk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = cache_ / c.name;
        write_file(path, c.content);
        ::testing::internal::CaptureStderr();
        try {
            const std::string text = text_of(c.name.substr(c.name.rfind('.')), path, cache_.path());
            ADD_FAILURE() << "read as " << text.size() << " bytes of text";
        } catch (const platform::OfficeError& e) {
            EXPECT_EQ(e.what(), kNotADocument + path);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("尝试Win32转存:" + path), std::string::npos) << log;
        EXPECT_FALSE(copy_left(cache_.path()));
        EXPECT_TRUE(platform::office_process_groups().empty()) << "the failure path ends the application";
    }
}

// The non-empty lines of each slide of a text in the slide shape (headings LF 第N页).
std::vector<std::vector<std::string>> slides_of(const std::string& text) {
    std::vector<std::vector<std::string>> slides;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "第" + std::to_string(slides.size() + 1) + "页") {
            slides.emplace_back();
        } else if (!line.empty() && !slides.empty()) {
            slides.back().push_back(line);
        }
    }
    return slides;
}

// Our .ppt reader against the office way on the same files: every line the office way gives is in
// the same slide of the reader's text.
TEST_F(OfficeFallbackTest, ThePptReaderHasEveryLineOfTheOfficeWayInTheSameSlide) {
    const std::string ppt = std::string(LUMADEX_FIXTURES) + "/ppt/";
    for (const std::string& path :
         {ppt + "deck.ppt", ppt + "poi.ppt", ppt + "edited.ppt", kFixtures + "slides.ppt"}) {
        SCOPED_TRACE(path);
        std::string office, reader;
        ASSERT_NO_THROW(office = qutils::ppt2txt::ppt2txt_win32(path, cache_ / (kDigest + ".pptx"), 60));
        ASSERT_NO_THROW(reader = qutils::ppt2txt::ppt2txt(path));
        const auto office_slides = slides_of(office);
        const auto reader_slides = slides_of(reader);
        ASSERT_EQ(office_slides.size(), reader_slides.size()) << office << "\n----\n" << reader;
        std::size_t lines = 0;
        for (std::size_t i = 0; i < office_slides.size(); ++i) {
            for (const std::string& line : office_slides[i]) {
                ++lines;
                EXPECT_THAT(reader_slides[i], ::testing::Contains(line)) << "slide " << i + 1;
            }
        }
        EXPECT_GT(lines, 3u) << "the office way read the slides";
    }
}

// The .et reader gives the text the office way gives for the same workbooks.
TEST_F(OfficeFallbackTest, TheEtReaderGivesTheCsvOfTheOfficeWay) {
    for (const std::string& path :
         {std::string(LUMADEX_FIXTURES) + "/ppt/ledger.et", kFixtures + "ledger.et"}) {
        SCOPED_TRACE(path);
        std::string office;
        ASSERT_NO_THROW(office = qutils::et2txt::et2txt_win32(path, cache_ / (kDigest + ".xlsx"), 60));
        EXPECT_EQ(qutils::et2txt::et2txt(path), office);
    }
}

}  // namespace
