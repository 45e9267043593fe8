#include "qutils/com/com.h"

#include "qutils/common.h"
#include "qutils/killwindow.h"

namespace qutils::com {

std::string watchdog_convert(Getter, const std::string& source, const std::string&, int, const Reader&,
                             bool) {
    // The office application way is not built yet: the file is recorded as failed.
    KillAllOffice();
    throw ExtractError("没有可用的 Office 应用程序来转换文件：" + source);
}

}  // namespace qutils::com
