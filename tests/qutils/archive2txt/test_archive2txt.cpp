// Archives as one document: members in archive order under their headings, names decoded, nested
// archives, failed members listed while the others count, and hostile archives (bombs, many members,
// an archive holding itself, members named outside the archive) stopped at their bounds.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qutils/archive2txt/archive2txt.h"
#include "qutils/common.h"
#include "qutils/extract.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    return std::string(LUMADEX_FIXTURES) + "/archive/" + name;
}

std::string suffix_of(const std::string& path) {
    const std::string name = fs::u8path(path).filename().u8string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0) {
        return ".gz";
    }
    return fs::u8path(path).extension().u8string();
}

// Through the dispatcher, as a search reads it: in-process, and as the extraction worker reads it.
std::string read(const std::string& path) {
    return qutils::get_text({}, {}, suffix_of(path), path, "d41d8cd98f00b204e9800998ecf8427e", "/nonexistent",
                            "", 5);
}
std::string read_library(const std::string& path) {
    return qutils::get_library_text({}, {}, suffix_of(path), path, "");
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// Every test runs with its own temporary folder, so that what a reader leaves there shows.
class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = fs::temp_directory_path() / ("archive-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(tmp_ / "tmp");
        old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (tmp_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        }
        fs::remove_all(tmp_);
    }
    // Nothing left in the temporary folder, and nothing beside the archives the test wrote.
    void expect_nothing_left() const {
        EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
        for (const auto& e : fs::recursive_directory_iterator(tmp_)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(e.is_directory() || name.find(".tar.gz") != std::string::npos ||
                        e.path().extension() == ".zip" || e.path().extension() == ".gz")
                << e.path();
        }
    }
    // A tar.gz archive (a .zip when `name` ends so) written with libarchive: `members` of (name, bytes).
    std::string write_archive(const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& members,
                              std::uint64_t zero_member = 0) const {
        const std::string path = (tmp_ / name).string();
        archive* a = archive_write_new();
        if (fs::path(name).extension() == ".zip") {
            archive_write_set_format_zip(a);
        } else {
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_gzip(a);
        }
        EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
        auto add = [&](const std::string& member, const std::string& data, std::uint64_t zeros) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, member.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(zeros ? zeros : data.size()));
            archive_write_header(a, e);
            if (zeros) {
                const std::string block(1 << 20, '\0');
                for (std::uint64_t done = 0; done < zeros; done += block.size()) {
                    archive_write_data(a, block.data(), block.size());
                }
            } else {
                archive_write_data(a, data.data(), data.size());
            }
            archive_entry_free(e);
        };
        if (zero_member) {
            add("zeros.txt", std::string(), zero_member);
        }
        for (const auto& m : members) {
            add(m.first, m.second, 0);
        }
        archive_write_close(a);
        archive_write_free(a);
        return path;
    }

    fs::path tmp_;
    std::string old_tmpdir_;
};

TEST_F(Archive, MembersInArchiveOrderUnderTheirHeadings) {
    const std::string expected =
        "【成员】说明.txt\n压缩包里的说明文字。\nSecond line.\n"
        "【成员】docs/报告.docx\n年度报告正文\nkeyword quillwort inside docx\n"
        "【成员】notes.md\n# Notes\nmarkdown member";
    EXPECT_EQ(read(fixture("sound.zip")), expected);
    EXPECT_EQ(read_library(fixture("sound.zip")), expected);
    expect_nothing_left();
}

TEST_F(Archive, EveryFormatAndItsNames) {
    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case& c : {
             // GBK names without the UTF-8 flag; a name neither UTF-8 nor GB18030 in the ZIP code page.
             Case{"gbk-names.zip",
                  "【成员】会议纪要.txt\n纪要内容\n【成员】资料/通知.txt\n通知正文\n"
                  "【成员】ÇΘtΘ-rΘsumΘ.txt\ncp437 member"},
             Case{"sound.rar",
                  "【成员】压缩文档.txt\nRAR 成员的文字\n【成员】readme.md\nrar markdown member"},
             Case{"sound.tar.gz",
                  "【成员】a.txt\n第一个成员\n【成员】b/c.json\n{\"key\": \"tar json member\"}"},
             Case{"sound.tgz", "【成员】a.txt\n第一个成员\n【成员】b/c.json\n{\"key\": \"tar json member\"}"},
             Case{"notes.txt.gz", "【成员】notes.txt\n单个压缩文件的文字。"},
         }) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(read(fixture(c.file)), c.text);
    }
    expect_nothing_left();
}

