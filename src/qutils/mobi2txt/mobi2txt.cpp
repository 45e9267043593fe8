// MOBI books (Mobipocket and KF8) unpacked in memory with libmobi: the book's markup files, in order,
// decoded by the guessed encoding (invalid sequences dropped) and turned to text by the HTML-to-text
// converter. Nothing is written to disk, so no temporary folder is left behind on any path.
#include "qutils/mobi2txt/mobi2txt.h"

#include <mobi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/html2text.h"

namespace qutils::mobi2txt {

namespace {

// Text records of a real book hold a few megabytes; huffman-compressed records can expand, so the
// reconstructed markup is bounded before it is decoded and parsed.
constexpr std::size_t kMarkupLimit = 512ull << 20;

struct MobiFree {
    void operator()(MOBIData* m) const { mobi_free(m); }
};
struct RawmlFree {
    void operator()(MOBIRawml* r) const { mobi_free_rawml(r); }
};

std::string describe(MOBI_RET ret) {
    switch (ret) {
        case MOBI_DATA_CORRUPT:
        case MOBI_BUFFER_END:
            return "文件已损坏";
        case MOBI_FILE_NOT_FOUND:
            return "文件不存在";
        case MOBI_FILE_ENCRYPTED:
        case MOBI_DRM_PIDINV:
        case MOBI_DRM_KEYNOTFOUND:
        case MOBI_DRM_UNSUPPORTED:
        case MOBI_DRM_EXPIRED:
            return "文件受 DRM 保护";
        case MOBI_FILE_UNSUPPORTED:
            return "不支持的文档类型";
        case MOBI_MALLOC_FAILED:
            return "内存不足";
        default:
            return "libmobi 错误 " + std::to_string(static_cast<int>(ret));
    }
}

}  // namespace

std::string process(const std::string& mobi_path) {
    std::FILE* file = std::fopen(mobi_path.c_str(), "rb");
    if (!file) {
        throw ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + mobi_path);
    }
    std::unique_ptr<MOBIData, MobiFree> m(mobi_init());
    if (!m) {
        std::fclose(file);
        throw ExtractError("无法初始化 MOBI 读取器：" + mobi_path);
    }
    MOBI_RET ret = mobi_load_file(m.get(), file);
    std::fclose(file);
    if (ret != MOBI_SUCCESS) {
        throw ExtractError("无法读取 MOBI 文件（" + describe(ret) + "）：" + mobi_path);
    }
    if (mobi_is_encrypted(m.get())) {
        throw ExtractError("无法读取 MOBI 文件（文件受 DRM 保护）：" + mobi_path);
    }
    // What the text records can hold once decompressed, checked before anything is decompressed.
    if (mobi_get_text_maxsize(m.get()) > kMarkupLimit) {
        throw ExtractError("MOBI 正文解包后超过 " + std::to_string(kMarkupLimit >> 20) +
                           " MB，疑似恶意文件：" + mobi_path);
    }
    std::unique_ptr<MOBIRawml, RawmlFree> rawml(mobi_init_rawml(m.get()));
    if (!rawml) {
        throw ExtractError("无法读取 MOBI 文件（" + describe(MOBI_MALLOC_FAILED) + "）：" + mobi_path);
    }
    ret = mobi_parse_rawml(rawml.get(), m.get());
    if (ret != MOBI_SUCCESS) {
        throw ExtractError("无法解包 MOBI 文件（" + describe(ret) + "）：" + mobi_path);
    }

    // The main text: the HTML files of the book in order; a book without any (plain PalmDOC text)
    // gives its main flow, which is not markup.
    std::vector<const MOBIPart*> parts;
    for (const MOBIPart* part = rawml->markup; part; part = part->next) {
        if (part->type == T_HTML && part->data && part->size > 0) {
            parts.push_back(part);
        }
    }
    bool markup = true;
    if (parts.empty() && rawml->flow && rawml->flow->data && rawml->flow->size > 0) {
        parts.push_back(rawml->flow);
        markup = rawml->flow->type == T_HTML;
    }
    if (parts.empty()) {
        return "";
    }
    std::size_t total = 0;
    for (const MOBIPart* part : parts) {
        total += part->size;
    }
    if (total > kMarkupLimit) {
        throw ExtractError("MOBI 正文解包后超过 " + std::to_string(kMarkupLimit >> 20) +
                           " MB，疑似恶意文件：" + mobi_path);
    }

    const auto* head = reinterpret_cast<const char*>(parts.front()->data);
    const std::string encoding = detect_encoding_bytes(head, parts.front()->size);
    std::string text;
    for (const MOBIPart* part : parts) {
        const std::string decoded =
            decode_text(reinterpret_cast<const char*>(part->data), part->size, encoding);
        std::string piece;
        try {
            piece = markup ? html2text(decoded) : decoded;
        } catch (const ExtractError& e) {
            throw ExtractError(std::string(e.what()) + "：" + mobi_path);
        }
        if (piece.empty()) {
            continue;
        }
        check_text_size(text.size() + piece.size() + 1, mobi_path);
        if (!text.empty()) {
            text += '\n';
        }
        text += piece;
    }
    return text;
}

}  // namespace qutils::mobi2txt
