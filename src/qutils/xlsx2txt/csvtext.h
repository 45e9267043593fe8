// The CSV text of a workbook while its sheets are read. Rows are filled with empty fields to the width
// their sheet declares, which can be 16 384 fields for a row of one cell: long runs of those separators
// are counted instead of written, so that memory follows what the sheets hold, and the text is laid out
// once, at its final size, when it is taken. Its size is checked against the cap before anything grows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qutils::xlsx2txt {

class CsvText {
  public:
    // `limit` is the largest text accepted; `path` names the workbook in the error past it.
    CsvText(std::size_t limit, std::string path);

    // Bytes of the text so far, counted runs included.
    std::size_t size() const { return size_; }
    // Room for `bytes` of written text (a hint; counted runs need none).
    void reserve(std::size_t bytes);

    void append(std::string_view text) {
        ensure_room(text.size());
        written_.append(text.data(), text.size());
        size_ += text.size();
    }
    void append(std::size_t count, char c) {
        ensure_room(count);
        written_.append(count, c);
        size_ += count;
    }
    void push_back(char c) {
        ensure_room(1);
        written_.push_back(c);
        ++size_;
    }
    // One field: enclosed in double quotes only when it holds a comma, a double quote or a line feed.
    void field(std::string_view text) {
        for (const char c : text) {
            if (c == ',' || c == '"' || c == '\n') {
                quoted_field(text);
                return;
            }
        }
        append(text);
    }
    // `count` field separators.
    void separators(std::size_t count) {
        if (count < kCountedRun) {
            append(count, ',');
        } else {
            counted_separators(count);
        }
    }
    // Raises the error of a text past the cap when `bytes` more would pass it.
    void ensure_room(std::size_t bytes) const {
        if (bytes > limit_ - size_) {
            over_limit();
        }
    }

    // A point to go back to, when a sheet is read again from its start.
    struct Mark {
        std::size_t written = 0, runs = 0, size = 0;
    };
    Mark mark() const { return {written_.size(), runs_.size(), size_}; }
    void rewind(const Mark& m);

    // The whole text; the object is empty afterwards.
    std::string take();

  private:
    // Shorter runs are written out: a counted run costs its record, and short gaps between cells are
    // common.
    static constexpr std::size_t kCountedRun = 256;

    void quoted_field(std::string_view text);
    void counted_separators(std::size_t count);
    [[noreturn]] void over_limit() const;

    struct Run {
        std::size_t at;     // offset in written_ before which the separators stand
        std::size_t count;  // separators
    };
    std::string written_;
    std::vector<Run> runs_;
    std::size_t size_ = 0;
    std::size_t limit_;
    std::string path_;
};

}  // namespace qutils::xlsx2txt
