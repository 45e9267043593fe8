#include "qutils/html2text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "qutils/common.h"
#include "qutils/textcodec.h"

namespace qutils {

namespace {

enum class Kind { Inline, Block, Break, Cell, Skip, Pre };

Kind kind_of(const char* name) {
    // Sorted by how often they appear in books, so that the common ones are found first.
    static const char* const blocks[] = {
        "p",      "div",     "li",       "tr",     "h1",       "h2",       "h3",         "h4",
        "h5",     "h6",      "ul",       "ol",     "table",    "tbody",    "thead",      "tfoot",
        "dl",     "dt",      "dd",       "body",   "html",     "section",  "article",    "blockquote",
        "header", "footer",  "nav",      "aside",  "main",     "figure",   "figcaption", "caption",
        "center", "address", "fieldset", "legend", "form",     "hr",       "details",    "summary",
        "dialog", "hgroup",  "menu",     "dir",    "frameset", "noframes", "option"};
    if (std::strcmp(name, "br") == 0) {
        return Kind::Break;
    }
    if (std::strcmp(name, "td") == 0 || std::strcmp(name, "th") == 0) {
        return Kind::Cell;
    }
    if (std::strcmp(name, "pre") == 0 || std::strcmp(name, "textarea") == 0 ||
        std::strcmp(name, "listing") == 0 || std::strcmp(name, "xmp") == 0) {
        return Kind::Pre;
    }
    if (std::strcmp(name, "head") == 0 || std::strcmp(name, "script") == 0 ||
        std::strcmp(name, "style") == 0 || std::strcmp(name, "template") == 0 ||
        std::strcmp(name, "title") == 0) {
        return Kind::Skip;
    }
    for (const char* block : blocks) {
        if (std::strcmp(name, block) == 0) {
            return Kind::Block;
        }
    }
    return Kind::Inline;
}

struct State {
    htmlParserCtxtPtr ctxt = nullptr;
    std::string out;
    std::size_t depth = 0;
    bool too_deep = false;
    // Recovering from a stray end tag costs libxml2 a scan of all open elements, so many stray end
    // tags under deep nesting take quadratic time. The errors reported, weighted by the depth at
    // which they happen, stand for that work; past the budget the document is given up.
    std::uint64_t recovery_work = 0;
    bool too_broken = false;
    int skip = 0;
    int pre = 0;
    bool line_has_text = false;
    bool pending_space = false;

    void end_line() {
        if (line_has_text) {
            out += '\n';
            line_has_text = false;
        }
        pending_space = false;
    }

    void hard_break() {
        out += '\n';
        line_has_text = false;
        pending_space = false;
    }

    void text(const char* s, std::size_t n) {
        if (skip > 0) {
            return;
        }
        if (pre > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const char c = s[i];
                if (c == '\r') {
                    continue;
                }
                if (c == '\n') {
                    hard_break();
                } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < n &&
                           static_cast<unsigned char>(s[i + 1]) == 0xA0) {
                    out += ' ';
                    ++i;
                } else {
                    out += c;
                    line_has_text = true;
                }
            }
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                pending_space = true;
                continue;
            }
            if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < n &&
                static_cast<unsigned char>(s[i + 1]) == 0xA0) {
                pending_space = true;  // no-break space: searched like a blank
                ++i;
                continue;
            }
            if (pending_space && line_has_text) {
                out += ' ';
            }
            pending_space = false;
            out += c;
            line_has_text = true;
        }
    }
};

State* state_of(void* ctx) {
    return static_cast<State*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
}

void on_start(void* ctx, const xmlChar* name, const xmlChar**) {
    State* st = state_of(ctx);
    if (++st->depth > kHtmlMaxDepth) {
        st->too_deep = true;
        xmlStopParser(st->ctxt);
        return;
    }
    switch (kind_of(reinterpret_cast<const char*>(name))) {
        case Kind::Block:
            st->end_line();
            break;
        case Kind::Break:
            if (st->skip == 0) {
                st->hard_break();
            }
            break;
        case Kind::Cell:
            if (st->line_has_text) {
                st->out += '\t';
            }
            st->pending_space = false;
            break;
        case Kind::Skip:
            ++st->skip;
            break;
        case Kind::Pre:
            st->end_line();
            ++st->pre;
            break;
        case Kind::Inline:
            break;
    }
}

void on_end(void* ctx, const xmlChar* name) {
    State* st = state_of(ctx);
    if (st->depth > 0) {
        --st->depth;
    }
    switch (kind_of(reinterpret_cast<const char*>(name))) {
        case Kind::Block:
            st->end_line();
            break;
        case Kind::Skip:
            if (st->skip > 0) {
                --st->skip;
            }
            break;
        case Kind::Pre:
            if (st->pre > 0) {
                --st->pre;
            }
            st->end_line();
            break;
        case Kind::Break:
        case Kind::Cell:
        case Kind::Inline:
            break;
    }
}

