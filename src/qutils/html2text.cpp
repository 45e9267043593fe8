#include "qutils/html2text.h"