// .7z > .zip > .docx: the word lives only three containers down; a .zip > .zip nests as deep as allowed.
TEST_F(Archive, NestedArchivesNameTheirPath) {
    const std::string text = read_library(fixture("outer.7z"));
    EXPECT_NE(text.find("【成员】内层.zip/深处.docx\n嵌套文档\nthe hidden word is zanthoxylum"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("【成员】dotdot.zip/ok.txt\nplain member"), std::string::npos) << text;
    expect_nothing_left();
}

// Member names that climb out of the archive or start at the root are names only: the copies are ours.
TEST_F(Archive, MemberNamedOutsideTheArchiveIsReadInsideThePrivateFolder) {
    const std::string text = read(fixture("dotdot.zip"));
    EXPECT_EQ(text,
              "【成员】../../逃逸.txt\nescape attempt text\n【成员】/etc/absolute.txt\nabsolute path text\n"
              "【成员】ok.txt\nplain member");
    EXPECT_FALSE(fs::exists(tmp_ / "逃逸.txt"));
    EXPECT_FALSE(fs::exists(tmp_.parent_path() / "逃逸.txt"));
    expect_nothing_left();
}

TEST_F(Archive, FailedMembersAreListedAndTheOthersCount) {
    struct Case {
        const char* file;
        std::vector<const char*> has;
    };
    for (const Case& c : {
             Case{"encrypted.zip", {"【成员读取失败】secret.txt：需要密码", "【成员】open.txt\nopen member"}},
             Case{"encrypted.7z", {"【成员读取失败】secret.txt：需要密码"}},
             Case{"bad-crc.zip",
                  {"【成员读取失败】说明.txt：已损坏", "【成员】docs/报告.docx\n年度报告正文"}},
             // An archive holding itself stops where archives stop nesting.
             Case{"self.zip",
                  {"【成员】level2.txt\nlevel 2 text\n【成员】self.zip/level1.txt\nlevel 1 text\n"
                   "【成员】self.zip/self.zip/level0.txt\nlevel 0 text\n"
                   "【成员读取失败】self.zip/self.zip/self.zip：压缩包嵌套超过 2 层，未读取"}},
             // The bomb's header says 1 GiB: refused before a byte is inflated; the next member is read.
             Case{"bomb.zip",
                  {"【成员读取失败】zeros.txt：解压后超过上限（512 MB）", "【成员】after.txt\nmember after"}},
         }) {
        SCOPED_TRACE(c.file);
        const std::string text = read(fixture(c.file));
        for (const char* piece : c.has) {
            EXPECT_NE(text.find(piece), std::string::npos) << text;
        }
    }
    expect_nothing_left();
}

TEST_F(Archive, ArchivesThatCannotBeReadFailWhole) {
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"not-an-archive.zip", "不是可读取的压缩包"},
                          Case{"encrypted-names.7z", "需要密码"}, Case{"missing.zip", "missing.zip"}}) {
        SCOPED_TRACE(c.file);
        try {
            const std::string text = read(fixture(c.file));
            ADD_FAILURE() << "no error, text: " << text;
        } catch (const qutils::ExtractError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << what;
        }
    }
    // Cut in half: the central directory is gone; what can be read of it is, or it fails with a reason.
    try {
        const std::string text = read(fixture("truncated.zip"));
        EXPECT_NE(text.find("说明"), std::string::npos) << text;
    } catch (const qutils::ExtractError& e) {
        EXPECT_NE(std::string(e.what()).find("truncated.zip"), std::string::npos) << e.what();
    }
    expect_nothing_left();
}

// A member whose header tells the truth about 100 MB of zeros (100 KB packed): the inflating stops at
// the ratio bound, long before the total, and nothing after it is read.
// In a .zip the member (small enough to be held in memory) is inflated by the ZIP reader rather than by
// libarchive: the same bound.
TEST_F(Archive, RatioBoundStopsABombWhoseHeaderIsHonest) {
    for (const auto& [name, zeros] : {std::pair<const char*, std::uint64_t>{"bomb.tar.gz", 100ull << 20},
                                      std::pair<const char*, std::uint64_t>{"bomb.zip", 40ull << 20}}) {
        SCOPED_TRACE(name);
        const std::string path = write_archive(name, {{"after.txt", "after"}}, zeros);
        EXPECT_EQ(read(path),
                  "【成员读取失败】zeros.txt：解压比例超过 200 倍（疑似压缩炸弹），其余成员未读取");
        EXPECT_EQ(read_library(path),
                  "【成员读取失败】zeros.txt：解压比例超过 200 倍（疑似压缩炸弹），其余成员未读取");
    }
    expect_nothing_left();
}

