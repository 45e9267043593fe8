// The office application way: getters for the word-processing, spreadsheet and presentation
// applications and the watchdog conversion that re-saves a document as Office Open XML. Each platform
// implements the application behind one interface: COM automation on Windows, a headless LibreOffice
// instance driven over UNO on Linux.
#pragma once

#include <functional>
#include <string>

namespace qutils::com {

// Which application a conversion asks for (GetWord, GetWpsWord, GetExcel, GetEtExcel, GetPowerPoint).
enum class Getter { Word, WpsWord, Excel, EtExcel, PowerPoint };

using Reader = std::function<std::string(const std::string& temp_path)>;

// The watchdog conversion: obtain the application; open `source` read-only, save it to `temp_path` in
// the Office Open XML format of its kind, close it, each step under a one-shot timer of
// `limit_office_time` seconds that calls KillAllOffice when it fires; read the copy with `reader`;
// delete the copy; return the text. On any failure: cancel the timers, KillAllOffice, leave the copy in
// place and raise the failure unchanged. With `timed`, a success logs "耗时：{}秒" (GetTime).
std::string watchdog_convert(Getter getter, const std::string& source, const std::string& temp_path,
                             int limit_office_time, const Reader& reader, bool timed = false);

}  // namespace qutils::com
