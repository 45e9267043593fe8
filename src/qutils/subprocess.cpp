#include "qutils/subprocess.h"
