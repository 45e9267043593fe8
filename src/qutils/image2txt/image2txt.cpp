// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/image2txt/image2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::image2txt {

std::string process(const std::string& p) {
    throw ExtractError("尚无图像元数据转换器：" + p);
}

}  // namespace qutils::image2txt
