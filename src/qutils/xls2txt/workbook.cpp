#include "qutils/xls2txt/workbook.h"

#include <charconv>
#include <cmath>
#include <new>

#include "qutils/common.h"
#include "qutils/xls2txt/biff.h"
#include "qutils/xls2txt/xls2txt.h"

namespace qutils::xls2txt {

namespace workbook {

std::string read_guarded(const std::string& name, const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const biff::Encrypted&) {
        throw ExtractError("xls 工作簿有密码保护，无法读取：" + name);
    } catch (const biff::TooLarge&) {
        throw ExtractError("表格文本超过 " + std::to_string(kOutputLimit >> 20) + " MB，疑似恶意文件：" +
                           name);
    } catch (const biff::Failure& e) {
        throw ExtractError(std::string("无法读取 xls 工作簿（") + e.what() + "）：" + name);
    } catch (const std::bad_alloc&) {
        throw ExtractError("无法读取 xls 工作簿（内存不足）：" + name);
    }
}

}  // namespace workbook

std::string number_repr(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest round-trip digits, then placed the way the default text form places them.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, r.ptr);  // "-1.2345e+03"
    const bool negative = sci[0] == '-';
    if (negative) {
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    if (digits.size() > 1) {
        digits.erase(1, 1);  // drop the point
    }
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out += "0";
        }
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return out;
}

}  // namespace qutils::xls2txt
