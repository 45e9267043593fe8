// The .doc converter: antiword started without a shell and with only HOME, its output checked as
// UTF-8 and re-joined, and the office fallback taken when antiword fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/office_linux.h"
#include "qutils/common.h"
#include "qutils/doc2txt/doc2txt.h"
#include "qutils/subprocess.h"

using qutils::ExtractError;
using qutils::doc2txt::decode_antiword_output;
using qutils::doc2txt::decode_utf8_strict;
using qutils::doc2txt::doc2txt_win;
using qutils::doc2txt::process;
using qutils::doc2txt::rejoin;
using testing::HasSubstr;
using testing::Not;

namespace {

// The tests work upwards through the converter. Literal byte strings go to the text functions
// rejoin and the two decoders, then doc2txt_win runs either a real antiword or a script written
// into a temporary directory, and finally process adds the office fallback. Where a test must tell
// which route was taken, it captures stderr and looks for the logged lines, because the text or
// exception alone does not show it. Tests on real Word fixtures skip themselves when antiword is
// not on PATH.
const std::string kFixtures = std::string(LUMADEX_FIXTURES) + "/office/";

// Owns one fresh directory per test. The destructor removes it with everything inside, also when
// an exception leaves the test early.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. path_ copies the result before the array goes out of scope.
        char pattern[] = "/tmp/lumadex-doc2txt-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content, bool executable = false) const {
        const std::string file = path_ + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Linux can refuse to execute a file that is still open for writing.
        std::ofstream(file, std::ios::binary) << content;
        if (executable) {
            chmod(file.c_str(), 0755);
        }
        return file;
    }

  private:
    std::string path_;
};

// A stand-in for antiword: a shell script with the given body.
std::string fake_antiword(const TempDir& dir, const std::string& script_body) {
    // The name is fixed, so a second call with the same directory replaces the earlier script.
    // FailuresOfTheTool relies on this for its successive scripts.
    return dir.write("antiword", "#!/bin/sh\n" + script_body + "\n", true);
}

}  // namespace

