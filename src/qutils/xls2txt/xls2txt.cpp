// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/xls2txt/xls2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::xls2txt {

std::string process(const std::string& p, const std::string&, int) {
    throw ExtractError("尚无 .xls 转换器：" + p);
}
std::string xls2txt_win32(const std::string& p, const std::string&, int) {
    throw ExtractError("尚无 .xls 转换器：" + p);
}

}  // namespace qutils::xls2txt
