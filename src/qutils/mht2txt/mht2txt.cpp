// Saved web pages: the MIME message a browser writes (multipart/related: the page, then its pictures
// and style sheets), walked part by part without copying the parts that give no text.
#include "qutils/mht2txt/mht2txt.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/html2text.h"

namespace qutils::mht2txt {

namespace {

// Multiparts nest (related inside alternative inside mixed); no saved page nests deeper than a few.
constexpr int kMaxDepth = 16;

// Changes ASCII letters and nothing else, independent of the locale, so bytes of multi-byte
// characters pass through untouched.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = lower_ascii(c);
    }
    return out;
}

// Gives a narrower view of the same memory, so the result lives no longer than the text behind
// `s`.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What walk() needs to know of one entity. Fields keep their defaults when the header is missing,
// and a repeated header overwrites the earlier one.
struct Headers {
    std::string content_type;  // lower case, without parameters; empty when not given
    std::string boundary;      // as written
    std::string charset;       // lower case
    std::string encoding;      // Content-Transfer-Encoding, lower case
    bool attachment = false;
};

// The value of parameter `name` in a header's parameter list ("; name=value" or "; name="value"").
std::string parameter(std::string_view value, const std::string& name) {
    // The search runs on the lower-cased copy and the result is cut from `value`. Lower-casing
    // keeps the length, so positions agree, and a boundary keeps its letter case, which
    // split_parts() compares exactly.
    const std::string low = lower(value);
    std::size_t at = 0;
    while ((at = low.find(name, at)) != std::string::npos) {
        // The name must stand at the start or after a semicolon or blank, so "charset" is not
        // found inside "x-charset=". In `multipart/related; boundary="AbC"` the name is found at
        // 19, the quotes lie at 28 and 32, and the three characters between them are returned.
        const bool starts = at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t';
        std::size_t eq = at + name.size();
        while (eq < low.size() && (low[eq] == ' ' || low[eq] == '\t')) {
            ++eq;
        }
        if (!starts || eq >= low.size() || low[eq] != '=') {
            at += name.size();
            continue;
        }
        std::size_t start = eq + 1;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) {
            ++start;
        }
        if (start < value.size() && value[start] == '"') {
            // Without a closing quote the rest of the header is the value.
            const std::size_t end = value.find('"', start + 1);
            return std::string(
                value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        }
        std::size_t end = start;
        while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') {
            ++end;
        }
        return std::string(value.substr(start, end - start));
    }
    return std::string();
}

// Splits an entity into its headers and body at the first empty line. Header lines that begin with a
// blank continue the one before.
Headers parse_headers(std::string_view entity, std::string_view& body) {
    Headers h;
    std::size_t pos = 0;
    std::vector<std::string> lines;
    body = std::string_view();
    // "<=" lets an empty entity, or one ending in a line feed, pass through once more as an empty
    // line, which ends the loop with an empty body.
    while (pos <= entity.size()) {
        std::size_t end = entity.find('\n', pos);
        const bool last = end == std::string_view::npos;
        std::string_view line = entity.substr(pos, last ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            // The body is a view into `entity`, not a copy. An entity that starts with an empty
            // line has no headers, and everything after that line is its body.
            body = last ? std::string_view() : entity.substr(end + 1);
            break;
        }
        // Folded lines are joined with one blank, so a boundary or charset written on a
        // continuation line is still found by parameter().
        if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
            lines.back() += ' ';
            lines.back() += std::string(trim(line));
        } else {
            lines.emplace_back(line);
        }
        if (last) {
            break;
        }
        pos = end + 1;
    }
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = lower(trim(std::string_view(line).substr(0, colon)));
        const std::string_view value = trim(std::string_view(line).substr(colon + 1));
        if (name == "content-type") {
            // Without a semicolon `semi` is npos, and substr then takes the whole value.
            const std::size_t semi = value.find(';');
            h.content_type = lower(trim(value.substr(0, semi)));
            h.boundary = parameter(value, "boundary");
            h.charset = lower(parameter(value, "charset"));
        } else if (name == "content-transfer-encoding") {
            h.encoding = lower(value);
        } else if (name == "content-disposition") {
            // A prefix test, since a file name parameter usually follows; a value shorter than ten
            // characters simply compares unequal.
            h.attachment = lower(value).compare(0, 10, "attachment") == 0;
        }
    }
    return h;
}

