// The streaming scanner of worksheet XML: what it reads (in any split of the input) and what it hands
// back to the full parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "qutils/xlsx2txt/sheetscan.h"

using qutils::xlsx2txt::XmlAttribute;
using qutils::xlsx2txt::XmlEvents;
using qutils::xlsx2txt::XmlScanner;

namespace {

// Writes the events as a trace: <name a=v>, text, </name>, and "!" where a comment, instruction or
// CDATA section starts.
class Trace : public XmlEvents {
  public:
    // Copies the views into out, so the trace doesn't depend on how long the scanner keeps them
    // valid. Attributes are written in the order they arrive, which makes a change of order show
    // up as a different trace.
    void start(std::string_view name, const XmlAttribute* attributes, std::size_t count) override {
        out += "<" + std::string(name);
        for (std::size_t i = 0; i < count; ++i) {
            out += " " + std::string(attributes[i].name) + "=" + std::string(attributes[i].value);
        }
        out += ">";
    }
    // The tables expect an empty element to arrive as a start and an end: <v/> traces as <v></v>.
    void end(std::string_view name) override { out += "</" + std::string(name) + ">"; }
    // Adds no mark between calls, so a run of text delivered in one call or in ten gives the same
    // trace. Comparing traces across piece sizes relies on this.
    void text(const char* data, std::size_t size) override { out.append(data, size); }
    void markup() override { out += "!"; }
    std::string out;
};

// Scans `xml` handed over `piece` bytes at a time; the trace, or "REFUSED".
std::string scan(const std::string& xml, std::size_t piece) {
    // Captured by reference in the reader below, so each call resumes where the previous one
    // stopped.
    std::size_t at = 0;
    XmlScanner scanner;
    Trace trace;
    const bool ok = scanner.scan(
        [&](char* buffer, std::size_t size) {
            // The smallest of the buffer's room, the piece and what is left. Ten bytes in pieces
            // of 7 come as 7, then 3, then 0, and 0 from there on marks the end of the input.
            const std::size_t n = std::min({size, piece, xml.size() - at});
            std::memcpy(buffer, xml.data() + at, n);
            at += n;
            return n;
        },
        trace);
    // Events delivered before a refusal are dropped with the trace, so a refused input compares
    // equal however far the scan got.
    return ok ? trace.out : "REFUSED";
}

// Pieces of 1 put a cut between any two bytes: inside a multibyte character, a reference, a CR LF
// pair or the end of a CDATA section. The last size exceeds every input in the two tables, so it
// never shortens a read.
const std::size_t kPieces[] = {1, 2, 3, 7, 64, 1 << 20};

}  // namespace

