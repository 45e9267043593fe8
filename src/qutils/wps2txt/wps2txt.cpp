#include "qutils/wps2txt/wps2txt.h"

#include "qutils/com/com.h"
#include "qutils/docx2txt_/docx2txt_.h"

namespace qutils::wps2txt {

std::string process(const std::string& wps_path, const std::string& temp_docx_path, int limit_office_time) {
    return wps2txt_win32(wps_path, temp_docx_path, limit_office_time);
}

std::string wps2txt_win32(const std::string& wps_path, const std::string& temp_docx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::WpsWord, wps_path, temp_docx_path, limit_office_time,
                                 &docx2txt_::docx2txt);
}

}  // namespace qutils::wps2txt
