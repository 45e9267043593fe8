// Which documents are recognised and how their entry is put together: pictures through Leptonica
// (EXIF orientation applied, every TIFF page), PDF pages without a text layer rendered by poppler.
#include "qutils/ocr/ocr.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/ocr/engine.h"
#include "qutils/ocr/exif.h"
#include "qutils/textcache.h"

namespace qutils::ocr {

namespace {

// A picture or rendered page larger than this is not decoded (a small file can claim a huge picture);
// PDF pages are rendered at a lower resolution instead.
constexpr double kMaxPixels = 80e6;

// Part of the version line, so changing it means that first_line_is no longer matches entries
// written with the old text.
const char kVersionPrefix[] = "#lumadex-ocr 1";

struct PixDeleter {
    // pixDestroy takes the address of a pointer and sets it to null; here that affects only the
    // parameter's own copy.
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Ties an entry to the model file by size and modification time: 4096 bytes modified at second
// 1000 gives "eng=4096@1000". Replacing the file changes the stamp and with it the version line.
// An absent file gives "eng=missing" rather than an error.
std::string model_stamp(const std::string& dir, const char* name) {
    struct stat st {};
    const std::string path = dir + "/" + name + ".traineddata";
    if (::stat(path.c_str(), &st) != 0) {
        return std::string(name) + "=missing";
    }
    return std::string(name) + "=" + std::to_string(static_cast<long long>(st.st_size)) + "@" +
           std::to_string(static_cast<long long>(st.st_mtime));
}

// Works on bytes and knows only ASCII blanks. Empty text counts as blank, which is what sends a
// scanned PDF page on to recognition.
bool is_blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// What one document collects: its pages' blocks in order.
class Body {
  public:
    explicit Body(bool paged) : paged_(paged) {}

    // In a paged document a page without text still gets its heading, while a single picture
    // without text adds nothing. Page 3 with the text "abc" becomes "第3页\nabc".
    void page(int number, const PageResult& result) {
        if (!result.ok) {
            failed(number, result.reason);
            return;
        }
        if (paged_) {
            add("第" + std::to_string(number) + "页" + (result.text.empty() ? "" : "\n" + result.text));
        } else if (!result.text.empty()) {
            add(result.text);
        }
    }

    void failed(int number, const std::string& reason) {
        add((paged_ ? "第" + std::to_string(number) + "页：" : std::string()) + "识别失败（" + reason + "）");
    }

    // The blank line goes between blocks only, so the body neither starts nor ends with one.
    void add(const std::string& block) {
        if (!text_.empty()) {
            text_ += "\n\n";
        }
        text_ += block;
    }

    const std::string& text() const { return text_; }

  private:
    bool paged_;
    std::string text_;
};

// Stands for the whole body and carries no page number, unlike Body::failed, which reports one
// page and lets the others go on.
std::string document_failure(const std::string& reason) {
    return "识别失败（" + reason + "）";
}

// The note that ends the entry of a document with more pages than are recognised.
std::string page_limit_note(int pages) {
    return "（共 " + std::to_string(pages) + " 页，只识别了前 " + std::to_string(kMaxPages) + " 页）";
}

// Applies an EXIF orientation (1..8) to a picture decoded as stored.
PixPtr apply_orientation(PixPtr pix, int orientation) {
    // pixRotateOrth counts quarter turns clockwise, so 3 means 270°. A null destination makes the
    // flips return a new picture, and the old one is freed when `pix` goes out of scope. The
    // result is null when Leptonica fails, which the caller must check.
    switch (orientation) {
        case 2:
            return PixPtr(pixFlipLR(nullptr, pix.get()));
        case 3:
            return PixPtr(pixRotateOrth(pix.get(), 2));
        case 4:
            return PixPtr(pixFlipTB(nullptr, pix.get()));
        // Mirrored along the main diagonal. Stored rows "ab", "cd" turn into "ca", "db", and the
        // left-right flip gives "ac", "bd".
        case 5: {
            PixPtr turned(pixRotateOrth(pix.get(), 1));
            return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
        }
        case 6:
            return PixPtr(pixRotateOrth(pix.get(), 1));
        // Mirrored along the other diagonal: "ab", "cd" turn into "ca", "db", and the top-bottom
        // flip gives "db", "ca".
        case 7: {
            PixPtr turned(pixRotateOrth(pix.get(), 1));
            return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
        }
        case 8:
            return PixPtr(pixRotateOrth(pix.get(), 3));
        default:
            return pix;
    }
}

// Transparent pictures (a PNG with black text on nothing) are laid on white, as a viewer shows them.
PixPtr without_alpha(PixPtr pix) {
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixRemoveAlpha(pix.get()));
        // When the alpha channel cannot be removed, the picture is still recognised as it stands
        // instead of being reported as failed.
        if (flat) {
            return flat;
        }
    }
    return pix;
}

bool too_small(int w, int h) {
    return w < kMinSide || h < kMinSide;
}

// Called before each page, so a cancelled document stops at the next page at the latest; recognise
// watches the same flag within a page. A null pointer means that the work cannot be cancelled.
void check_cancel(const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) {
        throw Cancelled();
    }
}

