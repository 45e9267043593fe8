// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/xlsx2txt/xlsx2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::xlsx2txt {

std::string xlsx2txt(const std::string& p) {
    throw ExtractError("尚无 .xlsx 转换器：" + p);
}
std::string process(const std::string& p, const std::string&, int) {
    return xlsx2txt(p);
}
std::string xlsx2txt_win32(const std::string& p, const std::string&, int) {
    return xlsx2txt(p);
}

}  // namespace qutils::xlsx2txt
