#include "Lumadex.h"