std::string recognise_picture(const std::string& path, std::chrono::milliseconds deadline,
                              const std::atomic<bool>* cancel) {
    // Opened only to learn the system's reason for a failure, which the Leptonica calls below do
    // not return.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return document_failure("无法打开文件：" + platform::error_text(errno));
    }
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormat(path.c_str(), &format) != 0 || format == IFF_UNKNOWN) {
        return document_failure("图片格式无法读取");
    }
    const bool tiff = format == IFF_TIFF || (format >= IFF_TIFF_PACKBITS && format <= IFF_TIFF_JPEG);
    int pages = 1;
    if (tiff) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        l_int32 n = 0;
        const bool counted = f != nullptr && tiffGetCount(f, &n) == 0 && n > 0;
        if (f != nullptr) {
            std::fclose(f);
        }
        if (!counted) {
            return document_failure("TIFF 图片无法读取");
        }
        pages = n;
    }
    const int considered = std::min(pages, kMaxPages);
    Body body(pages > 1);
    for (int i = 0; i < considered; ++i) {
        check_cancel(cancel);
        l_int32 w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, fmt = 0;
        // The header gives the size without decoding the pixels, so the two size checks below run
        // before any large allocation. TIFF pages are counted from 0 here, but from 1 in the text.
        const bool header = tiff ? readHeaderTiff(path.c_str(), i, &w, &h, &bps, &spp, &res, &cmap, &fmt) == 0
                                 : pixReadHeader(path.c_str(), &fmt, &w, &h, &bps, &spp, &cmap) == 0;
        if (!header) {
            body.failed(i + 1, "图片无法读取");
            continue;
        }
        // Skipped without a trace: the body gets neither a heading nor a failure for this page.
        if (too_small(w, h)) {
            continue;
        }
        // Multiplied as doubles because a claimed 100000 by 100000 would overflow an int. 10000 by
        // 8000 is exactly the limit and passes.
        if (double(w) * double(h) > kMaxPixels) {
            body.failed(i + 1, "图片太大（" + std::to_string(w) + "×" + std::to_string(h) + " 像素）");
            continue;
        }
        PixPtr pix(tiff ? pixReadTiff(path.c_str(), i) : pixRead(path.c_str()));
        if (!pix) {
            body.failed(i + 1, "图片无法读取");
            continue;
        }
        if (!tiff) {
            pix = apply_orientation(std::move(pix), exif_orientation(path));
            // Must come before without_alpha, which reads the picture's depth without a null check
            // of its own.
            if (!pix) {
                body.failed(i + 1, "图片无法转正");
                continue;
            }
        }
        pix = without_alpha(std::move(pix));
        const int dpi = pixGetXRes(pix.get());
        Engine* engine = nullptr;
        try {
            // Requested only once a picture is ready, so a document whose pages all fail or are
            // skipped never loads the models.
            engine = &Engine::for_this_thread();
        } catch (const std::exception& e) {
            // Without an engine no page can be recognised, so this one reason replaces whatever
            // the body has collected.
            return document_failure(e.what());
        }
        // A resolution outside 70 to 2400 is treated as a meaningless header value and passed as
        // 0, which recognise takes as unknown.
        body.page(i + 1, engine->recognise(pix.get(), dpi >= 70 && dpi <= 2400 ? dpi : 0, deadline, cancel));
    }
    if (pages > kMaxPages) {
        body.add(page_limit_note(pages));
    }
    return body.text();
}

