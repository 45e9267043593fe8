/*
 * Collects CSV text in two stores: written_ takes the bytes, runs_ takes long separator runs as an
 * offset and a count, and take() merges them in one pass. Counted separators add to size_ too, so
 * the cap covers bytes that are not yet laid out.
 */
#include "qutils/xlsx2txt/csvtext.h"

#include <algorithm>

#include "qutils/common.h"

namespace qutils::xlsx2txt {

CsvText::CsvText(std::size_t limit, std::string path) : limit_(limit), path_(std::move(path)) {}

void CsvText::reserve(std::size_t bytes) {
    written_.reserve(std::min(bytes, limit_));
}

[[noreturn]] void CsvText::over_limit() const {
    throw ExtractError("表格文本超过 " + std::to_string(limit_ >> 20) + " MB，疑似恶意文件：" + path_);
}

void CsvText::quoted_field(std::string_view text) {
    // Quotes are counted first so that the room check covers the doubled ones: a"b needs 3 + 1 + 2
    // = 6 bytes.
    std::size_t quotes = 0;
    for (const char c : text) {
        quotes += c == '"';
    }
    ensure_room(text.size() + quotes + 2);
    written_.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            written_.push_back('"');
        }
        written_.push_back(c);
    }
    written_.push_back('"');
    size_ += text.size() + quotes + 2;
}

void CsvText::counted_separators(std::size_t count) {
    ensure_room(count);
    // If nothing was written since the last run, both have the same offset and share one record.
    if (!runs_.empty() && runs_.back().at == written_.size()) {
        runs_.back().count += count;
    } else {
        runs_.push_back({written_.size(), count});
    }
    size_ += count;
}

void CsvText::rewind(const Mark& m) {
    written_.resize(m.written);
    runs_.resize(m.runs);
    size_ = m.size;
}

std::string CsvText::take() {
    if (runs_.empty()) {
        size_ = 0;
        return std::move(written_);
    }
    // Allocated once at its size: the written part is usually small beside the counted runs.
    std::string text;
    text.reserve(size_);
    // With written_ "ab" and a run of 300 at offset 1, this gives a, 300 commas, b.
    std::size_t from = 0;
    for (const Run& run : runs_) {
        text.append(written_, from, run.at - from);
        text.append(run.count, ',');
        from = run.at;
    }
    text.append(written_, from, std::string::npos);
    written_ = std::string();
    runs_ = std::vector<Run>();
    size_ = 0;
    return text;
}

}  // namespace qutils::xlsx2txt
