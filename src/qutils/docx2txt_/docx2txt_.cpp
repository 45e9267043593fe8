// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/docx2txt_/docx2txt_.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::docx2txt_ {

std::string docx2txt(const std::string& path) {
    throw ExtractError("尚无 .docx 转换器：" + path);
}

std::string process(const std::string& docx_path, const std::string&, int) {
    return docx2txt(docx_path);
}

std::string docx2txt_win32(const std::string& docx_path, const std::string& temp_docx_path,
                           int limit_office_time) {
    return com::watchdog_convert(com::Getter::Word, docx_path, temp_docx_path, limit_office_time, &docx2txt);
}

}  // namespace qutils::docx2txt_
