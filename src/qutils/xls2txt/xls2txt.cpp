#include "qutils/xls2txt/xls2txt.h"

#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/ole2/gsf.h"
#include "qutils/xls2txt/biff.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils::xls2txt {

namespace {

using ole2::gsf::Infile;
using ole2::gsf::Input;

void init_gsf() {
    ole2::gsf::init();
}

void drop(GError* error) {
    ole2::gsf::drop(error);
}

// The bytes of the workbook stream: "Workbook" (Excel 97 and later) before "Book" (Excel 5.0 and 95),
// names compared without regard to case as OLE2 compares them.
std::string workbook_stream(GsfInput* file) {
    GError* error = nullptr;
    const Infile ole(gsf_infile_msole_new(file, &error));
    drop(error);
    if (!ole) {
        throw biff::Failure("不是 Excel 97-2003 工作簿，或文件已损坏");
    }
    int found = -1;
    bool workbook = false;
    const int children = gsf_infile_num_children(ole.get());
    for (int i = 0; i < children && !workbook; ++i) {
        const char* name = gsf_infile_name_by_index(ole.get(), i);
        if (name && strcasecmp(name, "Workbook") == 0) {
            found = i;
            workbook = true;
        } else if (name && strcasecmp(name, "Book") == 0 && found < 0) {
            found = i;
        }
    }
    const Input stream(found < 0 ? nullptr : gsf_infile_child_by_index(ole.get(), found));
    if (!stream) {
        throw biff::Failure("文件中没有工作簿");
    }
    // A stream's sectors lie inside the file, so a larger declared size is a lie; the bytes are read
    // as they come rather than into a buffer of the declared size.
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > gsf_input_size(file)) {
        throw biff::Failure("工作簿数据流的大小超出文件");
    }
    std::string bytes;
    std::string chunk(std::size_t{1} << 16, '\0');
    for (gsf_off_t left = size; left > 0;) {
        const auto n =
            static_cast<std::size_t>(std::min<gsf_off_t>(left, static_cast<gsf_off_t>(chunk.size())));
        if (!gsf_input_read(stream.get(), n, reinterpret_cast<guint8*>(chunk.data()))) {
            throw biff::Failure("工作簿数据流读取失败");
        }
        bytes.append(chunk, 0, n);
        left -= static_cast<gsf_off_t>(n);
    }
    return bytes;
}

std::string read_workbook(GsfInput* file, const std::string& name, bool csv = false) {
    try {
        const std::string stream = workbook_stream(file);
        return csv ? biff::workbook_csv(stream, kOutputLimit) : biff::workbook_text(stream, kOutputLimit);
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
    init_gsf();
    GError* error = nullptr;
    const Input file(gsf_input_stdio_new(xls_path.c_str(), &error));
    drop(error);
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（文件不存在或无法打开）：" + xls_path);
    }
    return read_workbook(file.get(), xls_path);
}

std::string xls2csv(const std::string& xls_path) {
    init_gsf();
    GError* error = nullptr;
    const Input file(gsf_input_stdio_new(xls_path.c_str(), &error));
    drop(error);
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（文件不存在或无法打开）：" + xls_path);
    }
    return read_workbook(file.get(), xls_path, /*csv=*/true);
}

std::string xls2txt_bytes(std::string_view bytes, const std::string& name) {
    init_gsf();
    const Input file(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                          static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（内存不足）：" + name);
    }
    return read_workbook(file.get(), name);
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