TEST(SheetScan, ReadsTheSameInAnySplitOfTheInput) {
    struct Case {
        const char* name;
        std::string xml;
        // In the attribute row the reference &#10; stays a line feed, while the literal tab and
        // the CR LF each become one space. In the declaration row the two leading marks stand for
        // the declaration and the comment; the byte order mark and the line ends outside the root
        // leave nothing.
        std::string trace;
    } cases[] = {
        {"entities and references", "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x4E2D;&#x1F600;</a>",
         "<a><>&\"'A中\xF0\x9F\x98\x80</a>"},
        {"CDATA", "<a><![CDATA[x<y&z]]]>tail</a>", "<a>!x<y&z]tail</a>"},
        {"attributes in any order and quoting", "<c t='s' r=\"B2\"\n s = \"3\"/>", "<c t=s r=B2 s=3></c>"},
        {"attribute values decoded and white space normalised", "<a v=\"x&amp;y&#10;z\tw\r\nq\" w='\"'/>",
         "<a v=x&y\nz w q w=\"></a>"},
        {"namespace prefixes removed, declarations not reported",
         "<x:w xmlns:x=\"urn:s\" xmlns=\"urn:d\"><x:row x:r=\"1\" xml:space=\"preserve\"/><v/></x:w>",
         "<w><row r=1 space=preserve></row><v></v></w>"},
        {"line ends", "<a>1\r\n2\r3\n4</a>", "<a>1\n2\n3\n4</a>"},
        {"declaration, mark, comments and instructions",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<!-- c -->"
         "<a><?pi x?>t<!-- <b> -->u</a>\n<!-- end -->\n",
         "!!<a>!t!u</a>!"},
        {"multibyte text", "<a>中文数据 é</a>", "<a>中文数据 é</a>"},
        {"end tag with space", "<a><b></b ></a>", "<a><b></b></a>"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : kPieces) {
            EXPECT_EQ(scan(c.xml, piece), c.trace) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(SheetScan, HandsBackWhatItDoesNotReadOrIsMalformed) {
    struct Case {
        const char* name;
        // A std::string because the UTF-16 row contains NUL bytes: it passes its length, 10, where
        // a bare literal would end at the first NUL, after three bytes.
        std::string xml;
    } cases[] = {
        {"DTD", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
        {"unknown entity", "<a>&e;</a>"},
        {"stray ampersand", "<a>a & b</a>"},
        {"reference to no character", "<a>&#0;</a>"},
        {"reference past Unicode", "<a>&#x110000;</a>"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"},
        {"declaration not first", "<a/><?xml version=\"1.0\"?>"},
        {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
        {"invalid UTF-8", "<a>\xC3\x28</a>"},
        {"overlong UTF-8", "<a>\xC0\xAF</a>"},
        {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>"},
        {"cut-off UTF-8 at the end", "<a/>\xE4\xB8"},
        {"control character", std::string("<a>\x01</a>")},
        {"mismatched end tag", "<a><b></a></b>"},
        {"unclosed element", "<a><b>"},
        {"unquoted attribute", "<a b=1/>"},
        {"attribute without value", "<a b/>"},
        {"attributes not separated", "<a b=\"1\"c=\"2\"/>"},
        {"same attribute twice", "<a b=\"1\" b=\"2\"/>"},
        {"'<' in an attribute value", "<a b=\"<\"/>"},
        {"undeclared element prefix", "<x:a/>"},
        {"undeclared attribute prefix", "<a y:b=\"1\"/>"},
        {"text after the root", "<a/>x"},
        {"second root", "<a/><b/>"},
        {"text before the root", "x<a/>"},
        {"no root", "<!-- only a comment -->"},
        {"empty input", ""},
        {"cut-off tag", "<a><b c=\"1"},
        {"CDATA outside the root", "<![CDATA[x]]><a/>"},
        {"double hyphen in a comment", "<a><!-- a -- b --></a>"},
        {"name starting with a digit", "<1a/>"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : kPieces) {
            EXPECT_EQ(scan(c.xml, piece), "REFUSED") << c.name << ", pieces of " << piece;
        }
    }
}

TEST(SheetScan, MemoryStaysBoundedOnHugeTagsAndLongText) {
    // A tag longer than the bound is handed back rather than buffered whole.
    const std::string huge = "<a b=\"" + std::string(2 * XmlScanner::kMaxTag, 'x') + "\"/>";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the whole strings on a failure.
    EXPECT_TRUE(scan(huge, 1 << 16) == "REFUSED");

    // Long character data streams through in pieces.
    const std::string text(5 << 20, 'y');
    std::size_t at = 0;
    const std::string xml = "<a>" + text + "</a>";
    // Set up here instead of through scan() because bytes_read() is asked of the scanner after the
    // run.
    XmlScanner scanner;
    Trace trace;
    EXPECT_TRUE(scanner.scan(
        [&](char* buffer, std::size_t size) {
            // No piece size here: the scanner's own buffer sets how much each read returns.
            const std::size_t n = std::min(size, xml.size() - at);
            std::memcpy(buffer, xml.data() + at, n);
            at += n;
            return n;
        },
        trace));
    EXPECT_TRUE(trace.out == "<a>" + text + "</a>");
    // Counts input bytes, tags included: 5242880 of text and 7 for the two tags, 5242887 in all.
    EXPECT_EQ(scanner.bytes_read(), xml.size());
}
