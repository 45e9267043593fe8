// The .et converter. WPS saves its spreadsheets as Excel 97 (BIFF8) workbooks in nearly every version:
// those are read by our own BIFF reader in the CSV shape of the .xlsx route, the shape the WPS
// spreadsheet application's re-save as .xlsx gives; anything the reader refuses is re-saved.
#pragma once

#include <string>

#include "qutils/com/com.h"

namespace qutils::et2txt {

// Text of an .et workbook: et2txt; when that fails, the failure is logged and et2txt_win32 is the
// answer.
std::string process(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time);
// The reader alone (xls2txt::xls2csv). Raises ExtractError when the file is not a BIFF8 workbook.
std::string et2txt(const std::string& et_path);
std::string et2txt_win32(const std::string& et_path, const std::string& temp_xlsx_path,
                         int limit_office_time);
// What process does, with `read_copy` reading the application's .xlsx copy (process passes the .xlsx
// reader). The build without the .xlsx reader's libraries has this, not process.
std::string route(const std::string& et_path, const std::string& temp_xlsx_path, int limit_office_time,
                  const com::Reader& read_copy);

}  // namespace qutils::et2txt