// Decodes "=XX" escapes and removes soft line breaks; other bytes are copied. The output is never
// longer than the input, so one reservation is enough.
std::string quoted_printable(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '=') {
            out += c;
            continue;
        }
        // "=" at a line's end joins it to the next (soft line break).
        std::size_t j = i + 1;
        // Blanks between the "=" and the line end are skipped too, as mail transport may have
        // added them.
        while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) {
            ++j;
        }
        if (j < in.size() && in[j] == '\r') {
            ++j;
        }
        if (j < in.size() && in[j] == '\n') {
            // `i` lands on the line feed and the loop's own increment steps past it, so neither
            // the "=" nor the line end reaches the output.
            i = j;
            continue;
        }
        // An "=" with nothing but blanks or a carriage return behind it at the end of the input is
        // dropped.
        if (j >= in.size()) {
            break;
        }
        if (i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            // "=E6" gives 14 * 16 + 6 = 230, one byte of a character that may span several
            // escapes; the charset is applied later, by decode_html.
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += c;  // not an escape: kept as written, as mail readers do
        }
    }
    return out;
}

// Gathers six bits per character and writes three bytes for each four characters. Both the
// standard alphabet and the URL variant with "-" and "_" are accepted, and decoding ends at the
// first "=".
std::string base64(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            v = 62;
        } else if (c == '/' || c == '_') {
            v = 63;
        } else if (c == '=') {
            break;
        } else {
            continue;  // line ends and blanks between the groups
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // An unfinished last group: three characters carry 18 bits, of which the top 16 make two
    // bytes; two characters carry 12 bits and make one byte. "TWE=" has the values 19, 22 and 4,
    // so `bits` is 79236, which gives 77 and 97, "Ma". A single left-over character holds too few
    // bits for a byte and is dropped.
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    } else if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xff);
    }
    return out;
}

// Texts gathered by walk() in message order. `size` counts the bytes of both lists together, so
// the size limit applies to the message as a whole and not to each part.
struct Collected {
    std::vector<std::string> html;
    std::vector<std::string> plain;
    std::size_t size = 0;
};

// The parts of a multipart body: what lies between its "--boundary" lines, up to "--boundary--".
std::vector<std::string_view> split_parts(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t pos = 0;
    // npos means that no delimiter has been met, so text before the first one is not taken for a
    // part.
    std::size_t part_start = std::string_view::npos;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view line = trim(body.substr(pos, end - pos));
        if (line.size() >= delimiter.size() && line.compare(0, delimiter.size(), delimiter) == 0) {
            const std::string_view rest = line.substr(delimiter.size());
            // What follows the delimiter must be empty or "--". A nested boundary that merely
            // begins with this one, such as "--abc" when looking for "--ab", leaves "c" and stays
            // part of the content.
            if (rest.empty() || rest == "--") {
                if (part_start != std::string_view::npos) {
                    // The line end before the delimiter belongs to it.
                    std::size_t part_end = pos;
                    // The comparison with part_start keeps an empty part, two delimiters in a row,
                    // from reaching back into the delimiter line before it.
                    if (part_end > part_start && body[part_end - 1] == '\n') {
                        --part_end;
                    }
                    if (part_end > part_start && body[part_end - 1] == '\r') {
                        --part_end;
                    }
                    parts.push_back(body.substr(part_start, part_end - part_start));
                }
                if (rest == "--") {
                    return parts;
                }
                // A delimiter that ends the body without a line feed would put the start one past
                // the end; it is held at the size, and the check after the loop then adds no part.
                part_start = end + 1 <= body.size() ? end + 1 : body.size();
            }
        }
        pos = end + 1;
    }
    // A message cut short keeps the part it was in.
    if (part_start != std::string_view::npos && part_start < body.size()) {
        parts.push_back(body.substr(part_start));
    }
    return parts;
}

