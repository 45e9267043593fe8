#include "qutils/killwindow.h"

#include <unicode/unistr.h>

#include "platform/office.h"
#include "qutils/common.h"

namespace qutils {

const std::vector<std::string>& office_title_endings() {
    static const std::vector<std::string> endings{"Word", "PowerPoint", "Excel", "Office",
                                                  "文字", "演示",       "表格",  "办公助手"};
    return endings;
}

namespace {
icu::UnicodeString lower(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower();
    return u;
}
}  // namespace

bool judge(const std::string& text, const std::vector<std::string>& suffix_list) {
    const icu::UnicodeString title = lower(text);
    for (const std::string& suffix : suffix_list) {
        if (title.endsWith(lower(suffix))) {
            return true;
        }
    }
    return false;
}

void KillAllOffice() {
    console_log("调用关闭全部Office");
    try {
        platform::kill_all_office(office_title_endings(), &console_log);
    } catch (const std::exception& e) {
        console_log(std::string("关闭Office失败：") + e.what());
    }
}

}  // namespace qutils
