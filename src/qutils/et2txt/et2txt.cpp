#include "qutils/et2txt/et2txt.h"

#include "qutils/com/com.h"
#include "qutils/xls2txt/xls2txt.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils::et2txt {

std::string et2txt(const std::string& et_path) {
    return xls2txt::xls2csv(et_path);
}

std::string process(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time) {
    return com::read_else_convert(
        et_path, [&] { return et2txt(et_path); },
        [&] { return et2txt_win32(et_path, temp_xlsx_path, limit_office_time); });
}

std::string et2txt_win32(const std::string& et_path, const std::string& temp_xlsx_path,
                         int limit_office_time) {
    return com::watchdog_convert(com::Getter::EtExcel, et_path, temp_xlsx_path, limit_office_time,
                                 &xlsx2txt::xlsx2txt);
}

}  // namespace qutils::et2txt
