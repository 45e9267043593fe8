// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/mobi2txt/mobi2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::mobi2txt {

std::string process(const std::string& p) {
    throw ExtractError("尚无 .mobi 转换器：" + p);
}

}  // namespace qutils::mobi2txt