// A .zip member is found in the ZIP reader by its stored name; a name stored twice is no guide to which
// member libarchive is at, so each gives its own text.
TEST_F(Archive, MembersOfOneNameInAZipKeepTheirOwnText) {
    const std::string path =
        write_archive("twice.zip", {{"a.txt", "first text"}, {"b.txt", "bee"}, {"a.txt", "other text"}});
    EXPECT_EQ(read_library(path), "【成员】a.txt\nfirst text\n【成员】b.txt\nbee\n【成员】a.txt\nother text");
    expect_nothing_left();
}

// Over the total of everything inflated, nested archives included.
TEST_F(Archive, TotalBoundCountsEveryMember) {
    for (const char* name : {"many.tar.gz", "many.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = write_archive(
            name,
            {{"a.txt", std::string(600 << 10, 'a')}, {"b.txt", std::string(600 << 10, 'b')}, {"c.txt", "c"}});
        qutils::archive2txt::MemberReader reader;
        reader.can_read = [](const std::string&) { return true; };
        reader.read = [](const std::string&, const std::string&) { return std::string("read"); };
        reader.reads_bytes = [](const std::string&) { return true; };
        reader.read_bytes = [](const std::string&, std::string_view bytes, const std::string&) {
            return std::to_string(bytes.size());
        };
        qutils::archive2txt::Limits limits;
        limits.total = 1 << 20;
        EXPECT_EQ(qutils::archive2txt::process(path, reader, limits),
                  "【成员】a.txt\n614400\n【成员读取失败】b.txt：解压后超过上限（1 MB）\n【成员】c.txt\n1");
    }
    expect_nothing_left();
}

TEST_F(Archive, TenThousandMembersAreReadAndNoMore) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 10001; ++i) {
        members.emplace_back("m" + std::to_string(i) + ".txt", "word" + std::to_string(i));
    }
    const std::string path = write_archive("many.tar.gz", members);
    const std::string text = read_library(path);
    EXPECT_EQ(count(text, "【成员】"), 10000u);
    EXPECT_NE(
        text.find(
            "【成员】m9999.txt\nword9999\n【成员读取失败】many.tar.gz：成员超过 10000 个，其余成员未读取"),
        std::string::npos);
    EXPECT_EQ(text.find("word10000"), std::string::npos);
    expect_nothing_left();
}

// A member that only the office way reads sends the whole archive that way when the worker reads it.
TEST_F(Archive, MemberForTheOfficeWayDefersTheWholeArchive) {
    const std::string path =
        write_archive("office.tar.gz", {{"a.txt", "text"}, {"slides.ppt", "not really"}});
    EXPECT_THROW(read_library(path), qutils::NeedsOfficeWay);
}

// Members whose reader takes bytes are inflated into memory and never written; a member past the memory
// bound (said by its header, or found while inflating a .gz that says no size), one whose reader takes a
// path, and one whose bytes reader asks for a copy after all, are read from a private copy.
TEST_F(Archive, MembersGoToTheirReadersFromMemoryOrFromACopy) {
    const std::string big(3000, 'b');
    const std::string path = write_archive(
        "mixed.tar.gz",
        {{"a.txt", "small text"}, {"b.txt", big}, {"c.doc", "path only"}, {"d.docx", "wants a copy"}});
    const std::string gz = (tmp_ / "big.txt.gz").string();
    {
        archive* a = archive_write_new();
        archive_write_set_format_raw(a);
        archive_write_add_filter_gzip(a);
        ASSERT_EQ(archive_write_open_filename(a, gz.c_str()), ARCHIVE_OK);
        archive_entry* e = archive_entry_new();
        archive_entry_set_filetype(e, AE_IFREG);
        archive_write_header(a, e);
        archive_write_data(a, big.data(), big.size());
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
    }
    std::vector<std::string> calls;
    qutils::archive2txt::MemberReader reader;
    reader.can_read = [](const std::string&) { return true; };
    reader.reads_bytes = [](const std::string& suffix) { return suffix != ".doc"; };
    reader.read_bytes = [&](const std::string& suffix, std::string_view bytes, const std::string& name) {
        if (suffix == ".docx") {
            throw qutils::archive2txt::MemberNeedsCopy();
        }
        calls.push_back("bytes " + name);
        return std::string(bytes.substr(0, 10));
    };
    reader.read = [&](const std::string& suffix, const std::string& copy) {
        EXPECT_EQ(fs::u8path(copy).parent_path().parent_path(), tmp_ / "tmp") << copy;
        EXPECT_EQ(fs::u8path(copy).extension().u8string(), suffix);
        calls.push_back("copy " + suffix);
        std::ifstream in(copy, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 10);
    };
    qutils::archive2txt::Limits limits;
    limits.memory_member = 2000;
    EXPECT_EQ(qutils::archive2txt::process(path, reader, limits),
              "【成员】a.txt\nsmall text\n【成员】b.txt\nbbbbbbbbbb\n【成员】c.doc\npath only\n"
              "【成员】d.docx\nwants a co");
    EXPECT_EQ(calls, (std::vector<std::string>{"bytes a.txt", "copy .txt", "copy .doc", "copy .docx"}));
    calls.clear();
    EXPECT_EQ(qutils::archive2txt::process(gz, reader, limits), "【成员】big.txt\nbbbbbbbbbb");
    EXPECT_EQ(calls, std::vector<std::string>{"copy .txt"});
    expect_nothing_left();
}

