// Settings and diagnostics of the Linux office application (a headless LibreOffice driven by a UNO
// helper); the operations themselves are declared in platform/office.h.
#pragma once

#include <string>
#include <vector>

#include "platform/office.h"

namespace platform {

// How long starting an instance may take before it counts as failed, in seconds. The default, 120,
// leaves room for a first start (which creates the profile) on a busy two-core machine, measured at
// up to 35 s.
void set_office_start_limit(int seconds);

// The command that starts the UNO helper, before its own arguments. Empty (the default) means the
// system Python 3 with office/lumadex_office.py of the program folder (the folder of the running
// executable). Tests put a stand-in here.
void set_office_helper_command(const std::vector<std::string>& command);

// Whether LibreOffice and its Python UNO bridge are installed, with the reason when they are not.
bool office_available(std::string* why_not = nullptr);

// Ends what earlier Lumadex processes that are gone (killed, crashed) left of the office way: the
// process groups they started, their private lumadex-office-* folders and LibreOffice's socket
// files. A group is ended only when one of its processes provably belongs to such a folder, so a
// LibreOffice the user runs, or one of a Lumadex still running, is never touched. Called at the
// start of every run (prepare_office_thread) and before this process starts its first instance.
void clean_office_leftovers(LogFn log);

// The process groups started and not yet ended, for tests and diagnostics.
std::vector<int> office_process_groups();

}  // namespace platform
