// EPUB books: the OPF package found through META-INF/container.xml, then every content document of the
// manifest, in manifest order, strictly UTF-8, through the HTML-to-text converter.
#include "qutils/epub2txt/epub2txt.h"

#include <unicode/utf8.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qutils/common.h"
#include "qutils/html2text.h"
#include "qutils/xmlnode.h"
#include "qutils/zipfile.h"

namespace qutils::epub2txt {

namespace {

// container.xml and the OPF are small; a chapter holding a whole novel stays well below 64 MB. All
// parts together are bounded by the archive's total (ZipFile), the text by kTextLimit.
constexpr std::uint64_t kMetaLimit = 16ull << 20;
constexpr std::uint64_t kChapterLimit = 64ull << 20;

using xml::child;
using xml::is;
using xml::local_name;

// Chapters are bounded far below 2 GB, so 32-bit offsets do.
bool valid_utf8(const std::string& s) {
    // U8_NEXT and the test below need unsigned bytes. Through a plain char, which may be signed, a
    // byte such as 0xE4 would be negative, pass the "< 0x80" test and be taken for ASCII.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // Moves i past the sequence it decodes and sets c negative for an ill-formed one,
        // including a sequence cut off at `length`.
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// Manifest references are URLs: "%20" stands for a blank in the member name; a fragment is no part of it.
std::string url_to_path(const std::string& href) {
    std::string out;
    for (std::size_t i = 0; i < href.size(); ++i) {
        if (href[i] == '#') {
            break;
        }
        // An escape counts only when two hex digits follow: "a%20b" gives "a b", while the percent
        // sign of "100%" or "%4" at the end stays as it is.
        if (href[i] == '%' && i + 2 < href.size() && hex_value(href[i + 1]) >= 0 &&
            hex_value(href[i + 2]) >= 0) {
            // Each escape is one byte, not one character: "%E4%BD%A0" appends three bytes that
            // together form a single UTF-8 character.
            out += static_cast<char>(hex_value(href[i + 1]) * 16 + hex_value(href[i + 2]));
            i += 2;
        } else {
            out += href[i];
        }
    }
    return out;
}

// load_buffer parses its own copy of the bytes, so the returned document does not depend on
// `data`, which read_package passes as a temporary.
pugi::xml_document parse_xml(const std::string& data, const std::string& part, const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size());
    if (!result) {
        throw ExtractError("EPUB 部件 " + part + " 不是有效的 XML（" + result.description() + "）：" + path);
    }
    return doc;
}

// Reads one member and makes sure that the error of a failed read names the book.
std::string read_member(const ZipFile& zip, const std::string& name, std::uint64_t limit,
                        const std::string& path) {
    try {
        return zip.read(name, limit);
    } catch (const ExtractError& e) {
        const std::string what = e.what();
        // A message that already holds the path is rethrown untouched, so the path does not appear
        // twice.
        if (what.find(path) != std::string::npos) {
            throw;
        }
        throw ExtractError(what + "：" + path);
    }
}

// The comparison is exact: a media type with a parameter or in capitals does not match, and its
// item is left out of the text.
bool is_content_document(const std::string& media_type) {
    return media_type == "application/xhtml+xml" || media_type == "text/html";
}

// The EPUB 3 navigation document is the table of contents, not part of the book's text.
bool is_navigation(const std::string& properties) {
    // `properties` is a list separated by blanks and is compared word by word: "scripted nav"
    // yields [0,8) and then [9,12), which matches, while "navigation" does not.
    std::size_t start = 0;
    while (start < properties.size()) {
        std::size_t end = properties.find(' ', start);
        if (end == std::string::npos) {
            end = properties.size();
        }
        if (properties.compare(start, end - start, "nav") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Both entry points end here. An error in any one chapter ends the whole conversion; no partial
// text is returned.
std::string read_package(const ZipFile& zip) {
    const std::string& epub_path = zip.path();
    if (!zip.has("META-INF/container.xml")) {
        throw ExtractError("不是 EPUB 文件：缺少 META-INF/container.xml：" + epub_path);
    }
    const pugi::xml_document container =
        parse_xml(read_member(zip, "META-INF/container.xml", kMetaLimit, epub_path), "META-INF/container.xml",
                  epub_path);
    std::string opf_path;
    const pugi::xml_node rootfiles = child(container.document_element(), "rootfiles");
    for (pugi::xml_node r = rootfiles.first_child(); r; r = r.next_sibling()) {
        // A missing attribute reads as an empty string in pugixml, so testing the first character
        // skips a rootfile without a path.
        if (is(r, "rootfile") && *r.attribute("full-path").value()) {
            const std::string type = r.attribute("media-type").value();
            // The first rootfile with a path is kept as a fallback, and the first one of the
            // package type replaces it and ends the search. With a PDF listed before the OPF, the
            // OPF is chosen.
            if (opf_path.empty() || type == "application/oebps-package+xml") {
                opf_path = resolve_member("", url_to_path(r.attribute("full-path").value()));
                if (type == "application/oebps-package+xml") {
                    break;
                }
            }
        }
    }
    if (opf_path.empty()) {
        throw ExtractError("EPUB 的 container.xml 没有指明内容包（OPF）：" + epub_path);
    }
    const pugi::xml_document opf =
        parse_xml(read_member(zip, opf_path, kMetaLimit, epub_path), opf_path, epub_path);
    // Manifest references are relative to the folder of the OPF: "OEBPS/content.opf" gives the
    // base "OEBPS/", with its slash kept.
    const std::size_t slash = opf_path.rfind('/');
    const std::string base = slash == std::string::npos ? "" : opf_path.substr(0, slash + 1);

    std::vector<std::string> chapters;
    const pugi::xml_node manifest = child(opf.document_element(), "manifest");
    for (pugi::xml_node item = manifest.first_child(); item; item = item.next_sibling()) {
        if (is(item, "item") && is_content_document(item.attribute("media-type").value()) &&
            !is_navigation(item.attribute("properties").value())) {
            chapters.push_back(resolve_member(base, url_to_path(item.attribute("href").value())));
        }
    }
    // Takes the whole list before the first chapter is inflated, so a refusal here costs no
    // chapter work.
    zip.check_claimed_total(chapters);

    std::string text;
    bool first = true;
    for (const std::string& name : chapters) {
        std::string html = read_member(zip, name, kChapterLimit, epub_path);
        if (!valid_utf8(html)) {
            throw ExtractError("EPUB 内容文件 " + name + " 不是有效的 UTF-8 文本：" + epub_path);
        }
        // The byte order mark is valid UTF-8 and passes the check above; it is dropped here so
        // that it does not reach the converter.
        if (html.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            html.erase(0, 3);
        }
        std::string body;
        try {
            body = html2text(html);
        } catch (const ExtractError& e) {
            throw ExtractError(std::string(e.what()) + "（" + name + "）：" + epub_path);
        }
        // Gives up the chapter's source before `text` grows; clear() could keep the buffer
        // allocated.
        html = std::string();
        // Checked before anything is appended. The 60 leaves room for the fixed characters of the
        // heading and the line break between chapters.
        check_text_size(text.size() + name.size() + body.size() + 60, epub_path);
        if (!first) {
            text += '\n';
        }
        first = false;
        text += "NAME : ";
        text += name;
        text += "\n------------------------------------------\n\n";
        text += body;
    }
    // A manifest without content documents gives an empty text, not an error.
    return text;
}

}  // namespace

std::string process(const std::string& epub_path) {
    const ZipFile zip(epub_path);
    return read_package(zip);
}

std::string from_bytes(std::string_view bytes, const std::string& name) {
    const ZipFile zip(name, bytes);
    return read_package(zip);
}

}  // namespace qutils::epub2txt
