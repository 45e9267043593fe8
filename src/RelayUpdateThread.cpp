#include "RelayUpdateThread.h"