// Visits an entity and, for a multipart, its parts in order, adding the decoded text of each
// accepted part to `out`. The views point into the caller's message, which must stay unchanged
// during the walk.
void walk(std::string_view entity, int depth, bool top, Collected& out, const std::string& path) {
    // The message itself is depth 0, so depth 16 is still read and 17 raises; this bounds the
    // recursion on hostile or broken input.
    if (depth > kMaxDepth) {
        throw ExtractError("网页存档的 MIME 部分嵌套过深：" + path);
    }
    std::string_view body;
    const Headers h = parse_headers(entity, body);
    if (h.content_type.compare(0, 10, "multipart/") == 0) {
        // Without a boundary the parts cannot be told apart, so the multipart gives no text.
        if (h.boundary.empty()) {
            return;
        }
        for (const std::string_view part : split_parts(body, h.boundary)) {
            walk(part, depth + 1, false, out, path);
        }
        return;
    }
    const bool html = h.content_type == "text/html";
    // A message without a type is plain text; so is the part of one.
    const bool plain = h.content_type == "text/plain" || (h.content_type.empty() && !top);
    // Pictures, style sheets and attachments leave here before their bodies are decoded or copied.
    // So does an untyped outermost entity, for which from_bytes() then finds no text.
    if ((!html && !plain) || h.attachment) {
        return;
    }
    std::string bytes;
    if (h.encoding == "quoted-printable") {
        bytes = quoted_printable(body);
    } else if (h.encoding == "base64") {
        bytes = base64(body);
    } else {
        // Other encodings, and a missing one, leave the bytes as they are.
        bytes = std::string(body);
    }
    // Checked before the charset decoding and HTML parsing, which would otherwise build further
    // copies of an oversized part.
    check_text_size(out.size + bytes.size(), path);
    std::string text = decode_html(bytes, h.charset);
    // Gives the raw bytes back before html2text builds its result, so a large part is held in
    // fewer copies.
    bytes = std::string();
    if (html) {
        try {
            text = html2text(text);
        } catch (const ExtractError& e) {
            // html2text is not given the path, so it is added to the message here.
            throw ExtractError(std::string(e.what()) + "：" + path);
        }
    }
    // Must come before the move below, after which the length of `text` can no longer be relied
    // on.
    out.size += text.size();
    (html ? out.html : out.plain).push_back(std::move(text));
}

}  // namespace

std::string from_bytes(const std::string& message, const std::string& path) {
    Collected parts;
    walk(message, 0, true, parts, path);
    // One kind is used, not both, because a message often carries the same content as HTML and as
    // plain text, and joining them would repeat it.
    const std::vector<std::string>& chosen = parts.html.empty() ? parts.plain : parts.html;
    if (chosen.empty()) {
        throw ExtractError("网页存档中没有网页或文本部分：" + path);
    }
    std::string text;
    for (const std::string& part : chosen) {
        // Skipped so that an empty part adds no separator: "a", "" and "b" give "a", one line feed
        // and "b".
        if (part.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += part;
    }
    return text;
}

std::string process(const std::string& mht_path) {
    std::FILE* f = std::fopen(mht_path.c_str(), "rb");
    if (!f) {
        throw ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + mht_path);
    }
    std::string message;
    char buffer[64 * 1024];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before the append, so `message` does not grow past kTextLimit, however large the
        // file is.
        if (message.size() + n > kTextLimit) {
            // Closed first because check_text_size raises for a size over the limit, and nothing
            // else would close the plain FILE pointer.
            std::fclose(f);
            check_text_size(message.size() + n, mht_path);
        }
        message.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    // Saved at once, as fclose may change errno before the message is built.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        throw ExtractError("无法读取文件（" + platform::error_text(error) + "）：" + mht_path);
    }
    return from_bytes(message, mht_path);
}

}  // namespace qutils::mht2txt
