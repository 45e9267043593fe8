// The .wps route with the .docx reader for the office application's copy: in the build that has the
// .docx reader (its XML and zip libraries).
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/wps2txt/wps2txt.h"

namespace qutils::wps2txt {

std::string process(const std::string& wps_path, const std::string& temp_docx_path,
                    const std::string& antiword_path, int limit_office_time) {
    return route(wps_path, temp_docx_path, antiword_path, limit_office_time, &docx2txt_::docx2txt);
}

std::string wps2txt_win32(const std::string& wps_path, const std::string& temp_docx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::WpsWord, wps_path, temp_docx_path, limit_office_time,
                                 &docx2txt_::docx2txt);
}

}  // namespace qutils::wps2txt
