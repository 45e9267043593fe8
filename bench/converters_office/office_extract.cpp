// Runs one office converter over files and prints their text, so that it can be timed from outside
// (hyperfine) against other tools and its output compared with theirs.
//   office_extract docx|xlsx|xls|doc FILE...
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "qutils/doc2txt/doc2txt.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/xls2txt/xls2txt.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s docx|xlsx|xls|doc FILE...\n", argv[0]);
        return 2;
    }
    xmlInitParser();
    const std::string kind = argv[1];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        try {
            std::string text;
            if (kind == "docx") {
                text = qutils::docx2txt_::docx2txt(argv[i]);
            } else if (kind == "xlsx") {
                text = qutils::xlsx2txt::xlsx2txt(argv[i]);
            } else if (kind == "xls") {
                text = qutils::xls2txt::xls2txt(argv[i]);
            } else if (kind == "doc") {
                text = qutils::doc2txt::doc2txt_win(argv[i], "", true);
            } else {
                std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
                return 2;
            }
            std::fwrite(text.data(), 1, text.size(), stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}
