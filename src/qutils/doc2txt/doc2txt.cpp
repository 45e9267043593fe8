// Placeholder until the converter lands: its files fail with an error naming the suffix.
#include "qutils/doc2txt/doc2txt.h"

#include "qutils/com/com.h"
#include "qutils/common.h"

namespace qutils::doc2txt {

std::string process(const std::string& doc_path, const std::string&, const std::string&, int) {
    throw ExtractError("尚无 .doc 转换器：" + doc_path);
}

std::string doc2txt_win32(const std::string& doc_path, const std::string&, int) {
    throw ExtractError("尚无 .doc 转换器：" + doc_path);
}

}  // namespace qutils::doc2txt
