// PDF text through poppler's C++ interface, page after page in reading order, in the calling process
// (no pdftotext process per file).
#include "qutils/pdf2txt/pdf2txt.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/syserror.h"
#include "qutils/common.h"

namespace qutils::pdf2txt {

namespace {

// A damaged document can make poppler complain thousands of times; each conversion logs the first few
// complaints and how many more there were.
constexpr int kLoggedMessages = 10;
thread_local int t_messages = 0;

void on_poppler_message(const std::string& message, void*) {
    ++t_messages;
    if (t_messages <= kLoggedMessages) {
        std::string line = message;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        console_log("poppler: " + line);
    }
}

class MessageWindow {
  public:
    MessageWindow() {
        static std::once_flag once;
        std::call_once(once, [] { poppler::set_debug_error_function(&on_poppler_message, nullptr); });
        t_messages = 0;
    }
    ~MessageWindow() {
        if (t_messages > kLoggedMessages) {
            console_log("poppler: " + std::to_string(t_messages - kLoggedMessages) + " more messages");
        }
        t_messages = 0;
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
};

// The text of the document poppler loaded (null when it could not); `pdf_path` names it in messages.
std::string document_text(std::unique_ptr<poppler::document> doc, const std::string& pdf_path) {
    if (!doc) {
        throw ExtractError("无法读取 PDF 文件（文件已损坏或不是 PDF）：" + pdf_path);
    }
    if (doc->is_locked()) {
        throw ExtractError("PDF 文件受密码保护，无法读取：" + pdf_path);
    }
    std::string text;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            throw ExtractError("无法读取 PDF 第 " + std::to_string(i + 1) + " 页：" + pdf_path);
        }
        const poppler::byte_array bytes =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        // Each page ends with line ends and a form feed; pages are separated by one empty line instead.
        std::size_t size = bytes.size();
        while (size > 0 && (bytes[size - 1] == '\f' || bytes[size - 1] == '\n')) {
            --size;
        }
        if (size == 0) {
            continue;
        }
        check_text_size(text.size() + size + 2, pdf_path);
        if (!text.empty()) {
            text += "\n\n";
        }
        text.append(bytes.data(), size);
    }
    return text;
}

}  // namespace

std::string process(const std::string& pdf_path) {
    if (std::FILE* f = std::fopen(pdf_path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        throw ExtractError("无法打开文件（" + platform::error_text(errno) + "）：" + pdf_path);
    }
    MessageWindow messages;
    return document_text(std::unique_ptr<poppler::document>(poppler::document::load_from_file(pdf_path)),
                         pdf_path);
}

std::string from_bytes(std::string_view bytes, const std::string& name) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw ExtractError("PDF 文件过大，无法读取：" + name);
    }
    MessageWindow messages;
    // poppler reads the bytes where they are, without a copy of its own.
    return document_text(std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(
                             bytes.data(), static_cast<int>(bytes.size()))),
                         name);
}

}  // namespace qutils::pdf2txt
