#include "qutils/searchthread.h"
