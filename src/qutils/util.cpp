#include "qutils/util.h"
