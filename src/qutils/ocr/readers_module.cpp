// The entry of the readers' module (lumadex-readers.so), which the CLI loads on first use.
#include "qutils/readers.h"

extern "C" __attribute__((visibility("default"))) const qutils::readers::Table* lumadex_readers_table(
    int table_version) {
    return table_version == qutils::readers::kTableVersion ? &qutils::readers::linked_table() : nullptr;
}
