// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/pptx2txt/pptx2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::pptx2txt {

std::string pptx2txt(const std::string& p) {
    throw ExtractError("尚无 .pptx 转换器：" + p);
}
std::string process(const std::string& p, const std::string&, int) {
    return pptx2txt(p);
}
std::string pptx2txt_win32(const std::string& p, const std::string&, int) {
    return pptx2txt(p);
}

}  // namespace qutils::pptx2txt
