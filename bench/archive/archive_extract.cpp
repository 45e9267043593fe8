// Reads files as the extraction worker does (the library readers, chosen by suffix) and prints how many
// bytes of text they gave, so that reading an archive can be timed against reading what it holds.
//   archive_extract FILE...
#include <libxml/parser.h>

#include <cstdio>
#include <exception>
#include <string>

#include "qutils/extract.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    xmlInitParser();
    int status = 0;
    std::size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::size_t slash = path.rfind('/');
        const std::size_t dot = path.rfind('.');
        const std::string suffix =
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
        try {
            total += qutils::get_library_text({}, {}, suffix, path, "/usr/bin/antiword").size();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    std::printf("%zu bytes of text\n", total);
    return status;
}
