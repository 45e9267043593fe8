#include "qutils/traythread.h"
