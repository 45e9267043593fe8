// The document readers as the engine calls them: the converters, the office way and text recognition,
// whose libraries (poppler, Tesseract, Leptonica, libgsf, Exiv2 and the rest) are most of what a
// program that links them loads at start.
//
// `table()` has two definitions, and a program links exactly one of them:
//   - lumadex_ocr's: the readers linked into the program (the window, the extraction worker, the tests);
//   - lumadex_readers_loader's: the readers loaded from the module beside the program on first use
//     (the CLI, which mostly answers from the cache and leaves extraction to the workers, and so starts
//     without them).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// Symbols bound inside the module that holds them (ELF only; Windows has no such module).
#if defined(__GNUC__) && !defined(_WIN32)
#define LUMADEX_MODULE_LOCAL __attribute__((visibility("hidden")))
#else
#define LUMADEX_MODULE_LOCAL
#endif

namespace qutils::readers {

// Raised by the functions of the table when the module cannot be loaded: the document's error.
inline constexpr char kUnavailablePrefix[] = "无法加载文档读取组件";

struct Table {
    // qutils::get_text.
    std::string (*get_text)(const std::vector<std::string>& image_types_list,
                            const std::vector<std::string>& text_types_list, const std::string& file_suffix,
                            const std::string& file_absolute_path, const std::string& file_md5,
                            const std::string& temp_path, const std::string& antiword_path,
                            int limit_office_time);
    // qutils::get_office_text.
    std::string (*get_office_text)(const std::string& file_suffix, const std::string& file_absolute_path,
                                   const std::string& file_md5, const std::string& temp_path,
                                   int limit_office_time);
    // qutils::ocr::recognise_document.
    std::string (*recognise_document)(const std::string& path, const std::string& suffix,
                                      const std::vector<std::string>& image_types,
                                      std::chrono::milliseconds page_deadline,
                                      const std::atomic<bool>* cancel);
    // qutils::ocr::version_line: what recognises, for checking whether entries are current; when the
    // module cannot be loaded, a line that matches no entry's ("... tesseract=unavailable").
    const std::string& (*ocr_version_line)();
};

// The readers of this program. Never fails: when the module cannot be loaded, the text functions of
// the table raise ExtractError("无法加载文档读取组件（reason）"), and recognition, which never raises
// for a failure, gives an entry that says so.
const Table& table();

// lumadex_ocr's table, whatever table() is in the program: what the module's entry hands out. Hidden,
// so that inside the module it is never bound to a definition in the program that loaded it.
LUMADEX_MODULE_LOCAL const Table& linked_table();

// The module's file name, beside the program, and its entry: extern "C" const Table*
// lumadex_readers_table(int table_version), null for a caller built against another layout of Table.
inline constexpr char kModuleName[] = "lumadex-readers.so";
inline constexpr char kModuleEntry[] = "lumadex_readers_table";

// Bumped whenever Table changes, so that a module from another build is refused rather than called.
inline constexpr int kTableVersion = 1;

}  // namespace qutils::readers
