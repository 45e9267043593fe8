#include "qutils/wps2txt/wps2txt.h"

#include "qutils/com/com.h"
#include "qutils/doc2txt/doc2txt.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/ole2/olefile.h"

namespace qutils::wps2txt {

bool is_word_document(const std::string& wps_path) {
    return ole2::has_stream(wps_path, "WordDocument");
}

std::string process(const std::string& wps_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time) {
    if (antiword_path.empty() || !is_word_document(wps_path)) {
        return wps2txt_win32(wps_path, temp_docx_path, limit_office_time);
    }
    return com::read_else_convert(
        wps_path, [&] { return doc2txt::doc2txt_win(wps_path, antiword_path, true); },
        [&] { return wps2txt_win32(wps_path, temp_docx_path, limit_office_time); });
}

std::string wps2txt_win32(const std::string& wps_path, const std::string& temp_docx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::WpsWord, wps_path, temp_docx_path, limit_office_time,
                                 &docx2txt_::docx2txt);
}

}  // namespace qutils::wps2txt
