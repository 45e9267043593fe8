/*
 * Ends the office applications by passing one shared list of title endings to the platform layer,
 * and separately tells whether a text ends with an entry of a given list, on wide strings under
 * Windows and with ICU elsewhere.
 */
#include "qutils/killwindow.h"

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <unicode/unistr.h>
#endif

#include "platform/office.h"
#include "qutils/common.h"

namespace qutils {

const std::vector<std::string>& office_title_endings() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::string> endings{"Word", "PowerPoint", "Excel", "Office",
                                                  "文字", "演示",       "表格",  "办公助手"};
    return endings;
}

#ifdef _WIN32
// The Windows build carries no ICU: the window killer's own title test decides.
bool judge(const std::string& text, const std::vector<std::string>& suffix_list) {
    std::wstring title;
    std::vector<std::wstring> endings;
    if (!platform::win32::to_wide(text, &title)) {
        return false;
    }
    for (const std::string& suffix : suffix_list) {
        std::wstring ending;
        // An entry that cannot be converted, or converts to nothing, is dropped; the remaining
        // endings still count.
        if (platform::win32::to_wide(suffix, &ending) && !ending.empty()) {
            endings.push_back(std::move(ending));
        }
    }
    return platform::win32::title_matches(title, endings);
}
#else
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
#endif

void KillAllOffice() {
    console_log("调用关闭全部Office");
    try {
        // console_log goes along as the callback for messages. A std::exception ends here as a log
        // entry, so a failed clean-up does not replace the result of the run that asked for it.
        platform::kill_all_office(office_title_endings(), &console_log);
    } catch (const std::exception& e) {
        console_log(std::string("关闭Office失败：") + e.what());
    }
}

}  // namespace qutils
