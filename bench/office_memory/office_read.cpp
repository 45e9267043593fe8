// Runs one package reader over one file without the office-application fallback and prints the size
// of its text (or its error), so that the time to refuse a hostile package, and the cost of streaming
// against reading parts whole, can be measured by themselves.
//   office_read [--whole-part-limit BYTES] docx|pptx|epub FILE
#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/epub2txt/epub2txt.h"
#include "qutils/pptx2txt/pptx2txt.h"

int main(int argc, char** argv) {
    std::uint64_t whole = qutils::docx2txt_::kWholePartLimit;
    int first = 1;
    if (argc == 5 && std::strcmp(argv[1], "--whole-part-limit") == 0) {
        whole = std::strtoull(argv[2], nullptr, 10);
        first = 3;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--whole-part-limit BYTES] docx|pptx|epub FILE\n", argv[0]);
        return 2;
    }
    xmlInitParser();
    const std::string kind = argv[first];
    const char* path = argv[first + 1];
    try {
        std::string text;
        if (kind == "docx") {
            qutils::docx2txt_::Limits limits;
            limits.whole_part_limit = whole;
            text = qutils::docx2txt_::docx2txt_with_limits(path, limits);
        } else if (kind == "pptx") {
            qutils::pptx2txt::Limits limits;
            limits.whole_part_limit = whole;
            text = qutils::pptx2txt::pptx2txt_with_limits(path, limits);
        } else if (kind == "epub") {
            text = qutils::epub2txt::process(path);
        } else {
            std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
            return 2;
        }
        std::printf("%zu bytes of text\n", text.size());
        return 0;
    } catch (const std::exception& e) {
        std::printf("refused: %s\n", e.what());
        return 1;
    }
}
