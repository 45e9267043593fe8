// The encoding guess of the plain-text route on text shaped like what people keep: notes that mix
// Chinese with English words in the Chinese, Japanese and Korean code pages, UTF-16 with and without
// its mark, UTF-8 cut at the edge of the judged bytes, and Latin text that must stay Latin.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qutils/textcodec.h"

namespace {

// `utf8` in `encoding`, through ICU's converter (not the detector under test).
std::string encode(const std::string& utf8, const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    // Four output bytes per input byte cover the worst growth, a one-byte ASCII letter becoming
    // four bytes in UTF-32; the 16 spare bytes leave room for a terminator and keep the buffer
    // non-empty for empty input.
    std::string out(utf8.size() * 4 + 16, '\0');
    const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                   utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(U_SUCCESS(status)) << encoding << ": " << u_errorName(status);
    // ICU returns the number of bytes it produced; without this cut the unused NUL bytes would be
    // judged as part of the text.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Appends whole copies of `piece` until `size` bytes are reached, so the result never ends inside
// a character but may run over: a 32-byte line repeated to 3000 gives 94 copies, 3008 bytes.
// `piece` must not be empty when `size` is above 0, or the loop never ends.
std::string repeat_to(const std::string& piece, std::size_t size) {
    std::string s;
    while (s.size() < size) {
        s += piece;
    }
    return s;
}

// Owns one file under /tmp from construction to the end of its scope, so it has to outlive every
// call that reads path().
class TempFile {
  public:
    explicit TempFile(const std::string& bytes) {
        // A writable array, not a pointer to a literal, because mkstemp replaces the six X in
        // place with the name it chose.
        char tmpl[] = "/tmp/lumadex-textcodec-XXXXXX";
        const int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = tmpl;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test can read it. Binary mode keeps line ends and NUL bytes as given.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A note as people write them: Chinese sentences with English words and numbers, about 20 % ASCII.
const std::string kNote =
    "会议纪要 meeting notes：今天讨论了鲸落 project 的进度，张经理说 deadline 是下周五。\n"
    "待办：整理 PDF 报告、更新 README，并把测试数据 v2.3 发给王工。预算约 12000 元。\n"
    "备注：全文检索工具要能在几秒内找到关键词，中文分词不是必须的。\n";
const std::string kMarkdown =
    "# 项目说明\n\n## 安装步骤\n\n- 下载安装包 `setup.exe`\n- 运行 **管理员** 权限\n"
    "- 参见 [官方文档](https://example.org/docs)\n\n> 注意：配置文件放在用户目录下。\n\n"
    "```\n配置项 = 值\n```\n";
const std::string kTraditional =
    "會議記錄：今天討論了專案進度，經理說下週五完成。資料庫備份已經完成，請大家檢查報告。\n";
const std::string kJapanese =
    "本日の会議では、新しい検索機能について話し合いました。全文検索はとても便利です。\n";
const std::string kKorean =
    "오늘 회의에서 새로운 검색 기능에 대해 논의했습니다. 전체 텍스트 검색은 매우 편리합니다.\n";
// Holds only characters that ISO-8859-1 has. Their bytes are the same in windows-1252, so the
// cases built from this text accept either name.
const std::string kFrench =
    "Le comité a décidé d'élargir l'étude à toute la région. Les élèves étrangers sont très nombreux "
    "cette année ; à la rentrée, le garçon aîné sera délégué. Où est la clé ? Voilà, c'est réglé.\n";
const std::string kGerman =
    "Die Größe der Straße überrascht viele Besucher. Für die Prüfung müssen die Schüler früh "
    "aufstehen. Das Mädchen aß ein Stück Kuchen. Grüße aus München und Köln, schöne Tage!\n";
// The low and high quotes, the euro sign, the dash and the ellipsis exist in windows-1252 (bytes
// 0x80 to 0x9F) but not in ISO-8859-1, so here only one name is right.
const std::string kGerman1252 =
    "„Die Bücher kosten 25 €“, sagte der Verkäufer – und das ist fair. Die Größe der Straße "
    "überrascht viele Besucher … Für die Prüfung müssen die Schüler früh aufstehen.\n";

}  // namespace

// Each case is written to a file, guessed from the file and from memory, then read back as a whole
// and compared with the UTF-8 it was made from. A right name with a wrong decoding therefore still
// fails.
TEST(DetectEncoding, RealShapedTextIsGuessedAndReadWhole) {
    // 65535 letters put the first byte of the three-byte 中 at offset 65535, the last one inside 64
    // KB, and its other two bytes beyond the edge.
    const std::string cut_edge = std::string(64 * 1024 - 1, 'a') + "中文在边界上\n" + kNote;
    const std::string gb18030_text = repeat_to(kNote + "扩展字符 𠀀𠀁 与表情 🚀 以及 㐀 部首。\n", 3000);
    const struct {
        const char* name;
        std::string text;  // UTF-8
        // ICU's UTF-16LE, UTF-16BE and UTF-32LE converters write no mark of their own, so the
        // marked cases put EF BB BF before the source, which turns into FF FE in UTF-16LE, for
        // example. `text` has no mark there, since reading must drop it.
        std::string bytes;
        // Every name accepted as the guess. The spelling matters: unmarked UTF-8 is expected as
        // "utf8", marked UTF-8 as "UTF-8", and GBK bytes under the name of its superset GB18030.
        std::set<std::string> encodings;
    } cases[] = {
        {"GBK notes, ~20 % ASCII, 1 KB",
         repeat_to(kNote, 1000),
         encode(repeat_to(kNote, 1000), "GBK"),
         {"GB18030"}},
        {"GBK notes, 24 KB", repeat_to(kNote, 24000), encode(repeat_to(kNote, 24000), "GBK"), {"GB18030"}},
        {"GBK, one line of Chinese in English",
         repeat_to("This is an English paragraph about the search tool and its index. ", 400) +
             "关键词鲸落在这里。\n",
         encode(repeat_to("This is an English paragraph about the search tool and its index. ", 400) +
                    "关键词鲸落在这里。\n",
                "GBK"),
         {"GB18030"}},
        {"GBK Markdown", repeat_to(kMarkdown, 2000), encode(repeat_to(kMarkdown, 2000), "GBK"), {"GB18030"}},
        {"GB18030 with four-byte characters", gb18030_text, encode(gb18030_text, "GB18030"), {"GB18030"}},
        {"Big5", repeat_to(kTraditional, 2000), encode(repeat_to(kTraditional, 2000), "Big5"), {"Big5"}},
        {"Shift_JIS",
         repeat_to(kJapanese, 2000),
         encode(repeat_to(kJapanese, 2000), "Shift_JIS"),
         {"Shift_JIS"}},
        {"EUC-KR",
         repeat_to(kKorean, 2000),
         encode(repeat_to(kKorean, 2000), "EUC-KR"),
         {"EUC-KR", "windows-949"}},
        {"UTF-16LE with its mark", kNote, encode("\xEF\xBB\xBF" + kNote, "UTF-16LE"), {"UTF-16LE"}},
        {"UTF-16BE with its mark", kNote, encode("\xEF\xBB\xBF" + kNote, "UTF-16BE"), {"UTF-16BE"}},
        {"UTF-16LE without a mark", kNote, encode(kNote, "UTF-16LE"), {"UTF-16LE"}},
        {"UTF-16BE without a mark", kNote, encode(kNote, "UTF-16BE"), {"UTF-16BE"}},
        {"UTF-16LE without a mark, English",
         "Fair weather today.\nSearch me.\n",
         encode("Fair weather today.\nSearch me.\n", "UTF-16LE"),
         {"UTF-16LE"}},
        {"UTF-32LE with its mark", kNote, encode("\xEF\xBB\xBF" + kNote, "UTF-32LE"), {"UTF-32LE"}},
        {"UTF-8 with its mark", kNote, "\xEF\xBB\xBF" + kNote, {"UTF-8"}},
        {"UTF-8, a character across the 64 KB edge", cut_edge, cut_edge, {"utf8"}},
        {"UTF-8 notes", repeat_to(kNote, 5000), repeat_to(kNote, 5000), {"utf8"}},
        {"Latin-1 French",
         repeat_to(kFrench, 1500),
         encode(repeat_to(kFrench, 1500), "ISO-8859-1"),
         {"ISO-8859-1", "windows-1252"}},
        {"Latin-1 German",
         repeat_to(kGerman, 1500),
         encode(repeat_to(kGerman, 1500), "ISO-8859-1"),
         {"ISO-8859-1", "windows-1252"}},
        {"Latin-1 German, one sentence",
         kGerman,
         encode(kGerman, "ISO-8859-1"),
         {"ISO-8859-1", "windows-1252"}},
        {"Windows-1252 German",
         repeat_to(kGerman1252, 1500),
         encode(repeat_to(kGerman1252, 1500), "windows-1252"),
         {"windows-1252"}},
        {"a log with a stray NUL",
         repeat_to("12:00 search started, 3 folders\n", 3000) + std::string(1, '\0') + "end\n",
         repeat_to("12:00 search started, 3 folders\n", 3000) + std::string(1, '\0') + "end\n",
         {"utf8"}},
        {"pure ASCII", "plain ascii text\n", "plain ascii text\n", {"utf8"}},
        {"empty", "", "", {"utf8"}},
        {"one byte", "a", "a", {"utf8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile file(c.bytes);
        const std::string guess = qutils::detect_encoding(file.path());
        EXPECT_EQ(c.encodings.count(guess), 1u) << guess;
        // The guess from memory must equal the one from the file, with the default bar and limit
        // in both.
        EXPECT_EQ(qutils::detect_encoding_bytes(c.bytes.data(), c.bytes.size()), guess);
        const std::string text = qutils::read_text_file(file.path());
        // Compared inside EXPECT_TRUE so that a failure prints 200 bytes instead of two texts that
        // can exceed 64 KB.
        EXPECT_TRUE(text == c.text) << text.substr(0, 200);
    }
}

TEST(DetectEncoding, EdgesOfTheRules) {
    // A UTF-8 character cut at the edge counts only when the bytes really go on past it.
    const std::string cut = std::string(99, 'a') + "中";
    // 99 letters and three bytes make 102, so the 100 judged bytes end after the first byte of 中,
    // and two more follow.
    EXPECT_EQ(qutils::detect_encoding_bytes(cut.data(), cut.size(), 0.98, 100), "utf8");
    const std::string truncated = std::string(98, 'a') + "\xE4\xB8";
    // 98 + 2 is exactly the limit of 100: nothing follows, so the unfinished character is the
    // file's own end.
    EXPECT_NE(qutils::detect_encoding_bytes(truncated.data(), truncated.size(), 0.98, 100), "utf8")
        << "a file that ends inside a character is not UTF-8";
    // GBK past the first 1024 bytes is seen now (up to 64 KB).
    const std::string late = std::string(2000, 'a') + encode(repeat_to(kNote, 600), "GBK");
    EXPECT_EQ(qutils::detect_encoding_bytes(late.data(), late.size()), "GB18030");
    // With a limit of 1024 only the leading letters are judged, and plain ASCII is reported as
    // utf8.
    EXPECT_EQ(qutils::detect_encoding_bytes(late.data(), late.size(), 0.98, 1024), "utf8");
    // The detector answers without a confidence: only a bar above certainty refuses it.
    const std::string gbk = encode(repeat_to(kNote, 600), "GBK");
    EXPECT_EQ(qutils::detect_encoding_bytes(gbk.data(), gbk.size(), 1.0), "GB18030");
    // When the bar refuses the detector's answer, the result is the utf8 fallback and not an
    // error.
    EXPECT_EQ(qutils::detect_encoding_bytes(gbk.data(), gbk.size(), 1.01), "utf8");
    // Binary junk with NUL bytes on both sides is no UTF-16; what is left falls back to UTF-8.
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // 7919 leaves 239 modulo 256, an odd number, so each run of 256 steps yields every byte
        // value once and the 4096 bytes hold each value 16 times. The sequence is fixed, so a
        // failure can be repeated.
        junk += static_cast<char>((i * 7919) % 256);
    }
    const std::string guess = qutils::detect_encoding_bytes(junk.data(), junk.size());
    // rfind with position 0 can only match at the start, so this rules out both UTF-16LE and
    // UTF-16BE.
    EXPECT_NE(guess.rfind("UTF-16", 0), 0u) << guess;
    // Whatever name was guessed, decoding the junk with it must still give valid UTF-8.
    EXPECT_TRUE(qutils::is_utf8(qutils::decode_text(junk.data(), junk.size(), guess)));
    // A file that cannot be opened also gives the fallback name rather than an exception.
    EXPECT_EQ(qutils::detect_encoding("/nonexistent/lumadex/none.txt"), "utf8");
}
