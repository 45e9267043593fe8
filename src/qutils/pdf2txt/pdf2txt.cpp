// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/pdf2txt/pdf2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::pdf2txt {

std::string process(const std::string& p) {
    throw ExtractError("尚无 .pdf 转换器：" + p);
}

}  // namespace qutils::pdf2txt
