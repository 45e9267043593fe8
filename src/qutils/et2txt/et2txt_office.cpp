// The .et route with the .xlsx reader for the office application's copy: in the build that has the
// .xlsx reader (its XML and zip libraries).
#include "qutils/et2txt/et2txt.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils::et2txt {

std::string process(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time) {
    return route(et_path, temp_xlsx_path, limit_office_time, &xlsx2txt::xlsx2txt);
}

std::string et2txt_win32(const std::string& et_path, const std::string& temp_xlsx_path,
                         int limit_office_time) {
    return com::watchdog_convert(com::Getter::EtExcel, et_path, temp_xlsx_path, limit_office_time,
                                 &xlsx2txt::xlsx2txt);
}

}  // namespace qutils::et2txt
