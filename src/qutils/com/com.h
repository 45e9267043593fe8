// The office application way: getters for the word-processing, spreadsheet and presentation
// applications and the watchdog conversion that re-saves a document as Office Open XML. Each platform
// implements the application behind one interface (platform/office.h): COM automation on Windows, a
// headless LibreOffice instance driven over UNO on Linux.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/office.h"

namespace qutils::com {

// Which application a conversion asks for (GetWord, GetWpsWord, GetExcel, GetEtExcel, GetPowerPoint).
enum class Getter { Word, WpsWord, Excel, EtExcel, PowerPoint };

using Reader = std::function<std::string(const std::string& temp_path)>;
using Application = std::unique_ptr<platform::OfficeApplication>;

// The getters: the running instance this program can attach to, else a new one. A failure is logged
// and raised (platform::OfficeError).
Application GetWord();
Application GetWpsWord();
Application GetExcel();
Application GetEtExcel();
Application GetPowerPoint();
Application get_application(Getter getter);

// "耗时：{}秒" with the seconds as the shortest decimal that reads back as the same double ("2.5").
std::string elapsed_text(double seconds);
// Logs elapsed_text(seconds) to the console log.
void log_elapsed(double seconds);

// Wraps `f` into a callable with the same arguments and result that also logs its duration
// (elapsed_text). When `f` raises, nothing is logged and the failure passes on.
template <class F>
auto GetTime(F f) {
    return [f = std::move(f)](auto&&... args) {
        const auto start = std::chrono::steady_clock::now();
        auto result = f(std::forward<decltype(args)>(args)...);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        log_elapsed(elapsed.count());
        return result;
    };
}

// Logs a reader's failure and "尝试Win32转存:" followed by `path`, before the office conversion is tried.
void log_fallback(const std::string& path, const std::exception& failure);

// The text from `read()`; when that fails, the failure is logged (log_fallback) and the result or
// failure of `convert()` is the answer.
template <class Read, class Convert>
std::string read_else_convert(const std::string& path, Read read, Convert convert) {
    try {
        return read();
    } catch (const std::exception& e) {
        log_fallback(path, e);
    }
    return convert();
}

// Where a conversion puts its copy of the document with digest `digest`: "<digest>.<pid>.<n><suffix>"
// in `folder`, a name no other process (another run on the same data folder) and no other conversion
// of this one uses, so that two conversions of one document never meet.
std::string copy_path(const std::string& folder, const std::string& digest, const std::string& suffix);

// Removes from `folder` the copies (.docx, .xlsx, .pptx) and LibreOffice lock files (".~lock.<copy>#")
// that no running process owns: those of copy_path whose process has ended, and those named by the
// digest alone, which earlier versions made and a run that met a full disk left behind.
void remove_stale_copies(const std::string& folder);

// The watchdog conversion: obtain the application; open `source` read-only, save it to `temp_path` in
// the Office Open XML format of its kind, close it, each step under a one-shot timer of
// `limit_office_time` seconds that calls KillAllOffice when it fires; read the copy with `reader`
// (or take it as the text when the application stored the document's text, saved_as_text); delete
// the copy; return the text. On any failure: cancel the timers, KillAllOffice, delete the copy (and
// the application's lock file beside it) and raise the failure unchanged. With `timed`, a success logs
// "耗时：{}秒" (GetTime). An empty `source` fails with "文件为空" and its path (ExtractError) before any of
// that: no application is started or ended for it.
std::string watchdog_convert(Getter getter, const std::string& source, const std::string& temp_path,
                             int limit_office_time, const Reader& reader, bool timed = false);

}  // namespace qutils::com
