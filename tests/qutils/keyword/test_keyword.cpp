// The keyword test under the search modes: a table of cases per mode and their combinations, the
// plain test unchanged with every mode off, matches that never shift, and texts read in pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "qutils/keyword/keyword.h"
#include "qutils/textcache.h"

using qutils::keyword::Modes;
using qutils::keyword::Query;

namespace {

Modes modes(const std::string& flags) {
    Modes m;
    m.multi = flags.find('m') != std::string::npos;
    m.ignore_case = flags.find('c') != std::string::npos;
    m.fold_width = flags.find('w') != std::string::npos;
    m.fold_chinese = flags.find('t') != std::string::npos;
    return m;
}

std::u16string u16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int n;
        if (b < 0x80) {
            c = b, n = 1;
        } else if (b < 0xE0) {
            c = b & 0x1F, n = 2;
        } else if (b < 0xF0) {
            c = b & 0x0F, n = 3;
        } else {
            c = b & 0x07, n = 4;
        }
        for (int k = 1; k < n; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        i += static_cast<std::size_t>(n);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

struct Case {
    const char* flags;
    const char* keyword;
    const char* text;
    bool found;
};

// Each mode, its combinations, and with every mode off the same texts as the plain test sees them.
const Case kCases[] = {
    // Several keywords: all must occur, on any line; quotes keep blanks.
    {"m", "合同 2024", "本合同\n签于2024年", true},
    {"m", "合同 2024", "本合同签于去年", false},
    {"", "合同 2024", "本合同\n签于2024年", false},
    {"", "合同 2024", "合同 2024", true},
    {"m", "budget Q3", "Q3 figures\nthe budget", true},
    {"m", "\"budget Q3\"", "Q3 budget", false},
    {"m", "\"budget Q3\" plan", "the plan: budget Q3", true},
    {"m", "“预算 草案” 第三季度", "预算 草案，第三季度", true},
    {"m", "“预算 草案” 第三季度", "预算草案，第三季度", false},
    {"m", "发票\u3000金额", "金额：100\n发票号", true},
    {"m", "  spaced   out  ", "out and spaced", true},
    // English without case, and the edges of simple case folding.
    {"c", "invoice", "INVOICE no. 7", true},
    {"c", "Invoice", "invoice", true},
    {"", "Invoice", "INVOICE", false},
    {"c", "ǅ", "Ǆ and ǆ", true},
    {"c", "ß", "STRASSE", false},
    {"c", "ẞ", "straße", true},
    {"c", "ﬁle", "file", false},
    {"c", "ΣΟΦΙΑ", "σοφια", true},
    {"c", "λόγος", "ΛΌΓΟΣ", true},
    {"c", "ПРИВЕТ", "привет мир", true},
    {"c", "\u212A", "k", true},  // the Kelvin sign is a Latin K
    {"c", "ｂ", "Ｂ", true},
    // Full-width and half-width forms.
    {"w", "ABC123", "编号ＡＢＣ１２３号", true},
    {"w", "ＡＢＣ１２３", "ABC123", true},
    {"", "ABC123", "ＡＢＣ１２３", false},
    {"w", "abc", "ＡＢＣ", false},
    {"wc", "abc", "ＡＢＣ", true},
    {"w", "カタカナ", "ｶﾀｶﾅ", true},
    {"w", "a b", "a\u3000b", true},
    // Traditional and simplified, both ways.
    {"t", "发票", "電子發票", true},
    {"t", "發票", "电子发票", true},
    {"", "发票", "電子發票", false},
    {"t", "后来", "後來", true},
    {"t", "後來", "后来", true},
    {"t", "台湾", "臺灣", true},
    // Everything at once.
    {"mcwt", "發票 ABC", "电子发票\nａｂｃ", true},
    {"mcwt", "發票 ABC", "电子发票\nａｂ", false},
};

TEST(Keyword, CasesPerModeAndCombination) {
    for (const Case& c : kCases) {
        const Query q(c.keyword, modes(c.flags));
        EXPECT_EQ(q.text_matches(c.text), c.found)
            << c.flags << " [" << c.keyword << "] in [" << c.text << "]";
        // The preview's count agrees with the verdict: every part has a match on some line.
        std::vector<std::string> lines;
        std::string text = c.text;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        bool any = false;
        for (const std::string& line : lines) {
            any = any || !q.match_line(u16(line)).empty();
        }
        if (c.found) {
            EXPECT_TRUE(any) << c.flags << " [" << c.keyword << "]";
        }
        if (!modes(c.flags).multi) {
            EXPECT_EQ(any, c.found) << c.flags << " [" << c.keyword << "]";
        }
    }
}

TEST(Keyword, EveryModeOffIsThePlainTest) {
    std::mt19937 random(7);
    const std::string alphabet[] = {"a", "b", "A", "ａ", "發", "发", " ", "\n", "後", "ß"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        std::string keyword;
        for (int i = int(random() % 30); i > 0; --i) {
            text += alphabet[random() % 10];
        }
        for (int i = 1 + int(random() % 3); i > 0; --i) {
            keyword += alphabet[random() % 10];
        }
        const Query q(keyword, Modes());
        EXPECT_TRUE(q.plain());
        EXPECT_EQ(q.text_matches(text), qutils::textcache::text_contains(text, keyword))
            << keyword << "|" << text;
    }
}

TEST(Keyword, TextAsItIsAgreesWithTheFoldedText) {
    // The test looks for a part through the characters that fold to one of its characters; it must
    // agree with folding the whole text and looking for the folded parts in it.
    std::mt19937 random(11);
    const std::string alphabet[] = {"a",  "A",  "ａ", "Ａ", "發", "发", "髮", " ",
                                    "\n", "後", "后", "ß",  "ẞ",  "𠀀", "q"};
    const Modes all = modes("mcwt");
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::string keyword;
        for (int i = int(random() % 40); i > 0; --i) {
            text += alphabet[random() % 15];
        }
        for (int i = 1 + int(random() % 4); i > 0; --i) {
            keyword += alphabet[random() % 15];
        }
        const std::string folded = qutils::keyword::fold_utf8(text, all);
        bool expected = true;
        const auto parts = qutils::keyword::split_parts(keyword, true);
        for (const std::string& part : parts) {
            expected = expected && folded.find(qutils::keyword::fold_utf8(part, all)) != std::string::npos;
        }
        expected = expected && !parts.empty();
        EXPECT_EQ(Query(keyword, all).text_matches(text), expected) << keyword << "|" << text;
    }
}

TEST(Keyword, MatchesKeepTheirPlaceInTheLine) {
    // Folding never changes a character's UTF-16 length, so a match is where it is shown.
    const Query q("abc 發", modes("mcwt"));
    const auto matches = q.match_line(u16("𠀀x ＡＢＣ，发，Abc"));
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0], std::make_pair(4, 3));
    EXPECT_EQ(matches[1], std::make_pair(8, 1));
    EXPECT_EQ(matches[2], std::make_pair(10, 3));
    // Overlapping parts: the one starting first is kept; matches from `from` on, before `stop_at`.
    const Query overlap("ab bc", modes("m"));
    EXPECT_EQ(overlap.match_line(u16("abc bc")), (std::vector<std::pair<int, int>>{{0, 2}, {4, 2}}));
    EXPECT_EQ(overlap.match_line(u16("abc bc"), 1), (std::vector<std::pair<int, int>>{{1, 2}, {4, 2}}));
    EXPECT_EQ(overlap.match_line(u16("abc bc"), 0, 4), (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(qutils::keyword::fold(U'ǅ', modes("c")), U'ǆ');
    EXPECT_EQ(qutils::keyword::fold(U'ﬁ', modes("cwt")), U'ﬁ');
}

TEST(Keyword, TextsAndEntriesReadInPieces) {
    // A keyword and a four-byte character across the 64 KiB piece edge, in memory and in an entry
    // with CR LF line ends; every folding on.
    std::string text(65534, 'x');
    text += "𠀀ＡＢＣ\n發票";
    const Query q("abc 发票", modes("mcwt"));
    EXPECT_TRUE(q.text_matches(text));
    EXPECT_FALSE(Query("abd 发票", modes("mcwt")).text_matches(text));
    std::string entry;
    for (char ch : text) {
        if (ch == '\n') {
            entry += '\r';
        }
        entry += ch;
    }
    const std::string path = ::testing::TempDir() + "/keyword-entry";
    std::ofstream(path, std::ios::binary) << entry;
    EXPECT_TRUE(q.file_matches(path));
    EXPECT_TRUE(Query("𠀀ａ", modes("cw")).file_matches(path));
    EXPECT_FALSE(Query("x\r\n發", modes("c")).file_matches(path));
    EXPECT_TRUE(Query("abc\n發", modes("cw")).file_matches(path));
    EXPECT_FALSE(Query("abd", modes("cw")).file_matches(path));
    EXPECT_THROW(q.file_matches(path + "-missing"), std::exception);
}

TEST(Keyword, ContextLinesAroundTheMatch) {
    std::string text = "第一行没有\n";
    text += std::string(200, 'a') + "預算" + std::string(200, 'b') + "\n";
    text += "短的预算行\n预算\n预算四\n";
    const auto lines = qutils::keyword::context_lines(text, Query("预算", modes("t")), 3, 120);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text.size(), 120u);
    EXPECT_TRUE(lines[0].cut_before);
    EXPECT_TRUE(lines[0].cut_after);
    ASSERT_EQ(lines[0].marks.size(), 1u);
    EXPECT_EQ(lines[0].text.substr(std::size_t(lines[0].marks[0].first), 2), u"預算");
    EXPECT_EQ(lines[1].text, u"短的预算行");
    EXPECT_EQ(lines[1].marks, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(lines[2].text, u"预算");
}

TEST(Keyword, BlanksOnly) {
    EXPECT_TRUE(qutils::keyword::split_parts(" \u3000 ", true).empty());
    EXPECT_FALSE(Query(" \u3000 ", modes("m")).text_matches("anything"));
    EXPECT_EQ(qutils::keyword::split_parts("a \"b c", true), (std::vector<std::string>{"a", "b c"}));
}

}  // namespace
