/*
 * Reads .et workbooks through the BIFF reader of xls2txt; route hands that reader and the office
 * conversion to com::read_else_convert as callables, so building the arguments starts neither.
 */
#include "qutils/et2txt/et2txt.h"

#include "qutils/xls2txt/xls2txt.h"

namespace qutils::et2txt {

std::string et2txt(const std::string& et_path) {
    return xls2txt::xls2csv(et_path);
}

std::string route(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time,
                  const com::Reader& read_copy) {
    return com::read_else_convert(
        et_path, [&] { return et2txt(et_path); },
        [&] {
            return com::watchdog_convert(com::Getter::EtExcel, et_path, temp_xlsx_path, limit_office_time,
                                         read_copy);
        });
}

}  // namespace qutils::et2txt