void on_characters(void* ctx, const xmlChar* ch, int len) {
    state_of(ctx)->text(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
}

constexpr std::uint64_t kRecoveryWorkLimit = 200'000'000;

// Recovery from broken markup is routine for books; the parser's complaints are not worth a log line,
// but their cost is counted.
void on_structured_error(void* ctx, xmlErrorPtr) {
    auto* ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    State* st = static_cast<State*>(ctxt->_private);
    st->recovery_work += static_cast<std::uint64_t>(ctxt->nameNr) + 1;
    if (st->recovery_work > kRecoveryWorkLimit && !st->too_broken) {
        st->too_broken = true;
        xmlStopParser(ctxt);
    }
}

// Blanks at line ends go, and at most one empty line stands between two lines of text.
std::string tidy(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t newlines = 0;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        std::size_t last = end;
        while (last > start && (raw[last - 1] == ' ' || raw[last - 1] == '\t')) {
            --last;
        }
        if (last == start) {
            ++newlines;
        } else {
            if (!out.empty()) {
                out.append(newlines >= 2 ? 2 : 1, '\n');
            }
            out.append(raw, start, last - start);
            newlines = 1;
        }
        start = end + 1;
    }
    return out;
}

struct CtxtFree {
    void operator()(htmlParserCtxtPtr c) const { htmlFreeParserCtxt(c); }
};

}  // namespace

std::string html2text(const std::string& html) {
    static std::once_flag init_once;
    std::call_once(init_once, [] { xmlInitParser(); });

    if (html.size() > static_cast<std::size_t>(INT_MAX)) {
        throw ExtractError("HTML 内容过大，无法解析（" + std::to_string(html.size() >> 20) + " MB）");
    }
    // libxml2 ends the document at a NUL character; decoded book text may carry stray ones.
    std::string cleaned;
    const std::string* input = &html;
    if (html.find('\0') != std::string::npos) {
        cleaned.reserve(html.size());
        for (const char c : html) {
            if (c != '\0') {
                cleaned += c;
            }
        }
        input = &cleaned;
    }

    std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlNewParserCtxt());
    if (!ctxt || !ctxt->sax) {
        throw ExtractError("无法创建 HTML 解析器");
    }
    State state;
    state.ctxt = ctxt.get();
    state.out.reserve(input->size() / 2);
    ctxt->_private = &state;

    // Only the callbacks below: no tree, no entity or DTD loading, no error output.
    xmlSAXHandler* sax = ctxt->sax;
    std::memset(sax, 0, sizeof *sax);
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElement = on_start;
    sax->endElement = on_end;
    sax->characters = on_characters;
    sax->cdataBlock = nullptr;  // script and style bodies arrive as characters and are skipped there
    sax->ignorableWhitespace = on_characters;
    sax->serror = on_structured_error;

    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                        HTML_PARSE_IGNORE_ENC | HTML_PARSE_NODEFDTD;
    htmlDocPtr doc = htmlCtxtReadMemory(ctxt.get(), input->data(), static_cast<int>(input->size()), nullptr,
                                        "UTF-8", options);
    if (doc) {
        xmlFreeDoc(doc);  // not expected without a tree builder, but never leak one
    }
    if (state.too_deep) {
        throw ExtractError("HTML 元素嵌套超过 " + std::to_string(kHtmlMaxDepth) + " 层，疑似恶意文件");
    }
    if (state.too_broken) {
        throw ExtractError("HTML 结构错误过多，疑似恶意文件");
    }
    return tidy(state.out);
}

namespace {

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string s) {
    for (char& c : s) {
        c = lower_ascii(c);
    }
    return s;
}

// The charset named after "charset=" at `at` in `text` (quotes and blanks around it dropped).
std::string charset_at(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '"' || text[at] == '\'')) {
        ++at;
    }
    std::size_t end = at;
    while (end < text.size() && end - at < 40) {
        const char c = text[end];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
              c == ':')) {
            break;
        }
        ++end;
    }
    return text.substr(at, end - at);
}

// The charset a <meta> element names in the head of the page: <meta charset="x"> or
// <meta http-equiv="Content-Type" content="text/html; charset=x">. Only inside <meta ...> tags, so
// that a page's text about charsets is not taken for its own.
std::string meta_charset(const std::string& bytes) {
    const std::string head = lower(bytes.substr(0, 4096));
    std::size_t at = 0;
    while ((at = head.find("<meta", at)) != std::string::npos) {
        const std::size_t end = head.find('>', at);
        const std::string tag = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t name = tag.find("charset=");
        if (name != std::string::npos) {
            const std::string charset = charset_at(tag, name + 8);
            if (!charset.empty()) {
                return charset;
            }
        }
        at += 5;
    }
    return std::string();
}

std::string decoder_name(std::string charset) {
    charset = lower(charset);
    if (charset == "gb2312" || charset == "gbk" || charset == "x-gbk" || charset == "cp936" ||
        charset == "windows-936" || charset == "euc-cn") {
        return "GB18030";
    }
    if (charset == "utf8") {
        return "UTF-8";
    }
    return charset;
}

}  // namespace

std::string decode_html(const std::string& bytes, const std::string& declared) {
    std::string encoding;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = "UTF-8";
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
        encoding = "UTF-16LE";
    } else if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        encoding = "UTF-16BE";
    } else if (!declared.empty()) {
        encoding = decoder_name(declared);
    } else {
        encoding = meta_charset(bytes);
        encoding =
            encoding.empty() ? detect_encoding_bytes(bytes.data(), bytes.size()) : decoder_name(encoding);
    }
    try {
        return decode_text(bytes.data(), bytes.size(), encoding);
    } catch (const ExtractError&) {
        // A charset name no decoder knows: the guess of the bytes themselves.
        return decode_text(bytes.data(), bytes.size(), detect_encoding_bytes(bytes.data(), bytes.size()));
    }
}

}  // namespace qutils