// Non-empty lines are joined with nothing between them and each empty piece becomes one line
// break. "ab\ncd\n\nef\n" splits into ab, cd, empty, ef, empty, which gives "abcd\nef\n"; the last
// break comes from the empty piece after the final newline.
TEST(Doc2txtRejoin, JoinsWrappedLinesAndSubstitutesBlanks) {
    struct Case {
        const char* output;
        const char* text;
    } cases[] = {
        {"ab\ncd\n\nef\n", "abcd\nef\n"},                     // two paragraphs, one empty line between them
        {"", "\n"},                                           // the only piece is an empty line
        {"a\n\n\nb", "a\n\nb"},                               // every empty line is one line break
        {"x\xE3\x80\x82y\xE3\x80\x80z\xC2\xA0w", "x y z w"},  // 。 U+3000 U+00A0
        {"\xE3\x80\x82\xE3\x80\x82\nnext", "  next"},         // a line of substituted marks is appended
        {"\xE4\xB8\x80\xE3\x80\x82\n\xE4\xBA\x8C", "\xE4\xB8\x80 \xE4\xBA\x8C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rejoin(c.output), c.text) << c.output;
    }
}

TEST(Doc2txtDecode, AcceptsUtf8AndFoldsLineEnds) {
    EXPECT_EQ(decode_utf8_strict("a\r\nb\rc\n\xE4\xB8\xAD\xF0\x9F\x98\x80", "x"),
              "a\nb\nc\n\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // In order: a byte UTF-8 never uses, a two-byte character cut short, an overlong NUL, the
    // surrogate U+D800, U+110000 just past the last code point, and a three-byte character cut
    // short.
    for (const char* bad : {"\xFF", "a\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8"}) {
        EXPECT_THROW(decode_utf8_strict(bad, "x"), ExtractError) << bad;
    }
}

// antiword writes a character beyond the BMP as two separately encoded surrogates.
TEST(Doc2txtDecode, AntiwordSurrogatePairsBecomeTheCharacterAndLoneOnesTheReplacement) {
    const std::string rocket = "\xF0\x9F\x9A\x80";                  // U+1F680
    const std::string ext_b = "\xF0\xA0\x80\x80";                   // U+20000
    const std::string replacement = "\xEF\xBF\xBD";                 // U+FFFD
    // The halves follow from the code point: 0x1F680 - 0x10000 = 0xF680, whose upper ten bits are
    // 0x3D (D800 + 3D = D83D) and lower ten bits 0x280 (DC00 + 280 = DE80).
    const std::string high = "\xED\xA0\xBD", low = "\xED\xBA\x80";  // U+D83D U+DE80
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"a" + high + low + "b", "a" + rocket + "b"},
        {"\xED\xA1\x80\xED\xB0\x80\r\n\xE4\xB8\xAD", ext_b + "\n\xE4\xB8\xAD"},
        {"\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // the last pair: U+10FFFF
        {high + "x", replacement + "x"},                   // high without its low half
        {high + high + low, replacement + rocket},         // a high one, then a pair
        {low + high, replacement + replacement},           // wrong order
        {"x" + high, "x" + replacement},                   // cut at the end
        {rocket, rocket},                                  // real UTF-8 stays
    };
    for (const auto& c : cases) {
        // A high half that is followed by another high half must not swallow it: the first alone
        // becomes U+FFFD, and the second still pairs with the low half after it.
        EXPECT_EQ(decode_antiword_output(c.bytes, "x"), c.text) << c.bytes;
    }
    // Everything else that is not UTF-8 still fails, with the byte where it starts.
    for (const std::string& bad :
         std::vector<std::string>{"\xFF", "a\xC3", "\xC0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\xED\xA0",
                                  "\xED\xC0\x80", high + "\xE4\xB8"}) {
        // Tolerance covers only complete surrogates. "\xED\xA0" stops inside one, "\xED\xC0\x80"
        // has a wrong second byte, and the last case shows that a lone high half does not excuse
        // the truncated character after it.
        EXPECT_THROW(decode_antiword_output(bad, "x"), ExtractError) << bad;
    }
    try {
        // The reported position counts input bytes from zero: 2 for "ab" plus 3 for each half puts
        // \xFE at 8. Counting decoded bytes would give 6, since the pair shrinks to four.
        decode_antiword_output("ab" + high + low + "\xFE", "antiword 的输出");
        ADD_FAILURE() << "expected a failure";
    } catch (const ExtractError& e) {
        EXPECT_STREQ(e.what(), "antiword 的输出不是有效的 UTF-8 文本（第 8 字节）");
    }
}

// Word 97 files LibreOffice writes after a review (scripts/fixtures/word97.py).
TEST(Doc2txtAntiword, ReviewedWord97DocumentsWithCharactersBeyondTheBmp) {
    if (qutils::find_in_path("antiword").empty()) {
        GTEST_SKIP() << "antiword is not installed";
    }
    const std::string dir = std::string(LUMADEX_FIXTURES) + "/word97/";
    const std::string plain = doc2txt_win(dir + "review.doc", "", true);
    EXPECT_THAT(plain, HasSubstr("修订正文 review-body-4471 插入的话 inserted-words"));
    EXPECT_THAT(plain, HasSubstr("frame-words"));

    const std::string text = doc2txt_win(dir + "review-emoji.doc", "", true);
    EXPECT_THAT(text, HasSubstr("火箭 \xF0\x9F\x9A\x80 rocket-emoji \xF0\xA0\x80\x80 ext-b-char 中文"));
    EXPECT_THAT(text, HasSubstr("文本框 frame-words 火箭 \xF0\x9F\x9A\x80"));
    EXPECT_THAT(text, HasSubstr("footnote-words"));
    // The substring checks would miss a half left unpaired elsewhere in the document; this one
    // covers the whole text.
    EXPECT_THAT(text, Not(HasSubstr("\xEF\xBF\xBD")));
    // The dispatcher's route gives the same.
    EXPECT_EQ(process(dir + "review-emoji.doc", "/tmp/unused.docx", "antiword", 5), text);
}

TEST(Doc2txtAntiword, ReadsRealDocumentThroughAntiwordOnPath) {
    if (qutils::find_in_path("antiword").empty()) {
        GTEST_SKIP() << "antiword is not installed";
    }
    // The bundled path does not exist here, so antiword comes from PATH.
    const std::string doc = kFixtures + "rejoin.doc";
    // With false the tool's own line wraps and marks are kept, giving the raw text that rejoin is
    // applied to below.
    const std::string raw = doc2txt_win(doc, "/nonexistent/antiword/antiword", false);
    EXPECT_THAT(raw, HasSubstr("\xE3\x80\x82"));  // antiword itself keeps 。
    EXPECT_THAT(raw, HasSubstr("Second paragraph with English words that is long enough to be wrapped by\n"));

    const std::string text = doc2txt_win(doc, "/nonexistent/antiword/antiword", true);
    EXPECT_THAT(text, Not(HasSubstr("\xE3\x80\x82")));
    EXPECT_THAT(text, HasSubstr("第一段文字 第一段文字 "));
    // Joining inserts no space at a wrap, so the raw "by\nthe" is expected as "bythe".
    EXPECT_THAT(text, HasSubstr("第一段文字 It wraps because it is long enough to pass the line width.\n"
                                "Second paragraph with English words that is long enough to be wrapped by"
                                "the tool for sure, yes indeed it is. 句号 \n"));
    EXPECT_EQ(text, rejoin(raw));
    EXPECT_EQ(process(doc, "/tmp/unused.docx", "/nonexistent/antiword/antiword", 5), text);
}

TEST(Doc2txtAntiword, StartsBundledToolWithItsArgumentsAndOnlyHome) {
    TempDir dir;
    // perl, unlike a shell, adds nothing to the environment it was given.
    const std::string tool = dir.write("antiword",
                                       "#!/usr/bin/perl\n"
                                       "print join('|', @ARGV), \"|\\n\";\n"
                                       "print map { \"$_=$ENV{$_}\\n\" } sort keys %ENV;\n",
                                       true);
    // A shell would split this name at the space and the semicolon and try to run $(x). It must
    // arrive as one unchanged argument.
    const std::string doc = dir.write("a b;$(x).doc", "");
    const std::string out = doc2txt_win(doc, tool, false);
    // Equality, not a substring match, is what proves the environment: one more variable would
    // print one more line.
    EXPECT_EQ(out, "-m|UTF-8.txt|" + doc + "|\nHOME=" + dir.path() + "\n");
}

TEST(Doc2txtAntiword, FailuresOfTheTool) {
    TempDir dir;
    const std::string doc = dir.write("x.doc", "");
    {
        const std::string tool = fake_antiword(dir, "echo 'I am not a Word document' >&2; exit 1");
        testing::internal::CaptureStderr();
        try {
            doc2txt_win(doc, tool, true);
            // ADD_FAILURE lets the test run on to the call that ends the capture; FAIL would
            // return with stderr still redirected.
            ADD_FAILURE() << "a non-zero exit must fail";
        } catch (const ExtractError& e) {
            EXPECT_STREQ(e.what(), "处理doc出错");
        }
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("RuntimeWarning: I am not a Word document"));
    }
    {
        // The shell's printf turns the octal escape into the byte 0xFF and the script exits with
        // 0, so only the decoding can fail here.
        const std::string tool = fake_antiword(dir, "printf 'ok\\377'");
        EXPECT_THROW(doc2txt_win(doc, tool, true), ExtractError);  // not UTF-8
    }
    {
        // The script kills its own shell, so the tool ends by a signal without an exit status of
        // its own. That must count as a failure too.
        const std::string tool = fake_antiword(dir, "kill -9 $$");
        EXPECT_THROW(doc2txt_win(doc, tool, true), ExtractError);
    }
}

