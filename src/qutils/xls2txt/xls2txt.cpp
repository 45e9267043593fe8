#include "qutils/xls2txt/xls2txt.h"

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <exception>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils::xls2txt {

namespace {

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "文件不存在或无法打开";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "内存不足";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "不是 Excel 97-2003 工作簿";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "文件中没有工作簿";
        case FREEXL_CRAFTED_FILE:
            return "文件严重损坏";
        default:
            return "FreeXL 错误 " + std::to_string(code);
    }
}

struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) {
            freexl_close(h);
        }
    }
};

void check(int code, const std::string& what, const std::string& path) {
    if (code != FREEXL_OK) {
        throw ExtractError("无法读取 xls 工作簿" + what + "（" + freexl_error(code) + "）：" + path);
    }
}

}  // namespace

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

std::string xls2txt(const std::string& xls_path) {
    Handle handle;
    check(freexl_open(xls_path.c_str(), &handle.h), "", xls_path);
    unsigned int password = 0;
    if (freexl_get_info(handle.h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
        password == FREEXL_BIFF_OBFUSCATED) {
        throw ExtractError("xls 工作簿有密码保护，无法读取：" + xls_path);
    }
    unsigned int sheets = 0;
    check(freexl_get_info(handle.h, FREEXL_BIFF_SHEET_COUNT, &sheets), "的工作表数", xls_path);

    std::string out;
    std::vector<std::string> row;
    for (unsigned int s = 0; s < sheets; ++s) {
        const auto index = static_cast<unsigned short>(s);
        const char* name = nullptr;
        check(freexl_get_worksheet_name(handle.h, index, &name), "的工作表名", xls_path);
        out += name ? name : "";
        out.push_back('\n');
        check(freexl_select_active_worksheet(handle.h, index), "的工作表", xls_path);
        unsigned int rows = 0;
        unsigned short columns = 0;
        check(freexl_worksheet_dimensions(handle.h, &rows, &columns), "的工作表大小", xls_path);
        for (unsigned int r = 0; r < rows; ++r) {
            // The row's values up to its last one; a row without values is an empty line.
            row.clear();
            std::size_t used = 0;
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                check(freexl_get_cell_value(handle.h, r, c, &cell), "的单元格", xls_path);
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        row.push_back(number_repr(static_cast<double>(cell.value.int_value)));
                        break;
                    case FREEXL_CELL_DOUBLE:
                        row.push_back(number_repr(cell.value.double_value));
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME:
                        row.emplace_back(cell.value.text_value ? cell.value.text_value : "");
                        break;
                    default:
                        row.emplace_back();
                        continue;
                }
                used = row.size();
            }
            for (std::size_t i = 0; i < used; ++i) {
                if (i) {
                    out.push_back('\t');
                }
                out += row[i];
            }
            out.push_back('\n');
            if (out.size() > kOutputLimit) {
                throw ExtractError("表格文本超过 " + std::to_string(kOutputLimit >> 20) +
                                   " MB，疑似恶意文件：" + xls_path);
            }
        }
    }
    return out;
}

std::string process(const std::string& xls_path, const std::string& temp_xlsx_path, int limit_office_time) {
    return com::read_else_convert(
        xls_path, [&] { return xls2txt(xls_path); },
        [&] { return xls2txt_win32(xls_path, temp_xlsx_path, limit_office_time); });
}

std::string xls2txt_win32(const std::string& xls_path, const std::string& temp_xlsx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::Excel, xls_path, temp_xlsx_path, limit_office_time,
                                 &xlsx2txt::xlsx2txt);
}

}  // namespace qutils::xls2txt
