// The readers linked into the program. The same table is what the module beside the CLI hands out.
#include "qutils/extract.h"
#include "qutils/ocr/ocr.h"
#include "qutils/readers.h"

namespace qutils::readers {

const Table& linked_table() {
    static const Table linked{&qutils::get_text, &qutils::get_office_text, &qutils::ocr::recognise_document,
                              &qutils::ocr::version_line};
    return linked;
}

const Table& table() {
    return linked_table();
}

}  // namespace qutils::readers