TEST(Doc2txtProcess, FailingAntiwordIsLoggedAndAnsweredByTheOfficeWay) {
    TempDir dir;
    const std::string tool = fake_antiword(dir, "exit 3");
    const std::string doc = dir.path() + "/missing.doc";
    testing::internal::CaptureStderr();
    try {
        process(doc, dir.path() + "/d.docx", tool, 3);
    } catch (const std::exception&) {
        // whether the office way can read a missing file is up to the office application
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("处理doc出错"));
    EXPECT_THAT(log, HasSubstr("尝试Win32转存:" + doc));
}

TEST(Doc2txtProcess, WithoutAntiwordPathGoesStraightToTheOfficeWay) {
    TempDir dir;
    const std::string doc = dir.path() + "/missing.doc";
    testing::internal::CaptureStderr();
    try {
        // An empty tool path means different things at the two levels: process skips antiword,
        // while doc2txt_win looks for it on PATH.
        process(doc, dir.path() + "/d.docx", "", 3);
    } catch (const std::exception&) {
    }
    // This line is logged when antiword has failed and the office way takes over, so its absence
    // shows that antiword was not tried first.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr("尝试Win32转存")));
}

TEST(Doc2txtProcess, EmptyFileFailsInTheOfficeStepWithoutStartingTheApplication) {
    TempDir dir;
    const std::string tool = fake_antiword(dir, "echo 'I am not a Word document' >&2; exit 1");
    const std::string doc = dir.write("empty.doc", "");
    testing::internal::CaptureStderr();
    try {
        process(doc, dir.path() + "/d.docx", tool, 3);
        ADD_FAILURE() << "an empty file must fail";
    } catch (const ExtractError& e) {
        // The error that reaches the caller is the office step's, naming the file; antiword's own
        // failure stays in the log.
        EXPECT_EQ(e.what(), "文件为空：" + doc);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("尝试Win32转存:" + doc)) << "the office step is where it fails";
    EXPECT_THAT(log, Not(HasSubstr("LibreOffice")));
    // Together with the log check above and the missing output file below, this shows that the
    // empty file was refused before an office process was left running or a copy was written.
    EXPECT_TRUE(platform::office_process_groups().empty());
    EXPECT_NE(access((dir.path() + "/d.docx").c_str(), F_OK), 0);
}
