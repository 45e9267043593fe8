#include "qutils/clipboard.h"
