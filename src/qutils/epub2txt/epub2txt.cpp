// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/epub2txt/epub2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::epub2txt {

std::string process(const std::string& p) {
    throw ExtractError("尚无 .epub 转换器：" + p);
}

}  // namespace qutils::epub2txt
