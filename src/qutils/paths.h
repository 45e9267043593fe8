// The two folders of the program: the program folder, read-only data beside the executable (icon/,
// HELP.md, antiword/, cacert.pem, promote.txt), and the data folder, where the program writes
// (setting.db, settings.ini, logs/, .temp/, .errortemp/, update.txt).
#pragma once

#include <QString>

namespace qutils::paths {

// The folder of the running executable.
QString programDir();

// The data folder, decided once: LUMADEX_HOME when set; else the program folder when a file can be
// created in it; else $XDG_DATA_HOME/Lumadex (~/.local/share/Lumadex). Created when missing.
QString dataDir();

// Overrides the data folder before its first use (lumadex-cli --home).
void setDataDir(const QString& dir);

// The decision itself, for tests: `homeOverride` is the value of LUMADEX_HOME (empty when unset).
QString decideDataDir(const QString& programDir, const QString& homeOverride);

// Why dataDir() chose its folder, for the start-up log line.
QString dataDirReason();

}  // namespace qutils::paths
