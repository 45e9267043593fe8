// The HTML-to-text converter: line structure, dropped parts, entities, encoding and hostile markup.
#include <gtest/gtest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/html2text.h"

using qutils::html2text;

namespace {

struct Case {
    // Becomes the last part of the gtest name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::string html;
    std::string text;
};

// Holds no state; it only ties the table's Case values to the TEST_P body.
class Html2Text : public ::testing::TestWithParam<Case> {};

TEST_P(Html2Text, Converts) {
    EXPECT_EQ(html2text(GetParam().html), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Html2Text,
    ::testing::Values(
        Case{"blocks_end_lines",
             "<html><body><h1>标题</h1><p>第一段 <b>粗体</b>文字</p><div>second</div></body></html>",
             "标题\n第一段 粗体文字\nsecond"},
        Case{"inline_does_not_break", "<p>a<span>b</span><i>c</i></p>", "abc"},
        Case{"white_space_collapses", "<p>  one \n\t two   </p>\n\n<p>three</p>", "one two\nthree"},
        Case{"br_and_empty_lines", "<p>a<br>b<br><br><br><br>c</p>", "a\nb\n\nc"},
        Case{"head_script_style_dropped",
             "<html><head><title>T</title><style>p{x:1}</style><script>var a='<p>no</p>';</script></head>"
             "<body><script>alert(1)</script><p>yes</p><style>.c{}</style></body></html>",
             "yes"},
        Case{"entities_decoded",
             "<p>&lt;tag&gt; &amp; &#20013;&#x6587; &quot;q&quot; caf&eacute;&nbsp;bar</p>",
             "<tag> & 中文 \"q\" café bar"},
        Case{"list_items_one_per_line", "<ul><li>one</li><li>two<li>three</ul>", "one\ntwo\nthree"},
        Case{"table_rows_and_cells",
             "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td></td><td>d</td></tr></table>",
             "a\tb\nc\t\td"},
        Case{"pre_keeps_spacing", "<p>x</p><pre>  a  b\n   c</pre><p>y</p>", "x\n  a  b\n   c\ny"},
        Case{"comments_dropped", "<p>a<!-- hidden --> b</p>", "a b"},
        Case{"xhtml_with_declaration",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html "
             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c1</title></head><body><p>正文</p></body></"
             "html>",
             "正文"},
        // The bytes are UTF-8 whatever the document claims: a GBK declaration must not re-decode them.
        Case{"declared_charset_ignored",
             "<html><head><meta charset=\"gbk\"></head><body><p>中文</p></body></html>", "中文"},
        Case{"empty_input", "", ""}, Case{"text_only", "plain words", "plain words"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Html2TextHostile, ExternalEntitiesAreNotLoaded) {
    const std::string html =
        "<!DOCTYPE html [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><html><body><p>a&x;b</p>"
        "<img src=\"http://example.invalid/x.png\"></body></html>";
    const std::string text = html2text(html);
    // Entries of /etc/passwd normally begin with the root account, so this text would show up if
    // the entity had been replaced by the file.
    EXPECT_EQ(text.find("root:"), std::string::npos);
    // The letter before the entity must survive; otherwise an empty result would pass the check
    // above.
    EXPECT_NE(text.find('a'), std::string::npos);
}

TEST(Html2TextHostile, DeepNestingFailsClearly) {
    std::string html;
    // Leaves 400000 elements open, two per round. The converter has to report this as
    // ExtractError, which a caller can catch, and not exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        html += "<div><span>";
    }
    html += "deep";
    EXPECT_THROW(html2text(html), qutils::ExtractError);
}

TEST(Html2TextHostile, NestingBelowTheBoundIsRead) {
    std::string html;
    for (int i = 0; i < 1000; ++i) {
        html += "<div>";
    }
    html += "deep";
    for (int i = 0; i < 1000; ++i) {
        html += "</div>";
    }
    // The thousand closing blocks around one word must add no empty lines before or after it.
    EXPECT_EQ(html2text(html), "deep");
}

// Stray end tags under deep nesting make the parser's recovery quadratic; such a file is given up.
TEST(Html2TextHostile, StrayEndTagsUnderDeepNestingFailClearly) {
    std::string html;
    for (int i = 0; i < 4000; ++i) {
        html += "<div>";
    }
    // No b element is open, so a search for its start can pass all 4000 open divs each time:
    // 300000 × 4000 is 1.2 billion steps.
    for (int i = 0; i < 300000; ++i) {
        html += "</b>";
    }
    EXPECT_THROW(html2text(html), qutils::ExtractError);
}

TEST(Html2TextHostile, UnmatchedEndTagsAndBinaryBytes) {
    std::string html = "<p>start</p>";
    // Again 300000 end tags, three per round, but with no deep nesting above them, so this input
    // must be read to its end and not given up.
    for (int i = 0; i < 100000; ++i) {
        html += "</b></div></td>";
    }
    // The array keeps the NUL inside "middle"; the escape ends before the d, which is no octal
    // digit.
    static const char tail[] = "<p>mid\0dle</p>\x01<p>end</p>";
    // The explicit length carries the bytes past the NUL, where appending a plain C string would
    // stop after "mid". The 1 taken off is the literal's own terminator.
    html.append(tail, sizeof tail - 1);
    const std::string text = html2text(html);
    EXPECT_EQ(text.substr(0, 5), "start");
    // The NUL must vanish without splitting the word or ending the document, so both halves join.
    EXPECT_NE(text.find("middle"), std::string::npos);
    EXPECT_NE(text.find("end"), std::string::npos);
}

}  // namespace
