// Office application processes: on Windows the windows and processes that KillAllOffice closes; on
// Linux the headless office instances this program starts, tracked by process group.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

using LogFn = void (*)(const std::string&);

// Ends the office applications: on Windows every top-level window whose title ends with one of
// `title_endings` (WM_CLOSE, then TerminateProcess); on Linux every office process group this program
// started, whatever its state. Failures concerning one window or process are logged through `log` and
// the rest are still handled.
void kill_all_office(const std::vector<std::string>& title_endings, LogFn log);

}  // namespace platform