// A member read from memory gives the text that its file gives, in every kind whose reader takes bytes;
// a damaged one fails with its path in the archive, never the name of a temporary file.
TEST_F(Archive, MemberTextFromMemoryIsTheTextOfItsFile) {
    const std::string root = LUMADEX_FIXTURES;
    const std::vector<std::string> files{"office/libreoffice.docx",
                                         "office/structure.docx",
                                         "office/libreoffice.xlsx",
                                         "xlsx/numbers.xlsx",
                                         "media/slides.pptx",
                                         "media/book.epub",
                                         "odf/text.odt",
                                         "odf/sheets.ods",
                                         "odf/slides.odp",
                                         "ofd/invoice.ofd",
                                         "rtf/word936.rtf",
                                         "mht/ie-gbk.mht",
                                         "extract/gbk_long.txt",
                                         "extract/crlf.txt",
                                         "media/chinese.pdf"};
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string& file : files) {
        std::ifstream in(root + "/" + file, std::ios::binary);
        members.emplace_back(file, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    members.emplace_back("odf/truncated.odt", members[6].second.substr(0, members[6].second.size() / 2));
    members.emplace_back("media/not.pdf", "not a PDF at all");
    const std::string path = write_archive("kinds.zip", members);
    const std::string text = read_library(path);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string own = qutils::get_library_text({}, {}, suffix_of(file), root + "/" + file, "");
        while (!own.empty() && own.back() == '\n') {
            own.pop_back();
        }
        EXPECT_NE(text.find("【成员】" + file + "\n" + own), std::string::npos) << text;
    }
    const std::size_t failed = text.find("【成员读取失败】odf/truncated.odt：");
    ASSERT_NE(failed, std::string::npos) << text;
    const std::string line = text.substr(failed, text.find('\n', failed) - failed);
    EXPECT_NE(line.find("：odf/truncated.odt"), std::string::npos) << line;
    EXPECT_EQ(line.find("lumadex-extract"), std::string::npos) << line;
    EXPECT_NE(
        text.find("【成员读取失败】media/not.pdf：无法读取 PDF 文件（文件已损坏或不是 PDF）：media/not.pdf"),
        std::string::npos)
        << text;
    expect_nothing_left();
}

// Found by fuzz_archive (tests/fixtures/fuzz/fuzz_archive/): in this damaged archive libarchive hands
// out an empty data block whose address is null, and copying it into the member's memory was undefined
// (a sanitizer build stops there); the member fails for its password and the next one is read.
TEST_F(Archive, EmptyDataBlockOfAMemberInMemory) {
    const std::string text =
        read_library(std::string(LUMADEX_FIXTURES) + "/fuzz/fuzz_archive/empty-block.zip");
    EXPECT_EQ(text, "【成员读取失败】secret.txt：需要密码\n【成员】open.txt\nopen member");
    expect_nothing_left();
}

// A document that its library reader cannot read goes the office way from a copy, which is removed
// again; its failure is the member's.
TEST_F(Archive, DocumentForTheOfficeWayIsReadFromACopy) {
    std::ifstream in(std::string(LUMADEX_FIXTURES) + "/office/damaged-malformed.docx", std::ios::binary);
    const std::string path = write_archive(
        "office.zip",
        {{"bad.docx", std::string(std::istreambuf_iterator<char>(in), {})}, {"ok.txt", "fine"}});
    const std::string text = read(path);
    EXPECT_EQ(text.find("【成员读取失败】bad.docx："), 0u) << text;
    EXPECT_NE(text.find("\n【成员】ok.txt\nfine"), std::string::npos) << text;
    expect_nothing_left();
}

}  // namespace
