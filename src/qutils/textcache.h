// The text cache on disk: entries named by 32 lowercase hexadecimal digits, UTF-8, CR LF line ends,
// written whole or not at all. Plain C++, so that the extraction worker writes entries the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qutils::textcache {

// True for a name made of exactly 32 lowercase hexadecimal digits.
bool is_digest(const std::string& name);

// Folds CR LF and lone CR to LF, in place.
void fold_line_ends(std::string& text);

// Writes `text` (LF line ends) to `path` with each LF as CR LF, through a temporary name in the same
// folder that is unique to this writer (process, thread, counter) and never looks like a digest, then
// renames it into place: a reader sees the old entry or the whole new one, never a part.
// Raises ExtractError on failure with the system's reason ("写入文件失败（磁盘空间不足）：..."), leaving
// no temporary file behind.
void write_atomically(const std::string& path, const std::string& text);

// Writes `text` as write_atomically does, but leaves it under a temporary name of its own in `folder`
// (closed, complete) and returns that name's path: another process (the extraction worker) writes the
// text, and the caller names it by the digest it takes afterwards (commit_temporary) or removes it.
// Raises ExtractError as write_atomically does, leaving nothing behind.
std::string write_temporary(const std::string& folder, const std::string& text);

// Renames a temporary of write_temporary to `path`, replacing what is there. Only a regular file with
// no other name is renamed (platform::sole_regular_file, checked again on what the rename put in
// place). Raises ExtractError with the system's reason or the refusal; the temporary (or what was
// renamed) is then removed.
void commit_temporary(const std::string& temporary, const std::string& path);

// Removes what a refused answer named: a file, a link (never what it points to) or a folder.
void remove_refused(const std::string& path);

// True when the temporary names of write_atomically start this way (".lumadex-tmp-").
bool is_temporary_name(const std::string& name);

// Removes the temporary files left in `folder` by writers whose process no longer runs.
void remove_stale_temporaries(const std::string& folder);

// Finds a keyword's bytes in one piece of text after another: through the keyword's rarest byte and a
// comparison around it, or memmem once that byte proves common in the text; what it learnt carries
// over to the next piece.
class KeywordFinder {
  public:
    explicit KeywordFinder(std::string_view keyword);
    // The first match in `text`, or null.
    const char* find(const char* text, std::size_t size);
    bool in(const char* text, std::size_t size) { return find(text, size) != nullptr; }

  private:
    std::string_view keyword_;
    std::size_t rare_ = 0;
    std::size_t misses_ = 0;
    std::size_t scanned_ = 0;
    bool useMemmem_ = false;
};

// The keyword test: a plain, case-sensitive substring test on UTF-8 bytes (UTF-8 is self-synchronising,
// so a byte match of valid UTF-8 is a character match).
bool text_contains(std::string_view text, std::string_view keyword);

// Whether the text of the cache entry at `path`, read with CR LF and CR as LF, holds `keyword` (UTF-8,
// case-sensitive, exact). Streams the file in overlapping pieces: memory stays small whatever its size.
// A keyword holding CR never matches, since no text holds one after the fold. Raises ExtractError when
// the entry cannot be read.
bool file_contains(const std::string& path, const std::string& keyword);

}  // namespace qutils::textcache