// A rendered gray page as a Leptonica picture.
PixPtr to_pix(const poppler::image& image) {
    const int w = image.width();
    const int h = image.height();
    PixPtr pix(pixCreate(w, h, 8));
    if (!pix) {
        return nullptr;
    }
    const char* data = image.const_data();
    const int stride = image.bytes_per_row();
    l_uint32* lines = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        // The two rows advance differently: poppler's stride is in bytes, Leptonica's `wpl` in
        // 32-bit words.
        const auto* row = reinterpret_cast<const unsigned char*>(data + std::ptrdiff_t(y) * stride);
        l_uint32* line = lines + std::ptrdiff_t(y) * wpl;
        for (int x = 0; x < w; ++x) {
            // Leptonica orders pixels within 32-bit words, so on a little-endian machine copying
            // whole rows would swap them in groups of four.
            SET_DATA_BYTE(line, x, row[x]);
        }
    }
    return pix;
}

std::string recognise_pdf(const std::string& path, std::chrono::milliseconds deadline,
                          const std::atomic<bool>* cancel) {
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return document_failure("无法打开文件：" + platform::error_text(errno));
    }
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc) {
        return document_failure("PDF 文件已损坏或不是 PDF");
    }
    // Checked before the page loop, since a locked document does not give up its pages without the
    // password.
    if (doc->is_locked()) {
        return document_failure("PDF 文件受密码保护");
    }
    const int pages = doc->pages();
    const int considered = std::min(pages, kMaxPages);
    Body body(pages > 1);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);
    for (int i = 0; i < considered; ++i) {
        check_cancel(cancel);
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            body.failed(i + 1, "页面无法读取");
            continue;
        }
        // A page with its own text is searched through .temp already; only scans are recognised.
        const poppler::byte_array own =
            page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        if (!is_blank_text(std::string(own.begin(), own.end()))) {
            continue;
        }
        const poppler::rectf box = page->page_rect(poppler::media_box);
        double dpi = kPdfDpi;
        const double points = std::abs(box.width() * box.height());
        // A page without area has nothing to draw, and skipping it also keeps zero out of the
        // division below.
        if (points <= 0) {
            continue;
        }
        // A point is 1/72 inch. A page of 7200 by 7200 points is 100 inches square, so at 100 dpi
        // it would take 100 million pixels.
        const double pixels = points / (72.0 * 72.0) * dpi * dpi;
        if (pixels > kMaxPixels) {
            // Pixels grow with the square of the resolution, hence the root. In that example 100 ×
            // √0.8 is 89.4, rounded down to 89, which gives 79.2 million; rounding up could pass
            // the limit.
            dpi = std::floor(dpi * std::sqrt(kMaxPixels / pixels));
        }
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        if (!image.is_valid()) {
            body.failed(i + 1, "页面无法绘制");
            continue;
        }
        if (too_small(image.width(), image.height())) {
            continue;
        }
        PixPtr pix = to_pix(image);
        if (!pix) {
            body.failed(i + 1, "内存不足");
            continue;
        }
        // The new picture carries no resolution of its own, so it gets the one used for rendering,
        // which may be below kPdfDpi.
        pixSetResolution(pix.get(), int(dpi), int(dpi));
        Engine* engine = nullptr;
        try {
            engine = &Engine::for_this_thread();
        } catch (const std::exception& e) {
            return document_failure(e.what());
        }
        body.page(i + 1, engine->recognise(pix.get(), int(dpi), deadline, cancel));
    }
    if (pages > kMaxPages) {
        body.add(page_limit_note(pages));
    }
    return body.text();
}

// UTF-8 decoding of one code point at `i`; advances `i`. Invalid bytes come out as U+FFFD, one byte
// each.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The high bits of the first byte tell how many bytes follow, and the mask keeps its payload
    // bits. `i` must be inside the string.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // `i + extra` is the index of the last byte needed. A three-byte character cut to two has
    // extra = 2 and size 2, so it is refused before reading past the end.
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the first byte is given up, so decoding resumes at the next one: E4 41 42 gives
        // U+FFFD, then "A" and "B".
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each following byte adds six bits. For E4 B8 AD, `cp` goes from 0x4 to 0x138 to 0x4E2D,
        // the character 中.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Covers ideographs, kana and bopomofo, but not Hangul. U+3007, the ideographic zero, lies among
