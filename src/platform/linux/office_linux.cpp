// Linux side of the office killer: ends the office process groups this program started.
#include "platform/office.h"

namespace platform {

void kill_all_office(const std::vector<std::string>&, LogFn) {
    // No office process is started by the program yet, so there is nothing to end.
}

}  // namespace platform
