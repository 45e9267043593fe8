// The .doc route with the office way, whose copy the .docx reader reads: in the build that has the
// .docx reader (its XML and zip libraries).
#include "qutils/com/com.h"
#include "qutils/doc2txt/doc2txt.h"
#include "qutils/docx2txt_/docx2txt_.h"

namespace qutils::doc2txt {

std::string doc2txt_win32(const std::string& doc_path, const std::string& temp_docx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::Word, doc_path, temp_docx_path, limit_office_time,
                                 &docx2txt_::docx2txt);
}

std::string process(const std::string& doc_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time) {
    if (antiword_path.empty()) {
        return doc2txt_win32(doc_path, temp_docx_path, limit_office_time);
    }
    return com::read_else_convert(
        doc_path, [&] { return doc2txt_win(doc_path, antiword_path, true); },
        [&] { return doc2txt_win32(doc_path, temp_docx_path, limit_office_time); });
}

}  // namespace qutils::doc2txt