// the punctuation marks and is therefore named here and left out of is_cjk_punctuation.
bool is_cjk_character(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3134F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x312F) ||
           c == 0x3007;
}

// The first range starts at 0x3001 because U+3000 is a blank. Curly quotes, the dash and the
// ellipsis also occur in Western text, but count as CJK neighbours when blanks are removed.
bool is_cjk_punctuation(char32_t c) {
    return (c >= 0x3001 && c <= 0x303F && c != 0x3007) || (c >= 0xFF01 && c <= 0xFF65) ||
           (c >= 0xFE30 && c <= 0xFE4F) || c == 0x00B7 || c == 0x2014 || c == 0x2026 ||
           (c >= 0x2018 && c <= 0x201D);
}

bool is_cjk(char32_t c, bool& punctuation) {
    punctuation = is_cjk_punctuation(c);
    return punctuation || is_cjk_character(c);
}

// Line feeds are left out on purpose of the blanks, so remove_cjk_blanks never joins two lines.
bool is_blank(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x3000;
}

}  // namespace

const std::string& version_line() {
    // Built on the first call and kept for the life of the process. Initialisation of a local
    // static is thread-safe, so threads may call this at the same time.
    static const std::string line = [] {
        const std::string dir = models_dir();
        return std::string(kVersionPrefix) + " tesseract=" + tesseract::TessBaseAPI::Version() + " " +
               model_stamp(dir, "chi_sim") + " " + model_stamp(dir, "eng") + " " + model_stamp(dir, "osd");
    }();
    return line;
}

std::string recognise_document(const std::string& path, const std::string& suffix,
                               const std::vector<std::string>& image_types,
                               std::chrono::milliseconds page_deadline, const std::atomic<bool>* cancel) {
    // Leptonica reports every picture it cannot read on standard error; the failure goes into the
    // entry instead.
    static std::once_flag quiet;
    // The severity is a setting of the whole process, so it is set once even when several threads
    // start together.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    std::string body;
    try {
        if (suffix == ".pdf") {
            body = recognise_pdf(path, page_deadline, cancel);
        } else if (is_recognised_type(suffix, image_types)) {
            body = recognise_picture(path, page_deadline, cancel);
        }
    } catch (const Cancelled&) {
        // Passed on so that a cancelled run yields no entry; the handlers below would turn other
        // exceptions into a failure text.
        throw;
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, which would otherwise catch this derived
        // type and report its what() text.
        body = document_failure("内存不足");
    } catch (const std::exception& e) {
        body = document_failure(e.what());
    }
    // Failures get the version line too, so they form ordinary entries. A suffix that is not
    // recognised gives the line with an empty body.
    return version_line() + "\n" + body;
}

bool has_cjk_character(std::string_view text) {
    // The loop needs no step of its own because next_code_point moves `i` by at least one byte,
    // even on invalid input.
    for (std::size_t i = 0; i < text.size();) {
        if (is_cjk_character(next_code_point(text, i))) {
            return true;
        }
    }
    return false;
}

// Drops a run of blanks only when both neighbours are CJK: "中 文 a b" becomes "中文 a b", since the
// blank after 文 is followed by a Latin letter.
std::string remove_cjk_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_cjk = false;  // the last character written was CJK (a character or a punctuation mark)
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        if (is_blank(c) && previous_cjk) {
            // Look past the run of blanks: dropped only when CJK follows.
            std::size_t j = i;
            char32_t next = 0;
            while (j < text.size()) {
                const std::size_t at = j;
                next = next_code_point(text, j);
                if (!is_blank(next)) {
                    // Steps back to the start of the first non-blank character, so that the outer
                    // loop handles it and sets `previous_cjk` from it.
                    j = at;
                    break;
                }
            }
            bool punctuation = false;
            // When the text ends in blanks, `j` reaches the end and `next` is itself a blank, so
            // the run is kept.
            if (j < text.size() && is_cjk(next, punctuation)) {
                i = j;
                continue;
            }
            out.append(text.substr(start, j - start));
            i = j;
            previous_cjk = false;
            continue;
        }
        bool punctuation = false;
        previous_cjk = is_cjk(c, punctuation);
        // Copies the original bytes rather than encoding `c` again, so invalid bytes pass through
        // unchanged instead of becoming U+FFFD.
        out.append(text.substr(start, i - start));
    }
    return out;
}

}  // namespace qutils::ocr
